#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sys/epoll.h>
#include <vector>

class EventTimer;
class GlibEventSource;

// Plain descriptors watched through one epoll set, so that a wake-up costs the same however many
// descriptors are open. Its timers keep their deadlines in one ordered set. On glib's event loop
// (Qt's usual one) the set is a source of the thread's main context, and the first set of a
// thread is that context's wait itself: see GlibEventSource. Elsewhere Qt's event loop watches
// the set as one descriptor and wakes its timers with one Qt timer.
class EventSet : public QObject
{
    Q_OBJECT

public:
    class Watcher
    {
    public:
        // events is what epoll reported (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP, EPOLLRDHUP).
        virtual void ready(int fd, quint32 events) = 0;

    protected:
        ~Watcher() = default;
    };

    // How the thread's event loop wakes the set.
    class Link
    {
    public:
        virtual ~Link() = default;
        // The earliest deadline may have moved.
        virtual void timersChanged() = 0;
    };

    using Clock = std::chrono::steady_clock;

    explicit EventSet(QObject *parent = nullptr);
    ~EventSet() override;

    // The set of the calling thread, made on first use and kept for the thread's life.
    static EventSet &forThread();

    bool add(int fd, quint32 events, Watcher *watcher);
    bool modify(int fd, quint32 events);
    // Forgets fd; no event for it is delivered after this, even from the batch being handled.
    void remove(int fd);
    // The same for a descriptor about to be closed, whose close takes it out of the kernel's set.
    void forget(int fd);

    // Handles whatever is ready now, without waiting.
    void poll();

    // Whether the loop's wait is this set's own epoll_wait (see GlibEventSource).
    bool waitsForTheLoop() const;

private:
    friend class EventTimer;
    friend class GlibEventSource;

    struct Entry
    {
        int fd;
        Watcher *watcher;
    };

    void drop(int fd, bool fromKernel);
    // Runs the watchers of a batch that epoll_wait returned; events that are no entry of the set
    // (the loop's own descriptors, marked by an odd data word) are left alone.
    void handle(const epoll_event *events, int count);
    // Events of a wait that are handled on the loop's next dispatch of the set.
    void keep(const epoll_event &event);
    void dropKept();
    bool hasKept() const { return !m_kept.empty(); }
    void handleKept();
    void arm(EventTimer &timer, int ms);
    void disarm(EventTimer &timer);
    std::optional<Clock::time_point> nextDeadline() const;
    void fireTimers();

    int m_epoll = -1;
    std::map<int, std::unique_ptr<Entry>> m_entries;
    // Entries removed while a batch is handled or kept stay alive until no batch refers to them.
    std::vector<std::unique_ptr<Entry>> m_retired;
    int m_handling = 0;
    std::vector<epoll_event> m_kept;
    std::multimap<Clock::time_point, EventTimer *> m_deadlines;
    std::unique_ptr<Link> m_link;
};

// A one-shot timer of an EventSet.
class EventTimer
{
public:
    EventTimer(EventSet &set, std::function<void()> fire);
    ~EventTimer();
    EventTimer(const EventTimer &) = delete;
    EventTimer &operator=(const EventTimer &) = delete;

    // (Re)starts the timer; it fires once, ms from now.
    void start(int ms);
    void stop();
    bool isActive() const { return m_active; }

private:
    friend class EventSet;

    EventSet &m_set;
    std::function<void()> m_fire;
    bool m_active = false;
    std::multimap<EventSet::Clock::time_point, EventTimer *>::iterator m_at;
};
