#pragma once

#include <QString>

// The artwork and movies lie in media/ beside the program.
inline QString mediaFolder(const QString &programFolder)
{
    return programFolder + QStringLiteral("/media");
}

inline QString mediaFile(const QString &programFolder, const char *name)
{
    return mediaFolder(programFolder) + QLatin1Char('/') + QLatin1String(name);
}
