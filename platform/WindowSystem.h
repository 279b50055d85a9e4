#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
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

class FakeWindowSystem : public WindowSystem
{
public:
    struct Message
    {
        Handle window;
        QByteArray message;
        qint64 wParam;
        qint64 lParam;
        bool posted;
    };

    Handle findWindow(const QByteArray &className) override
    {
        ++lookups;
        return windows.value(className);
    }
    void setWindowText(Handle window, const QByteArray &caption) override
    {
        if (window == 0)
            return;
        captions[window] = caption;
        writes.append({window, caption});
    }
    QByteArray windowText(Handle window) override { return captions.value(window); }
    Handle foregroundWindow() override { return foreground; }
    void setForegroundWindow(Handle window) override { foreground = window; }
    void postMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override
    {
        messages.append({window, message, wParam, lParam, true});
    }
    void sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override
    {
        messages.append({window, message, wParam, lParam, false});
    }

    QHash<QByteArray, Handle> windows;
    QHash<Handle, QByteArray> captions;
    QList<QPair<Handle, QByteArray>> writes;
    QList<Message> messages;
    Handle foreground = 0;
    int lookups = 0;
};
