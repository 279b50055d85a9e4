#pragma once

#include <QElapsedTimer>
#include <QtGlobal>
#include <sys/resource.h>

// The longest that calls held the thread while it slept in them: a call that waits on another
// program sleeps, while one that a busy machine only set aside for a while does not.
class SleepingCalls
{
public:
    template <typename Call> void measure(Call call)
    {
        rusage before = {};
        getrusage(RUSAGE_THREAD, &before);
        QElapsedTimer clock;
        clock.start();
        call();
        const qint64 took = clock.nsecsElapsed();
        rusage after = {};
        getrusage(RUSAGE_THREAD, &after);
        if (after.ru_nvcsw != before.ru_nvcsw)
            m_longestMs = qMax(m_longestMs, double(took) / 1e6);
        ++m_calls;
    }
    double longestMs() const { return m_longestMs; }
    int calls() const { return m_calls; }

private:
    double m_longestMs = 0;
    int m_calls = 0;
};
