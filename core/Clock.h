#pragma once

#include <QDateTime>
#include <QLocale>

// The time of day and date as the system's regional formats write them; replaceable in tests.
class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    // The regional time with seconds, as log lines, timestamps and "<t>" show it.
    QByteArray timeText() const
    {
        return QLocale::system().toString(now().time(), timeFormat()).toUtf8();
    }
    // The regional short date, as "<d>" shows it.
    QByteArray dateText() const
    {
        return QLocale::system().toString(now().date(), QLocale::ShortFormat).toUtf8();
    }

private:
    static QString timeFormat()
    {
        // The short format has no seconds in many locales; the long one adds a zone name.
        QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
        if (!format.contains(QLatin1Char('s'))) {
            const qsizetype minutes = format.lastIndexOf(QLatin1String("mm"));
            if (minutes >= 0)
                format.insert(minutes + 2, QLatin1String(":ss"));
        }
        return format;
    }
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

class FixedClock : public Clock
{
public:
    explicit FixedClock(QDateTime at) : m_at(std::move(at)) {}
    QDateTime now() const override { return m_at; }
    void set(QDateTime at) { m_at = std::move(at); }

private:
    QDateTime m_at;
};
