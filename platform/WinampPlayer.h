#pragma once

#include "HandleTable.h"
#include "MediaPlayer.h"

class WindowSystem;

// The player the Winamp access reaches: a Winamp running under wine (its main window of class
// "Winamp v1.x", its caption and its WM_COMMAND identifiers), else the other player.
class WinampPlayer : public MediaPlayer
{
public:
    static constexpr const char *WinampClass = "Winamp v1.x";

    WinampPlayer(WindowSystem &wine, MediaPlayer &other);

    quint32 playerWindow() override;
    QByteArray caption(quint32 handle) override;
    void command(quint32 handle, int commandId) override;

private:
    enum Layer
    {
        Winamp,
        Other
    };

    WindowSystem &m_wine;
    MediaPlayer &m_other;
    HandleTable m_handles;
};
