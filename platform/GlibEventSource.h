#pragma once

#include "EventSet.h"
#include "Logging.h"

#include <memory>
#include <poll.h>
#include <vector>

struct _GMainContext;
struct _GPollFD;
struct _GSource;

// An event set as a source of its thread's glib main context, which Qt's glib event dispatcher
// iterates: the set's events and timers are handled in the context's dispatch, beside Qt's
// socket notifiers, timers, posted events and X11 events, and in nested loops too (a message
// box's exec()). Its timers' next deadline is the source's timeout, so they need no Qt timer.
//
// The first set of a thread also becomes the context's wait: the few descriptors the context
// polls in an iteration are mirrored into the set's epoll descriptor, one epoll_wait serves them
// and the set alike, and the set's events from that wait are dispatched without a second one.
// A readable relay socket thus costs one wait, not a poll and then an epoll_wait.
class GlibEventSource final : public EventSet::Link
{
public:
    // Null when the calling thread's event loop does not run on glib.
    static std::unique_ptr<GlibEventSource> attach(EventSet &set);
    ~GlibEventSource() override;
    GlibEventSource(const GlibEventSource &) = delete;
    GlibEventSource &operator=(const GlibEventSource &) = delete;

    // Nothing to do: every iteration's prepare reads the next deadline afresh.
    void timersChanged() override {}
    bool waitsForTheLoop() const { return m_waits; }

private:
    struct Mirror
    {
        int fd;
        unsigned short events;
        // Whether the set watches it; one it cannot watch is polled with the set instead.
        bool watched;
    };

    explicit GlibEventSource(EventSet &set);

    static int prepare(_GSource *source, int *timeout);
    static int check(_GSource *source);
    static int dispatch(_GSource *source, int (*callback)(void *), void *data);
    static int wait(_GPollFD *fds, unsigned count, int timeout);

    bool due() const;
    int waitOnSet(_GPollFD *fds, unsigned count, int timeout);
    int pollWithSet(_GPollFD *fds, unsigned count, int timeout);
    bool mirror(const _GPollFD *fds, unsigned count);
    bool watch(Mirror &mirror, bool known);
    // Sorts a wait's events: the loop's own descriptors get their revents, the set keeps its
    // own. True when any of the loop's descriptors was ready.
    bool share(const epoll_event *events, int count, _GPollFD *fds, unsigned fdCount);

    EventSet &m_set;
    _GMainContext *m_context;
    _GSource *m_source;
    // The set's descriptor among the context's, when another set is the context's wait.
    void *m_epollTag = nullptr;
    bool m_waits = false;
    std::vector<Mirror> m_mirrored;
    std::vector<Mirror> m_wanted;
    std::vector<pollfd> m_polled;
    // A descriptor the context polls may have been closed and its number given to another
    // file, which the set then does not watch. glib signals its wake-up descriptor whenever
    // what the context polls changes, so the wait after such a change returns at once with one
    // of the loop's descriptors ready; the wait after that looks at every mirrored one again.
    bool m_recheck = true;
    RepeatCounter m_unwatchable;
};
