#include "X11WindowSystem.h"
#include "LogCapture.h"
#include "X11Helper.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

QByteArray xprop(quint32 window, const char *property)
{
    QProcess process;
    process.start(QStringLiteral("xprop"),
                  {QStringLiteral("-id"), QString::number(window), QLatin1String(property)});
    process.waitForFinished(5000);
    return process.readAllStandardOutput().trimmed();
}

// A window manager on the display for as long as it lives.
class WindowManager
{
public:
    WindowManager()
    {
        m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        m_process.waitForStarted();
        // It is ready once it manages a window mapped after its start; one mapped while it
        // starts may stay unmanaged.
        Display *display = XOpenDisplay(nullptr);
        const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
        m_running = waitUntil(
            [&] {
                const Window probe =
                    XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
                XMapWindow(display, probe);
                XSync(display, False);
                const bool managed = waitUntil(
                    [&] {
                        Atom type = None;
                        int format = 0;
                        unsigned long count = 0;
                        unsigned long after = 0;
                        unsigned char *data = nullptr;
                        XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 1024,
                                           False, XA_WINDOW, &type, &format, &count, &after, &data);
                        bool found = false;
                        for (unsigned long i = 0; data && i < count; ++i)
                            found = found || reinterpret_cast<unsigned long *>(data)[i] == probe;
                        if (data)
                            XFree(data);
                        return found;
                    },
                    500);
                XDestroyWindow(display, probe);
                XSync(display, False);
                return managed;
            },
            20000);
        XCloseDisplay(display);
    }
    ~WindowManager()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool running() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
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
    windows.postMessage(helper.window(), "WM_SETFOCUS", 0, 0);
    ASSERT_TRUE(waitUntil([&] { return helper.messages().size() == 1; }));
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
        // A window manager lists its new client once it has framed it, and the others as it
        // gets to them: wait until the desktop is still.
        ASSERT_TRUE(waitUntil(
            [&] {
                const qint64 before = windows.requests();
                QThread::msleep(100);
                return windows.findWindow("msnmsblclass") == messenger.window() &&
                       windows.requests() == before;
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
        Display *holder = XOpenDisplay(nullptr);
        XGrabServer(holder);
        XSync(holder, False);
        std::thread release([holder] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            XUngrabServer(holder);
            XSync(holder, False);
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(windows.findWindow("msnmsblclass"), messenger.window());
        windows.setWindowText(messenger.window(), "Written while held");
        const qint64 spent = clock.elapsed();
        release.join();
        XCloseDisplay(holder);
        EXPECT_LT(spent, 500);
        EXPECT_EQ(windows.windowText(messenger.window()), "Written while held");
    }
}
