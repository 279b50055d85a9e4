#include "Application.h"
#include "Clock.h"
#include "DescriptorLimit.h"
#include "DesktopWindowSystem.h"
#include "IniSettingsStore.h"
#include "Launcher.h"
#include "MprisPlayer.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "WinampPlayer.h"
#include "WineWindowSystem.h"
#include "X11WindowSystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    raiseDescriptorLimit();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Project Quorvex"));
    // The tray icon is the program's only permanent presence; closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    IniSettingsStore settings;
    SystemClock clock;
    // The Messenger client and Winamp run under wine; native windows and players are asked next.
    WineWindowSystem wine(WineWindowSystem::userSetup(QCoreApplication::applicationDirPath()));
    X11WindowSystem native;
    DesktopWindowSystem windows(wine, native);
    LinuxSystemInfo system;
    MprisPlayer mpris;
    WinampPlayer player(wine, mpris);
    WineRegistry registry;
    DesktopLauncher launcher;
    Application application(settings, clock, {windows, system, player, registry, launcher},
                            QCoreApplication::applicationDirPath());
    if (!application.start())
        return 0;
    return QApplication::exec();
}
