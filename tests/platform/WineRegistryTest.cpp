#include "Registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const char *const Key = "Software\\Dervano\\MsgPlus2";

class WineRegistryTest : public testing::Test
{
protected:
    void writeUserReg(const QByteArray &sections)
    {
        QFile file(prefix.filePath(QStringLiteral("user.reg")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
            "\n#arch=win64\n\n"
            "[Software\\\\Wine\\\\Fonts] 1700000000\n#time=1d9a1b2c3d4e5f6\n"
            "\"LogPixels\"=dword:00000060\n\n" +
            sections);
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
        EXPECT_EQ(WineRegistry(prefix.path()).currentUserKeyExists(QString::fromLatin1(Key)),
                  c.exists);
    }
}

TEST_F(WineRegistryTest, NoPrefixMeansNoKey)
{
    EXPECT_FALSE(WineRegistry(prefix.filePath(QStringLiteral("absent")))
                     .currentUserKeyExists(QString::fromLatin1(Key)));
}

TEST_F(WineRegistryTest, DefaultPrefixComesFromTheEnvironment)
{
    writeUserReg("[Software\\\\Dervano\\\\MsgPlus2] 1700000000\n\n");
    const QByteArray saved = qgetenv("WINEPREFIX");
    qputenv("WINEPREFIX", QFile::encodeName(prefix.path()));
    const bool found = WineRegistry().currentUserKeyExists(QString::fromLatin1(Key));
    if (saved.isNull())
        qunsetenv("WINEPREFIX");
    else
        qputenv("WINEPREFIX", saved);
    EXPECT_TRUE(found);
}

} // namespace
