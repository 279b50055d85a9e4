#include "MprisPlayer.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>

namespace {

const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");
const QString BusInterface = QStringLiteral("org.freedesktop.DBus");
const QString PlayerNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString PlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// The reply's arguments, or nothing when the call failed or timed out.
QList<QVariant> call(const QDBusConnection &bus, const QString &service, const QString &path,
                     const QString &interface, const QString &method,
                     const QList<QVariant> &arguments = {})
{
    if (!bus.isConnected())
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, MprisPlayer::CallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments();
}

QVariant playerProperty(const QDBusConnection &bus, const QString &service, const QString &name)
{
    const QList<QVariant> reply = call(bus, service, PlayerPath, PropertiesInterface,
                                       QStringLiteral("Get"), {PlayerInterface, name});
    if (reply.isEmpty())
        return {};
    return reply.first().value<QDBusVariant>().variant();
}

// Container values arrive still marshalled.
QVariantMap toMap(const QVariant &value)
{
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
    if (value.metaType().id() == QMetaType::QString)
        return {value.toString()};
    return value.toStringList();
}

} // namespace

MprisPlayer::MprisPlayer() : MprisPlayer(QDBusConnection::sessionBus()) {}

MprisPlayer::MprisPlayer(const QDBusConnection &bus) : m_bus(bus) {}

quint32 MprisPlayer::playerWindow()
{
    const QList<QVariant> names =
        call(m_bus, BusService, BusPath, BusInterface, QStringLiteral("ListNames"));
    QStringList players;
    for (const QString &name : names.value(0).toStringList()) {
        if (name.startsWith(PlayerNamePrefix))
            players.append(name);
    }
    players.sort();

    QStringList owners;
    for (const QString &name : std::as_const(players)) {
        const QString owner =
            call(m_bus, BusService, BusPath, BusInterface, QStringLiteral("GetNameOwner"), {name})
                .value(0)
                .toString();
        if (!owner.isEmpty() && !owners.contains(owner))
            owners.append(owner);
    }
    // Handles of players that have left the bus are dropped.
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (owners.contains(it.value()))
            ++it;
        else
            it = m_owners.erase(it);
    }

    QString chosen = owners.value(0);
    for (const QString &owner : std::as_const(owners)) {
        if (playerProperty(m_bus, owner, QStringLiteral("PlaybackStatus")).toString() ==
            QLatin1String("Playing")) {
            chosen = owner;
            break;
        }
    }
    return chosen.isEmpty() ? 0 : handleFor(chosen);
}

QByteArray MprisPlayer::caption(quint32 handle)
{
    const QString owner = ownerOf(handle);
    if (owner.isEmpty())
        return {};
    const QVariant metadata = playerProperty(m_bus, owner, QStringLiteral("Metadata"));
    if (!metadata.isValid())
        return {};
    return captionFromMetadata(toMap(metadata));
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
        return;
    }
    const QString owner = ownerOf(handle);
    if (!owner.isEmpty())
        call(m_bus, owner, PlayerPath, PlayerInterface, method);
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
    QString text = QString::number(numbered && track > 0 ? track : 1) + QStringLiteral(". ");
    if (!artist.isEmpty())
        text += artist + QStringLiteral(" - ");
    text += title + QStringLiteral(" - Winamp");
    return text.toUtf8();
}

QString MprisPlayer::ownerOf(quint32 handle) const
{
    return m_owners.value(handle);
}

quint32 MprisPlayer::handleFor(const QString &owner)
{
    for (auto it = m_owners.cbegin(); it != m_owners.cend(); ++it) {
        if (it.value() == owner)
            return it.key();
    }
    // Handles are never given twice, so a stale one cannot reach a newer player.
    do {
        ++m_lastHandle;
    } while (m_lastHandle == 0);
    m_owners.insert(m_lastHandle, owner);
    return m_lastHandle;
}
