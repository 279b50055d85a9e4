#include "X11WindowSystem.h"

#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Windows of other programs may vanish between two requests; the errors that follow are no
// reason to end the program, as Xlib's default handler would.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display *display) : m_display(display)
    {
        XSync(m_display, False);
        m_previous = XSetErrorHandler(ignoreErrors);
    }
    ~ErrorTrap()
    {
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;

private:
    Display *m_display;
    XErrorHandler m_previous;
};

template <typename Reply> struct Freed
{
    void operator()(Reply *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

// The look-up runs every few milliseconds over every window on the desktop, so its requests go
// out together and their answers are collected afterwards: three round trips in all.
QList<xcb_window_t> childrenOf(xcb_connection_t *connection, const QList<xcb_window_t> &parents,
                               QList<QList<xcb_window_t>> *perParent)
{
    QList<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(parents.size());
    for (xcb_window_t parent : parents)
        cookies.append(xcb_query_tree(connection, parent));
    QList<xcb_window_t> all;
    for (const xcb_query_tree_cookie_t &cookie : cookies) {
        xcb_generic_error_t *error = nullptr;
        const ReplyPtr<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(connection, cookie, &error));
        std::free(error);
        QList<xcb_window_t> children;
        if (reply) {
            const xcb_window_t *list = xcb_query_tree_children(reply.get());
            const int count = xcb_query_tree_children_length(reply.get());
            // Topmost first: the server lists them bottom to top.
            for (int i = count - 1; i >= 0; --i)
                children.append(list[i]);
        }
        all += children;
        if (perParent)
            perParent->append(children);
    }
    return all;
}

// Which of the windows carry the class (or instance) name.
QList<bool> classMatches(xcb_connection_t *connection, const QList<xcb_window_t> &windows,
                         const QByteArray &className)
{
    QList<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (xcb_window_t window : windows)
        cookies.append(
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    QList<bool> matches;
    matches.reserve(windows.size());
    for (const xcb_get_property_cookie_t &cookie : cookies) {
        xcb_generic_error_t *error = nullptr;
        const ReplyPtr<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection, cookie, &error));
        std::free(error);
        bool match = false;
        if (reply && reply->format == 8) {
            // "instance\0class\0"
            const QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get()));
            for (const QByteArray &name : value.split('\0'))
                match = match || (!name.isEmpty() && name == className);
        }
        matches.append(match);
    }
    return matches;
}

QByteArray property(Display *display, Window window, Atom name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    QByteArray result;
    if (XGetWindowProperty(display, window, name, 0, 1 << 16, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (actualType == type && format == 8)
            result = QByteArray(reinterpret_cast<const char *>(data), int(count));
        XFree(data);
    }
    return result;
}

bool offscreenPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

X11WindowSystem::X11WindowSystem()
{
    if (!offscreenPlatform())
        m_display = XOpenDisplay(nullptr);
}

X11WindowSystem::~X11WindowSystem()
{
    if (m_display)
        XCloseDisplay(m_display);
}

WindowSystem::Handle X11WindowSystem::findWindow(const QByteArray &className)
{
    if (!m_display || className.isEmpty())
        return 0;
    xcb_connection_t *connection = XGetXCBConnection(m_display);
    // Xlib's queued requests go first, so the answers reflect what this program wrote.
    XFlush(m_display);
    const QList<xcb_window_t> top =
        childrenOf(connection, {xcb_window_t(DefaultRootWindow(m_display))}, nullptr);
    QList<QList<xcb_window_t>> inner;
    const QList<xcb_window_t> nested = childrenOf(connection, top, &inner);
    const QList<bool> topMatches = classMatches(connection, top, className);
    const QList<bool> nestedMatches = classMatches(connection, nested, className);
    qsizetype next = 0;
    for (qsizetype i = 0; i < top.size(); ++i) {
        if (topMatches[i])
            return Handle(top[i]);
        for (qsizetype j = 0; j < inner[i].size(); ++j) {
            if (nestedMatches[next + j])
                return Handle(inner[i][j]);
        }
        next += inner[i].size();
    }
    return 0;
}

void X11WindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    if (!m_display || window == 0)
        return;
    ErrorTrap trap(m_display);
    QByteArray text = caption;
    char *list[] = {text.data()};
    XTextProperty legacy{};
    if (Xutf8TextListToTextProperty(m_display, list, 1, XStdICCTextStyle, &legacy) >= Success) {
        XSetWMName(m_display, window, &legacy);
        XFree(legacy.value);
    } else {
        XStoreName(m_display, window, text.constData());
    }
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
                    XInternAtom(m_display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(caption.constData()),
                    int(caption.size()));
}

QByteArray X11WindowSystem::windowText(Handle window)
{
    if (!m_display || window == 0)
        return {};
    ErrorTrap trap(m_display);
    const QByteArray modern =
        property(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False),
                 XInternAtom(m_display, "UTF8_STRING", False));
    if (!modern.isEmpty())
        return modern;
    XTextProperty legacy{};
    QByteArray result;
    if (XGetWMName(m_display, window, &legacy) != 0 && legacy.value) {
        char **list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(m_display, &legacy, &list, &count) >= Success && list) {
            if (count > 0)
                result = list[0];
            XFreeStringList(list);
        }
        XFree(legacy.value);
    }
    return result;
}

WindowSystem::Handle X11WindowSystem::foregroundWindow()
{
    if (!m_display)
        return 0;
    ErrorTrap trap(m_display);
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    Handle active = 0;
    if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                           XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &actualType, &format, &count, &after, &data) == Success &&
        data) {
        if (actualType == XA_WINDOW && format == 32 && count == 1)
            active = Handle(*reinterpret_cast<const unsigned long *>(data));
        XFree(data);
    }
    return active;
}

void X11WindowSystem::setForegroundWindow(Handle window)
{
    if (!m_display || window == 0)
        return;
    ErrorTrap trap(m_display);
    // The window manager decides; this is the request a pager makes to it.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, DefaultRootWindow(m_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

void X11WindowSystem::clientMessage(Handle window, const QByteArray &message, qint64 wParam,
                                    qint64 lParam)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, message.constData(), False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(wParam);
    event.xclient.data.l[1] = long(lParam);
    XSendEvent(m_display, window, False, NoEventMask, &event);
}

void X11WindowSystem::postMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    if (!m_display || window == 0)
        return;
    ErrorTrap trap(m_display);
    clientMessage(window, message, wParam, lParam);
}

void X11WindowSystem::sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    // A client message cannot be answered; both kinds are delivered once the server has them,
    // which the trap's closing sync waits for.
    postMessage(window, message, wParam, lParam);
}
