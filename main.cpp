#include "Application.h"
#include "Clock.h"
#include "IniSettingsStore.h"
#include "X11WindowSystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Project Quorvex"));
    // The tray icon is the program's only permanent presence; closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    IniSettingsStore settings;
    SystemClock clock;
    X11WindowSystem windows;
    Application application(settings, clock, windows, QCoreApplication::applicationDirPath());
    if (!application.start())
        return 0;
    return QApplication::exec();
}
