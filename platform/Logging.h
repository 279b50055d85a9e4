#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QtGlobal>
#include <map>

// One category per area. Warnings and above show by default; the details of an area are turned
// on with QT_LOGGING_RULES, for example "quorvex.relay.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcRelay)
Q_DECLARE_LOGGING_CATEGORY(lcListener)
Q_DECLARE_LOGGING_CATEGORY(lcWine)
Q_DECLARE_LOGGING_CATEGORY(lcPlayer)
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

// Keeps a cause that can repeat from flooding the log: it is reported the first time, then at
// each power of ten of its count (10, 100, 1000, ...).
class RepeatCounter
{
public:
    // The count to report with this occurrence, or 0 when it stays silent.
    quint64 next()
    {
        ++m_count;
        while (m_reportAt < m_count)
            m_reportAt *= 10;
        return m_count == m_reportAt ? m_count : 0;
    }
    quint64 count() const { return m_count; }

private:
    quint64 m_count = 0;
    quint64 m_reportAt = 1;
};

// The same for causes told apart by a key (an errno, for example).
template <typename Key> class KeyedRepeatCounter
{
public:
    quint64 next(const Key &key) { return m_counters[key].next(); }

private:
    std::map<Key, RepeatCounter> m_counters;
};

// Ends a report of a repeated cause: " (n times)" once it has come more than once.
inline QByteArray timesSoFar(quint64 count)
{
    return count > 1 ? " (" + QByteArray::number(count) + " times)" : QByteArray();
}
