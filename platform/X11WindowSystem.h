#pragma once

#include "WindowSystem.h"

#include <QByteArray>

struct _XDisplay;

// Other programs' windows on the X display, through a connection of its own. Top-level windows
// are the children of the root window and, since a window manager may reparent a client into a
// frame, the children of those. Messages travel as client messages whose type is the atom of the
// message's name. With no display, or under the offscreen platform, it finds nothing and writes
// nothing.
class X11WindowSystem : public WindowSystem
{
public:
    X11WindowSystem();
    ~X11WindowSystem() override;
    X11WindowSystem(const X11WindowSystem &) = delete;
    X11WindowSystem &operator=(const X11WindowSystem &) = delete;

    bool connected() const { return m_display != nullptr; }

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
    void clientMessage(Handle window, const QByteArray &message, qint64 wParam, qint64 lParam);

    _XDisplay *m_display = nullptr;
};
