/*
 * Checks how a program's name becomes a process: whether it runs as it stands or is handed to
 * wine, which file a Windows path names inside a prefix, and both together in a real start. The
 * path tests build a throwaway prefix on disk and compare the answers with what was laid out
 * there. The last test also puts a shell script called wine first on the PATH and reads back the
 * line it writes, so it needs no installed Wine.
 */
#include "Launcher.h"
#include "Wait.h"
#include "WinePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *program;
    const char *runs;
    QStringList arguments;
};

} // namespace

TEST(DesktopLauncher, WindowsPathsRunUnderWineAsOneArgument)
{
    // A letter, a colon and a backslash at the start send the text to wine, whole, so the spaces
    // and the semicolon in "a b;c.exe" split nothing. Everything else stays the program's name
    // with no arguments: "xterm -e sh" is not split either, "C:/" has the wrong slash, "C:" is too
    // short and "1:" is no drive letter.
    const QList<Case> cases = {
        {"C:\\Program Files\\MSN Messenger\\msnmsgr.exe",
         "wine",
         {"C:\\Program Files\\MSN Messenger\\msnmsgr.exe"}},
        {"d:\\games\\a b;c.exe", "wine", {"d:\\games\\a b;c.exe"}},
        {"/usr/bin/xterm", "/usr/bin/xterm", {}},
        {"xterm -e sh", "xterm -e sh", {}},
        {"C:/Program Files/x.exe", "C:/Program Files/x.exe", {}},
        {"C:", "C:", {}},
        {"1:\\x.exe", "1:\\x.exe", {}},
        {"\\\\server\\share\\x.exe", "\\\\server\\share\\x.exe", {}},
        {"", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const DesktopLauncher::Command command =
            DesktopLauncher::commandFor(QString::fromLatin1(c.program));
        EXPECT_EQ(command.program, QString::fromLatin1(c.runs));
        EXPECT_EQ(command.arguments, c.arguments);
    }
}

TEST(DesktopLauncher, AProgramThatCannotStartIsReported)
{
    DesktopLauncher launcher;
    // The failure has to come back from the call itself, and the same launcher must still start a
    // program after it.
    EXPECT_FALSE(launcher.startProgram(QStringLiteral("/nonexistent/quorvex-no-such-program")));
    EXPECT_TRUE(launcher.startProgram(QStringLiteral("/bin/true")));
}

namespace {

// A prefix as wineboot lays it out, with drive D: on a folder of its own.
class PrefixFolder
{
public:
    PrefixFolder()
    {
        QDir root(path());
        root.mkpath(QStringLiteral("drive_c/Program Files/MSN Messenger"));
        root.mkpath(QStringLiteral("games/Winamp"));
        root.mkpath(QStringLiteral("dosdevices"));
        // The link targets are relative to dosdevices, where the links live, so "../games" is the
        // games folder beside drive_c. That folder is outside drive_c, so drive D: can be reached
        // through its link alone.
        QFile::link(QStringLiteral("../drive_c"), path() + QStringLiteral("/dosdevices/c:"));
        QFile::link(QStringLiteral("../games"), path() + QStringLiteral("/dosdevices/d:"));
        for (const char *file :
             {"drive_c/Program Files/MSN Messenger/msnmsgr.exe", "games/Winamp/winamp.exe"})
            QFile(root.filePath(QLatin1String(file))).open(QIODevice::WriteOnly);
    }
    QString path() const { return m_folder.path(); }

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST(WinePathsTest, AWindowsPathNamesAFileInThePrefixWithoutRegardToCase)
{
    PrefixFolder prefix;
    // A prefix without dosdevices: drive C: is then looked for in drive_c directly.
    QTemporaryDir bare;
    QDir(bare.path()).mkpath(QStringLiteral("drive_c/x"));
    QFile(bare.path() + QStringLiteral("/drive_c/x/y.exe")).open(QIODevice::WriteOnly);
    const QString client = QStringLiteral("/dosdevices/c:/Program Files/MSN Messenger/msnmsgr.exe");
    const struct
    {
        QString prefix;
        const char *windowsPath;
        QString file;
    } cases[] = {
        {prefix.path(), "C:\\Program Files\\MSN Messenger\\msnmsgr.exe", prefix.path() + client},
        {prefix.path(), "c:\\PROGRAM FILES\\msn messenger\\MSNMSGR.EXE", prefix.path() + client},
        {prefix.path(), "C:\\Program Files\\\\MSN Messenger/msnmsgr.exe", prefix.path() + client},
        {prefix.path(), "D:\\winamp\\Winamp.exe",
         prefix.path() + QStringLiteral("/dosdevices/d:/Winamp/winamp.exe")},
        {bare.path(), "C:\\X\\Y.EXE", bare.path() + QStringLiteral("/drive_c/x/y.exe")},
        {prefix.path(), "C:\\Program Files\\MSN Messenger", {}},
        {prefix.path(), "C:\\Program Files\\MSN Messenger\\other.exe", {}},
        {prefix.path(), "C:\\Program Files\\..\\Program Files\\MSN Messenger\\msnmsgr.exe", {}},
        {prefix.path(), "E:\\Winamp\\winamp.exe", {}},
        {prefix.path(), "C:\\", {}},
        {prefix.path(), "/usr/bin/xterm", {}},
        {prefix.path() + QStringLiteral("/none"),
         "C:\\Program Files\\MSN Messenger\\msnmsgr.exe",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.windowsPath);
        EXPECT_EQ(WinePaths::unixPath(c.prefix, QString::fromLatin1(c.windowsPath)), c.file);
    }
}

TEST(DesktopLauncher, AWindowsProgramStartsUnderWineInThePrefixOnlyWhenItIsThere)
{
    // A wine on the PATH that notes how it was run.
    QTemporaryDir bin;
    const QString ran = bin.filePath(QStringLiteral("ran"));
    QFile wine(bin.filePath(QStringLiteral("wine")));
    ASSERT_TRUE(wine.open(QIODevice::WriteOnly));
    // The script appends, so a second run would show as a second line. Some shells' echo expands
    // backslash escapes; \P, \M and \m in the client's path are none, but a folder starting with n
    // or t could be changed.
    wine.write("#!/bin/sh\necho \"$WINEPREFIX|$*\" >> '" + ran.toUtf8() + "'\n");
    // Closed before it is run: this writes the text out, and Linux refuses to execute a file still
    // open for writing.
    wine.close();
    wine.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // First on the PATH, so it is found ahead of an installed wine. Up to the line that restores
    // the PATH there are only EXPECT checks, which don't leave the test early.
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);

    PrefixFolder prefix;
    const QString none = prefix.path() + QStringLiteral("/none");
    const QString client = QStringLiteral("C:\\Program Files\\MSN Messenger\\msnmsgr.exe");
    EXPECT_FALSE(DesktopLauncher(none).startProgram(client));
    EXPECT_FALSE(DesktopLauncher(prefix.path()).startProgram(QStringLiteral("C:\\other.exe")));
    EXPECT_TRUE(DesktopLauncher(prefix.path()).startProgram(client));
    qputenv("PATH", path);

    // Programs that ran before it would have noted themselves before it.
    QByteArray noted;
    ASSERT_TRUE(waitUntil([&] {
        QFile file(ran);
        noted = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return noted.endsWith('\n');
    }));
    // The program gets the Windows path as it was given, not the Unix path it was found under, and
    // learns the prefix from WINEPREFIX.
    EXPECT_EQ(noted, QFile::encodeName(prefix.path()) + '|' + client.toUtf8() + '\n')
        << "run once, for the program that is there";
    EXPECT_FALSE(QFileInfo::exists(none)) << "no prefix is made";
}
