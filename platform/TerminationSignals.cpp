/*
 * Turns the ending signals into an event of the program's loop: the handler writes the number to a
 * pipe, the event set watches its read end, and ready passes the number to the callback. The
 * handler finds the pipe through one process-wide descriptor, which is set before the handlers are
 * installed and cleared after the default actions are back.
 */
#include "TerminationSignals.h"

#include "Logging.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may run on any thread, at any moment: all it may reach is this descriptor.
std::atomic<int> pipeToLoop{-1};

void onSignal(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = pipeToLoop.load();
    const unsigned char number = static_cast<unsigned char>(signal);
    if (fd >= 0 && ::write(fd, &number, 1) < 0) {
        // A full pipe already holds a signal that ends the program.
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(EventSet &events, Handler handler)
    : m_events(events), m_handler(std::move(handler))
{
    int ends[2];
    // Non-blocking, so that a full pipe cannot hang the handler nor an empty one the loop.
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) {
        qCWarning(lcRelay) << "cannot watch the ending signals:" << std::strerror(errno);
        return;
    }
    m_read = ends[0];
    m_write = ends[1];
    if (!m_events.add(m_read, EPOLLIN, this)) {
        qCWarning(lcRelay) << "cannot watch the ending signals:" << std::strerror(errno);
        return;
    }
    pipeToLoop.store(m_write);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Handled)
        ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // An object whose descriptor is not the published one, as after a failed setup, leaves the
    // signal actions alone.
    if (pipeToLoop.load() == m_write && m_write >= 0) {
        struct sigaction action
        {
        };
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (const int signal : Handled)
            ::sigaction(signal, &action, nullptr);
        pipeToLoop.store(-1);
    }
    if (m_read >= 0) {
        m_events.remove(m_read);
        ::close(m_read);
    }
    if (m_write >= 0)
        ::close(m_write);
}

void TerminationSignals::ready(int, quint32)
{
    unsigned char numbers[64];
    const ssize_t n = ::read(m_read, numbers, sizeof numbers);
    // One ending is enough, however many signals asked for it.
    if (n > 0 && m_handler)
        m_handler(numbers[0]);
}
