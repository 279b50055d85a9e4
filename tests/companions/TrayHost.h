#pragma once

#include "MemorySettingsStore.h"
#include "Wait.h"
#include "X11WindowSystem.h"
#include "frmTitle.h"
#include "frmTray.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

// The window that holds this one, 0 at the root.
inline unsigned long parentOf(Display *display, unsigned long window)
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

// The program's icon under a real tray host (trayer) at the bottom of the screen.
class TrayHostTest : public testing::Test
{
protected:
    TrayHostTest()
        : title(settings, windows),
          tray(settings, title, QStringLiteral(QUORVEX_BIN_DIR),
               {{QStringLiteral("mnuhelp"), QStringLiteral("&Help..."), [] {}}})
    {
    }

    ~TrayHostTest() override
    {
        tray.Form_Unload();
        if (display)
            XCloseDisplay(display);
        trayer.terminate();
        trayer.waitForFinished(2000);
    }

    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
            GTEST_SKIP() << "trayer is not installed";
        trayer.start(QStringLiteral("trayer"),
                     {QStringLiteral("--edge"), QStringLiteral("bottom"),
                      QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                      QStringLiteral("--width"), QStringLiteral("120"), QStringLiteral("--height"),
                      QStringLiteral("24")});
        ASSERT_TRUE(trayer.waitForStarted());
        ASSERT_TRUE(waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        tray.Form_Load();
    }

    // The icon's own window once the tray host has embedded it into its panel.
    QWidget *embeddedIcon()
    {
        const WindowSystem::Handle panel = windows.findWindow("panel");
        if (panel == 0)
            return nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!widget->inherits("QSystemTrayIconSys") ||
                !widget->testAttribute(Qt::WA_WState_Created))
                continue;
            for (unsigned long up = parentOf(display, widget->winId()); up != 0;
                 up = parentOf(display, up)) {
                if (up == panel)
                    return widget;
            }
        }
        return nullptr;
    }

    // The centre of the icon on the screen once the panel has placed it where the pointer can
    // reach it; the null point when it is not placed in time. The toolkit makes the icon's
    // window anew when the tray host comes up, so it is looked for each time.
    QPoint placedIcon()
    {
        QPoint centre;
        waitUntil([&] {
            const QWidget *icon = embeddedIcon();
            if (!icon || !icon->isVisible() || icon->mapToGlobal(QPoint(0, 0)).y() <= 0)
                return false;
            centre = icon->mapToGlobal(icon->rect().center());
            return true;
        });
        return centre;
    }

    MemorySettingsStore settings;
    X11WindowSystem windows;
    frmTitle title;
    frmTray tray;
    QProcess trayer;
    Display *display = nullptr;
};

// Real pointer events through the X server, as the user's mouse makes them.
inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}
