#include "X11WindowSystem.h"
#include "X11Helper.h"

#include <QProcess>
#include <gtest/gtest.h>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

QByteArray xprop(quint32 window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window), QLatin1String(property)});
    process.waitForFinished(5000);
    return process.readAllStandardOutput().trimmed();
}

} // namespace

TEST(X11WindowSystemTest, FindsAWindowByItsClassAtTopLevelOrInsideAFrame)
{
    X11WindowSystem windows;
    ASSERT_TRUE(windows.connected());
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);

    const QList<QStringList> arrangements = {{}, {QStringLiteral("--frame")}};
    for (const QStringList &arguments : arrangements) {
        X11Helper helper(arguments);
        ASSERT_NE(helper.window(), 0u);
        EXPECT_EQ(windows.findWindow("msnmsblclass"), helper.window())
            << arguments.join(' ').toStdString();
        // The instance name counts as well as the class.
        EXPECT_EQ(windows.findWindow("msnmsgr"), helper.window());
        EXPECT_EQ(windows.findWindow("msnmsblclas"), 0u);
        EXPECT_EQ(windows.findWindow("MSNMSBLCLASS"), 0u);
    }
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);
}

TEST(X11WindowSystemTest, CaptionsAreWrittenAsBothNames)
{
    X11WindowSystem windows;
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    const QByteArray caption = QStringLiteral("Grüße aus Quorvex").toUtf8();
    windows.setWindowText(helper.window(), caption);
    EXPECT_EQ(windows.windowText(helper.window()), caption);
    EXPECT_EQ(xprop(helper.window(), "_NET_WM_NAME"),
              QByteArray("_NET_WM_NAME(UTF8_STRING) = \"") + caption + '"');
    EXPECT_EQ(xprop(helper.window(), "WM_NAME"),
              QByteArray("WM_NAME(STRING) = \"") + caption + '"');

    windows.setWindowText(helper.window(), "");
    EXPECT_EQ(windows.windowText(helper.window()), QByteArray());
}

TEST(X11WindowSystemTest, MessagesArriveAsClientMessagesNamedByTheirAtom)
{
    X11WindowSystem windows;
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    windows.postMessage(helper.window(), "WM_SETFOCUS", 0, 0);
    windows.sendMessage(helper.window(), "TryMsnMsgrShutdown", 3, -4);
    ASSERT_TRUE(waitUntil([&] { return helper.messages().size() == 2; }));
    EXPECT_EQ(helper.messages(), QList<QByteArray>({"WM_SETFOCUS 0 0", "TryMsnMsgrShutdown 3 -4"}));
}

TEST(X11WindowSystemTest, AVanishedWindowIsNoError)
{
    X11WindowSystem windows;
    quint32 gone = 0;
    {
        X11Helper helper;
        gone = helper.window();
        helper.stop();
    }
    ASSERT_NE(gone, 0u);
    windows.setWindowText(gone, "nobody");
    windows.postMessage(gone, "WM_SETFOCUS", 0, 0);
    EXPECT_EQ(windows.windowText(gone), QByteArray());
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);
}

TEST(X11WindowSystemTest, ActiveWindowComesFromTheWindowManagersHint)
{
    X11WindowSystem windows;
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    // No window manager runs here: stand in for it by setting the root window's hint.
    Display *display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    const unsigned long value = helper.window();
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&value), 1);
    XSync(display, False);
    EXPECT_EQ(windows.foregroundWindow(), helper.window());
    XDeleteProperty(display, DefaultRootWindow(display), active);
    XSync(display, False);
    EXPECT_EQ(windows.foregroundWindow(), 0u);
    XCloseDisplay(display);
}

TEST(X11WindowSystemTest, WithoutADisplayNothingIsFoundOrWritten)
{
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    X11WindowSystem windows;
    qputenv("DISPLAY", display);
    EXPECT_FALSE(windows.connected());
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);
    EXPECT_EQ(windows.foregroundWindow(), 0u);
    windows.setWindowText(1, "x");
    EXPECT_EQ(windows.windowText(1), QByteArray());
}

TEST(X11WindowSystemTest, RaisingAWindowAsksTheWindowManager)
{
    X11WindowSystem windows;
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    // Stand in for the window manager: it is the one that hears such requests.
    Display *manager = XOpenDisplay(nullptr);
    ASSERT_NE(manager, nullptr);
    XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
    XSync(manager, False);
    windows.setForegroundWindow(helper.window());
    XEvent event{};
    const Atom active = XInternAtom(manager, "_NET_ACTIVE_WINDOW", False);
    ASSERT_TRUE(waitUntil([&] {
        while (XPending(manager)) {
            XNextEvent(manager, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active)
                return true;
        }
        return false;
    }));
    EXPECT_EQ(event.xclient.window, helper.window());
    XCloseDisplay(manager);
}
