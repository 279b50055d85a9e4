/*
 * Checks how Decorations rewrites message blocks: a random colour in the format line, a plain or
 * coloured time at the end, and constants in the text replaced by values such as the song or the
 * uptime. The fixture supplies fakes, a fixed clock and a settable draw, so results can be
 * compared byte for byte. Two concerns run through the tests: what becomes of the length field,
 * with MsgBlock working out the expected one, and when a call gives nullopt instead of a block.
 * The recorded text messages used as input have a length of 135.
 */
#include "Decorations.h"
#include "ByteText.h"
#include "Clock.h"
#include "ElementState.h"
#include "FakeLauncher.h"
#include "FakeMediaPlayer.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "FixedClock.h"
#include "Launcher.h"
#include "Layouts.h"
#include "Library.h"
#include "MediaPlayer.h"
#include "MemorySettingsStore.h"
#include "MsgBlock.h"
#include "Recorded.h"
#include "Registry.h"
#include "SharedState.h"
#include "SystemInfo.h"
#include "mdlFunctions.h"

#include <gtest/gtest.h>

namespace {

class DecorationsTest : public testing::Test
{
protected:
    DecorationsTest()
    {
        system.total = 536870912;
        system.available = 134217728;
        // In milliseconds: 86400000 for one day, 7200000 for two hours, 180000 for three minutes
        // and 4999 left over, which the tests expect as 4 seconds with the rest dropped.
        system.uptime = 93784999;
        player.running = true;
        player.windowCaption = "1. Artist - Song - Winamp";
        shared.nickname = "Alice";
        shared.email = "alice@example.com";
        element.strContactEmail = "bob@example.com";
        element.strContactNick = "Bob%20Lee";
    }

    // A client text message with this body and its length field right.
    static QByteArray message(const QByteArray &body)
    {
        // Keeps the recorded headers up to and including the empty line; the length is then worked
        // out anew, as the body has another size.
        QByteArray block = Recorded::clientText();
        block.truncate(block.indexOf("\r\n\r\n") + 4);
        return *MsgBlock::FixPayloadLength(block + body);
    }

    static QByteArray bodyOf(const QByteArray &block)
    {
        return block.sliced(block.indexOf("\r\n\r\n") + 4);
    }

    // Library and Decorations are built from members declared above them, so the order matters:
    // moved up, they would be handed objects that are not constructed yet.
    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(14, 5, 9))};
    FakeSystemInfo system;
    FakeMediaPlayer player;
    FakeRegistry registry;
    FakeLauncher launcher;
    Library library{settings, system, player, registry, launcher};
    SharedState shared;
    ElementState element;
    double drawn = 0;
    // The lambda reads drawn at each draw, so a test can set it after the fixture is built.
    Decorations decorations{settings, clock, library, shared, [this] { return drawn; }};
};

struct ColourCase
{
    double r;
    QByteArray colour;
};

class RandomColorTest : public DecorationsTest, public testing::WithParamInterface<ColourCase>
{
};

TEST_P(RandomColorTest, SetsTheDrawnColourAndTheLength)
{
    drawn = GetParam().r;
    const QByteArray block = Recorded::clientText();
    const auto coloured = decorations.RandomColor(block);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(*coloured, *MsgBlock::FixPayloadLength(
                             QByteArray(block).replace("CO=0;", "CO=" + GetParam().colour + ';')));
    // The recorded 135 already counts a colour of one character, which the new one replaces:
    // ffbe76 gives 135 + 6 - 1 = 140.
    EXPECT_EQ(MsgBlock::GetPayloadLength(*coloured), 135 + GetParam().colour.size() - 1);
}

// The draw is scaled by 16777215, the largest 24-bit colour, and rounded: 0.999 gives
// 16760437.785, so 16760438, which is ffbe76. The last draw is the largest double below 1 and must
// still give ffffff, not a seventh digit.
INSTANTIATE_TEST_SUITE_P(Table, RandomColorTest,
                         testing::Values(ColourCase{0.0, "0"}, ColourCase{15.0 / 16777215, "f"},
                                         ColourCase{255.0 / 16777215, "ff"},
                                         // 8388607.5 goes to the even 8388608.
                                         ColourCase{0.5, "800000"}, ColourCase{0.999, "ffbe76"},
                                         ColourCase{1.0 - 1.0 / (1ull << 53), "ffffff"}));

TEST_F(DecorationsTest, RandomColorKeepsEverythingButTheColourItem)
{
    drawn = 0.999;
    const QByteArray block = message("CO=0; in the text too");
    const auto coloured = decorations.RandomColor(block);
    ASSERT_TRUE(coloured);
    EXPECT_EQ(bodyOf(*coloured), "CO=0; in the text too");
    EXPECT_EQ(ByteText::line(*coloured, 3),
              "X-MMS-IM-Format: FN=MS%20Shell%20Dlg; EF=; CO=ffbe76; CS=0; PF=0");
}

class RandomColorLayouts : public DecorationsTest,
                           public testing::WithParamInterface<Layouts::Layout>
{
};

TEST_P(RandomColorLayouts, ColoursOnlyAFormatLine)
{
    drawn = 0.5;
    const Layouts::Layout &layout = GetParam();
    // The body holds a colour item in each layout, so a search through the whole block would find
    // one even without a format line. Such layouts must give nullopt instead.
    const QByteArray block = Layouts::message("MSG 4 N", layout.headers, "CO=0; stays");
    const auto coloured = decorations.RandomColor(block);
    if (!layout.formatted) {
        EXPECT_EQ(coloured, std::nullopt);
        return;
    }
    EXPECT_EQ(coloured,
              Layouts::message("MSG 4 N", QByteArray(layout.headers).replace("CO=0;", "CO=800000;"),
                               "CO=0; stays"));
}

INSTANTIATE_TEST_SUITE_P(ThreeClients, RandomColorLayouts, testing::ValuesIn(Layouts::all()),
                         [](const testing::TestParamInfo<Layouts::Layout> &info) {
                             return info.param.name;
                         });

TEST_F(DecorationsTest, RandomColorChangesTheFormatLinesItemWhereverItStands)
{
    drawn = 0.5;
    // The extra header pushes the format line one line further down than in the recorded block and
    // holds a CO=0; of its own, so neither a fixed line number nor the first match in the headers
    // will do.
    const QByteArray headers = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                               "X-Note: CO=0; here\r\n";
    const QByteArray format = "X-MMS-IM-Format: FN=Arial; EF=; CO=0; PF=0\r\n\r\n";
    EXPECT_EQ(decorations.RandomColor(Layouts::message("MSG 4 N", headers + format, "hi")),
              Layouts::message("MSG 4 N",
                               headers + QByteArray(format).replace("CO=0;", "CO=800000;"), "hi"));
}

TEST_F(DecorationsTest, RandomColorFailsWithoutAColourItem)
{
    EXPECT_EQ(decorations.RandomColor(Recorded::clientTyping()), std::nullopt);
    EXPECT_EQ(decorations.RandomColor(Recorded::clientTextWithoutFormat()), std::nullopt);
    QByteArray block = Recorded::clientText();
    EXPECT_EQ(decorations.RandomColor(QByteArray(block).replace("CO=0;", "XX=0;")), std::nullopt);
    // An item counts only with its closing semicolon. The check after this one leaves the item
    // whole but makes the length unreadable, and then no colour is set either.
    EXPECT_EQ(decorations.RandomColor(QByteArray(block).replace("CO=0;", "CO=0,")), std::nullopt);
    EXPECT_EQ(decorations.RandomColor(QByteArray(block).replace(" 135\r\n", " x\r\n")),
              std::nullopt);
}

TEST_F(DecorationsTest, DefaultRandomSourceGivesValidColours)
{
    // Without the last argument Decorations draws from a source of its own. Its values cannot be
    // foretold, so the results are checked for form, length and range alone.
    Decorations seeded(settings, clock, library, shared);
    for (int i = 0; i < 50; ++i) {
        const auto coloured = seeded.RandomColor(Recorded::clientText());
        ASSERT_TRUE(coloured);
        EXPECT_EQ(MsgBlock::FixPayloadLength(*coloured), *coloured);
        const QByteArray item = *ByteText::lineField(*coloured, 3, 3);
        bool ok = false;
        const uint colour = item.sliced(3, item.size() - 4).toUInt(&ok, 16);
        EXPECT_TRUE(ok);
        EXPECT_LE(colour, 16777215u);
    }
}

struct StampCase
{
    const char *name;
    QByteArray prefix;
    QByteArray postfix;
    QByteArray before;
    QByteArray after;
};

class AddTimestampTest : public DecorationsTest, public testing::WithParamInterface<StampCase>
{
};

TEST_P(AddTimestampTest, AppendsBlankAndFirstCharacters)
{
    settings.setOption("tsprefix", GetParam().prefix);
    settings.setOption("tspostfix", GetParam().postfix);
    const QByteArray block = Recorded::serverText();
    const auto stamped = decorations.AddTimestamp(block);
    ASSERT_TRUE(stamped);
    const QByteArray time = clock.timeText();
    // The length is expected to grow by the size of the time plus 3 in each row; in the Brackets
    // row these are the blank and the two marks.
    EXPECT_EQ(*stamped, *MsgBlock::SetPayloadLength(block, 135 + time.size() + 3) + ' ' +
                            GetParam().before + time + GetParam().after);
}

// The first character of a setting may be several bytes: \xc2\xab is one mark, and cutting after
// its first byte would leave broken UTF-8. An empty setting gives no mark, but the blank before
// the time stays.
INSTANTIATE_TEST_SUITE_P(Table, AddTimestampTest,
                         testing::Values(StampCase{"Brackets", "[", "]", "[", "]"},
                                         StampCase{"FirstCharacterOnly", "<<", ">>", "<", ">"},
                                         StampCase{"NeitherStored", "", "", "", ""},
                                         StampCase{"OnlyPrefix", "(", "", "(", ""},
                                         StampCase{"WholeUtf8Character", "\xc2\xab", "\xc2\xbbx",
                                                   "\xc2\xab", "\xc2\xbb"}),
                         [](const testing::TestParamInfo<StampCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(DecorationsTest, TimestampOnATypingNotificationFollowsItsCrLfs)
{
    settings.setOption("tsprefix", "[");
    settings.setOption("tspostfix", "]");
    const auto stamped = decorations.AddTimestamp(Recorded::serverTyping());
    ASSERT_TRUE(stamped);
    // The notification ends in line breaks, and the stamp goes behind them, at the very end of the
    // block. The 90 below is the recorded length without the stamp.
    EXPECT_TRUE(stamped->endsWith("\r\n\r\n\r\n [" + clock.timeText() + "]"));
    const auto fixed = MsgBlock::FixPayloadLength(*stamped);
    EXPECT_EQ(MsgBlock::GetPayloadLength(*fixed), 90 + clock.timeText().size() + 3);
}

struct ColorStampCase
{
    const char *name;
    QByteArray colour;
    QByteArray prefix;
    QByteArray postfix;
    QByteArray written;
};

class AddColorTimestampTest : public DecorationsTest,
                              public testing::WithParamInterface<ColorStampCase>
{
};

TEST_P(AddColorTimestampTest, AppendsTheAddOnCodes)
{
    settings.setOption("tscolor", GetParam().colour);
    settings.setOption("tsprefix", GetParam().prefix);
    settings.setOption("tspostfix", GetParam().postfix);
    const QByteArray block = Recorded::serverText();
    const auto stamped = decorations.AddColorTimestamp(block);
    ASSERT_TRUE(stamped);
    const QByteArray time = clock.timeText();
    QByteArray written = GetParam().written;
    written.replace("TIME", time);
    // The 7 counts, in the row Black, two \x03 bytes, the colour digit, the \x02 byte, the blank
    // and the two marks; the time comes on top.
    EXPECT_EQ(*stamped, *MsgBlock::SetPayloadLength(block, 135 + time.size() + 7) + written);
}

// The word black becomes 1, red and an empty setting become 4, and anything else goes in as it is;
// case counts, so Black is not translated. If either mark is missing, square brackets replace
// both. The literals are split after \x03 because a hex escape would swallow a following 1, 4 or
// B.
INSTANTIATE_TEST_SUITE_P(Table, AddColorTimestampTest,
                         testing::Values(ColorStampCase{"Black", "black", "(", ")",
                                                        "\x03\x03"
                                                        "1\x02 (TIME)"},
                                         ColorStampCase{"Red", "red", "(", ")",
                                                        "\x03\x03"
                                                        "4\x02 (TIME)"},
                                         ColorStampCase{"EmptyIsRed", "", "(", ")",
                                                        "\x03\x03"
                                                        "4\x02 (TIME)"},
                                         ColorStampCase{"OtherWordAsIs", "Black", "(", ")",
                                                        "\x03\x03"
                                                        "Black\x02 (TIME)"},
                                         ColorStampCase{"NumberAsIs", "12", "(", ")",
                                                        "\x03\x03"
                                                        "12\x02 (TIME)"},
                                         ColorStampCase{"NoPostfixGivesBrackets", "black", "(", "",
                                                        "\x03\x03"
                                                        "1\x02 [TIME]"},
                                         ColorStampCase{"NoPrefixGivesBrackets", "black", "", ")",
                                                        "\x03\x03"
                                                        "1\x02 [TIME]"}),
                         [](const testing::TestParamInfo<ColorStampCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(DecorationsTest, TimestampsKeepToSixteenBits)
{
    settings.setOption("tsprefix", "[");
    settings.setOption("tspostfix", "]");
    const qint32 time = qint32(clock.timeText().size());
    // The new length may reach 32767 but not pass it. A plain stamp adds time + 3 and a coloured
    // one time + 7: from 32767 - time - 7 both fit, from one more the coloured one would reach
    // 32768, and from 32767 - time - 2 the plain one would too.
    const struct
    {
        qint32 length;
        bool plain;
        bool coloured;
    } cases[] = {
        {32767 - time - 7, true, true},  {32767 - time - 6, true, false},
        {32767 - time - 3, true, false}, {32767 - time - 2, false, false},
        {32767, false, false},           {32768, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        // Only the number in the first line is put to the test; the block itself is far shorter
        // than it says.
        const QByteArray block =
            "MSG bob@example.com Bob " + QByteArray::number(c.length) + "\r\nMIME-Version: 1.0\r\n";
        EXPECT_EQ(decorations.AddTimestamp(block).has_value(), c.plain);
        EXPECT_EQ(decorations.AddColorTimestamp(block).has_value(), c.coloured);
    }
    EXPECT_EQ(decorations.AddTimestamp("MSG bob@example.com Bob\r\n"), std::nullopt);
    EXPECT_EQ(decorations.AddColorTimestamp("MSG a b c\r\n"), std::nullopt);
}

// The eleven constants in a body, padded so that the block's L is the given length.
QByteArray allConstants(qint32 length)
{
    const QByteArray body = "<ws>|<mn>|<me>|<cn>|<ce>|<t>|<d>|<tr>|<ur>|<ru>|<ut>|";
    QByteArray block = Recorded::clientText();
    block.truncate(block.indexOf("\r\n\r\n") + 4);
    block += body;
    // The length covers all that follows the first line, headers included. Dots fill the block up
    // to the wanted length, which must not be below what headers and constants already take, or no
    // dots are added and the block comes out longer than asked.
    const qsizetype payload = block.size() - block.indexOf("\r\n") - 2;
    block += QByteArray(length - payload, '.');
    return *MsgBlock::FixPayloadLength(block);
}

TEST_F(DecorationsTest, ConstantsFollowTheLengthLimits)
{
    const QByteArray values = "Artist - Song|Alice|alice@example.com|Bob Lee|bob@example.com|" +
                              clock.timeText() + '|' + clock.dateText() + '|' +
                              library.GetTotalRam() + '|' + library.GetFreeRam() + '|' +
                              library.GetRamUsage() + '|';
    const QByteArray uptime = "1 days, 2 hours, 3 minutes and 4 seconds.|";
    // The uptime has a tighter limit than the other constants: at 1600 it is expanded, at 1640 it
    // alone stays as written. At 1641 nothing is expanded, and the block comes back unchanged as a
    // success, not as nullopt.
    const struct
    {
        qint32 length;
        QByteArray expandedStart;
    } cases[] = {
        {1600, values + uptime},
        {1640, values + "<ut>|"},
        {1641, "<ws>|<mn>|<me>|<cn>|<ce>|<t>|<d>|<tr>|<ur>|<ru>|<ut>|"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const QByteArray block = allConstants(c.length);
        const auto expanded = decorations.ReplaceConstants(block, element);
        ASSERT_TRUE(expanded);
        EXPECT_TRUE(bodyOf(*expanded).startsWith(c.expandedStart)) << bodyOf(*expanded).constData();
        EXPECT_EQ(MsgBlock::FixPayloadLength(*expanded), *expanded);
        if (c.length == 1641) {
            EXPECT_EQ(*expanded, block);
        }
    }
}

TEST_F(DecorationsTest, ConstantsSwitch)
{
    const QByteArray block = message("I am <me>");
    const struct
    {
        // Only the exact word False turns the constants off; false in small letters and an empty
        // setting leave them on. Turned off, the call still succeeds and returns the text as it
        // was.
        QByteArray setting;
        bool expands;
    } cases[] = {{"False", false}, {"", true}, {"false", true}, {"True", true}};
    for (const auto &c : cases) {
        settings.setOption("constants", c.setting);
        const auto result = decorations.ReplaceConstants(block, element);
        ASSERT_TRUE(result);
        EXPECT_EQ(bodyOf(*result), c.expands ? "I am alice@example.com" : "I am <me>")
            << c.setting.constData();
    }
}

TEST_F(DecorationsTest, ConstantsAreExactAndEveryOccurrenceIsReplaced)
{
    struct
    {
        QByteArray body;
        QByteArray expanded;
    } cases[] = {
        {"<WS> <ws>", "<WS> Artist - Song"},
        {"<t> and <t>", clock.timeText() + " and " + clock.timeText()},
        {"<cn> <ce>", "Bob Lee bob@example.com"},
        {"no constants", "no constants"},
    };
    for (const auto &c : cases) {
        const auto result = decorations.ReplaceConstants(message(c.body), element);
        ASSERT_TRUE(result);
        EXPECT_EQ(bodyOf(*result), c.expanded);
    }
}

TEST_F(DecorationsTest, ValuesHoldingLaterConstantsAreExpandedToo)
{
    shared.nickname = "<me> <ws>";
    // Decodes to the uptime constant. It is expanded in turn because the nick is decoded before it
    // goes in and the constants are replaced one after another over the text, not in a single
    // pass.
    element.strContactNick = "%3Cut%3E";
    const auto result = decorations.ReplaceConstants(message("<mn> / <cn>"), element);
    ASSERT_TRUE(result);
    // "<ws>" comes before "<mn>", so the name's "<ws>" stays; "<me>" and "<ut>" come after.
    EXPECT_EQ(bodyOf(*result),
              "alice@example.com <ws> / 1 days, 2 hours, 3 minutes and 4 seconds.");
}

TEST_F(DecorationsTest, LengthFollowsTheExpansionBeyondTheLimit)
{
    // The limit applies to the length that comes in, not to the one that results: this short
    // message grows to twice 3000 bytes of song, and the length field follows, with the headers on
    // top.
    player.windowCaption = "1. " + QByteArray(3000, 's') + " - Winamp";
    const auto result = decorations.ReplaceConstants(message("<ws><ws>"), element);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(*result).size(), 6000);
    EXPECT_EQ(MsgBlock::FixPayloadLength(*result), *result);
    EXPECT_GT(*MsgBlock::GetPayloadLength(*result), 6000);
}

TEST_F(DecorationsTest, NoPlayerGivesAnEmptySong)
{
    player.running = false;
    const auto result = decorations.ReplaceConstants(message("[<ws>]"), element);
    ASSERT_TRUE(result);
    EXPECT_EQ(bodyOf(*result), "[]");
}

TEST_F(DecorationsTest, ConstantsNeedALength)
{
    // Neither N nor x is a number. The second check has the constants turned off, which shows that
    // a readable length is needed even when nothing would be expanded.
    EXPECT_EQ(decorations.ReplaceConstants("MSG 1 N\r\n<me>", element), std::nullopt);
    settings.setOption("constants", "False");
    EXPECT_EQ(decorations.ReplaceConstants("MSG 1 N x\r\n<me>", element), std::nullopt);
}

} // namespace
