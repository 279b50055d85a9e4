#include "IniSettingsStore.h"

#include "Logging.h"
#include "PrivateFile.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace {

constexpr const char *ApplicationName = "ProjectQuovrex";

// QSettings reads '/' and '\' in a key as group separators and folds nothing else, so those two
// and '%' are escaped to keep any key (an e-mail address, say) exactly as written.
QString settingsPath(const QByteArray &section, const QByteArray &key)
{
    QString path = QString::fromLatin1(section);
    path += QLatin1Char('/');
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == '%' || u < 0x20 || u >= 0x7f)
            path += QStringLiteral("%%%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            path += QLatin1Char(c);
    }
    return path;
}

bool isUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

// The file is UTF-8 text, so a value that is no UTF-8 (or that looks like such an escape) is
// kept as hexadecimal digits behind this mark.
constexpr QLatin1StringView BytesMark("@hex:");

QString encodeValue(const QByteArray &value)
{
    if (isUtf8(value) && !value.startsWith(BytesMark.data()))
        return QString::fromUtf8(value);
    return BytesMark + QString::fromLatin1(value.toHex());
}

QByteArray decodeValue(const QString &stored)
{
    if (stored.startsWith(BytesMark))
        return QByteArray::fromHex(stored.sliced(BytesMark.size()).toLatin1());
    return stored.toUtf8();
}

// Why a write did not reach the file, or null when it did.
const char *writeFailure(bool made, const QSettings &settings)
{
    if (!made)
        return "cannot create it";
    if (settings.status() == QSettings::FormatError)
        return "cannot read it";
    if (settings.status() != QSettings::NoError || !settings.isWritable())
        return "no access";
    return nullptr;
}

} // namespace

IniSettingsStore::IniSettingsStore()
    : m_settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                             QString::fromLatin1(ApplicationName)))
{
}

IniSettingsStore::IniSettingsStore(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

QByteArray IniSettingsStore::ReadSetting(const QByteArray &section, const QByteArray &key) const
{
    return decodeValue(m_settings->value(settingsPath(section, key)).toString());
}

bool IniSettingsStore::WriteSetting(const QByteArray &section, const QByteArray &key,
                                    const QByteArray &value)
{
    // Made by us first, so the store is the user's alone however it is first written.
    const bool made = PrivateFile::ensure(m_settings->fileName());
    m_settings->setValue(settingsPath(section, key), encodeValue(value));
    m_settings->sync();
    const char *failure = writeFailure(made, *m_settings);
    if (!failure)
        return true;
    if (const quint64 count = m_failures.next())
        qCWarning(lcSettings, "cannot write the settings file %s (%s)%s",
                  qPrintable(m_settings->fileName()), failure, timesSoFar(count).constData());
    return false;
}

QString IniSettingsStore::fileName() const
{
    return m_settings->fileName();
}
