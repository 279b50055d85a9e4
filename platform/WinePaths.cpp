#include "WinePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name of an entry of folder that matches name as Windows matches names; empty for none.
QString entryNamed(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return name;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return entry;
    }
    return {};
}

// The folders that may hold the prefix's server folder. Upstream Wine keeps it under
// /tmp/.wine-<uid>; Debian's under a folder of the temporary directory that the prefix's file
// "wineserver" names.
QList<QByteArray> serverRoots(const QByteArray &prefix)
{
    QList<QByteArray> roots;
    QFile named(QFile::decodeName(prefix + "/wineserver"));
    if (named.open(QIODevice::ReadOnly)) {
        const QByteArray name = named.read(256).trimmed();
        if (!name.isEmpty() && !name.contains('/') && name != "." && name != "..") {
            const QByteArray temporary = qgetenv("TMPDIR");
            if (!temporary.isEmpty())
                roots.append(temporary + '/' + name);
            roots.append("/tmp/" + name);
        }
    }
    roots.append("/tmp/.wine-" + QByteArray::number(::getuid()));
    return roots;
}

// A running wineserver holds a write lock on the folder's "lock" for as long as it runs, so a
// socket left by one that was killed does not count.
bool lockHeld(const QByteArray &folder)
{
    const int fd =
        ::open((folder + "/lock").constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

} // namespace

QString WinePaths::userPrefix()
{
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    return prefix.isEmpty() ? QDir::homePath() + QStringLiteral("/.wine") : prefix;
}

bool WinePaths::isWindowsPath(const QString &path)
{
    return path.size() >= 3 && path.at(0).isLetter() && path.at(0).unicode() < 128 &&
           path.at(1) == QLatin1Char(':') && path.at(2) == QLatin1Char('\\');
}

QString WinePaths::unixPath(const QString &prefix, const QString &windowsPath)
{
    if (!isWindowsPath(windowsPath))
        return {};
    // Wine's drives are the links in dosdevices; C: is drive_c in every prefix it makes.
    const QString letter = windowsPath.left(1).toLower();
    QString path = prefix + QStringLiteral("/dosdevices/") + letter + QLatin1Char(':');
    if (!QFileInfo(path).isDir()) {
        if (letter != QLatin1String("c"))
            return {};
        path = prefix + QStringLiteral("/drive_c");
    }
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QStringList names = windowsPath.mid(3).split(separators, Qt::SkipEmptyParts);
    if (names.isEmpty())
        return {};
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            return {};
        const QString entry = entryNamed(path, name);
        if (entry.isEmpty())
            return {};
        path += QLatin1Char('/') + entry;
    }
    return QFileInfo(path).isFile() ? path : QString();
}

quint64 WinePaths::runningServer(const QString &prefix)
{
    const QByteArray folder = QFile::encodeName(prefix);
    struct stat prefixStat = {};
    if (::stat(folder.constData(), &prefixStat) != 0 || !S_ISDIR(prefixStat.st_mode))
        return 0;
    // Wine names the server's folder after the prefix's device and inode.
    const QByteArray server = "/server-" + QByteArray::number(quint64(prefixStat.st_dev), 16) +
                              '-' + QByteArray::number(quint64(prefixStat.st_ino), 16);
    for (const QByteArray &root : serverRoots(folder)) {
        const QByteArray serverFolder = root + server;
        struct stat socketStat = {};
        if (::lstat((serverFolder + "/socket").constData(), &socketStat) != 0 ||
            !S_ISSOCK(socketStat.st_mode) || !lockHeld(serverFolder))
            continue;
        // Each server makes its socket anew.
        const quint64 number = quint64(socketStat.st_ino) * 1000003u ^
                               quint64(socketStat.st_ctim.tv_sec) * 1000000000u ^
                               quint64(socketStat.st_ctim.tv_nsec);
        return number == 0 ? 1 : number;
    }
    return 0;
}
