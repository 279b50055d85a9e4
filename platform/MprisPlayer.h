#pragma once

#include "MediaPlayer.h"

#include <QDBusConnection>
#include <QHash>
#include <QString>
#include <QVariantMap>

// The music player over MPRIS on the D-Bus session bus. A handle stands for one player's unique
// bus name, so it stops answering once that player has left the bus; the same player keeps its
// handle while it stays. Every call blocks for at most CallTimeoutMs.
class MprisPlayer : public MediaPlayer
{
public:
    static constexpr int CallTimeoutMs = 500;

    MprisPlayer();
    explicit MprisPlayer(const QDBusConnection &bus);

    // A player that is playing, else any player on the bus; 0 when there is none.
    quint32 playerWindow() override;
    // "place. artist - title - Winamp" for the player's current track; empty when the player
    // has gone or plays nothing.
    QByteArray caption(quint32 handle) override;
    // Previous, Play, Pause (toggles, as the player's own pause button does), Stop, Next.
    void command(quint32 handle, int commandId) override;

    // The caption for MPRIS metadata: xesam:trackNumber (1 when missing), xesam:artist,
    // xesam:title; the artist and its " - " are left out when there is none.
    static QByteArray captionFromMetadata(const QVariantMap &metadata);

private:
    QString ownerOf(quint32 handle) const;
    quint32 handleFor(const QString &owner);

    QDBusConnection m_bus;
    QHash<quint32, QString> m_owners;
    quint32 m_lastHandle = 0;
};
