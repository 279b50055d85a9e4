#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <limits>

// Other programs' top-level windows: found by class, captions written, messages sent by name.
// Without a display every look-up finds nothing and every write has no effect.
class WindowSystem
{
public:
    using Handle = quint32;
    // As lParam: the address of a 16-bit 0 that whoever delivers the message holds until the
    // receiver has handled it.
    static constexpr qint64 AddressOfZero = std::numeric_limits<qint64>::min();

    virtual ~WindowSystem() = default;
    // The first top-level window whose class (or instance) name is className; 0 when none.
    virtual Handle findWindow(const QByteArray &className) = 0;
    virtual void setWindowText(Handle window, const QByteArray &caption) = 0;
    virtual QByteArray windowText(Handle window) = 0;
    virtual Handle foregroundWindow() = 0;
    virtual void setForegroundWindow(Handle window) = 0;
    // A message to a window, named as Windows names it ("WM_SETFOCUS", "TryMsnMsgrShutdown").
    virtual void postMessage(Handle window, const QByteArray &message, qint64 wParam,
                             qint64 lParam) = 0;
    virtual void sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                             qint64 lParam) = 0;
};
