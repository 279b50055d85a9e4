#pragma once

#include "MediaPlayer.h"

#include <QList>
#include <QPair>

// Plays nothing until told to: a player window 7 while running, its caption as set, and every
// command recorded.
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
