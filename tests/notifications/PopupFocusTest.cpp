/*
 * Checks against a real X server that showing popups leaves the keyboard focus with the editor,
 * while the window noted as active gets its messages. It needs a display, and it writes the root
 * window's active-window property itself.
 */
#include "X11Helper.h"
#include "X11WindowSystem.h"
#include "clspopups.h"
#include "frmpopup.h"

#include <QApplication>
#include <QLineEdit>
#include <QWindow>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Stands in for the window manager's note of the active window.
void setActiveWindow(unsigned long window)
{
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Xlib takes format 32 data as an array of long, so the address of an unsigned long fits as it
    // is.
    XChangeProperty(display, DefaultRootWindow(display),
                    XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(&window), 1);
    // Closing the display also flushes the request to the server.
    XCloseDisplay(display);
}

} // namespace

TEST(PopupFocusTest, TheForegroundWindowIsToldTwiceAndKeepsTheFocus)
{
    X11WindowSystem windows;
    ASSERT_TRUE(windows.connected());
    X11Helper messenger;
    ASSERT_NE(messenger.window(), 0u);
    setActiveWindow(messenger.window());

    QLineEdit editor;
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &editor; }));

    clspopups popups(windows, QStringLiteral(QUORVEX_BIN_DIR));
    ASSERT_TRUE(popups.popup("Ann has just signed in."));
    ASSERT_TRUE(popups.popup("Bob has just signed in."));
    // Two popups with two messages each make four.
    ASSERT_TRUE(waitUntil([&] { return messenger.messages().size() == 4; }));
    EXPECT_EQ(messenger.messages(), QList<QByteArray>(4, "WM_SETFOCUS 0 0"));

    ASSERT_TRUE(waitUntil([&] { return popups.slot(1)->windowHandle()->isExposed(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), &editor);
    EXPECT_EQ(QApplication::activeWindow(), &editor);
    // The property belongs to the root window and would outlast this test.
    setActiveWindow(0);
}
