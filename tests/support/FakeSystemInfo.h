#pragma once

#include "SystemInfo.h"

// Memory and uptime figures as the test sets them.
class FakeSystemInfo : public SystemInfo
{
public:
    quint64 totalPhysicalBytes() const override { return total; }
    quint64 availablePhysicalBytes() const override { return available; }
    quint64 uptimeMilliseconds() const override { return uptime; }

    quint64 total = 0;
    quint64 available = 0;
    quint64 uptime = 0;
};
