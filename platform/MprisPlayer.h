#pragma once

#include "Logging.h"
#include "MediaPlayer.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusMessage;

// The music player over MPRIS on the D-Bus session bus. A handle stands for one player's unique
// bus name, so it stops answering once that player has left the bus; the same player keeps its
// handle while it stays.
//
// Nothing here waits for another program: the players' names, playback status and metadata are
// followed from the bus's signals and from asynchronous calls, and every question is answered at
// once from what is held. A player that has not answered its latest call within CallTimeoutMs is
// taken as absent until it answers again.
class MprisPlayer : public QObject, public MediaPlayer
{
    Q_OBJECT

public:
    static constexpr int CallTimeoutMs = 1000;
    // How old the values held for a player may grow, while the song is asked for, before the
    // player is asked again; this is also how a silent player is found out and a recovered one
    // taken back.
    static constexpr int RefreshIntervalMs = 2000;

    MprisPlayer();
    explicit MprisPlayer(const QDBusConnection &bus, QObject *parent = nullptr);

    // A player that is playing, else any player that answers; 0 when there is none.
    quint32 playerWindow() override;
    // "place. artist - title - Winamp" for the player's current track; empty when the player
    // has gone, does not answer or plays nothing.
    QByteArray caption(quint32 handle) override;
    // Previous, Play, Pause (toggles, as the player's own pause button does), Stop, Next; sent
    // without waiting for the player.
    void command(quint32 handle, int commandId) override;

    // The caption for MPRIS metadata: xesam:trackNumber (1 when missing), xesam:artist,
    // xesam:title; the artist and its " - " are left out when there is none.
    static QByteArray captionFromMetadata(const QVariantMap &metadata);

private Q_SLOTS:
    void nameOwnerChanged(const QDBusMessage &message);
    void propertiesChanged(const QDBusMessage &message);

private:
    struct Player
    {
        quint32 handle = 0;
        bool answering = false;
        // Found not answering, and so reported, since it last answered.
        bool silent = false;
        bool asking = false;
        QElapsedTimer askedAt;
        QString status;
        QVariantMap metadata;
    };

    void setOwner(const QString &name, const QString &owner);
    void askForNames();
    void askForOwner(const QString &name);
    void askForValues(const QString &owner);
    void sendCommand(const QString &owner, const QString &method);
    // Whether the call's failure says that the player did not answer, rather than that it
    // answered with an error.
    static bool unanswered(const QDBusMessage &reply);
    // Takes in whether the player answered; a player that falls silent is reported.
    void setAnswering(const QString &owner, Player &player, const QDBusMessage &reply);
    // The player's well-known name, for the log.
    QString nameOf(const QString &owner) const;
    template <typename Handler> void callAsync(const QDBusMessage &message, Handler handler);

    QDBusConnection m_bus;
    // Well-known MPRIS names and their unique owners, in name order.
    QMap<QString, QString> m_names;
    QHash<QString, Player> m_players;
    quint32 m_lastHandle = 0;
    KeyedRepeatCounter<QString> m_silences;
};
