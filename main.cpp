#include "Application.h"
#include "Clock.h"
#include "IniSettingsStore.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Project Quorvex"));
    // The tray icon is the program's only permanent presence; closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    IniSettingsStore settings;
    SystemClock clock;
    Application application(settings, clock);
    if (!application.start())
        return 0;
    return QApplication::exec();
}
