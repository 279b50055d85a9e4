#pragma once

#include "EventSet.h"
#include "Logging.h"

#include <QtGlobal>
#include <functional>

// A listening TCP socket on the loopback interface, accepting on an EventSet. Each accepted
// connection is first shown to the peer check; one it refuses is closed at once, unread.
// One descriptor is kept in reserve for the moment the process has no other: it is given up to
// accept a client that cannot be served, which goes to the refusal without the peer check and
// so hears at once that it is refused instead of waiting in the backlog, and it is taken back
// once that client is closed.
class LoopbackListener final : private EventSet::Watcher
{
public:
    using Accepted = std::function<void(int fd)>;
    using PeerCheck = std::function<bool(int fd)>;

    // A non-blocking socket listening on 127.0.0.1:port (0: any free port), or -errno.
    static int open(quint16 port);
    // Whether the client end of the accepted connection belongs to the user running this
    // program; false too when that cannot be told.
    static bool sameUser(int fd);

    // Takes over listeningFd. refused gets what is accepted on the reserve, and must answer and
    // close it before it returns.
    LoopbackListener(EventSet &events, int listeningFd, Accepted accepted, Accepted refused,
                     PeerCheck check = &LoopbackListener::sameUser);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    quint16 port() const;

private:
    void ready(int fd, quint32 events) override;
    // A connection accepted on the reserve, or -1 with errno set.
    int acceptOnReserve();
    void takeReserve();
    void pause(int error);

    EventSet &m_events;
    int m_fd;
    Accepted m_accepted;
    Accepted m_refused;
    PeerCheck m_check;
    int m_reserve = -1;
    RepeatCounter m_refusals;
    RepeatCounter m_pauses;
    // Out of descriptors and of the reserve: accepting pauses a moment instead of spinning on
    // the same request.
    EventTimer m_resume;
};
