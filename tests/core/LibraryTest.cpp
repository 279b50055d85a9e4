/*
 * Runs Library on fakes for the machine, the player, the registry and the launcher, so that each
 * figure or failure can be set from the test. Library holds no copy of what they report: a changed
 * fake shows in the next call. The look-up tests are written once and run for each of the four
 * openers, which differ in their settings key and the start of their URL.
 */
#include "Library.h"
#include "FakeLauncher.h"
#include "FakeMediaPlayer.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "Launcher.h"
#include "MediaPlayer.h"
#include "MemorySettingsStore.h"
#include "Registry.h"
#include "SystemInfo.h"
#include "mdlFunctions.h"

#include <gtest/gtest.h>

namespace {

class LibraryTest : public testing::Test
{
protected:
    MemorySettingsStore settings;
    FakeSystemInfo system;
    FakeMediaPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
    // Declared last because it is given references to the members above, which have to exist first
    // and outlive it.
    Library library{settings, system, player, registry, launcher};
};

TEST_F(LibraryTest, FiguresReadTheMachineAtEveryCall)
{
    system.total = 17179869184; // 16 GiB: the figures are not cut at 32 bits
    system.available = 4294967296;
    // 60 days plus 93784999 ms, which is 1 day, 2:03:04 and 999 ms, make 61 days; the odd
    // milliseconds are dropped.
    system.uptime = 60ull * 86400000 + 93784999;
    EXPECT_EQ(library.GetTotalRam(), mdlFunctions::MegabyteFigure(17179869184));
    EXPECT_EQ(library.GetFreeRam(), mdlFunctions::MegabyteFigure(4294967296));
    // The figure is total divided by free, not a share in use: 16455 / 4114 rounds to 4. With
    // nothing free the divisor counts as 1, which gives the 16455% below.
    EXPECT_EQ(library.GetRamUsage(), "4%");
    EXPECT_EQ(library.GetUptime(), "61 days, 2 hours, 3 minutes and 4 seconds.");

    system.available = 0;
    EXPECT_EQ(library.GetFreeRam(), "0 Mb");
    EXPECT_EQ(library.GetRamUsage(), "16455%");
}

TEST_F(LibraryTest, SongComesFromThePlayerCaption)
{
    EXPECT_EQ(library.GetWinampWindow(), 0u);
    EXPECT_EQ(library.GetWinampSong(), "");

    player.running = true;
    player.windowCaption = "12. Artist - Title - Winamp";
    const quint32 window = library.GetWinampWindow();
    EXPECT_NE(window, 0u);
    // The caption comes back whole here, while GetWinampSong cuts off the place in the list and
    // the player's name.
    EXPECT_EQ(library.GetWindowCaption(window), player.windowCaption);
    EXPECT_EQ(library.GetWindowCaption(0), "");
    EXPECT_EQ(library.GetWinampSong(), "Artist - Title");

    library.WinampCommand(window, MediaPlayer::Next);
    EXPECT_EQ(player.commands, (QList<QPair<quint32, int>>{{window, MediaPlayer::Next}}));
}

struct LookupCase
{
    const char *name;
    // The opener takes its term by reference and leaves the changed text in it.
    bool (Library::*open)(QByteArray &);
    const char *key;
    // The URL up to the point where the term is appended, with the host used when the settings
    // name none.
    QByteArray defaultStart;
};

class LookupTest : public LibraryTest, public testing::WithParamInterface<LookupCase>
{
};

TEST_P(LookupTest, BlanksBecomePercent20AndNothingElseChanges)
{
    const LookupCase &c = GetParam();
    const struct
    {
        QByteArray term;
        QByteArray changed;
        // The browser is given the term's bytes as they are: those outside ASCII escaped, so no
        // step on the way reads them as text (FF FE is no UTF-8).
        QByteArray sent;
    } terms[] = {
        {"two words", "two%20words", "two%20words"},
        {"a  b", "a%20%20b", "a%20%20b"},
        {" edge ", "%20edge%20", "%20edge%20"},
        {"", "", ""},
        {"this&that#x?y%z+", "this&that#x?y%z+", "this&that#x?y%z+"},
        {"caf\xc3\xa9 \xff\xfe", "caf\xc3\xa9%20\xff\xfe", "caf%C3%A9%20%FF%FE"},
        {"tab\there\x7f", "tab\there\x7f", "tab%09here%7F"},
    };
    // One term is followed through two results: the caller's copy, where only blanks are replaced,
    // and the URL, where bytes such as 09, 7F and FF are escaped too. The "&" and "#" stay as they
    // are in both.
    for (const auto &t : terms) {
        launcher.urls.clear();
        QByteArray term = t.term;
        EXPECT_TRUE((library.*c.open)(term));
        EXPECT_EQ(term, t.changed);
        EXPECT_EQ(launcher.urls, QList<QByteArray>{c.defaultStart + t.sent});
    }
}

TEST_P(LookupTest, HostComesFromTheSettings)
{
    const LookupCase &c = GetParam();
    settings.WriteSetting(Settings::Endpoints, c.key, "lookup.example.org:8080");
    QByteArray term = "x y";
    EXPECT_TRUE((library.*c.open)(term));
    const QByteArray path = c.defaultStart.sliced(c.defaultStart.indexOf('/', 7));
    EXPECT_EQ(launcher.urls.value(0), "http://lookup.example.org:8080" + path + "x%20y");
}

// The term is changed before the launcher is asked, so the caller sees "a%20b" even when nothing
// was opened.
TEST_P(LookupTest, LauncherFailureReachesTheCaller)
{
    launcher.fail = true;
    QByteArray term = "a b";
    EXPECT_FALSE((library.*GetParam().open)(term));
    EXPECT_EQ(term, "a%20b");
}

INSTANTIATE_TEST_SUITE_P(
    Openers, LookupTest,
    testing::Values(LookupCase{"Dictionary", &Library::OpenDictionary, "dictionary",
                               "http://www.dictionary.com/search?q="},
                    LookupCase{"WebSearch", &Library::OpenWebSearch, "websearch",
                               "http://www.google.com/search?q="},
                    LookupCase{"Thesaurus", &Library::OpenThesaurus, "thesaurus",
                               "http://www.thesaurus.com/search?q="},
                    LookupCase{"Acronym", &Library::OpenAcronymSearch, "acronym",
                               "http://www.acronymfinder.com/af-query.asp?String=exact&Acronym="}),
    [](const testing::TestParamInfo<LookupCase> &info) { return std::string(info.param.name); });

TEST_F(LibraryTest, AddOnProbeAsksAtEveryCall)
{
    EXPECT_FALSE(library.IsOtherAddOnInstalled());
    registry.add("SOFTWARE\\Dervano\\MsgPlus2");
    EXPECT_TRUE(library.IsOtherAddOnInstalled());
    // Removed in another letter case than it was added in: registry key names do not depend on
    // case.
    registry.remove("Software\\Dervano\\MsgPlus2");
    EXPECT_FALSE(library.IsOtherAddOnInstalled());
}

} // namespace
