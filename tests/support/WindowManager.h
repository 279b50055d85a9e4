#pragma once

#include "Wait.h"

#include <QList>
#include <QMargins>
#include <QPair>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// A real window manager (openbox) on the test's display while the object lives, and the window
// properties it keeps. running() is false when openbox is not installed or did not come up.
class WindowManager
{
public:
    enum class State
    {
        Withdrawn = 0,
        Normal = 1,
        Iconic = 3
    };

    WindowManager() : m_display(XOpenDisplay(nullptr))
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (!m_display || program.isEmpty())
            return;
        m_process.start(program, {QStringLiteral("--sm-disable")});
        if (!m_process.waitForStarted())
            return;
        m_running = waitUntil([this] { return managing(); }) && managesNewWindows();
    }
    ~WindowManager()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(1000);
        }
        if (m_display)
            XCloseDisplay(m_display);
    }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool running() const { return m_running; }

    // The window's ICCCM state as the window manager set it.
    State state(unsigned long window) const
    {
        const Atom wmState = XInternAtom(m_display, "WM_STATE", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        State state = State::Withdrawn;
        if (XGetWindowProperty(m_display, window, wmState, 0, 2, False, wmState, &type, &format,
                               &count, &after, &data) == Success &&
            data && format == 32 && count >= 1)
            state = State(reinterpret_cast<const long *>(data)[0]);
        if (data)
            XFree(data);
        return state;
    }

    // Asks the window manager to minimise the window, as its title bar button does.
    void iconify(unsigned long window) const
    {
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
        XFlush(m_display);
    }

    // The frame's border widths as the window manager gives them (_NET_FRAME_EXTENTS).
    QMargins frameExtents(unsigned long window) const
    {
        const auto values = cardinals(window, "_NET_FRAME_EXTENTS", 4);
        if (values.size() != 4)
            return {};
        return QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }

    // The icon's images as the window gives them (_NET_WM_ICON): width, height, then ARGB.
    QList<unsigned long> icon(unsigned long window) const
    {
        return cardinals(window, "_NET_WM_ICON", 1 << 20);
    }

    // What the window manager lets the user do with the window (_NET_WM_ALLOWED_ACTIONS), each
    // action by its name without the "_NET_WM_ACTION_" in front.
    QStringList allowedActions(unsigned long window) const
    {
        QStringList names;
        for (const unsigned long atom : cardinals(window, "_NET_WM_ALLOWED_ACTIONS", 64, XA_ATOM)) {
            char *name = XGetAtomName(m_display, Atom(atom));
            if (name)
                names << QString::fromLatin1(name).remove(QStringLiteral("_NET_WM_ACTION_"));
            XFree(name);
        }
        return names;
    }

    // The functions and decorations the window asks for (_MOTIF_WM_HINTS); each all bits set
    // when the window does not say.
    struct MotifHints
    {
        unsigned long functions = ~0ul;
        unsigned long decorations = ~0ul;
    };
    MotifHints motifHints(unsigned long window) const
    {
        const Atom name = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
        const QList<unsigned long> values = cardinals(window, "_MOTIF_WM_HINTS", 5, name);
        MotifHints hints;
        if (values.size() >= 3 && (values[0] & 1))
            hints.functions = values[1];
        if (values.size() >= 3 && (values[0] & 2))
            hints.decorations = values[2];
        return hints;
    }

    // The smallest and the largest size the window takes (WM_NORMAL_HINTS); empty when unsaid.
    QPair<QSize, QSize> sizeLimits(unsigned long window) const
    {
        XSizeHints hints{};
        long supplied = 0;
        if (!XGetWMNormalHints(m_display, window, &hints, &supplied))
            return {};
        return {hints.flags & PMinSize ? QSize(hints.min_width, hints.min_height) : QSize(),
                hints.flags & PMaxSize ? QSize(hints.max_width, hints.max_height) : QSize()};
    }

private:
    // The window manager announces itself before its start-up is over, and a window mapped
    // meanwhile may stay unframed: a fresh probe window is mapped until one gets framed.
    bool managesNewWindows() const
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            const Window probe =
                XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(m_display, probe);
            XFlush(m_display);
            const bool framed = waitUntil([&] { return state(probe) == State::Normal; }, 500);
            XDestroyWindow(m_display, probe);
            XFlush(m_display);
            if (framed)
                return true;
        }
        return false;
    }

    bool managing() const
    {
        return !cardinals(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK", 1, XA_WINDOW)
                    .isEmpty();
    }

    QList<unsigned long> cardinals(unsigned long window, const char *name, long most,
                                   Atom wanted = XA_CARDINAL) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        QList<unsigned long> values;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, name, False), 0, most,
                               False, wanted, &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto *longs = reinterpret_cast<const unsigned long *>(data);
            values = QList<unsigned long>(longs, longs + count);
        }
        if (data)
            XFree(data);
        return values;
    }

    Display *m_display;
    QProcess m_process;
    bool m_running = false;
};
