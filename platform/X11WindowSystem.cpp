#include "X11WindowSystem.h"

#include <QGuiApplication>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

QList<Window> children(Display *display, Window parent)
{
    Window root = 0;
    Window up = 0;
    Window *list = nullptr;
    unsigned int count = 0;
    QList<Window> result;
    if (XQueryTree(display, parent, &root, &up, &list, &count) == 0)
        return result;
    result.reserve(count);
    for (unsigned int i = 0; i < count; ++i)
        result.append(list[i]);
    if (list)
        XFree(list);
    return result;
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

bool X11WindowSystem::hasClass(unsigned long window, const QByteArray &className)
{
    XClassHint hint{};
    if (XGetClassHint(m_display, window, &hint) == 0)
        return false;
    const bool match = (hint.res_name && className == hint.res_name) ||
                       (hint.res_class && className == hint.res_class);
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return match;
}

WindowSystem::Handle X11WindowSystem::findWindow(const QByteArray &className)
{
    if (!m_display)
        return 0;
    ErrorTrap trap(m_display);
    // Topmost first, as the stacking order runs bottom to top.
    const QList<Window> top = children(m_display, DefaultRootWindow(m_display));
    for (auto it = top.crbegin(); it != top.crend(); ++it) {
        if (hasClass(*it, className))
            return Handle(*it);
        const QList<Window> inner = children(m_display, *it);
        for (auto child = inner.crbegin(); child != inner.crend(); ++child) {
            if (hasClass(*child, className))
                return Handle(*child);
        }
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
