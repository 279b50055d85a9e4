#include "EventSet.h"

#include <QSocketNotifier>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

constexpr int BatchSize = 256;

} // namespace

EventSet::EventSet(QObject *parent) : QObject(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &EventSet::poll);
    }
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &EventSet::fireTimers);
}

EventSet::~EventSet()
{
    for (auto &[at, timer] : m_deadlines)
        timer->m_active = false;
    m_notifier.reset();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

EventSet &EventSet::forThread()
{
    // Never destroyed: elements and listeners may outlive any owner the thread could name.
    static thread_local EventSet *set = new EventSet;
    return *set;
}

bool EventSet::add(int fd, quint32 events, Watcher *watcher)
{
    auto entry = std::make_unique<Entry>(Entry{fd, watcher});
    epoll_event event{};
    event.events = events;
    event.data.ptr = entry.get();
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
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
    it->second->watcher = nullptr;
    if (m_dispatching)
        m_retired.push_back(std::move(it->second));
    m_entries.erase(it);
}

void EventSet::poll()
{
    epoll_event events[BatchSize];
    const int n = ::epoll_wait(m_epoll, events, BatchSize, 0);
    m_dispatching = true;
    for (int i = 0; i < n; ++i) {
        const Entry *entry = static_cast<Entry *>(events[i].data.ptr);
        if (entry->watcher)
            entry->watcher->ready(entry->fd, events[i].events);
    }
    m_dispatching = false;
    m_retired.clear();
}

void EventSet::arm(EventTimer &timer, int ms)
{
    disarm(timer);
    const Clock::time_point at = Clock::now() + std::chrono::milliseconds(ms);
    timer.m_at = m_deadlines.emplace(at, &timer);
    timer.m_active = true;
    if (!m_wake.isActive() || at < m_wakeAt)
        scheduleWake();
}

void EventSet::disarm(EventTimer &timer)
{
    if (!timer.m_active)
        return;
    // The wake-up stays as it is: one that finds nothing due only sets the next one. Moving it
    // at every stop would cost a Qt timer change per connection.
    m_deadlines.erase(timer.m_at);
    timer.m_active = false;
}

void EventSet::fireTimers()
{
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        EventTimer *timer = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        timer->m_active = false;
        // The handler may start or stop any timer, this one included.
        timer->m_fire();
    }
    scheduleWake();
}

void EventSet::scheduleWake()
{
    if (m_deadlines.empty()) {
        m_wake.stop();
        return;
    }
    m_wakeAt = m_deadlines.begin()->first;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_wakeAt - Clock::now());
    m_wake.start(int(qMax<qint64>(0, left.count())));
}

EventTimer::EventTimer(EventSet &set, std::function<void()> fire)
    : m_set(set), m_fire(std::move(fire))
{
}

EventTimer::~EventTimer()
{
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
