#pragma once

#include "EventSet.h"

#include <functional>

// SIGTERM, SIGINT and SIGHUP (a session's logout, a terminal's Ctrl+C or its closing) reach the
// program through its event loop: their handler only writes the signal's number to a pipe that
// the event set watches, and the callback runs from there as any other event. One at a time.
class TerminationSignals final : private EventSet::Watcher
{
public:
    using Handler = std::function<void(int signal)>;

    TerminationSignals(EventSet &events, Handler handler);
    // The signals' default actions come back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

private:
    void ready(int fd, quint32 events) override;

    EventSet &m_events;
    Handler m_handler;
    int m_read = -1;
    int m_write = -1;
};
