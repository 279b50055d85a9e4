#include "Registry.h"

#include <QDir>
#include <QFile>

WineRegistry::WineRegistry()
{
    const QByteArray prefix = qgetenv("WINEPREFIX");
    m_prefix = prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine")
                                : QString::fromLocal8Bit(prefix);
}

WineRegistry::WineRegistry(QString prefix) : m_prefix(std::move(prefix)) {}

bool WineRegistry::currentUserKeyExists(const QString &keyPath) const
{
    QFile file(m_prefix + QStringLiteral("/user.reg"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Sections are written "[Software\\Dervano\\MsgPlus2] 1234567890", with the key's
    // backslashes doubled; the registry compares key names without regard to case.
    QString wanted = keyPath;
    wanted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    wanted = wanted.toLower();
    const QString subkeyStart = wanted + QLatin1String("\\\\");
    while (!file.atEnd()) {
        const QByteArray raw = file.readLine();
        if (!raw.startsWith('['))
            continue;
        const qsizetype close = raw.indexOf(']');
        if (close < 0)
            continue;
        const QString section = QString::fromUtf8(raw.mid(1, close - 1)).toLower();
        if (section == wanted || section.startsWith(subkeyStart))
            return true;
    }
    return false;
}
