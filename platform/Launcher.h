#pragma once

#include "WinePaths.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// The default web browser and the starting of other programs; neither waits.
class Launcher
{
public:
    virtual ~Launcher() = default;
    // Hands the address to the user's default browser as one argument.
    virtual bool openUrl(const QByteArray &address) = 0;
    virtual bool startProgram(const QString &program) = 0;
};

// QDesktopServices (xdg-open) for addresses, QProcess::startDetached for programs. A program
// given as a Windows path (a drive letter, a colon and a backslash) runs under Wine in the
// prefix, and only when it is there: Wine would make the prefix and then fail.
class DesktopLauncher : public Launcher
{
public:
    struct Command
    {
        QString program;
        QStringList arguments;
        bool operator==(const Command &) const = default;
    };

    explicit DesktopLauncher(QString winePrefix = WinePaths::userPrefix());

    bool openUrl(const QByteArray &address) override;
    bool startProgram(const QString &program) override;

    // What startProgram runs for the program; the path is always one argument, never parsed.
    static Command commandFor(const QString &program);

private:
    QString m_winePrefix;
};
