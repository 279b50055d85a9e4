#pragma once

#include "EventSet.h"

#include <QtGlobal>
#include <functional>

// A listening TCP socket on the loopback interface, accepting on an EventSet. Each accepted
// connection is first shown to the peer check; one it refuses is closed at once, unread.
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

    // Takes over listeningFd.
    LoopbackListener(EventSet &events, int listeningFd, Accepted accepted,
                     PeerCheck check = &LoopbackListener::sameUser);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    quint16 port() const;

private:
    void ready(int fd, quint32 events) override;

    EventSet &m_events;
    int m_fd;
    Accepted m_accepted;
    PeerCheck m_check;
    // Out of descriptors: accepting pauses a moment instead of spinning on the same request.
    EventTimer m_resume;
};
