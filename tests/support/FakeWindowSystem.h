#pragma once

#include "WindowSystem.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

// Windows found by class from a table; captions and messages recorded.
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
        if (lagging && !askedBefore.contains(className)) {
            askedBefore.insert(className);
            return 0;
        }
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
    // A class is found only from its second look-up on, as under wine, where a look-up is
    // answered from what the helper said last.
    bool lagging = false;
    QSet<QByteArray> askedBefore;
};
