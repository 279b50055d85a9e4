/*
 * Checks how WineRegistry tells whether a key of the current user exists, from the user.reg text
 * file of a Wine prefix. The fixture writes such files into a temporary directory, either in place
 * or by renaming a new file over the old. The first tests cover which section headers count as the
 * key. The later ones cover the held answer, which has to give way once the file is replaced or
 * its time changes, and otherwise stands.
 */
#include "Registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Callers write a key with single backslashes, while the file doubles them in its section names.
// That is why the literals below have four where this one has two.
const char *const Key = "Software\\Dervano\\MsgPlus2";

const QByteArray WithKey = "[Software\\\\Dervano\\\\MsgPlus2] 1700000000\n\n";
// The same size as WithKey, so that only the time can tell the two files apart.
const QByteArray WithOtherKey = "[Software\\\\Dervano\\\\MsgPlus3] 1700000000\n\n";

class WineRegistryTest : public testing::Test
{
public:
    // Rewritten in place, as the same file.
    void writeUserReg(const QByteArray &sections, const QString &name = QStringLiteral("user.reg"))
    {
        QFile file(prefix.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A section for another key always comes first, so the key under test has to be found
        // further down than the first header.
        file.write(
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
            "\n#arch=win64\n\n"
            "[Software\\\\Wine\\\\Fonts] 1700000000\n#time=1d9a1b2c3d4e5f6\n"
            "\"LogPixels\"=dword:00000060\n\n" +
            sections);
    }

    // Written beside and renamed over it, as Wine saves the registry.
    void replaceUserReg(const QByteArray &sections)
    {
        // The rename gives user.reg a new inode, so a replaced file can be told from the old one
        // even with the same size and time.
        writeUserReg(sections, QStringLiteral("user.reg.new"));
        ASSERT_EQ(std::rename(QFile::encodeName(prefix.filePath(QStringLiteral("user.reg.new"))),
                              QFile::encodeName(userReg())),
                  0);
    }

    QString userReg() const { return prefix.filePath(QStringLiteral("user.reg")); }

    timespec modified() const
    {
        struct stat status = {};
        ::stat(QFile::encodeName(userReg()).constData(), &status);
        return status.st_mtim;
    }

    void setModified(timespec when)
    {
        // The access time comes first and is left as it is; only the modification time is set. It
        // is exact to the nanosecond, which the case with a difference of 1 ns needs.
        const timespec times[2] = {{0, UTIME_OMIT}, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(userReg()).constData(), times, 0), 0);
    }

    QTemporaryDir prefix;
};

TEST_F(WineRegistryTest, FindsTheKeyOnlyWhereTheFileHoldsIt)
{
    const struct
    {
        const char *name;
        QByteArray sections;
        bool exists;
    } cases[] = {
        {"EmptyKey", "[Software\\\\Dervano\\\\MsgPlus2] 1700000000\n#time=1d9\n\n", true},
        {"KeyWithValues",
         "[Software\\\\Dervano\\\\MsgPlus2] 1700000000\n#time=1d9\n\"Path\"=\"C:\\\\x\"\n\n", true},
        {"OtherCase", "[SOFTWARE\\\\dervano\\\\msgplus2] 1700000000\n\n", true},
        // Wine writes only the deepest keys; the key exists through its subkey.
        {"OnlyASubkey", "[Software\\\\Dervano\\\\MsgPlus2\\\\Settings] 1700000000\n\n", true},
        {"Missing", "", false},
        {"Parent", "[Software\\\\Dervano] 1700000000\n\n", false},
        {"LongerName", "[Software\\\\Dervano\\\\MsgPlus20] 1700000000\n\n", false},
        {"OnlyAsValue",
         "[Software\\\\Other] 1700000000\n\"[Software\\\\Dervano\\\\MsgPlus2]\"=\"\"\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeUserReg(c.sections);
        // A new registry for each case, so that no answer held from the case before can be given.
        EXPECT_EQ(WineRegistry(prefix.path()).currentUserKeyExists(QString::fromLatin1(Key)),
                  c.exists);
    }
}

TEST_F(WineRegistryTest, NoPrefixMeansNoKey)
{
    EXPECT_FALSE(WineRegistry(prefix.filePath(QStringLiteral("absent")))
                     .currentUserKeyExists(QString::fromLatin1(Key)));
}

TEST_F(WineRegistryTest, AChangedFileGivesTheNewAnswer)
{
    // Each case sets up its file, asks, changes the file and asks again. The file of the case
    // before is still there, so each "before" sets its own starting state.
    const struct
    {
        const char *name;
        std::function<void(WineRegistryTest &)> before;
        bool first;
        std::function<void(WineRegistryTest &)> change;
        bool second;
    } cases[] = {
        {"Installed", [](auto &t) { t.replaceUserReg(""); }, false,
         [](auto &t) { t.replaceUserReg(WithKey); }, true},
        {"RemovedInPlace", [](auto &t) { t.writeUserReg(WithKey); }, true,
         [](auto &t) { t.writeUserReg(""); }, false},
        {"SameSizeLater",
         [](auto &t) {
             // Same size and same inode afterwards, so the one nanosecond between the two times is
             // all that shows the change.
             t.writeUserReg(WithKey);
             t.setModified({1700000000, 0});
         },
         true,
         [](auto &t) {
             t.writeUserReg(WithOtherKey);
             t.setModified({1700000000, 1});
         },
         false},
        {"SameSizeAndTimeReplaced",
         [](auto &t) {
             t.writeUserReg(WithKey);
             t.setModified({1700000000, 0});
         },
         true,
         [](auto &t) {
             // Here the size and the time both stay equal, and only the inode differs.
             t.replaceUserReg(WithOtherKey);
             t.setModified({1700000000, 0});
         },
         false},
        {"FileDeleted", [](auto &t) { t.writeUserReg(WithKey); }, true,
         [](auto &t) { QFile::remove(t.userReg()); }, false},
        {"FileCreated", [](auto &t) { QFile::remove(t.userReg()); }, false,
         [](auto &t) { t.writeUserReg(WithKey); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One registry answers both questions of a case, so the second answer would be the stale
        // one if the change went unnoticed.
        const WineRegistry registry(prefix.path());
        c.before(*this);
        EXPECT_EQ(registry.currentUserKeyExists(QString::fromLatin1(Key)), c.first);
        c.change(*this);
        EXPECT_EQ(registry.currentUserKeyExists(QString::fromLatin1(Key)), c.second);
    }
}

// The old answer for the first key is wanted here, although the contents no longer hold it: it
// proves that the file was not read again. The last check asks for a key that only the new
// contents hold, so answers are held for each key and not for the file as a whole.
TEST_F(WineRegistryTest, AnUnchangedFileIsNotReadAgain)
{
    const WineRegistry registry(prefix.path());
    writeUserReg(WithKey);
    // Taken before the rewrite, so that the file can be given exactly this time again.
    const timespec written = modified();
    ASSERT_TRUE(registry.currentUserKeyExists(QString::fromLatin1(Key)));
    // New contents that keep the file, its size and its time: the answer held stands.
    writeUserReg(WithOtherKey);
    setModified(written);
    EXPECT_TRUE(registry.currentUserKeyExists(QString::fromLatin1(Key)));
    // A key not asked about before is still looked up.
    EXPECT_TRUE(registry.currentUserKeyExists(QStringLiteral("Software\\Dervano\\MsgPlus3")));
}

TEST_F(WineRegistryTest, DefaultPrefixComesFromTheEnvironment)
{
    writeUserReg("[Software\\\\Dervano\\\\MsgPlus2] 1700000000\n\n");
    const QByteArray saved = qgetenv("WINEPREFIX");
    qputenv("WINEPREFIX", QFile::encodeName(prefix.path()));
    const bool found = WineRegistry().currentUserKeyExists(QString::fromLatin1(Key));
    // Put back before the result is checked. A null value means the variable was not set at all,
    // which differs from set but empty, so it is then removed.
    if (saved.isNull())
        qunsetenv("WINEPREFIX");
    else
        qputenv("WINEPREFIX", saved);
    EXPECT_TRUE(found);
}

} // namespace
