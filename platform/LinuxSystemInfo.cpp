/*
 * Answers memory and uptime queries from the kernel. The memory sizes are read afresh from
 * /proc/meminfo at each call and uptime comes from a clock; a failure gives 0.
 */
#include "SystemInfo.h"

#include <QFile>
#include <time.h>

namespace {

// One "Name:   1234 kB" line of /proc/meminfo, in bytes; 0 when it is missing.
quint64 meminfoBytes(const char *name)
{
    QFile file(QStringLiteral("/proc/meminfo"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The colon keeps a name from matching a longer one that begins with it.
    const QByteArray wanted = QByteArray(name) + ':';
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith(wanted))
            continue;
        const QList<QByteArray> parts = line.mid(wanted.size()).simplified().split(' ');
        bool ok = false;
        const quint64 value = parts.value(0).toULongLong(&ok);
        if (!ok)
            return 0;
        const bool kilobytes = parts.value(1) == "kB";
        // For "MemTotal:  16384 kB" the parts are "16384" and "kB", giving 16777216.
        return kilobytes ? value * 1024 : value;
    }
    return 0;
}

} // namespace

quint64 LinuxSystemInfo::totalPhysicalBytes() const
{
    return meminfoBytes("MemTotal");
}

quint64 LinuxSystemInfo::availablePhysicalBytes() const
{
    return meminfoBytes("MemAvailable");
}

quint64 LinuxSystemInfo::uptimeMilliseconds() const
{
    // CLOCK_BOOTTIME also counts time spent suspended, which CLOCK_MONOTONIC leaves out.
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        return 0;
    return quint64(ts.tv_sec) * 1000 + quint64(ts.tv_nsec) / 1000000;
}
