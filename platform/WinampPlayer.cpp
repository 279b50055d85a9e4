/*
 * Puts two players behind one interface, handing out handles from a table that remembers the
 * layer, so that captions and commands find their way back.
 */
#include "WinampPlayer.h"

#include "WindowSystem.h"

WinampPlayer::WinampPlayer(WindowSystem &wine, MediaPlayer &other) : m_wine(wine), m_other(other) {}

quint32 WinampPlayer::playerWindow()
{
    // Looked up at every question, so a Winamp started later takes over from the other player.
    if (const WindowSystem::Handle window = m_wine.findWindow(WinampClass))
        return m_handles.handleFor(Winamp, window);
    return m_handles.handleFor(Other, m_other.playerWindow());
}

QByteArray WinampPlayer::caption(quint32 handle)
{
    const auto [layer, window] = m_handles.windowFor(handle);
    if (window == 0)
        return {};
    return layer == Winamp ? m_wine.windowText(window) : m_other.caption(window);
}

void WinampPlayer::command(quint32 handle, int commandId)
{
    const auto [layer, window] = m_handles.windowFor(handle);
    if (window == 0)
        return;
    if (layer == Winamp)
        m_wine.sendMessage(window, "WM_COMMAND", commandId, 0);
    else
        m_other.command(window, commandId);
}
