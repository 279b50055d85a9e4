/*
 * Creates a missing file together with its missing folders, parents first, and sets their modes
 * explicitly after creation. What already exists is left untouched.
 */
#include "PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFile {

namespace {

bool makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    const QString parent = QFileInfo(folder).path();
    // The root is its own parent, which ends the recursion.
    if (parent == folder || !makeFolder(parent))
        return false;
    const QByteArray native = QFile::encodeName(folder);
    if (::mkdir(native.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(folder).isDir();
    // The umask may have taken bits the owner needs.
    return ::chmod(native.constData(), 0700) == 0;
}

} // namespace

bool ensure(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo::exists(absolute))
        return true;
    if (!makeFolder(QFileInfo(absolute).path()))
        return false;
    const QByteArray native = QFile::encodeName(absolute);
    // O_EXCL makes creation fail if another process made the file since the check above; that
    // counts as success, and its mode is left alone.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST;
    const bool owned = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return owned;
}

} // namespace PrivateFile
