#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// A fresh Wine prefix for one test program, made once (wineboot takes a while) and shared by
// its cases; every Wine process in it ends with the program. Where wine or the cross-built
// programs are missing, the cases that need it skip.
class WinePrefix : public ::testing::Environment
{
public:
    static constexpr int BootBoundMs = 180000;

    static WinePrefix &instance()
    {
        static WinePrefix *prefix =
            static_cast<WinePrefix *>(::testing::AddGlobalTestEnvironment(new WinePrefix));
        return *prefix;
    }

    // Empty when the prefix is usable, else why not.
    const QString &missing() const { return m_missing; }
    QString path() const { return m_folder ? m_folder->path() : QString(); }
    QString wine() const { return m_wine; }
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), path());
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No installer dialogs for Mono and Gecko, which nothing here needs.
        environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        return environment;
    }

    // The processes that run in the prefix: Wine gives each its WINEPREFIX.
    QList<qint64> processes() const
    {
        QList<qint64> found;
        const QByteArray wanted = "WINEPREFIX=" + QFile::encodeName(path());
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
        for (const QString &entry : entries) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            QFile environment(QStringLiteral("/proc/%1/environ").arg(entry));
            if (number && environment.open(QIODevice::ReadOnly) &&
                environment.readAll().split('\0').contains(wanted))
                found.append(pid);
        }
        return found;
    }

    void SetUp() override
    {
        m_wine = QStandardPaths::findExecutable(QStringLiteral("wine"));
        if (m_wine.isEmpty()) {
            m_missing = QStringLiteral("wine is not installed");
            return;
        }
        if (QStringLiteral(QUORVEX_WINE_WINDOWS).isEmpty() ||
            QStringLiteral(QUORVEX_WINE_HELPER).isEmpty()) {
            m_missing = QStringLiteral("the mingw-w64 cross compiler is not installed");
            return;
        }
        m_folder = std::make_unique<QTemporaryDir>();
        QProcess boot;
        boot.setProcessEnvironment(environment());
        boot.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        boot.start(QStringLiteral("wineboot"), {QStringLiteral("-i")});
        if (!boot.waitForFinished(BootBoundMs) || boot.exitCode() != 0) {
            boot.kill();
            m_missing = QStringLiteral("wineboot -i failed");
        }
    }

    void TearDown() override
    {
        if (!m_folder)
            return;
        QProcess server;
        server.setProcessEnvironment(environment());
        server.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
        server.waitForFinished(10000);
        m_folder.reset();
    }

private:
    WinePrefix() = default;

    QString m_wine;
    QString m_missing;
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Skips the case when the prefix cannot be had.
#define REQUIRE_WINE()                                                                             \
    do {                                                                                           \
        if (!WinePrefix::instance().missing().isEmpty())                                           \
            GTEST_SKIP() << WinePrefix::instance().missing().toStdString();                        \
    } while (false)

// Registered before the tests run, so that the prefix is made once for the whole program.
inline WinePrefix &theWinePrefix = WinePrefix::instance();
