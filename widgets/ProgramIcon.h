#pragma once

#include <QIcon>
#include <QString>

// The program's 16 x 16 icon, which every window and message box carries.
inline QIcon programIcon(const QString &mediaFolder)
{
    return QIcon(mediaFolder + QStringLiteral("/quorvex.png"));
}
