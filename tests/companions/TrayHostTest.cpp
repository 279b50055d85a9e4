#include "MemorySettingsStore.h"
#include "Wait.h"
#include "X11WindowSystem.h"
#include "frmTitle.h"
#include "frmTray.h"

#include <QApplication>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace {

// The window that holds this one, 0 at the root.
unsigned long parentOf(Display *display, unsigned long window)
{
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    if (children)
        XFree(children);
    return parent == root ? 0 : parent;
}

} // namespace

TEST(TrayHostTest, TheIconSitsInTheNotificationArea)
{
    QProcess trayer;
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                  QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                  QStringLiteral("--height"), QStringLiteral("24")});
    ASSERT_TRUE(trayer.waitForStarted());
    ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    MemorySettingsStore settings;
    X11WindowSystem windows;
    frmTitle title(settings, windows);
    frmTray tray(settings, title, QStringLiteral(QUORVEX_BIN_DIR), {});
    tray.Form_Load();

    // The icon's own window, embedded by the tray host into its panel.
    const WindowSystem::Handle panel = windows.findWindow("panel");
    ASSERT_NE(panel, 0u);
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    auto embedded = [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!widget->inherits("QSystemTrayIconSys") ||
                !widget->testAttribute(Qt::WA_WState_Created))
                continue;
            for (unsigned long up = parentOf(display, widget->winId()); up != 0;
                 up = parentOf(display, up)) {
                if (up == panel)
                    return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(embedded));
    XCloseDisplay(display);

    tray.Form_Unload();
    trayer.terminate();
    trayer.waitForFinished(2000);
}
