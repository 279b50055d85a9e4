#pragma once

#include <QString>

// The user's own files, which hold what other local users must neither read nor rewrite.
namespace PrivateFile {

// Creates the file empty, readable and writable by the user alone, when it does not exist, and
// every missing folder above it for the user alone, whatever the umask. An existing file keeps
// its mode, and writers that replace it (QSaveFile) carry that mode over. False when the file
// could not be made.
bool ensure(const QString &path);

} // namespace PrivateFile
