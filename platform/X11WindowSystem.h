#pragma once

#include "Logging.h"
#include "WindowSystem.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>

struct _XDisplay;
struct xcb_connection_t;

// Other programs' windows on the X display, through a connection of its own. Top-level windows
// are the window manager's clients (its _NET_CLIENT_LIST_STACKING, topmost first) or, where no
// window manager keeps that list, the children of the root window and, since a window may be
// reparented into a frame, the children of those. The list and the windows' classes are kept
// and asked again only when the display reports a change, so a look-up costs no request while
// nothing changes. Writes and messages go out without waiting for the server, whose errors
// about windows that have gone are dropped. A call that needs an answer waits for it at most
// AnswerBoundMs, for a server held by another client answers no one: it then goes on with what
// it knew (a look-up with the list it had, a read with nothing). Messages travel as client
// messages whose type is the atom of the message's name; none goes to this program's own
// windows. With no display, or under the offscreen platform, it finds nothing and writes nothing.
class X11WindowSystem : public WindowSystem
{
public:
    static constexpr int AnswerBoundMs = 100;

    X11WindowSystem();
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem &) = delete;
    X11WindowSystem &operator=(const X11WindowSystem &) = delete;

    bool connected() const { return m_connection != nullptr; }
    // Requests sent to the server so far.
    qint64 requests() const { return m_requests; }

    Handle findWindow(const QByteArray &className) override;
    void setWindowText(Handle window, const QByteArray &caption) override;
    QByteArray windowText(Handle window) override;
    Handle foregroundWindow() override;
    void setForegroundWindow(Handle window) override;
    void postMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;
    void sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;

private:
    template <typename Reply> struct Freed
    {
        void operator()(Reply *reply) const { std::free(reply); }
    };
    template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

    // Reads the events so far and starts the call's time for answers.
    void startCall();
    // The answer to a request sent in this call; none for an error (a window that has gone) or
    // once the call's time is up, after which a late answer is dropped.
    void *awaitReply(unsigned int sequence);
    template <typename Reply> ReplyPtr<Reply> await(unsigned int sequence);
    void readEvents();
    void refresh();
    bool managerAnswers(quint32 check);
    QList<quint32> frameWalk();
    void learnClasses();
    quint32 atom(const QByteArray &name);
    void clientMessage(Handle window, quint32 type, const quint32 (&data)[5], quint32 mask,
                       quint32 destination);

    _XDisplay *m_display = nullptr;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    qint64 m_requests = 0;
    QHash<QByteArray, quint32> m_atoms;
    QDeadlineTimer m_answerBy;
    // An answer of this call came too late.
    bool m_late = false;
    RepeatCounter m_lateAnswers;
    RepeatCounter m_unnamed;
    // Events are read as they come, also while no look-up runs, so none pile up at the server.
    std::unique_ptr<QSocketNotifier> m_events;

    bool m_stale = true;
    // The window manager's check window, once it has answered as one; 0 when none runs.
    quint32 m_manager = 0;
    // Where a look-up searches, in order, and each window's class and instance names.
    QList<quint32> m_order;
    QHash<quint32, QList<QByteArray>> m_classes;
};
