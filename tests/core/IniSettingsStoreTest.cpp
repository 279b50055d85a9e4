/*
 * Checks the settings store against real files: what is written reads back byte for byte, is on
 * disk at once, and is kept from other users. Each fixture test works in a temporary folder of its
 * own, so no user settings are touched. File modes are looked at under chosen umasks, and refused
 * writes must both return false and leave a line in the log. The test for forbidden writes runs in
 * a child process, because root has to become another user first.
 */
#include "IniSettingsStore.h"
#include "FileMode.h"
#include "LogCapture.h"
#include "OtherUser.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class IniSettingsStoreTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    // Names a path without creating the file; it comes into being at the first write.
    QString file() const { return dir.filePath(QStringLiteral("ProjectQuovrex.ini")); }
};

TEST_F(IniSettingsStoreTest, MissingValuesReadEmpty)
{
    IniSettingsStore store(file());
    EXPECT_EQ(store.ReadSetting("Options", "useristyping"), QByteArray());
    EXPECT_EQ(store.ReadSetting("NoSuchSection", "x"), QByteArray());
}

TEST_F(IniSettingsStoreTest, EveryKeyAndValueReadsBackExactlyAfterARestart)
{
    // The keys and values hold characters that an INI file gives a meaning to, or that look like
    // an escaped form, such as "@ByteArray(" and "@hex:". The "bytes" value carries its length
    // because it contains a zero byte, which would end a plain literal.
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"initialStatus", "Be Right Back"},
        {"tsprefix", "["},
        {"callby", "e"},
        {"alice@example.com", "aGVsbG8gYm9i"},
        {"Alice@Example.com", "different case, different key"},
        {"odd/key\\with%signs", "a,b, c"},
        {"windowrenamecaption", "  leading and trailing  "},
        {"quotes", "\"quoted\" and 'single'"},
        {"at", "@ByteArray(not really)"},
        {"utf8", "caf\xc3\xa9"},
        {"bytes", QByteArray("\xff\x01\x00\x7f", 4)},
        {"lookalike", "@hex:41"},
        {"semicolon", "a;b=c#d"},
        {"empty", ""},
    };
    {
        // The scope ends the first store before the second one opens the file.
        IniSettingsStore store(file());
        for (const auto &[key, value] : cases)
            ASSERT_TRUE(store.WriteSetting("lastthingusersaid", key, value)) << key.constData();
    }
    // Nothing kept in memory: a fresh store reads what the first one wrote.
    IniSettingsStore reread(file());
    for (const auto &[key, value] : cases)
        EXPECT_EQ(reread.ReadSetting("lastthingusersaid", key), value) << key.constData();
}

TEST_F(IniSettingsStoreTest, SectionsAreApart)
{
    IniSettingsStore store(file());
    ASSERT_TRUE(store.WriteSetting("Options", "timestamp", "True"));
    EXPECT_EQ(store.ReadSetting("lastthingusersaid", "timestamp"), QByteArray());
    ASSERT_TRUE(store.WriteSetting("Options", "timestamp", "False"));
    EXPECT_EQ(store.ReadSetting("Options", "timestamp"), QByteArray("False"));
}

TEST_F(IniSettingsStoreTest, AWriteIsOnDiskWhenItReturns)
{
    IniSettingsStore store(file());
    ASSERT_TRUE(store.WriteSetting("Options", "progress", "1"));
    // The store is still alive here, so the text cannot have come from a flush in its destructor.
    QFile onDisk(file());
    ASSERT_TRUE(onDisk.open(QIODevice::ReadOnly));
    const QByteArray text = onDisk.readAll();
    EXPECT_TRUE(text.contains("[Options]"));
    EXPECT_TRUE(text.contains("progress=1"));
}

// The store holds what contacts said and the look-up hosts: no other local user may read or
// rewrite it, whatever the umask the program was started with.
TEST_F(IniSettingsStoreTest, TheStoreAndItsFoldersAreTheUsersAlone)
{
    // With mask 000 nothing is taken away from the mode a file is created with, and with 022 group
    // and others would keep read access, so 0600 and 0700 have to come from the store itself.
    for (const mode_t mask : {mode_t(000), mode_t(022)}) {
        SCOPED_TRACE(mask);
        const ScopedUmask umask(mask);
        // The number is written in decimal, so the folders are "0" and "18" (octal 022). Neither
        // exists yet, which makes the store create two levels of folders for each mask.
        const QString top = dir.filePath(QString::number(mask));
        const QString path = top + QStringLiteral("/config/ProjectQuovrex.ini");
        IniSettingsStore store(path);
        ASSERT_TRUE(store.WriteSetting("lastthingusersaid", "bob@example.com", "aGk="));
        ASSERT_TRUE(store.WriteSetting("Options", "progress", "1"));
        EXPECT_EQ(modeOf(path), 0600);
        EXPECT_EQ(modeOf(top), 0700);
        EXPECT_EQ(modeOf(top + QStringLiteral("/config")), 0700);
        EXPECT_EQ(modeOf(dir.path()), 0700) << "a folder that was there is left as it is";
    }
}

TEST_F(IniSettingsStoreTest, AnExistingStoreKeepsItsMode)
{
    const ScopedUmask umask(000);
    {
        QFile existing(file());
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("[Options]\nprogress=0\n");
    }
    // chmod is not subject to the umask, so the starting mode is exactly 0640. It differs from the
    // 0600 of a new store, which shows that the write did not set the mode anew.
    ASSERT_EQ(::chmod(QFile::encodeName(file()).constData(), 0640), 0);
    IniSettingsStore store(file());
    ASSERT_TRUE(store.WriteSetting("Options", "progress", "1"));
    EXPECT_EQ(modeOf(file()), 0640);
    EXPECT_EQ(store.ReadSetting("Options", "progress"), QByteArray("1"));
}

// A file mode stops every user but root: as root, the writes are tried as the other user, in a
// child process of its own.
TEST(IniSettingsStoreModeTest, AWriteThatTheFileModeForbidsIsReported)
{
    // In this style the child starts the test program again and runs only this test, instead of
    // going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Gives the number of refused writes, or -1 if the setup failed. As an exit status -1 becomes
    // 255, which cannot be taken for the expected 2.
    const auto refusedWrites = [] {
        if (::geteuid() == 0 && !OtherUser::become())
            return -1;
        // Made after the change of user, so that the new user owns the folder and can set the
        // modes inside it.
        QTemporaryDir own;
        const QString locked = own.filePath(QStringLiteral("locked"));
        const QString readOnly = own.filePath(QStringLiteral("ProjectQuovrex.ini"));
        QFile existing(readOnly);
        if (!QDir().mkdir(locked) || !existing.open(QIODevice::WriteOnly))
            return -1;
        existing.write("[Options]\nprogress=0\n");
        existing.close();
        // Without write permission the folder can be entered and listed but takes no new entry.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        QFile::setPermissions(readOnly, QFile::ReadOwner);
        int refused = 0;
        // A folder that takes no new file, and a file that takes no change.
        for (const QString &path : {locked + QStringLiteral("/ProjectQuovrex.ini"), readOnly}) {
            IniSettingsStore store(path);
            refused += store.WriteSetting("Options", "progress", "1") ? 0 : 1;
        }
        return refused;
    };
    // Status 2 means that both writes were refused. The pattern is matched against the child's
    // error output and expects the two messages in the order of the loop, each with its own
    // reason.
    EXPECT_EXIT(std::_Exit(refusedWrites()), testing::ExitedWithCode(2),
                "cannot write the settings file .*/locked/ProjectQuovrex.ini \\(cannot create "
                "it\\)\n.*cannot write the settings file .*/ProjectQuovrex.ini \\(no access\\)");
}

TEST_F(IniSettingsStoreTest, AFileInTheWayIsReportedOnceThenCounted)
{
    // A directory where the file should be cannot be written by anyone, root included.
    ASSERT_TRUE(QDir().mkdir(file()));
    IniSettingsStore store(file());
    const LogCapture log;
    // Ten failures give two log lines: the first at once, and one that carries the count when it
    // reaches ten.
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(store.WriteSetting("Options", "progress", "1"));
    const QString line =
        QStringLiteral("cannot write the settings file %1 (no access)").arg(file());
    EXPECT_EQ(LogCapture::of("quorvex.settings"),
              QStringList({line, line + QStringLiteral(" (10 times)")}));
}

TEST_F(IniSettingsStoreTest, TheUserStoreFollowsXdgConfigHome)
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // The path is worked out when a store is made without a file name, so the variable has to be
    // set before that. It is put back at the end because later tests share the process.
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    {
        IniSettingsStore store;
        EXPECT_EQ(QFileInfo(store.fileName()).absoluteFilePath(),
                  QFileInfo(dir.filePath(QStringLiteral("ProjectQuovrex.ini"))).absoluteFilePath());
        ASSERT_TRUE(store.WriteSetting("Options", "useristyping", "True"));
    }
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("ProjectQuovrex.ini"))));
    qputenv("XDG_CONFIG_HOME", saved);
}

} // namespace
