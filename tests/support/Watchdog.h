#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Guards calls that must not wait for what the test holds back (a grabbed display, a stopped
// program). Should they still run after a generous time, the watchdog lets the held thing go, on
// a thread of its own, so that a waiting call comes back, and stop() tells that it had to: a call
// that waits fails for sure, one that does not passes however slow the machine.
class Watchdog
{
public:
    explicit Watchdog(std::function<void()> letGo, int timeoutMs = 20000)
        : m_thread([this, letGo = std::move(letGo), timeoutMs] {
              std::unique_lock lock(m_mutex);
              if (!m_stopping.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [this] { return m_stopped; })) {
                  m_fired = true;
                  letGo();
              }
          })
    {
    }
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    // The guarded calls have returned: true when they did before the watchdog let go.
    bool stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_stopping.notify_one();
        if (m_thread.joinable())
            m_thread.join();
        return !m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopping;
    bool m_stopped = false;
    bool m_fired = false;
    // Last, so that it starts once the rest is there.
    std::thread m_thread;
};
