#pragma once

#include <QByteArray>
#include <QList>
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

class FakeMediaPlayer : public MediaPlayer
{
public:
    quint32 playerWindow() override { return running ? 7 : 0; }
    QByteArray caption(quint32 handle) override
    {
        return handle == 7 && running ? windowCaption : QByteArray();
    }
    void command(quint32 handle, int commandId) override { commands.append({handle, commandId}); }

    bool running = false;
    QByteArray windowCaption;
    QList<QPair<quint32, int>> commands;
};
