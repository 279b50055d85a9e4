#include "GlibEventSource.h"

#include <QAbstractEventDispatcher>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <glib.h>
#include <unistd.h>

namespace {

constexpr int BatchSize = 256;

// glib's poll is poll(2): its events and revents are poll's bits, which epoll shares.
static_assert(int(G_IO_IN) == int(EPOLLIN) && int(G_IO_PRI) == int(EPOLLPRI) &&
              int(G_IO_OUT) == int(EPOLLOUT) && int(G_IO_ERR) == int(EPOLLERR) &&
              int(G_IO_HUP) == int(EPOLLHUP));
static_assert(sizeof(GPollFD) == sizeof(pollfd));

struct SetSource
{
    GSource source;
    GlibEventSource *self;
};

// The source whose set is the wait of this thread's context.
thread_local GlibEventSource *waiting = nullptr;

// The loop's own descriptors carry an odd data word in the set, which no entry's address is.
quint64 mirrorTag(int fd)
{
    return (quint64(quint32(fd)) << 1) | 1;
}

int taggedFd(quint64 data)
{
    return int(quint32(data >> 1));
}

} // namespace

std::unique_ptr<GlibEventSource> GlibEventSource::attach(EventSet &set)
{
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    return std::unique_ptr<GlibEventSource>(new GlibEventSource(set));
}

GlibEventSource::GlibEventSource(EventSet &set)
    : m_set(set), m_context(g_main_context_ref_thread_default())
{
    static GSourceFuncs funcs = {&prepare, &check, &dispatch, nullptr, nullptr, nullptr};
    m_source = g_source_new(&funcs, sizeof(SetSource));
    reinterpret_cast<SetSource *>(m_source)->self = this;
    g_source_set_name(m_source, "event set");
    // A handler's nested loop (a message box's exec()) goes on serving the set.
    g_source_set_can_recurse(m_source, TRUE);
    if (!waiting && g_main_context_get_poll_func(m_context) == g_poll) {
        waiting = this;
        m_waits = true;
        g_main_context_set_poll_func(m_context, &GlibEventSource::wait);
    } else {
        m_epollTag = g_source_add_unix_fd(m_source, m_set.m_epoll, G_IO_IN);
    }
    g_source_attach(m_source, m_context);
}

GlibEventSource::~GlibEventSource()
{
    if (m_waits) {
        g_main_context_set_poll_func(m_context, nullptr);
        waiting = nullptr;
    }
    g_source_destroy(m_source);
    g_source_unref(m_source);
    g_main_context_unref(m_context);
}

int GlibEventSource::prepare(GSource *source, int *timeout)
{
    const GlibEventSource &self = *reinterpret_cast<SetSource *>(source)->self;
    *timeout = -1;
    if (self.m_set.hasKept()) {
        *timeout = 0;
        return TRUE;
    }
    const std::optional<EventSet::Clock::time_point> next = self.m_set.nextDeadline();
    if (!next)
        return FALSE;
    // Rounded up: a wait that ends before the deadline would only wait again.
    const qint64 left =
        std::chrono::ceil<std::chrono::milliseconds>(*next - EventSet::Clock::now()).count();
    if (left <= 0) {
        *timeout = 0;
        return TRUE;
    }
    *timeout = int(qMin<qint64>(left, INT_MAX));
    return FALSE;
}

bool GlibEventSource::due() const
{
    const std::optional<EventSet::Clock::time_point> next = m_set.nextDeadline();
    return next && *next <= EventSet::Clock::now();
}

int GlibEventSource::check(GSource *source)
{
    const GlibEventSource &self = *reinterpret_cast<SetSource *>(source)->self;
    if (self.m_set.hasKept() || self.due())
        return TRUE;
    return self.m_epollTag && (g_source_query_unix_fd(source, self.m_epollTag) & G_IO_IN);
}

int GlibEventSource::dispatch(GSource *source, GSourceFunc, gpointer)
{
    const GlibEventSource &self = *reinterpret_cast<SetSource *>(source)->self;
    EventSet &set = self.m_set;
    if (self.m_epollTag && (g_source_query_unix_fd(source, self.m_epollTag) & G_IO_IN))
        set.poll();
    if (set.hasKept())
        set.handleKept();
    set.fireTimers();
    return G_SOURCE_CONTINUE;
}

int GlibEventSource::wait(GPollFD *fds, unsigned count, int timeout)
{
    if (!waiting)
        return g_poll(fds, count, timeout);
    return waiting->waitOnSet(fds, count, timeout);
}

int GlibEventSource::waitOnSet(GPollFD *fds, unsigned count, int timeout)
{
    // A batch that the loop did not dispatch is stale: the set is level-triggered, so this
    // wait reports again whatever is still ready.
    m_set.dropKept();
    for (unsigned i = 0; i < count; ++i)
        fds[i].revents = 0;
    if (!mirror(fds, count))
        return pollWithSet(fds, count, timeout);
    epoll_event events[BatchSize];
    const int n = ::epoll_wait(m_set.m_epoll, events, BatchSize, timeout);
    if (n < 0) {
        m_recheck = true;
        return -1;
    }
    m_recheck = share(events, n, fds, count);
    return n;
}

int GlibEventSource::pollWithSet(GPollFD *fds, unsigned count, int timeout)
{
    m_polled.resize(count + 1);
    std::memcpy(m_polled.data(), fds, count * sizeof(pollfd));
    m_polled[count] = {m_set.m_epoll, POLLIN, 0};
    const int n = ::poll(m_polled.data(), count + 1, timeout);
    m_recheck = true;
    if (n < 0)
        return -1;
    for (unsigned i = 0; i < count; ++i)
        fds[i].revents = m_polled[i].revents;
    if (m_polled[count].revents & POLLIN) {
        epoll_event events[BatchSize];
        share(events, ::epoll_wait(m_set.m_epoll, events, BatchSize, 0), fds, count);
    }
    return n;
}

bool GlibEventSource::mirror(const GPollFD *fds, unsigned count)
{
    m_wanted.clear();
    for (unsigned i = 0; i < count; ++i) {
        if (fds[i].fd < 0)
            continue;
        const auto events =
            static_cast<unsigned short>(fds[i].events & (G_IO_IN | G_IO_PRI | G_IO_OUT));
        // One descriptor polled for two sources is watched once, for what either asks.
        const auto same = std::find_if(m_wanted.begin(), m_wanted.end(),
                                       [&](const Mirror &m) { return m.fd == fds[i].fd; });
        if (same != m_wanted.end())
            same->events |= events;
        else
            m_wanted.push_back({fds[i].fd, events, false});
    }
    std::sort(m_wanted.begin(), m_wanted.end(),
              [](const Mirror &a, const Mirror &b) { return a.fd < b.fd; });

    bool all = true;
    auto old = m_mirrored.begin();
    const auto gone = [this](const Mirror &m) {
        // A number the set now holds for an entry of its own names another file than the
        // loop's, which its close took out of the set already.
        if (m.watched && !m_set.m_entries.count(m.fd))
            ::epoll_ctl(m_set.m_epoll, EPOLL_CTL_DEL, m.fd, nullptr);
    };
    for (Mirror &want : m_wanted) {
        for (; old != m_mirrored.end() && old->fd < want.fd; ++old)
            gone(*old);
        const bool known = old != m_mirrored.end() && old->fd == want.fd && old->watched;
        if (known && old->events == want.events && !m_recheck)
            want.watched = true;
        else
            want.watched = watch(want, known);
        if (old != m_mirrored.end() && old->fd == want.fd)
            ++old;
        all = all && want.watched;
    }
    for (; old != m_mirrored.end(); ++old)
        gone(*old);
    m_mirrored.swap(m_wanted);
    m_recheck = false;
    return all;
}

bool GlibEventSource::watch(Mirror &mirror, bool known)
{
    int error = EEXIST;
    // A descriptor of the set's own cannot be the loop's as well; it is polled beside the set.
    if (!m_set.m_entries.count(mirror.fd)) {
        epoll_event event{};
        event.events = mirror.events;
        event.data.u64 = mirrorTag(mirror.fd);
        // A known descriptor whose number now names another file is no longer in the set.
        if (known && ::epoll_ctl(m_set.m_epoll, EPOLL_CTL_MOD, mirror.fd, &event) == 0)
            return true;
        if (::epoll_ctl(m_set.m_epoll, EPOLL_CTL_ADD, mirror.fd, &event) == 0)
            return true;
        error = errno;
        if (error == EEXIST && ::epoll_ctl(m_set.m_epoll, EPOLL_CTL_MOD, mirror.fd, &event) == 0)
            return true;
    }
    if (const quint64 times = m_unwatchable.next())
        qCWarning(lcRelay).nospace()
            << "the event set cannot watch descriptor " << mirror.fd
            << " of the event loop: " << std::strerror(error) << "; waits poll it beside the set"
            << timesSoFar(times).constData();
    return false;
}

bool GlibEventSource::share(const epoll_event *events, int count, GPollFD *fds, unsigned fdCount)
{
    bool theirs = false;
    for (int i = 0; i < count; ++i) {
        const quint64 data = events[i].data.u64;
        if (!(data & 1)) {
            m_set.keep(events[i]);
            continue;
        }
        theirs = true;
        const int fd = taggedFd(data);
        for (unsigned j = 0; j < fdCount; ++j) {
            if (fds[j].fd == fd)
                fds[j].revents |= static_cast<unsigned short>(
                    events[i].events & (fds[j].events | G_IO_ERR | G_IO_HUP | G_IO_NVAL));
        }
    }
    return theirs;
}
