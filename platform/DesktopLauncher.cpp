#include "Launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

bool DesktopLauncher::openUrl(const QByteArray &address)
{
    // Tolerant parsing keeps the address as typed; the launcher gets it as one argument.
    return QDesktopServices::openUrl(QUrl::fromEncoded(address, QUrl::TolerantMode));
}

DesktopLauncher::Command DesktopLauncher::commandFor(const QString &program)
{
    // A drive letter, a colon and a backslash.
    const bool windowsPath = program.size() >= 3 && program.at(0).isLetter() &&
                             program.at(0).unicode() < 128 && program.at(1) == QLatin1Char(':') &&
                             program.at(2) == QLatin1Char('\\');
    if (windowsPath)
        return {QStringLiteral("wine"), {program}};
    return {program, {}};
}

bool DesktopLauncher::startProgram(const QString &program)
{
    const Command command = commandFor(program);
    return QProcess::startDetached(command.program, command.arguments);
}
