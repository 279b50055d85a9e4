#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
class EventTimer;

// Plain descriptors watched through one epoll set, which Qt's event loop watches as one
// descriptor, so a wake-up costs the same however many descriptors are open. Its timers keep
// their deadlines in one ordered set that drives one Qt timer, for the same reason.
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

private:
    friend class EventTimer;
    using Clock = std::chrono::steady_clock;

    struct Entry
    {
        int fd;
        Watcher *watcher;
    };

    void drop(int fd, bool fromKernel);
    void arm(EventTimer &timer, int ms);
    void disarm(EventTimer &timer);
    void fireTimers();
    void scheduleWake();

    int m_epoll = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::map<int, std::unique_ptr<Entry>> m_entries;
    // Entries removed while a batch is handled stay alive until the batch ends.
    std::vector<std::unique_ptr<Entry>> m_retired;
    bool m_dispatching = false;
    std::multimap<Clock::time_point, EventTimer *> m_deadlines;
    QTimer m_wake;
    Clock::time_point m_wakeAt;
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
    std::multimap<std::chrono::steady_clock::time_point, EventTimer *>::iterator m_at;
};
