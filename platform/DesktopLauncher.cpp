/*
 * Opens addresses through the desktop's URL handler and starts programs detached, running those
 * with a Windows path under wine in the given prefix.
 */
#include "Launcher.h"

#include "Logging.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

DesktopLauncher::DesktopLauncher(QString winePrefix) : m_winePrefix(std::move(winePrefix)) {}

bool DesktopLauncher::openUrl(const QByteArray &address)
{
    // Tolerant parsing keeps the address as typed; the launcher gets it as one argument.
    return QDesktopServices::openUrl(QUrl::fromEncoded(address, QUrl::TolerantMode));
}

DesktopLauncher::Command DesktopLauncher::commandFor(const QString &program)
{
    if (WinePaths::isWindowsPath(program))
        return {QStringLiteral("wine"), {program}};
    return {program, {}};
}

bool DesktopLauncher::startProgram(const QString &program)
{
    const Command command = commandFor(program);
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (WinePaths::isWindowsPath(program)) {
        // A detached start succeeds as soon as wine itself runs, whatever becomes of the program,
        // so a path with no place in the prefix is turned down here.
        if (WinePaths::unixPath(m_winePrefix, program).isEmpty()) {
            qCInfo(lcWine).noquote()
                << program << "is not in the Wine prefix" << m_winePrefix << "- not started";
            return false;
        }
        // An environment set on a QProcess replaces the inherited one, so WINEPREFIX is added to a
        // copy of the system's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), m_winePrefix);
        process.setProcessEnvironment(environment);
    }
    return process.startDetached();
}
