/*
 * Delivers descriptor events and timer deadlines from one epoll set. The link to the thread's
 * event loop calls in when something is ready or due; handle then runs the watchers and fireTimers
 * the expired timers. Both may re-enter the set, since a callback can remove descriptors, restart
 * timers or run a nested loop. Removed entries therefore stay allocated while a batch may point to
 * them, and a timer is taken off the deadline list before its callback runs.
 */
#include "EventSet.h"

#include "GlibEventSource.h"

#include <QSocketNotifier>
#include <QTimer>
#include <unistd.h>

namespace {

constexpr int BatchSize = 256;

// Qt's own event loop, without glib: it watches the epoll descriptor and wakes the timers with
// one Qt timer.
class QtLink final : public EventSet::Link
{
public:
    QtLink(int epoll, std::function<void()> poll, std::function<void()> fire,
           std::function<std::optional<EventSet::Clock::time_point>()> next)
        : m_notifier(epoll, QSocketNotifier::Read), m_next(std::move(next))
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_notifier,
                         [poll = std::move(poll)] { poll(); });
        m_wake.setSingleShot(true);
        m_wake.setTimerType(Qt::PreciseTimer);
        // The single-shot timer is inactive by now, so timersChanged is free to set it for the
        // next deadline.
        QObject::connect(&m_wake, &QTimer::timeout, &m_wake, [this, fire = std::move(fire)] {
            fire();
            timersChanged();
        });
    }

    void timersChanged() override
    {
        const std::optional<EventSet::Clock::time_point> next = m_next();
        if (!next) {
            m_wake.stop();
            return;
        }
        // A wake-up already set for no later than the deadline stays: one that finds nothing
        // due only sets the next one, and moving it at every stop would cost a Qt timer change
        // per connection.
        if (m_wake.isActive() && m_wakeAt <= *next)
            return;
        m_wakeAt = *next;
        // Rounded up, so the wake-up doesn't come before the deadline: 1.2 ms left becomes 2 ms,
        // while 1 ms would find nothing due. A deadline already past gives 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_wakeAt - EventSet::Clock::now());
        m_wake.start(int(qMax<qint64>(0, left.count())));
    }

private:
    QSocketNotifier m_notifier;
    QTimer m_wake;
    EventSet::Clock::time_point m_wakeAt;
    std::function<std::optional<EventSet::Clock::time_point>()> m_next;
};

} // namespace

EventSet::EventSet(QObject *parent) : QObject(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll < 0)
        return;
    m_link = GlibEventSource::attach(*this);
    if (!m_link)
        m_link = std::make_unique<QtLink>(
            m_epoll, [this] { poll(); }, [this] { fireTimers(); },
            [this] { return nextDeadline(); });
}

EventSet::~EventSet()
{
    for (auto &[at, timer] : m_deadlines)
        timer->m_active = false;
    // The link goes before the descriptor is closed, as QtLink's notifier still watches it.
    m_link.reset();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

EventSet &EventSet::forThread()
{
    // Never destroyed: elements and listeners may outlive any owner the thread could name.
    static thread_local EventSet *set = new EventSet;
    return *set;
}

bool EventSet::waitsForTheLoop() const
{
    const auto *source = dynamic_cast<const GlibEventSource *>(m_link.get());
    return source && source->waitsForTheLoop();
}

bool EventSet::add(int fd, quint32 events, Watcher *watcher)
{
    auto entry = std::make_unique<Entry>(Entry{fd, watcher});
    epoll_event event{};
    event.events = events;
    // The kernel hands this pointer back with each event. Entry's alignment keeps its lowest bit
    // 0, which lets handle tell it from the odd data words.
    event.data.ptr = entry.get();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    // Stored only once the kernel has accepted fd; on failure the new entry is freed and the map
    // is unchanged.
    m_entries[fd] = std::move(entry);
    return true;
}

bool EventSet::modify(int fd, quint32 events)
{
    const auto it = m_entries.find(fd);
    if (it == m_entries.end())
        return false;
    epoll_event event{};
    event.events = events;
    // EPOLL_CTL_MOD replaces the data word along with the event mask, so the pointer must be given
    // again.
    event.data.ptr = it->second.get();
    return ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventSet::remove(int fd)
{
    drop(fd, true);
}

void EventSet::forget(int fd)
{
    drop(fd, false);
}

void EventSet::drop(int fd, bool fromKernel)
{
    const auto it = m_entries.find(fd);
    if (it == m_entries.end())
        return;
    if (fromKernel)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    // If the watcher of fd 5 removes fd 9 and an event for 9 follows in the same batch, handle
    // still finds the entry, sees the null watcher and skips it.
    it->second->watcher = nullptr;
    if (m_handling > 0 || !m_kept.empty())
        m_retired.push_back(std::move(it->second));
    m_entries.erase(it);
}

void EventSet::poll()
{
    epoll_event events[BatchSize];
    // With timeout 0 the call returns at once. Events beyond BatchSize stay pending for the next
    // poll, and a failed wait returns -1, for which handle runs no watcher.
    const int n = ::epoll_wait(m_epoll, events, BatchSize, 0);
    handle(events, n);
}

void EventSet::handle(const epoll_event *events, int count)
{
    ++m_handling;
    for (int i = 0; i < count; ++i) {
        if (events[i].data.u64 & 1)
            continue;
        const Entry *entry = static_cast<Entry *>(events[i].data.ptr);
        if (entry->watcher)
            entry->watcher->ready(entry->fd, events[i].events);
    }
    // Nested calls raise the count, so only the outermost one frees retired entries, and only if
    // no kept event may still refer to them.
    if (--m_handling == 0 && m_kept.empty())
        m_retired.clear();
}

void EventSet::keep(const epoll_event &event)
{
    m_kept.push_back(event);
}

void EventSet::dropKept()
{
    m_kept.clear();
    if (m_handling == 0)
        m_retired.clear();
}

void EventSet::handleKept()
{
    // A watcher may run a nested event loop, whose waits keep batches of their own.
    epoll_event batch[BatchSize];
    int count = 0;
    for (const epoll_event &event : m_kept) {
        if (count == BatchSize) {
            handle(batch, count);
            count = 0;
        }
        batch[count++] = event;
    }
    // Emptied before the last batch runs, so that a nested wait can keep new events. From here
    // m_handling protects the retired entries instead.
    m_kept.clear();
    handle(batch, count);
}

void EventSet::arm(EventTimer &timer, int ms)
{
    disarm(timer);
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(ms);
    timer.m_at = m_deadlines.emplace(at, &timer);
    timer.m_active = true;
    // Only a new earliest deadline concerns the link. With one timer due in 100 ms, arming another
    // for 500 ms changes nothing, but one for 50 ms must bring the wake-up forward.
    if (m_link && timer.m_at == m_deadlines.begin())
        m_link->timersChanged();
}

void EventSet::disarm(EventTimer &timer)
{
    if (!timer.m_active)
        return;
    m_deadlines.erase(timer.m_at);
    timer.m_active = false;
}

std::optional<EventSet::Clock::time_point> EventSet::nextDeadline() const
{
    if (m_deadlines.empty())
        return std::nullopt;
    return m_deadlines.begin()->first;
}

void EventSet::fireTimers()
{
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        EventTimer *timer = m_deadlines.begin()->second;
        // Unlinked before the callback, since a restart from inside it calls disarm, which would
        // otherwise erase through a stale iterator. The loop reads the front afresh each time
        // because the callback may have changed the list.
        m_deadlines.erase(m_deadlines.begin());
        timer->m_active = false;
        // The handler may start or stop any timer, this one included.
        timer->m_fire();
    }
}

EventTimer::EventTimer(EventSet &set, std::function<void()> fire)
    : m_set(set), m_fire(std::move(fire))
{
}

EventTimer::~EventTimer()
{
    // The set holds a plain pointer to the timer, which must be gone from the deadlines before the
    // timer is.
    stop();
}

void EventTimer::start(int ms)
{
    m_set.arm(*this, ms);
}

void EventTimer::stop()
{
    m_set.disarm(*this);
}
