#include "Registry.h"

#include "WinePaths.h"

#include <QByteArrayView>
#include <QFile>
#include <cstring>
#include <sys/stat.h>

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

WineRegistry::WineRegistry() : m_prefix(WinePaths::userPrefix()) {}

WineRegistry::WineRegistry(QString prefix) : m_prefix(std::move(prefix)) {}

bool WineRegistry::currentUserKeyExists(const QString &keyPath) const
{
    const QString path = m_prefix + QStringLiteral("/user.reg");
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        m_stamp = {};
        m_answers.clear();
        return false;
    }
    // Taken before the file is read: a change while it is read shows at the next question.
    const Stamp stamp{quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
                      qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
    if (stamp != m_stamp) {
        m_answers.clear();
        m_stamp = stamp;
    }
    if (const auto known = m_answers.constFind(keyPath); known != m_answers.cend())
        return *known;

    QByteArray wanted = keyPath.toUtf8();
    if (wanted.isEmpty())
        return false;
    wanted.replace("\\", "\\\\");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    bool found;
    if (const uchar *mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        found =
            holdsKey(QByteArrayView(reinterpret_cast<const char *>(mapped), file.size()), wanted);
        file.unmap(const_cast<uchar *>(mapped));
    } else {
        found = holdsKey(file.readAll(), wanted);
    }
    m_answers.insert(keyPath, found);
    return found;
}
