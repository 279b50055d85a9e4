/*
 * Finds, reads, writes and messages other programs' windows over an X connection of its own. A
 * window call begins with startCall(), which takes in the waiting events and sets one deadline for
 * all the replies of that call. Events only mark the window list as stale; findWindow() has
 * refresh() rebuild it from the window manager's list or, where there is none, from a walk of the
 * window tree, and learnClasses() fills in the class names. Replies come through awaitReply(),
 * which gives up at the deadline, so a server held by another client delays a call but does not
 * hang it. Without a display the calls return at once with nothing.
 */
#include "X11WindowSystem.h"

#include "Logging.h"

#include <QGuiApplication>
#include <QWindow>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace {

// Copies the bytes, so the result outlives the reply. A reply that is missing, late or an error
// comes in as null and gives an empty text.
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
    // The length is in bytes and a window takes four: 12 bytes are 3 windows.
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i)
        windows.append(list[i]);
    return windows;
}

// A window that has gone in the meantime gives a null reply, and so no children.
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
        // handle() is asked first, because winId() would create a native window for one that has
        // none yet.
        return own->handle() && own->winId() == window;
    });
}

// On these Qt platforms nothing is shown on a screen, so no display is opened even where DISPLAY
// is set.
bool offscreenPlatform()
{
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

} // namespace

X11WindowSystem::X11WindowSystem()
{
    // m_connection stays null, which the public calls take as having no display.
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
    // Belongs to m_display and is closed with it, so it must not be disconnected separately.
    m_connection = XGetXCBConnection(m_display);
    m_root = DefaultRootWindow(m_display);
    // Property changes on the root tell of a new client list; structure changes of its
    // children, of a new tree where no window manager keeps the list.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Event masks are kept for each client, so this does not change what the window manager or Qt
    // has asked for.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    // A count kept by hand: code that sends another request has to add it here too.
    ++m_requests;
    // Drains the events between calls as well, so they do not pile up while nobody looks for a
    // window.
    m_events = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                 QSocketNotifier::Read);
    // The notifier is its own context object, so the connection ends with it.
    QObject::connect(m_events.get(), &QSocketNotifier::activated, m_events.get(),
                     [this] { readEvents(); });
    // Asked through Xlib, which keeps them as well: its text conversions then need no answer of
    // the server, which may be held by another client when a caption is written or read.
    const char *names[] = {"_NET_WM_NAME",
                           "UTF8_STRING",
                           "COMPOUND_TEXT",
                           "_NET_ACTIVE_WINDOW",
                           "_NET_CLIENT_LIST_STACKING",
                           "_NET_SUPPORTING_WM_CHECK"};
    Atom atoms[std::size(names)] = {};
    // False has the server create the names it does not know yet.
    XInternAtoms(m_display, const_cast<char **>(names), int(std::size(names)), False, atoms);
    m_requests += qint64(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // A name left out here is asked for again by atom() when it is needed.
        if (atoms[i] != None)
            m_atoms.insert(names[i], quint32(atoms[i]));
    }
}

X11WindowSystem::~X11WindowSystem()
{
    if (m_display)
        XCloseDisplay(m_display);
}

// Has to come before the first request of a call: awaitReply() measures against this deadline, and
// m_late must speak of this call alone.
void X11WindowSystem::startCall()
{
    readEvents();
    m_answerBy.setRemainingTime(AnswerBoundMs);
    m_late = false;
}

// Gives a reply that the caller has to free, or null after an error or once the deadline has
// passed. In the second case m_late is set, which is how callers tell the two apart.
void *X11WindowSystem::awaitReply(unsigned int sequence)
{
    // A request still in the output buffer would never be answered.
    xcb_flush(m_connection);
    void *reply = nullptr;
    xcb_generic_error_t *error = nullptr;
    // Also ends the loop when the server answered with an error or the connection is broken; reply
    // is then null.
    while (!xcb_poll_for_reply(m_connection, sequence, &reply, &error)) {
        const qint64 left = m_answerBy.remainingTime();
        if (left == 0) {
            // Has XCB drop the reply when it comes; otherwise it would be kept for a caller that
            // has gone.
            xcb_discard_reply(m_connection, sequence);
            // One call may miss many replies; it is counted once.
            if (!m_late) {
                if (const quint64 count = m_lateAnswers.next())
                    qCWarning(lcDesktop,
                              "the X server did not answer within %d ms (another client may hold "
                              "it): going on with what was known%s",
                              AnswerBoundMs, timesSoFar(count).constData());
            }
            // The deadline is not renewed, so later replies of this call are taken only if they
            // are already there.
            m_late = true;
            return nullptr;
        }
        // Events wake this as well as replies, so the loop looks again each time.
        pollfd ready{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        ::poll(&ready, 1, int(left));
    }
    std::free(error);
    return reply;
}

template <typename Reply>
X11WindowSystem::ReplyPtr<Reply> X11WindowSystem::await(unsigned int sequence)
{
    return ReplyPtr<Reply>(static_cast<Reply *>(awaitReply(sequence)));
}

// Needs startCall() before it, as an unknown name costs a wait. An atom keeps its value as long as
// the server runs, so what is held needs no renewal; a failure is not held and is tried again.
quint32 X11WindowSystem::atom(const QByteArray &name)
{
    if (const auto known = m_atoms.constFind(name); known != m_atoms.constEnd())
        return *known;
    ++m_requests;
    const auto reply = await<xcb_intern_atom_reply_t>(
        xcb_intern_atom(m_connection, 0, quint16(name.size()), name.constData()).sequence);
    const quint32 value = reply ? reply->atom : quint32(XCB_ATOM_NONE);
    if (value != XCB_ATOM_NONE)
        m_atoms.insert(name, value);
    return value;
}

// Works only on what is already known and sends no request, so it can run from the notifier as
// well as from startCall().
void X11WindowSystem::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks an event that another client sent and is masked off. Errors have type
        // 0 and end in the default case.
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
            // The server may give the number to a new window, which must not inherit the old
            // class.
            m_classes.remove(window);
            if (window == m_manager) {
                // Without its manager the list can no longer be relied on, and refresh() has to
                // look for a new one or walk the tree.
                m_manager = 0;
                m_stale = true;
            }
            // While a manager keeps the list, its property change tells of new windows; only
            // without one does a change in the tree matter.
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
        // XCB hands each event over to be freed by the caller.
        std::free(event);
    }
}

// True if the check window still exists and its own property names it. A window that has gone
// gives an error, so a null reply and false.
bool X11WindowSystem::managerAnswers(quint32 check)
{
    // A window manager that has ended may leave its properties behind; its check window,
    // which names itself, goes with it.
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Asked for before the property is read, so that a manager ending just afterwards is still
    // reported by a destroy event.
    xcb_change_window_attributes(m_connection, check, XCB_CW_EVENT_MASK, &mask);
    m_requests += 2;
    const auto reply = await<xcb_get_property_reply_t>(
        xcb_get_property(m_connection, 0, check, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW,
                         0, 1)
            .sequence);
    const QList<quint32> named = windowsOf(reply.get());
    return named.size() == 1 && named[0] == check;
}

// Goes two levels deep, since a window manager may put a program's window inside a frame of its
// own. Each frame is followed by its children, topmost first.
QList<quint32> X11WindowSystem::frameWalk()
{
    m_requests += 1;
    const auto rootTree =
        await<xcb_query_tree_reply_t>(xcb_query_tree(m_connection, m_root).sequence);
    const QList<quint32> top = childrenOf(rootTree.get());
    QList<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(top.size());
    // All requests go out before the first reply is awaited: 50 windows then cost about one round
    // trip, not 50.
    for (quint32 window : top)
        cookies.append(xcb_query_tree(m_connection, window));
    m_requests += top.size();
    QList<quint32> order;
    for (qsizetype i = 0; i < top.size(); ++i) {
        order.append(top[i]);
        order += childrenOf(await<xcb_query_tree_reply_t>(cookies[i].sequence).get());
    }
    return order;
}

void X11WindowSystem::refresh()
{
    if (!m_stale)
        return;
    // Both properties are requested before either reply is awaited, to share a round trip.
    const auto checkCookie = xcb_get_property(
        m_connection, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1);
    const auto listCookie = xcb_get_property(
        m_connection, 0, m_root, atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 0, 1 << 16);
    m_requests += 2;
    const QList<quint32> check =
        windowsOf(await<xcb_get_property_reply_t>(checkCookie.sequence).get());
    const auto list = await<xcb_get_property_reply_t>(listCookie.sequence);
    const quint32 named = check.size() == 1 ? check[0] : 0;
    // A manager already known is not checked again, since its end arrives as a destroy event that
    // clears m_manager.
    const quint32 manager =
        named == m_manager ? m_manager : (named != 0 && managerAnswers(named) ? named : 0);
    // m_stale stays set, so the old list serves this call and the next look-up tries again.
    if (m_late)
        return;
    m_manager = manager;

    QList<quint32> order;
    // An empty list from a living manager is taken as it is; only a missing one leads to the walk.
    if (m_manager && list && list->type == XCB_ATOM_WINDOW) {
        const QList<quint32> stacking = windowsOf(list.get());
        order.reserve(stacking.size());
        // Topmost first: the list runs bottom to top.
        for (auto it = stacking.crbegin(); it != stacking.crend(); ++it)
            order.append(*it);
    } else {
        order = frameWalk();
        // A late answer leaves the list as it was, to be asked again at the next look-up.
        if (m_late)
            return;
    }
    // Changes that arrive during the rebuild wait in XCB's queue and set this again at the next
    // readEvents().
    m_stale = false;
    m_order = order;
    // Keeps the classes of listed windows only, so the cache does not grow with windows that have
    // gone.
    QHash<quint32, QList<QByteArray>> kept;
    for (quint32 window : std::as_const(m_order)) {
        if (const auto known = m_classes.constFind(window); known != m_classes.constEnd())
            kept.insert(window, *known);
    }
    m_classes.swap(kept);
    learnClasses();
}

// Asks only for windows whose class is not held, so one new window in a known list costs one
// request.
void X11WindowSystem::learnClasses()
{
    QList<quint32> unknown;
    QList<xcb_get_property_cookie_t> cookies;
    for (quint32 window : std::as_const(m_order)) {
        if (m_classes.contains(window))
            continue;
        unknown.append(window);
        // The length counts units of four bytes: 256 are 1024 bytes.
        cookies.append(
            xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    }
    m_requests += cookies.size();
    for (qsizetype i = 0; i < unknown.size(); ++i) {
        // "instance\0class\0"
        QList<QByteArray> names;
        // "xterm\0XTerm\0" splits into "xterm", "XTerm" and an empty piece, which is dropped.
        for (const QByteArray &name :
             bytesOf(await<xcb_get_property_reply_t>(cookies[i].sequence).get()).split('\0')) {
            if (!name.isEmpty())
                names.append(name);
        }
        // A window without a class yet is asked again at the next change.
        if (!names.isEmpty())
            m_classes.insert(unknown[i], names);
    }
    // Or, where the answer came late, at the next look-up.
    m_stale = m_late;
}

// Gives the topmost window whose instance or class name is exactly className, case included. If
// the server is late, the last known list is searched.
WindowSystem::Handle X11WindowSystem::findWindow(const QByteArray &className)
{
    if (!m_connection || className.isEmpty())
        return 0;
    startCall();
    refresh();
    for (quint32 window : std::as_const(m_order)) {
        if (m_classes.value(window).contains(className))
            return window;
    }
    return 0;
}

// Writes the caption twice: as WM_NAME in an older encoding, for programs that read only that, and
// as _NET_WM_NAME in UTF-8.
void X11WindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    if (!m_connection || window == 0)
        return;
    startCall();
    // Xlib wants a writable pointer; the copy keeps the caller's bytes out of its reach.
    QByteArray text = caption;
    char *list[] = {text.data()};
    XTextProperty legacy{};
    // A positive result counts characters that could not be converted and still comes with a text;
    // only negative ones are errors.
    if (Xutf8TextListToTextProperty(m_display, list, 1, XStdICCTextStyle, &legacy) >= Success) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            quint32(legacy.encoding), 8, quint32(legacy.nitems), legacy.value);
        XFree(legacy.value);
    } else {
        // Where the conversion fails, the raw bytes go out rather than leaving the old caption in
        // place.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, quint32(caption.size()), caption.constData());
    }
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                        atom("UTF8_STRING"), 8, quint32(caption.size()), caption.constData());
    m_requests += 2;
    // No reply is awaited here, so without the flush the change might stay in the buffer.
    xcb_flush(m_connection);
}

// Prefers _NET_WM_NAME, which is UTF-8 already; WM_NAME is converted to UTF-8 only where the first
// is missing or empty.
QByteArray X11WindowSystem::windowText(Handle window)
{
    if (!m_connection || window == 0)
        return {};
    startCall();
    const auto modernCookie = xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"),
                                               atom("UTF8_STRING"), 0, 1 << 16);
    const auto legacyCookie = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                               XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
    m_requests += 2;
    const auto modern = await<xcb_get_property_reply_t>(modernCookie.sequence);
    const auto legacy = await<xcb_get_property_reply_t>(legacyCookie.sequence);
    // For a property of another type the server sends that type and no value, so both are checked.
    if (modern && modern->type == atom("UTF8_STRING") &&
        xcb_get_property_value_length(modern.get()) > 0)
        return bytesOf(modern.get());
    QByteArray value = bytesOf(legacy.get());
    // Past this point legacy is not null, since a null reply gives an empty value.
    if (value.isEmpty())
        return {};
    // Borrows the buffer of value, which must outlive the conversion and is not for XFree().
    XTextProperty text{reinterpret_cast<unsigned char *>(value.data()), Atom(legacy->type), 8,
                       static_cast<unsigned long>(value.size())};
    char **list = nullptr;
    int count = 0;
    QByteArray result;
    if (Xutf8TextPropertyToTextList(m_display, &text, &list, &count) >= Success && list) {
        // WM_NAME may hold several texts; the first is the caption.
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
    startCall();
    ++m_requests;
    const QList<quint32> active =
        windowsOf(await<xcb_get_property_reply_t>(xcb_get_property(m_connection, 0, m_root,
                                                                   atom("_NET_ACTIVE_WINDOW"),
                                                                   XCB_ATOM_WINDOW, 0, 1)
                                                      .sequence)
                      .get());
    // A missing property, a late answer and a stored 0 all come out as no window.
    return active.size() == 1 ? active[0] : 0;
}

// The window named in the event and the one it is sent to are separate: a request to the window
// manager names the program's window but goes to the root.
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
    // XCB copies the event into its buffer, so the local one may go afterwards.
    xcb_send_event(m_connection, 0, destination, mask, reinterpret_cast<const char *>(&event));
    ++m_requests;
    xcb_flush(m_connection);
}

void X11WindowSystem::setForegroundWindow(Handle window)
{
    if (!m_connection || window == 0)
        return;
    // Needed although no reply is read here, because atom() may have to wait for one.
    startCall();
    // The window manager decides; this is the request a pager makes to it.
    clientMessage(window, atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0},
                  XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                  m_root);
}

// The message's name becomes an atom, which is the type of the client message; wParam and lParam
// are its first two values.
void X11WindowSystem::postMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    if (!m_connection || window == 0 || message.isEmpty())
        return;
    // Checked before startCall(), so a message to an own window causes no traffic with the server.
    if (ownWindow(window)) {
        qCDebug(lcDesktop, "%s not sent to this program's own window 0x%x", message.constData(),
                unsigned(window));
        return;
    }
    startCall();
    // No address of this program means anything to an X client.
    const qint64 last = lParam == AddressOfZero ? 0 : lParam;
    const quint32 type = atom(message);
    // Dropped, since without its atom the receiver could not tell which message it is.
    if (type == XCB_ATOM_NONE) {
        if (const quint64 count = m_unnamed.next())
            qCWarning(lcDesktop,
                      "%s not sent to window 0x%x: the X server did not name it in time%s",
                      message.constData(), unsigned(window), timesSoFar(count).constData());
        return;
    }
    // The fields have 32 bits, so only the low half of each value travels: -1 arrives as
    // 0xffffffff. With an empty event mask the server delivers to the client that created the
    // window.
    clientMessage(window, type, {quint32(wParam), quint32(last), 0, 0, 0}, XCB_EVENT_MASK_NO_EVENT,
                  window);
}

void X11WindowSystem::sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                                  qint64 lParam)
{
    // A client message cannot be answered: both kinds are delivered once the server has them.
    postMessage(window, message, wParam, lParam);
}
