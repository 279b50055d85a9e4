#pragma once

#include "RegionalTime.h"

#include <QDateTime>

// The time source, replaceable in tests, with the regional formats its readers write it in.
class Clock
{
public:
    explicit Clock(QLocale locale = QLocale::system()) : m_regional(std::move(locale)) {}
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    QByteArray timeText() const { return m_regional.timeText(now().time()); }
    QByteArray dateText() const { return m_regional.dateText(now().date()); }

private:
    RegionalTime m_regional;
};

class SystemClock : public Clock
{
public:
    using Clock::Clock;
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};
