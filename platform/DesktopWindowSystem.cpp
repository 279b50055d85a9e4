/*
 * Joins two window systems into one. A search asks the wine layer, then the native one if wine has
 * nothing, and the handle table records which layer the window came from. Every later call on that
 * handle passes through resolve, which gives back the layer and the layer's own handle.
 */
#include "DesktopWindowSystem.h"

DesktopWindowSystem::DesktopWindowSystem(WindowSystem &wine, WindowSystem &native)
    : m_wine(wine), m_native(native)
{
}

template <typename Ask> WindowSystem::Handle DesktopWindowSystem::first(Ask ask)
{
    // Handle 0 means no window, so a window found by wine hides any the native layer would report.
    if (const Handle window = ask(m_wine))
        return m_handles.handleFor(Wine, window);
    return m_handles.handleFor(Native, ask(m_native));
}

QPair<WindowSystem *, WindowSystem::Handle> DesktopWindowSystem::resolve(Handle window)
{
    const QPair<int, Handle> found = m_handles.windowFor(window);
    // A handle the table doesn't know comes back as 0 and yields a null layer, on which the
    // setters and message calls do nothing and windowText returns an empty array.
    if (found.second == 0)
        return {nullptr, 0};
    return {found.first == Wine ? &m_wine : &m_native, found.second};
}

WindowSystem::Handle DesktopWindowSystem::findWindow(const QByteArray &className)
{
    return first([&](WindowSystem &layer) { return layer.findWindow(className); });
}

void DesktopWindowSystem::setWindowText(Handle window, const QByteArray &caption)
{
    const auto [layer, own] = resolve(window);
    if (layer)
        layer->setWindowText(own, caption);
}

QByteArray DesktopWindowSystem::windowText(Handle window)
{
    const auto [layer, own] = resolve(window);
    return layer ? layer->windowText(own) : QByteArray();
}

WindowSystem::Handle DesktopWindowSystem::foregroundWindow()
{
    return first([](WindowSystem &layer) { return layer.foregroundWindow(); });
}

void DesktopWindowSystem::setForegroundWindow(Handle window)
{
    const auto [layer, own] = resolve(window);
    if (layer)
        layer->setForegroundWindow(own);
}

void DesktopWindowSystem::postMessage(Handle window, const QByteArray &message, qint64 wParam,
                                      qint64 lParam)
{
    const auto [layer, own] = resolve(window);
    if (layer)
        layer->postMessage(own, message, wParam, lParam);
}

void DesktopWindowSystem::sendMessage(Handle window, const QByteArray &message, qint64 wParam,
                                      qint64 lParam)
{
    const auto [layer, own] = resolve(window);
    if (layer)
        layer->sendMessage(own, message, wParam, lParam);
}
