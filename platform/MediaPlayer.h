#pragma once

#include <QByteArray>
#include <QtGlobal>

// The music player as the Winamp access sees it: a window handle (0 when no player runs), a
// caption "place. song - Winamp", and command identifiers 40044 (previous) to 40048 (next).
class MediaPlayer
{
public:
    enum Command : int
    {
        Previous = 40044,
        Play = 40045,
        Pause = 40046,
        Stop = 40047,
        Next = 40048,
    };

    virtual ~MediaPlayer() = default;
    virtual quint32 playerWindow() = 0;
    virtual QByteArray caption(quint32 handle) = 0;
    virtual void command(quint32 handle, int commandId) = 0;
};
