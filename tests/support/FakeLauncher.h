#pragma once

#include "Launcher.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Records the addresses and programs; fails every start when told to.
class FakeLauncher : public Launcher
{
public:
    bool openUrl(const QByteArray &address) override
    {
        urls.append(address);
        return !fail;
    }
    bool startProgram(const QString &program) override
    {
        programs.append(program);
        return !fail;
    }

    QList<QByteArray> urls;
    QList<QString> programs;
    bool fail = false;
};
