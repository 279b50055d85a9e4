#include "X11WindowSystem.h"

#include "Logging.h"

#include <QGuiApplication>
#include <QWindow>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace {

template <typename Reply> struct Freed
{
    void operator()(Reply *reply) const { std::free(reply); }
};
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

// The answer to one request; an error (a window that has gone) counts as no answer.
template <typename Reply, typename Cookie, typename Fetch>
ReplyPtr<Reply> replyTo(xcb_connection_t *connection, Cookie cookie, Fetch fetch)
{
    xcb_generic_error_t *error = nullptr;
    ReplyPtr<Reply> reply(fetch(connection, cookie, &error));
    std::free(error);
    return reply;
}

ReplyPtr<xcb_get_property_reply_t> propertyReply(xcb_connection_t *connection,
                                                 xcb_get_property_cookie_t cookie)
{
    return replyTo<xcb_get_property_reply_t>(connection, cookie, xcb_get_property_reply);
}

QByteArray bytesOf(const xcb_get_property_reply_t *reply)
{
    if (!reply || reply->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                      xcb_get_property_value_length(reply));
}

QList<quint32> windowsOf(const xcb_get_property_reply_t *reply)
{
    QList<quint32> windows;
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return windows;
    const auto *list = static_cast<const xcb_window_t *>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i)
        windows.append(list[i]);
    return windows;
}

QList<quint32> childrenOf(const xcb_query_tree_reply_t *reply)
{
    QList<quint32> children;
    if (!reply)
        return children;
    const xcb_window_t *list = xcb_query_tree_children(reply);
    // Topmost first: the server lists them bottom to top.
    for (int i = xcb_query_tree_children_length(reply) - 1; i >= 0; --i)
        children.append(list[i]);
    return children;
}

// A window of this program: Windows messages mean nothing to it, and Qt reports each one.
bool ownWindow(quint32 window)
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [window](const QWindow *own) {
        return own->handle() && own->winId() == window;
    });
}

bool offscreenPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

X11WindowSystem::X11WindowSystem()
{
    if (offscreenPlatform())
        return;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        qCWarning(lcDesktop,
                  "cannot open the X display \"%s\": other programs' windows are not "
                  "found or written",
                  qgetenv("DISPLAY").constData());
        return;
    }
    // Events and errors come to this layer through XCB; Xlib only converts texts.
    XSetEventQueueOwner(m_display, XCBOwnsEventQueue);
    m_connection = XGetXCBConnection(m_display);
    m_root = DefaultRootWindow(m_display);
    // Property changes on the root tell of a new client list; structure changes of its
    // children, of a new tree where no window manager keeps the list.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    ++m_requests;
    m_events = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                 QSocketNotifier::Read);
    QObject::connect(m_events.get(), &QSocketNotifier::activated, m_events.get(),
                     [this] { readEvents(); });
    for (const char *name : {"_NET_WM_NAME", "UTF8_STRING", "_NET_ACTIVE_WINDOW",
                             "_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK"})
        atom(name);
}

X11WindowSystem::~X11WindowSystem()
{
    if (m_display)
        XCloseDisplay(m_display);
}

quint32 X11WindowSystem::atom(const QByteArray &name)
{
    if (const auto known = m_atoms.constFind(name); known != m_atoms.constEnd())
        return *known;
    ++m_requests;
    const auto reply = replyTo<xcb_intern_atom_reply_t>(
        m_connection, xcb_intern_atom(m_connection, 0, quint16(name.size()), name.constData()),
        xcb_intern_atom_reply);
    const quint32 value = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE)
        m_atoms.insert(name, value);
    return value;
}

void X11WindowSystem::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        switch (event->response_type & 0x7f) {
        case XCB_PROPERTY_NOTIFY: {
            const auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(event);
            if (notify->window == m_root &&
                (notify->atom == m_atoms.value("_NET_CLIENT_LIST_STACKING") ||
                 notify->atom == m_atoms.value("_NET_SUPPORTING_WM_CHECK")))
                m_stale = true;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const xcb_window_t window =
                reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window;
            m_classes.remove(window);
            if (window == m_manager) {
                m_manager = 0;
                m_stale = true;
            }
            m_stale = m_stale || m_manager == 0;
            break;
        }
        case XCB_MAP_NOTIFY:
            // A class is set before its window is mapped.
            m_classes.remove(reinterpret_cast<xcb_map_notify_event_t *>(event)->window);
            m_stale = m_stale || m_manager == 0;
            break;
        case XCB_CREATE_NOTIFY:
        case XCB_UNMAP_NOTIFY:
        case XCB_REPARENT_NOTIFY:
        case XCB_CONFIGURE_NOTIFY:
        case XCB_CIRCULATE_NOTIFY:
        case XCB_GRAVITY_NOTIFY:
            m_stale = m_stale || m_manager == 0;
            break;
        default:
            // Errors about windows that have gone, among others: nothing to do.
            break;
        }
        std::free(event);
    }
}

bool X11WindowSystem::managerAnswers(quint32 check)
{
    // A window manager that has ended may leave its properties behind; its check window,
    // which names itself, goes with it.
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, check, XCB_CW_EVENT_MASK, &mask);
    m_requests += 2;
    const auto reply = propertyReply(
        m_connection, xcb_get_property(m_connection, 0, check, atom("_NET_SUPPORTING_WM_CHECK"),
                                       XCB_ATOM_WINDOW, 0, 1));
    const QList<quint32> named = windowsOf(reply.get());
    return named.size() == 1 && named[0] == check;
}

QList<quint32> X11WindowSystem::frameWalk()
{
    m_requests += 1;
    const auto rootTree = replyTo<xcb_query_tree_reply_t>(
        m_connection, xcb_query_tree(m_connection, m_root), xcb_query_tree_reply);
    const QList<quint32> top = childrenOf(rootTree.get());
    QList<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(top.size());
    for (quint32 window : top)
        cookies.append(xcb_query_tree(m_connection, window));
    m_requests += top.size();
    QList<quint32> order;
    for (qsizetype i = 0; i < top.size(); ++i) {
        order.append(top[i]);
        order += childrenOf(
            replyTo<xcb_query_tree_reply_t>(m_connection, cookies[i], xcb_query_tree_reply).get());
    }
    return order;
}

void X11WindowSystem::refresh()
{
    if (!m_stale)
        return;
    m_stale = false;
    const auto checkCookie = xcb_get_property(
        m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1);
    const auto listCookie = xcb_get_property(
        m_connection, 0, m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1 << 16);
    m_requests += 2;
    const QList<quint32> check = windowsOf(propertyReply(m_connection, checkCookie).get());
    const auto list = propertyReply(m_connection, listCookie);
    const quint32 manager = check.size() == 1 ? check[0] : 0;
    if (manager != m_manager)
        m_manager = manager != 0 && managerAnswers(manager) ? manager : 0;

    QList<quint32> order;
    if (m_manager && list && list->type == XCB_ATOM_WINDOW) {
        const QList<quint32> stacking = windowsOf(list.get());
        order.reserve(stacking.size());
        // Topmost first: the list runs bottom to top.
        for (auto it = stacking.crbegin(); it != stacking.crend(); ++it)
            order.append(*it);
    } else {
        order = frameWalk();
    }
    m_order = order;
    QHash<quint32, QList<QByteArray>> kept;
    for (quint32 window : std::as_const(m_order)) {
        if (const auto known = m_classes.constFind(window); known != m_classes.constEnd())
            kept.insert(window, *known);
    }
    m_classes.swap(kept);
    learnClasses();
}

void X11WindowSystem::learnClasses()
{
    QList<quint32> unknown;
    QList<xcb_get_property_cookie_t> cookies;
    for (quint32 window : std::as_const(m_order)) {
        if (m_classes.contains(window))
            continue;
        unknown.append(window);
        cookies.append(
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    }
    m_requests += cookies.size();
    for (qsizetype i = 0; i < unknown.size(); ++i) {
        // "instance\0class\0"
        QList<QByteArray> names;
        for (const QByteArray &name :
             bytesOf(propertyReply(m_connection, cookies[i]).get()).split('\0')) {
            if (!name.isEmpty())
                names.append(name);
        }
        // A window without a class yet is asked again at the next change.
        if (!names.isEmpty())
            m_classes.insert(unknown[i], names);
    }
}

WindowSystem::Handle X11WindowSystem::findWindow(const QByteArray &className)
{
    if (!m_connection || className.isEmpty())
        return 0;
    readEvents();
    refresh();
    for (quint32 window : std::as_const(m_order)) {
        if (m_classes.value(window).contains(className))
            return window;
    }
    return 0;
}

void X11WindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    if (!m_connection || window == 0)
        return;
    readEvents();
    QByteArray text = caption;
    char *list[] = {text.data()};
    XTextProperty legacy{};
    if (Xutf8TextListToTextProperty(m_display, list, 1, XStdICCTextStyle, &legacy) >= Success) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            quint32(legacy.encoding), 8, quint32(legacy.nitems), legacy.value);
        XFree(legacy.value);
    } else {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, quint32(caption.size()), caption.constData());
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, quint32(caption.size()), caption.constData());
    m_requests += 2;
    xcb_flush(m_connection);
}

QByteArray X11WindowSystem::windowText(Handle window)
{
    if (!m_connection || window == 0)
        return {};
    readEvents();
    const auto modernCookie = xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"),
                                               atom("UTF8_STRING"), 0, 1 << 16);
    const auto legacyCookie = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                               XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
    m_requests += 2;
    const auto modern = propertyReply(m_connection, modernCookie);
    const auto legacy = propertyReply(m_connection, legacyCookie);
    if (modern && modern->type == atom("UTF8_STRING") &&
        xcb_get_property_value_length(modern.get()) > 0)
        return bytesOf(modern.get());
    QByteArray value = bytesOf(legacy.get());
    if (value.isEmpty())
        return {};
    XTextProperty text{reinterpret_cast<unsigned char *>(value.data()), Atom(legacy->type), 8,
                       static_cast<unsigned long>(value.size())};
    char **list = nullptr;
    int count = 0;
    QByteArray result;
    if (Xutf8TextPropertyToTextList(m_display, &text, &list, &count) >= Success && list) {
        if (count > 0)
            result = list[0];
        XFreeStringList(list);
    }
    return result;
}

WindowSystem::Handle X11WindowSystem::foregroundWindow()
{
    if (!m_connection)
        return 0;
    readEvents();
    ++m_requests;
    const QList<quint32> active =
        windowsOf(propertyReply(m_connection,
                                xcb_get_property(m_connection, 0, m_root,
                                                 atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1))
                      .get());
    return active.size() == 1 ? active[0] : 0;
}

void X11WindowSystem::clientMessage(Handle window, quint32 type, const quint32 (&data)[5],
                                    quint32 mask, quint32 destination)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    for (int i = 0; i < 5; ++i)
        event.data.data32[i] = data[i];
    xcb_send_event(m_connection, 0, destination, mask, reinterpret_cast<const char *>(&event));
    ++m_requests;
    xcb_flush(m_connection);
}

void X11WindowSystem::setForegroundWindow(Handle window)
{
    if (!m_connection || window == 0)
        return;
    readEvents();
    // The window manager decides; this is the request a pager makes to it.
    clientMessage(window, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0},
                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                  m_root);
}

void X11WindowSystem::postMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    if (!m_connection || window == 0 || message.isEmpty())
        return;
    if (ownWindow(window)) {
        qCDebug(lcDesktop, "%s not sent to this program's own window 0x%x", message.constData(),
                unsigned(window));
        return;
    }
    readEvents();
    // No address of this program means anything to an X client.
    const qint64 last = lParam == AddressOfZero ? 0 : lParam;
    clientMessage(window, atom(message), {quint32(wParam), quint32(last), 0, 0, 0},
                  XCB_EVENT_MASK_NO_EVENT, window);
}

void X11WindowSystem::sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    // A client message cannot be answered: both kinds are delivered once the server has them.
    postMessage(window, message, wParam, lParam);
}
