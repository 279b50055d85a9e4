#pragma once

#include <QDateTime>
#include <QLocale>

// The time of day and date as the regional formats write them; replaceable in tests, and the
// locale with it.
class Clock
{
public:
    explicit Clock(QLocale locale = QLocale::system())
        : m_locale(std::move(locale)), m_timeFormat(timeFormat(m_locale))
    {
    }
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The regional time with seconds, as log lines, timestamps and "<t>" show it.
    QByteArray timeText() const;
    // The regional short date, as "<d>" shows it.
    QByteArray dateText() const;

    // The locale's own form of the time with seconds.
    static QString timeFormat(const QLocale &locale);

private:
    QLocale m_locale;
    QString m_timeFormat;
};

class SystemClock : public Clock
{
public:
    using Clock::Clock;
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

class FixedClock : public Clock
{
public:
    explicit FixedClock(QDateTime at, QLocale locale = QLocale::system())
        : Clock(std::move(locale)), m_at(std::move(at))
    {
    }
    QDateTime now() const override { return m_at; }
    void set(QDateTime at) { m_at = std::move(at); }

private:
    QDateTime m_at;
};
