#pragma once

#include "HandleTable.h"
#include "WindowSystem.h"

// The windows of the user's desktop: those of Windows programs under wine first, then the
// native ones. Handles are its own, so each goes back to the layer that found its window.
class DesktopWindowSystem : public WindowSystem
{
public:
    DesktopWindowSystem(WindowSystem &wine, WindowSystem &native);

    Handle findWindow(const QByteArray &className) override;
    void setWindowText(Handle window, const QByteArray &caption) override;
    QByteArray windowText(Handle window) override;
    Handle foregroundWindow() override;
    void setForegroundWindow(Handle window) override;
    void postMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;
    void sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                     qint64 lParam) override;

private:
    enum Layer
    {
        Wine,
        Native
    };
    template <typename Ask> Handle first(Ask ask);
    // The layer and its own handle; nullptr for a handle never given.
    QPair<WindowSystem *, Handle> resolve(Handle window);

    WindowSystem &m_wine;
    WindowSystem &m_native;
    HandleTable m_handles;
};
