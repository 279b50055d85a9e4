#include "Registry.h"

#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <cstring>

namespace {

// Whether a section of the file names the key or one of its subkeys. Sections are written
// "[Software\\Dervano\\MsgPlus2] 1234567890" at the start of a line, with the key's backslashes
// doubled; Wine writes every other character as ASCII, so an ASCII comparison without regard to
// case is the registry's own.
bool holdsKey(QByteArrayView contents, QByteArrayView wanted)
{
    const char *const begin = contents.data();
    const char *const end = begin + contents.size();
    // "[" is rare outside section lines, so looking for it is the quick way through the file.
    for (const char *at = begin; at < end;) {
        const auto *open = static_cast<const char *>(std::memchr(at, '[', size_t(end - at)));
        if (!open)
            return false;
        at = open + 1;
        if (open != begin && open[-1] != '\n')
            continue;
        const QByteArrayView name(at, end - at);
        if (name.size() > wanted.size() &&
            qstrnicmp(name.data(), wanted.data(), wanted.size()) == 0) {
            const QByteArrayView rest = name.sliced(wanted.size());
            if (rest.startsWith(']') || rest.startsWith("\\\\"))
                return true;
        }
    }
    return false;
}

} // namespace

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
    QByteArray wanted = keyPath.toUtf8();
    if (wanted.isEmpty())
        return false;
    wanted.replace("\\", "\\\\");
    // The file is read afresh at every call, so that the answer follows the prefix.
    if (const uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        const bool found =
            holdsKey(QByteArrayView(reinterpret_cast<const char *>(mapped), file.size()), wanted);
        file.unmap(const_cast<uchar *>(mapped));
        return found;
    }
    return holdsKey(file.readAll(), wanted);
}
