#pragma once

#include "Clock.h"

// Stands at one moment until set to another.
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
