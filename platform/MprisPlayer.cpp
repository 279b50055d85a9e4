/*
 * Keeps a table of the music players on the session bus, keyed by unique bus name, and answers
 * window, caption and command requests from it without waiting. Name signals and the replies to
 * ListNames and GetNameOwner meet in setOwner, which adds and drops entries. GetAll replies and
 * PropertiesChanged signals then fill in status and metadata. Method calls go out through
 * callAsync, and the reply handlers that touch an entry look it up again, because it may have been
 * erased in the meantime.
 */
#include "MprisPlayer.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSet>
#include <QStringList>
#include <utility>

namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");
const QString PlayerNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString PlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PlaybackStatus = QStringLiteral("PlaybackStatus");
const QString Metadata = QStringLiteral("Metadata");

// Container values arrive still marshalled.
QVariantMap toMap(const QVariant &value)
{
    // QVariant::toMap cannot read a value that is still a QDBusArgument and would give an empty
    // map.
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value);
    return value.toMap();
}

QStringList toStringList(const QVariant &value)
{
    if (value.canConvert<QDBusArgument>()) {
        QStringList list;
        value.value<QDBusArgument>() >> list;
        return list;
    }
    // A player that sends xesam:artist as one plain string counts as having one artist.
    if (value.metaType().id() == QMetaType::QString)
        return {value.toString()};
    return value.toStringList();
}

QVariant unwrap(const QVariant &value)
{
    // A value that is not wrapped passes through unchanged, so callers may hand in either form.
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

QDBusMessage playerCall(const QString &owner, const QString &interface, const QString &method,
                        const QList<QVariant> &arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(owner, PlayerPath, interface, method);
    message.setArguments(arguments);
    // The bus must not start a program just to deliver a question or a command.
    message.setAutoStartService(false);
    return message;
}

} // namespace

MprisPlayer::MprisPlayer() : MprisPlayer(QDBusConnection::sessionBus()) {}

MprisPlayer::MprisPlayer(const QDBusConnection &bus, QObject *parent) : QObject(parent), m_bus(bus)
{
    // Without a bus the table stays empty for good: playerWindow then gives 0, caption is empty
    // and command does nothing.
    if (!m_bus.isConnected()) {
        qCWarning(lcPlayer, "no D-Bus session bus (%s): no music player's song or commands",
                  qPrintable(m_bus.lastError().message()));
        return;
    }
    // No sender is named, so Qt waits on no look-up of its owner; the slots check the sender.
    m_bus.connect(QString(), BusPath, BusInterface, QStringLiteral("NameOwnerChanged"), this,
                  SLOT(nameOwnerChanged(QDBusMessage)));
    // The match on the first argument keeps property changes of other interfaces on the same path
    // from being delivered.
    m_bus.connect(QString(), PlayerPath, PropertiesInterface, QStringLiteral("PropertiesChanged"),
                  {PlayerInterface}, QString(), this, SLOT(propertiesChanged(QDBusMessage)));
    // Asked after subscribing, so that no change falls between the list and the signals.
    askForNames();
}

quint32 MprisPlayer::playerWindow()
{
    // An entry is asked again when its last question is more than RefreshIntervalMs old, but not
    // while one is still open. The reply comes through the event loop, so the choice below rests
    // on the values already held. The key exists, so askForValues inserts nothing and the iterator
    // stays valid.
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        Player &player = it.value();
        if (!player.asking &&
            (!player.askedAt.isValid() || player.askedAt.hasExpired(RefreshIntervalMs)))
            askForValues(it.key());
    }

    // The first playing player in name order wins, else the first that answers. With handle 1
    // paused and handle 2 playing the result is 2; with both paused it is the one whose name sorts
    // first.
    quint32 chosen = 0;
    QSet<QString> seen;
    for (const QString &owner : std::as_const(m_names)) {
        // One program may own several player names, and its entry needs looking at only once.
        if (seen.contains(owner))
            continue;
        seen.insert(owner);
        const auto player = m_players.constFind(owner);
        if (player == m_players.cend() || !player->answering)
            continue;
        if (player->status == QLatin1String("Playing"))
            return player->handle;
        if (chosen == 0)
            chosen = player->handle;
    }
    return chosen;
}

QByteArray MprisPlayer::caption(quint32 handle)
{
    for (const Player &player : std::as_const(m_players)) {
        // 0 means no player and is never matched. A handle whose entry has been erased finds
        // nothing and gives an empty caption.
        if (player.handle == handle && handle != 0)
            return player.answering ? captionFromMetadata(player.metadata) : QByteArray();
    }
    return {};
}

void MprisPlayer::command(quint32 handle, int commandId)
{
    QString method;
    switch (commandId) {
    case Previous:
        method = QStringLiteral("Previous");
        break;
    case Play:
        method = QStringLiteral("Play");
        break;
    case Pause:
        method = QStringLiteral("PlayPause");
        break;
    case Stop:
        method = QStringLiteral("Stop");
        break;
    case Next:
        method = QStringLiteral("Next");
        break;
    default:
        // Identifiers outside the five commands are dropped before any player is looked for.
        return;
    }
    for (auto it = m_players.cbegin(); it != m_players.cend(); ++it) {
        // The table is keyed by owner, so the handle is searched for. A player taken as silent
        // gets no command, even if its handle is still held by the caller.
        if (it->handle == handle && handle != 0 && it->answering) {
            sendCommand(it.key(), method);
            return;
        }
    }
}

QByteArray MprisPlayer::captionFromMetadata(const QVariantMap &metadata)
{
    const QString title = metadata.value(QStringLiteral("xesam:title")).toString();
    if (title.isEmpty())
        return {};
    bool numbered = false;
    const int track = metadata.value(QStringLiteral("xesam:trackNumber")).toInt(&numbered);
    const QString artist =
        toStringList(metadata.value(QStringLiteral("xesam:artist"))).join(QStringLiteral(", "));
    // A track number that is missing, unreadable, zero or negative becomes 1. Track 3 by A and B
    // titled Song gives "3. A, B - Song - Winamp"; with neither track nor artist it is "1. Song -
    // Winamp".
    QString text = QString::number(numbered && track > 0 ? track : 1) + QStringLiteral(". ");
    if (!artist.isEmpty())
        text += artist + QStringLiteral(" - ");
    text += title + QStringLiteral(" - Winamp");
    return text.toUtf8();
}

void MprisPlayer::nameOwnerChanged(const QDBusMessage &message)
{
    // The arguments are the name, its old owner and its new owner. An empty new owner tells
    // setOwner that the name was given up.
    const QList<QVariant> arguments = message.arguments();
    if (message.service() != BusService || arguments.size() != 3)
        return;
    const QString name = arguments.at(0).toString();
    if (name.startsWith(PlayerNamePrefix))
        setOwner(name, arguments.at(2).toString());
}

void MprisPlayer::propertiesChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // A signal carries its sender's unique name, which is the table's key, so senders that own no
    // known player name are dropped here.
    auto it = m_players.find(message.service());
    if (it == m_players.end() || arguments.size() < 2 ||
        arguments.at(0).toString() != PlayerInterface)
        return;
    Player &player = *it;
    // A player held as silent is asked again rather than trusted on an old signal.
    if (!player.answering) {
        if (!player.asking)
            askForValues(it.key());
        return;
    }
    // The signal lists just what changed, so a property it does not mention keeps its held value.
    const QVariantMap changed = toMap(arguments.at(1));
    if (changed.contains(PlaybackStatus))
        player.status = unwrap(changed.value(PlaybackStatus)).toString();
    if (changed.contains(Metadata))
        player.metadata = toMap(unwrap(changed.value(Metadata)));
    // Invalidated properties are named without their new values, so these have to be fetched with
    // GetAll.
    const QStringList invalidated =
        arguments.size() > 2 ? toStringList(arguments.at(2)) : QStringList();
    if ((invalidated.contains(PlaybackStatus) || invalidated.contains(Metadata)) && !player.asking)
        askForValues(it.key());
}

void MprisPlayer::setOwner(const QString &name, const QString &owner)
{
    if (owner.isEmpty()) {
        if (m_names.remove(name))
            qCDebug(lcPlayer, "%s has left the bus", qPrintable(name));
    } else if (m_names.value(name) != owner) {
        qCDebug(lcPlayer, "%s is %s", qPrintable(name), qPrintable(owner));
        m_names.insert(name, owner);
    }

    // An entry goes once no name points to its owner. If two names belong to :1.5 and one is given
    // up, the entry and its handle stay; if a name passes to :1.9, :1.5 is erased unless it holds
    // another name.
    const QList<QString> owners = m_names.values();
    for (auto it = m_players.begin(); it != m_players.end();) {
        if (owners.contains(it.key()))
            ++it;
        else
            it = m_players.erase(it);
    }
    if (owner.isEmpty() || m_players.contains(owner))
        return;
    // Handles are never given twice, so a stale one cannot reach a newer player.
    do {
        // When the counter wraps round it steps over 0, which stands for no player.
        ++m_lastHandle;
    } while (m_lastHandle == 0);
    // The new entry starts as not answering, so playerWindow passes over it until its first reply.
    m_players[owner].handle = m_lastHandle;
    askForValues(owner);
}

void MprisPlayer::askForNames()
{
    const QDBusMessage message = QDBusMessage::createMethodCall(BusService, BusPath, BusInterface,
                                                                QStringLiteral("ListNames"));
    callAsync(message, [this](const QDBusMessage &reply) {
        // If the list fails, players that appear later are still picked up from NameOwnerChanged.
        if (reply.type() != QDBusMessage::ReplyMessage)
            return;
        for (const QString &name : reply.arguments().value(0).toStringList()) {
            if (name.startsWith(PlayerNamePrefix))
                askForOwner(name);
        }
    });
}

void MprisPlayer::askForOwner(const QString &name)
{
    QDBusMessage message = QDBusMessage::createMethodCall(BusService, BusPath, BusInterface,
                                                          QStringLiteral("GetNameOwner"));
    message.setArguments({name});
    // The answer is newer than every signal before it, so it replaces what they said.
    callAsync(message, [this, name](const QDBusMessage &reply) {
        // NameHasNoOwner means the player left after the list was made. Another error says nothing
        // about the name, so the table is left as it is.
        if (reply.type() == QDBusMessage::ReplyMessage)
            setOwner(name, reply.arguments().value(0).toString());
        else if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            setOwner(name, QString());
    });
}

void MprisPlayer::askForValues(const QString &owner)
{
    Player &player = m_players[owner];
    // Set before the call goes out, so that no second question is sent while this one is open. The
    // interval counts from the question, not from its reply.
    player.asking = true;
    player.askedAt.start();
    callAsync(playerCall(owner, PropertiesInterface, QStringLiteral("GetAll"), {PlayerInterface}),
              [this, owner](const QDBusMessage &reply) {
                  auto it = m_players.find(owner);
                  if (it == m_players.end())
                      return;
                  it->asking = false;
                  // An error sent by the player itself still counts as an answer, so it may stay
                  // chosen; its old song is dropped either way and its caption is empty.
                  if (reply.type() != QDBusMessage::ReplyMessage) {
                      setAnswering(it.key(), *it, reply);
                      it->status.clear();
                      it->metadata.clear();
                      return;
                  }
                  const QVariantMap values = toMap(reply.arguments().value(0));
                  setAnswering(it.key(), *it, reply);
                  // GetAll replaces both values as a whole: a property missing from the reply
                  // becomes empty.
                  it->status = unwrap(values.value(PlaybackStatus)).toString();
                  it->metadata = toMap(unwrap(values.value(Metadata)));
              });
}

void MprisPlayer::sendCommand(const QString &owner, const QString &method)
{
    qCDebug(lcPlayer, "%s to %s", qPrintable(method), qPrintable(nameOf(owner)));
    callAsync(playerCall(owner, PlayerInterface, method), [this, owner](const QDBusMessage &reply) {
        auto it = m_players.find(owner);
        // A command's reply matters only when it shows silence. Success or a refusal changes
        // nothing held.
        if (it != m_players.end() && unanswered(reply))
            setAnswering(owner, *it, reply);
    });
}

QString MprisPlayer::nameOf(const QString &owner) const
{
    // Gives the first name in order that this owner holds, or the unique name itself if it holds
    // none.
    return m_names.key(owner, owner);
}

void MprisPlayer::setAnswering(const QString &owner, Player &player, const QDBusMessage &reply)
{
    player.answering = !unanswered(reply);
    if (player.answering) {
        // Reading and clearing the flag in one step logs a recovery once, not at every later
        // reply.
        if (std::exchange(player.silent, false))
            qCInfo(lcPlayer, "%s answers again", qPrintable(nameOf(owner)));
        else if (reply.type() == QDBusMessage::ErrorMessage)
            qCDebug(lcPlayer, "%s: %s", qPrintable(nameOf(owner)), qPrintable(reply.errorName()));
        return;
    }
    // Only the step from answering to silent goes on to the log; repeated timeouts end here.
    if (std::exchange(player.silent, true))
        return;
    const QString name = nameOf(owner);
    // Silences are counted by well-known name, so the count outlives the entry and goes on when
    // the player returns under a new owner. A count of 0 leaves the warning out.
    if (const quint64 count = m_silences.next(name))
        qCWarning(lcPlayer, "%s does not answer (%s): no song or commands until it does%s",
                  qPrintable(name), qPrintable(reply.errorName()), timesSoFar(count).constData());
}

bool MprisPlayer::unanswered(const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return false;
    // These errors mean that no reply came or that the receiver has gone. Others, such as an
    // unknown method, show a program that answers.
    switch (QDBusError(reply).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::ServiceUnknown:
        return true;
    default:
        return false;
    }
}

template <typename Handler>
void MprisPlayer::callAsync(const QDBusMessage &message, Handler handler)
{
    // Being a child of this object, the watcher is destroyed with it, so no handler runs on a
    // player that no longer exists.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [handler = std::move(handler)](QDBusPendingCallWatcher *call) {
                // The watcher is still emitting its signal here, so it cannot be deleted at once.
                call->deleteLater();
                handler(call->reply());
            });
}
