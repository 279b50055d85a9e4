#include "Launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

bool DesktopLauncher::openUrl(const QByteArray &address)
{
    // Tolerant parsing keeps the address as typed; the launcher gets it as one argument.
    return QDesktopServices::openUrl(QUrl::fromEncoded(address, QUrl::TolerantMode));
}

bool DesktopLauncher::startProgram(const QString &program)
{
    return QProcess::startDetached(program, {});
}
