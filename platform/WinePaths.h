#pragma once

#include <QString>
#include <QtGlobal>

// What a Wine prefix holds and whether Wine runs in it, found without starting Wine: wine itself
// makes a prefix where there is none and starts a wineserver where none runs.
namespace WinePaths {

// The prefix wine uses: $WINEPREFIX, else ~/.wine.
QString userPrefix();
// A drive letter, a colon and a backslash.
bool isWindowsPath(const QString &path);
// The file that a Windows path names in the prefix, its names matched without regard to case as
// Windows matches them; empty when there is no such file.
QString unixPath(const QString &prefix, const QString &windowsPath);
// A number for the wineserver that runs for the prefix, another for each new one; 0 while none
// runs. Looks only, and never waits.
quint64 runningServer(const QString &prefix);

} // namespace WinePaths
