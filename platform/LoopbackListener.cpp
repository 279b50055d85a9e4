/*
 * Opens a loopback listener and accepts its clients in batches whenever the event set reports it
 * readable. A client goes through the peer check to the accepted callback, or is closed. When
 * descriptors run out, the reserve makes room to accept one client for the refusal callback. If
 * that cannot be done either, watching stops and a timer retakes the reserve before it resumes.
 */
#include "LoopbackListener.h"

#include "Logging.h"
#include "LoopbackPeer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int Backlog = 4096;
constexpr int AcceptsPerWakeup = 64;
constexpr int ResumeAfterMs = 100;

} // namespace

int LoopbackListener::open(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -errno;
    // A connection of an earlier run in TIME_WAIT must not hold the port; a listener does.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, Backlog) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

bool LoopbackListener::sameUser(int fd)
{
    return LoopbackPeer::sameUser(fd);
}

LoopbackListener::LoopbackListener(EventSet &events, int listeningFd, Accepted accepted,
                                   Accepted refused, PeerCheck check)
    : m_events(events), m_fd(listeningFd), m_accepted(std::move(accepted)),
      m_refused(std::move(refused)), m_check(std::move(check)), m_resume(events, [this] {
          takeReserve();
          if (!m_events.modify(m_fd, EPOLLIN))
              qCWarning(lcListener) << "cannot watch the listener again:" << std::strerror(errno);
      })
{
    takeReserve();
    if (!m_events.add(m_fd, EPOLLIN, this))
        qCWarning(lcListener) << "cannot watch the listener:" << std::strerror(errno);
}

LoopbackListener::~LoopbackListener()
{
    // Unwatched while the number still names the listener; once closed, it could be given to
    // another file.
    m_events.remove(m_fd);
    ::close(m_fd);
    if (m_reserve >= 0)
        ::close(m_reserve);
}

quint16 LoopbackListener::port() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    // Asks the socket itself, so a port the kernel chose for a request of 0 is reported too.
    if (::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void LoopbackListener::ready(int, quint32)
{
    // The bound gives other watchers their turn. The set is level-triggered, so clients left over
    // wake it again: 200 waiting clients take four wakeups, 64 + 64 + 64 + 8.
    for (int i = 0; i < AcceptsPerWakeup; ++i) {
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const int error = fd < 0 ? errno : 0;
        const bool atLimit = error == EMFILE || error == ENFILE;
        if (atLimit)
            fd = acceptOnReserve();
        // errno comes from the last accept tried, on the reserve or not, so nothing before this
        // may change it. An empty backlog (EAGAIN) simply ends the batch; only a shortage pauses.
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                pause(errno);
            return;
        }
        if (atLimit) {
            // Refused unasked: the client learns nothing but that it is refused.
            if (const quint64 times = m_refusals.next())
                qCWarning(lcListener).nospace()
                    << "no descriptor for a client (" << std::strerror(error)
                    << "): it is refused at once" << timesSoFar(times).constData();
            m_refused(fd);
            // Works only after the callback has closed its client, which frees a descriptor. If
            // another thread takes it first, the reserve stays -1 and the next shortage leads to a
            // pause.
            takeReserve();
        } else if (m_check(fd)) {
            m_accepted(fd);
        } else {
            ::close(fd);
        }
    }
}

int LoopbackListener::acceptOnReserve()
{
    if (m_reserve < 0) {
        errno = EMFILE;
        return -1;
    }
    ::close(m_reserve);
    m_reserve = -1;
    const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Retaking the reserve may change errno, which the caller reads to choose between ending
        // the batch and pausing.
        const int error = errno;
        takeReserve();
        errno = error;
    }
    return fd;
}

void LoopbackListener::takeReserve()
{
    if (m_reserve < 0)
        m_reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void LoopbackListener::pause(int error)
{
    if (const quint64 times = m_pauses.next())
        qCWarning(lcListener).nospace()
            << "cannot accept a client: " << std::strerror(error) << "; accepting pauses for "
            << ResumeAfterMs << " ms" << timesSoFar(times).constData();
    // With no events asked for, waiting clients stay in the backlog without waking the loop over
    // and over.
    m_events.modify(m_fd, 0);
    m_resume.start(ResumeAfterMs);
}
