/*
 * Drives X11WindowSystem against a running X server and checks its look-ups, captions, messages
 * and raises from outside: through windows of helper processes, through xprop and through Xlib
 * connections of the tests' own. Besides the result, the tests measure how much talk with the
 * server a call took: requests() is read before and after it, or HeldServer blocks the server
 * while it runs. What one connection writes has to reach the server before another one looks, so
 * set-up over Xlib ends in XSync.
 */
#include "X11WindowSystem.h"
#include "LogCapture.h"
#include "Watchdog.h"
#include "X11Helper.h"

#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
// After gtest, whose names Xlib's macros would clash with.
#include "WindowManager.h"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Asks through a separate client, so the answer is what the server holds and not what
// X11WindowSystem remembers. The line end is trimmed so that the output can be compared whole; if
// the program fails or takes over five seconds, whatever has arrived is returned, possibly
// nothing.
QByteArray xprop(quint32 window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window), QLatin1String(property)});
    process.waitForFinished(5000);
    return process.readAllStandardOutput().trimmed();
}

// Another client holding the server, as a grab does: the server serves no one else until the
// holder lets go, which it does when told or, should a call still wait after a generous time,
// on its own, and then tells that a call waited.
class HeldServer
{
public:
    // A grab shuts out other connections but not its own, so the holder needs one apart from that
    // of the X11WindowSystem under test.
    HeldServer() : m_display(XOpenDisplay(nullptr))
    {
        XGrabServer(m_display);
        // Xlib only queues the grab; the round trip makes sure the server is held before the
        // constructor returns. Otherwise a tested call could be served first and prove nothing.
        XSync(m_display, False);
    }
    ~HeldServer()
    {
        // Stops the watchdog before the display closes, since its callback uses that display.
        // After an earlier letGo() nothing is released twice, as m_released is set.
        letGo();
        XCloseDisplay(m_display);
    }
    HeldServer(const HeldServer &) = delete;
    HeldServer &operator=(const HeldServer &) = delete;

    // True when the calls made meanwhile came back while the server was still held.
    bool letGo()
    {
        // The watchdog is stopped before m_released is looked at. A false result means that it has
        // already run release(), so all that is left is to report it.
        const bool inTime = m_watchdog.stop();
        if (inTime && !m_released)
            release();
        return inTime;
    }

private:
    void release()
    {
        m_released = true;
        XUngrabServer(m_display);
        XSync(m_display, False);
    }

    Display *m_display;
    bool m_released = false;
    // Declared last, so it starts after the members its callback uses and is destroyed before
    // them.
    Watchdog m_watchdog{[this] { release(); }};
};

// Other programs' windows, as many as a busy desktop has.
class ManyWindows
{
public:
    explicit ManyWindows(int count) : m_display(XOpenDisplay(nullptr))
    {
        for (int i = 0; i < count; ++i) {
            const Window window =
                XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), i, i, 50, 50, 0, 0, 0);
            QByteArray name = "other" + QByteArray::number(i);
            XClassHint hint{name.data(), name.data()};
            XSetClassHint(m_display, window, &hint);
            XMapWindow(m_display, window);
        }
        XSync(m_display, False);
    }
    // Closing the connection makes the server destroy the windows created over it, so no list of
    // them is kept.
    ~ManyWindows() { XCloseDisplay(m_display); }

private:
    Display *m_display;
};

} // namespace

TEST(X11WindowSystemTest, FindsAWindowByItsClassAtTopLevelOrInsideAFrame)
{
    X11WindowSystem windows;
    ASSERT_TRUE(windows.connected());
    EXPECT_EQ(windows.findWindow("msnmsblclass"), 0u);

    // The same look-ups run with the helper's window directly under the root and inside a frame,
    // so a search of the root's direct children alone would fail the second round.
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
    // The server tells of the ended program's windows a moment after it ends.
    EXPECT_TRUE(waitUntil([&] { return windows.findWindow("msnmsblclass") == 0; }));
}

TEST(X11WindowSystemTest, CaptionsAreWrittenAsBothNames)
{
    X11WindowSystem windows;
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    // The umlaut and the sharp s take two bytes each in UTF-8 but exist in Latin-1, the encoding
    // of the STRING type, so WM_NAME can carry this caption under that type.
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
    // The negative value shows that numbers keep their sign on the way, and the list compared
    // below shows that a posted and a sent message arrive in the order of the calls.
    windows.sendMessage(helper.window(), "TryMsnMsgrShutdown", 3, -4);
    ASSERT_TRUE(waitUntil([&] { return helper.messages().size() == 2; }));
    EXPECT_EQ(helper.messages(), QList<QByteArray>({"WM_SETFOCUS 0 0", "TryMsnMsgrShutdown 3 -4"}));
}

TEST(X11WindowSystemTest, NoMessageGoesToThisProgramsOwnWindows)
{
    X11WindowSystem windows;
    QWidget own;
    own.show();
    ASSERT_TRUE(waitUntil([&] { return own.windowHandle()->isExposed(); }));
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    const qint64 before = windows.requests();
    windows.postMessage(quint32(own.winId()), "WM_SETFOCUS", 0, 0);
    windows.sendMessage(quint32(own.winId()), "WM_SETFOCUS", 0, 0);
    EXPECT_EQ(windows.requests(), before) << "nothing went to the server";
    // The counter-check: the same message to another program's window does arrive, so the silence
    // above comes from whose window it was.
    windows.postMessage(helper.window(), "WM_SETFOCUS", 0, 0);
    ASSERT_TRUE(waitUntil([&] { return helper.messages().size() == 1; }));
}

TEST(X11WindowSystemTest, AVanishedWindowIsNoError)
{
    X11WindowSystem windows;
    quint32 gone = 0;
    {
        X11Helper helper;
        // The id outlives its window. The server answers requests on a destroyed window with an
        // error, so getting through the calls below alive is part of the result.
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
    // For format 32 Xlib reads an array of long, which is eight bytes wide on 64-bit Linux. The id
    // is widened first, as pointing at a quint32 would make Xlib read past it.
    const unsigned long value = helper.window();
    XChangeProperty(display, DefaultRootWindow(display), active, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&value), 1);
    XSync(display, False);
    EXPECT_EQ(windows.foregroundWindow(), helper.window());
    // Covers the case of no active window, which is 0, and leaves the root window without the hint
    // for later tests.
    XDeleteProperty(display, DefaultRootWindow(display), active);
    XSync(display, False);
    EXPECT_EQ(windows.foregroundWindow(), 0u);
    XCloseDisplay(display);
}

TEST(X11WindowSystemTest, WithoutADisplayNothingIsFoundOrWritten)
{
    const QByteArray display = qgetenv("DISPLAY");
    // The variable is gone only while the constructor runs, as that is when the display is opened.
    // It is put back before the checks, so later tests still find the server. The log capture
    // starts first because the constructor itself logs.
    qunsetenv("DISPLAY");
    const LogCapture log;
    X11WindowSystem windows;
    qputenv("DISPLAY", display);
    EXPECT_FALSE(windows.connected());
    EXPECT_EQ(LogCapture::of("quorvex.desktop"),
              QStringList({"cannot open the X display \"\": other programs' windows are not found "
                           "or written"}));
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
    // The server lets only one client at a time select this mask on the root window, so the test
    // needs a display on which no window manager is running.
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

TEST(X11WindowSystemTest, AmongTwoHundredWindowsALookUpCostsNoRequestWhileNothingChanges)
{
    struct Case
    {
        const char *name;
        bool manager;
        QStringList arguments;
    };
    const QList<Case> cases = {
        {"openbox", true, {}},
        {"no window manager", false, {}},
        {"no window manager, framed", false, {QStringLiteral("--frame")}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<WindowManager> manager;
        if (test.manager) {
            manager = std::make_unique<WindowManager>();
            ASSERT_TRUE(manager->running());
        }
        X11WindowSystem windows;
        ManyWindows others(200);
        X11Helper messenger(test.arguments);
        ASSERT_NE(messenger.window(), 0u);
        // A window manager lists its new clients as it gets to them: wait until it has them all.
        ASSERT_TRUE(waitUntil(
            [&] {
                // All the windows must be found in one and the same pass, so that the request
                // count below starts from a complete picture.
                for (int i = 0; i < 200; ++i) {
                    if (windows.findWindow("other" + QByteArray::number(i)) == 0)
                        return false;
                }
                return windows.findWindow("msnmsblclass") == messenger.window();
            },
            20000));
        EXPECT_NE(windows.findWindow("other7"), 0u);
        EXPECT_NE(windows.findWindow("other7"), messenger.window());

        const qint64 before = windows.requests();
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(windows.findWindow("msnmsblclass"), messenger.window());
        EXPECT_EQ(windows.requests(), before);
        windows.setWindowText(messenger.window(), "Quorvex at work");
        EXPECT_EQ(windows.requests(), before + 2) << "WM_NAME and _NET_WM_NAME";
        EXPECT_EQ(xprop(messenger.window(), "WM_NAME"), "WM_NAME(STRING) = \"Quorvex at work\"");

        // While another client holds the server, neither a look-up nor a write waits for it.
        HeldServer held;
        EXPECT_EQ(windows.findWindow("msnmsblclass"), messenger.window());
        windows.setWindowText(messenger.window(), "Written while held");
        EXPECT_TRUE(held.letGo()) << "a call waited for the held server";
        EXPECT_EQ(windows.windowText(messenger.window()), "Written while held");
    }
}

TEST(X11WindowSystemTest, NoCallWaitsForAServerThatAnotherClientHolds)
{
    const QByteArray foreign = QStringLiteral("Привет, κόσμε").toUtf8();
    // The call runs while the server is held and after runs once it is free; an empty after is
    // skipped. In logged, %1 stands for the window's id in hex.
    struct Case
    {
        const char *name;
        std::function<void(X11WindowSystem &, quint32 window)> call;
        // What holds once the server serves again; logged, what was given up meanwhile.
        std::function<void(X11WindowSystem &, quint32 window, quint32 other)> after;
        QStringList logged;
    };
    const QString late = QStringLiteral("the X server did not answer within 100 ms (another "
                                        "client may hold it): going on with what was known");
    const QList<Case> cases = {
        {"a look-up after a change",
         [](X11WindowSystem &windows, quint32 window) {
             // The held server cannot tell of the new window, so the known one is still returned
             // and the other gives 0. Two look-ups are made, yet only one log line is expected.
             EXPECT_EQ(windows.findWindow("msnmsblclass"), window) << "what it knew";
             EXPECT_EQ(windows.findWindow("other"), 0u);
         },
         [](X11WindowSystem &windows, quint32, quint32 other) {
             EXPECT_EQ(windows.findWindow("other"), other) << "the change is asked for again";
         },
         {late}},
        {"a caption outside Latin-1",
         [&](X11WindowSystem &windows, quint32 window) { windows.setWindowText(window, foreign); },
         [&](X11WindowSystem &windows, quint32 window, quint32) {
             EXPECT_EQ(windows.windowText(window), foreign);
         },
         {}},
        {"a caption read",
         [](X11WindowSystem &windows, quint32 window) {
             EXPECT_EQ(windows.windowText(window), QByteArray());
         },
         [](X11WindowSystem &windows, quint32 window, quint32) {
             EXPECT_FALSE(windows.windowText(window).isEmpty());
         },
         {late}},
        {"the active window",
         [](X11WindowSystem &windows, quint32) { windows.foregroundWindow(); },
         {},
         {late}},
        {"a raise",
         [](X11WindowSystem &windows, quint32 window) { windows.setForegroundWindow(window); },
         {},
         {}},
        {"a message of a name not sent before",
         [](X11WindowSystem &windows, quint32 window) {
             // A message type is an atom, and only the server can give the number for a new name.
             // Without that number the message is dropped, and the log says so.
             windows.postMessage(window, "QuorvexHeldMessage", 1, 2);
         },
         {},
         {late, QStringLiteral("QuorvexHeldMessage not sent to window 0x%1: the X server did "
                               "not name it in time")}},
        {"messages of a name not sent before, again and again",
         [](X11WindowSystem &windows, quint32 window) {
             // Three tries with the same unanswered name are expected to log the same two lines as
             // one try.
             for (int i = 0; i < 3; ++i)
                 windows.postMessage(window, "QuorvexHeldAgain", 1, 2);
         },
         {},
         {late, QStringLiteral("QuorvexHeldAgain not sent to window 0x%1: the X server did "
                               "not name it in time")}},
    };
    X11Helper helper;
    ASSERT_NE(helper.window(), 0u);
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        X11WindowSystem windows;
        ASSERT_EQ(windows.findWindow("msnmsblclass"), helper.window());
        // A window of another program comes, so the next look-up asks the server afresh.
        X11Helper other({QStringLiteral("--class"), QStringLiteral("other")});
        ASSERT_NE(other.window(), 0u);
        const qint64 before = windows.requests();
        const LogCapture log;
        {
            HeldServer held;
            test.call(windows, helper.window());
            EXPECT_TRUE(held.letGo()) << "the call waited for the held server";
        }
        // Not waiting would prove little if the call had asked for nothing, so each case must also
        // raise the request count.
        EXPECT_GT(windows.requests(), before) << "the call did not go to the server";
        QStringList logged = test.logged;
        logged.replaceInStrings(QStringLiteral("%1"), QString::number(helper.window(), 16));
        EXPECT_EQ(LogCapture::of("quorvex.desktop"), logged);
        if (test.after)
            test.after(windows, helper.window(), other.window());
    }
}
