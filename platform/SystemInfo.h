#pragma once

#include <QtGlobal>

// The machine's memory and the time since it started, as the system figures read them.
class SystemInfo
{
public:
    virtual ~SystemInfo() = default;
    virtual quint64 totalPhysicalBytes() const = 0;
    virtual quint64 availablePhysicalBytes() const = 0;
    virtual quint64 uptimeMilliseconds() const = 0;
};

// /proc/meminfo (MemTotal, MemAvailable) and the kernel's boot clock.
class LinuxSystemInfo : public SystemInfo
{
public:
    quint64 totalPhysicalBytes() const override;
    quint64 availablePhysicalBytes() const override;
    quint64 uptimeMilliseconds() const override;
};
