/*
 * Tables of input and expected output for the free functions of mdlFunctions: URL escapes,
 * three-byte numbers, status codes, memory figures, uptime and song titles. No fixture state is
 * shared; a value-parameterized suite hands each row to a one-line test. Many rows hold malformed
 * or extreme input, because the functions answer it with a fixed result instead of an error, and
 * callers get that result.
 */
#include "mdlFunctions.h"

#include <gtest/gtest.h>

using namespace mdlFunctions;

namespace {

struct DecodeCase
{
    QByteArray in;
    QByteArray out;
};

class URLDecodeTest : public testing::TestWithParam<DecodeCase>
{
};

TEST_P(URLDecodeTest, Decodes)
{
    EXPECT_EQ(URLDecode(GetParam().in), GetParam().out);
}

// A percent sign always uses up the next two characters, whatever they are. "%zz1" gives a zero
// byte and then "1", "% 41" reads " 4" as 4 and leaves "1", and "%%41" reads "%4" as 0. At the end
// of the text, missing digits are left out: "%4" gives 4 and "50%" ends in a zero byte. Split
// literals keep the "1" from being read as part of the escape before it.
INSTANTIATE_TEST_SUITE_P(EdgeCases, URLDecodeTest,
                         testing::Values(DecodeCase{"Ann%20Lee", "Ann Lee"},
                                         DecodeCase{"a+b", "a+b"},
                                         DecodeCase{"50%", QByteArray("50\0", 3)},
                                         DecodeCase{"%zz1", QByteArray("\0"
                                                                       "1",
                                                                       2)},
                                         DecodeCase{"%4", "\x04"}, DecodeCase{"%c3%a9", "\xc3\xa9"},
                                         DecodeCase{"%41%6E%6e", "Ann"},
                                         DecodeCase{"% 41", "\x04"
                                                            "1"},
                                         DecodeCase{"%4g", QByteArray("\x04")}, DecodeCase{"", ""},
                                         DecodeCase{"%%41", QByteArray("\0"
                                                                       "1",
                                                                       2)},
                                         DecodeCase{"%FF", "\xff"}));

struct IntegerCase
{
    QByteArray in;
    qint32 out;
};

class Base256Test : public testing::TestWithParam<IntegerCase>
{
};

// The first byte weighs most: 00 07 47 is 7 * 256 + 71 = 1863.
TEST_P(Base256Test, ReadsThreeBytesBigEndian)
{
    EXPECT_EQ(Base256ToInteger(GetParam().in), GetParam().out);
}

// Fewer than three bytes give 0 and a fourth is ignored. The rows 32768 and 65535 show that the
// value does not turn negative at 16 bits.
INSTANTIATE_TEST_SUITE_P(EdgeCases, Base256Test,
                         testing::Values(IntegerCase{QByteArray("\x00\x07\x47", 3), 1863},
                                         IntegerCase{QByteArray("\x00\xff\xff", 3), 65535},
                                         IntegerCase{QByteArray("\x01\x00\x00", 3), 65536},
                                         IntegerCase{QByteArray("\x00\x80\x00", 3), 32768},
                                         IntegerCase{QByteArray("\xff\xff\xff", 3), 16777215},
                                         IntegerCase{QByteArray("\x00\x07", 2), 0},
                                         IntegerCase{"", 0},
                                         IntegerCase{QByteArray("\x00\x07\x47\x99", 4), 1863}));

// Letters are escaped too, so the result holds nothing but "%" and two upper-case digits for each
// byte. The zero byte needs an explicit length to get into the array at all.
TEST(URLEncode, EncodesEveryCharacter)
{
    EXPECT_EQ(URLEncode("abc"), "%61%62%63");
    EXPECT_EQ(URLEncode(" "), "%20");
    EXPECT_EQ(URLEncode("\t"), "%09");
    EXPECT_EQ(URLEncode("\xff"), "%FF");
    EXPECT_EQ(URLEncode(""), "");
    EXPECT_EQ(URLEncode(QByteArray("\0", 1)), "%00");
}

TEST(URLEncode, DecodesBackForEveryByte)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QByteArray encoded = URLEncode(all);
    // Three characters for each byte, with none passed through as it is.
    EXPECT_EQ(encoded.size(), 3 * all.size());
    EXPECT_EQ(URLDecode(encoded), all);
}

struct StatusCase
{
    QByteArray name;
    QByteArray code;
};

class StatusToCodeTest : public testing::TestWithParam<StatusCase>
{
};

TEST_P(StatusToCodeTest, GivesCode)
{
    EXPECT_EQ(StatusToCode(GetParam().name), GetParam().code);
}

// Names have to match exactly, in case and without extra blanks. Anything unknown, even a code
// such as "BSY", gives the code for Online.
INSTANTIATE_TEST_SUITE_P(
    Table, StatusToCodeTest,
    testing::Values(StatusCase{"Online", "NLN"}, StatusCase{"Away", "AWY"},
                    StatusCase{"Busy", "BSY"}, StatusCase{"Be Right Back", "BRB"},
                    StatusCase{"On The Phone", "PHN"}, StatusCase{"Out To Lunch", "LUN"},
                    StatusCase{"Appear Offline", "HDN"}, StatusCase{"busy", "NLN"},
                    StatusCase{"Busy ", "NLN"}, StatusCase{"", "NLN"}, StatusCase{"BSY", "NLN"}));

struct FigureCase
{
    quint64 bytes;
    QByteArray text;
};

class MegabyteFigureTest : public testing::TestWithParam<FigureCase>
{
};

TEST_P(MegabyteFigureTest, WritesShortestFormWithoutGrouping)
{
    // A locale that groups thousands, to show that the figure is never grouped.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The locale is passed in, so the result does not depend on the settings of the machine that
    // runs the test.
    EXPECT_EQ(MegabyteFigure(GetParam().bytes, english), GetParam().text);
}

// The rows fit a megabyte of 1044032 bytes, not 1048576: 534544384 / 1044032 is exactly 512. One
// decimal is kept and dropped when it is zero, so 1048576 bytes (1.004) show as "1 Mb". The
// smallest figure above zero starts at half a tenth, 52201.6 bytes, which lies between the 52201
// and 52202 rows.
INSTANTIATE_TEST_SUITE_P(Table, MegabyteFigureTest,
                         testing::Values(FigureCase{534544384, "512 Mb"},
                                         FigureCase{536870912, "514.2 Mb"},
                                         FigureCase{1048576, "1 Mb"}, FigureCase{52202, "0.1 Mb"},
                                         FigureCase{52201, "0 Mb"}, FigureCase{0, "0 Mb"},
                                         FigureCase{4294967295, "4113.8 Mb"},
                                         // Past 32 bits: a machine with more than 4 GiB.
                                         FigureCase{17179869184, "16455.3 Mb"},
                                         FigureCase{8796093022208, "8425118.2 Mb"}));

// Only the separator changes with the locale; a whole figure has none.
TEST(MegabyteFigure, UsesTheLocaleDecimalSeparator)
{
    EXPECT_EQ(MegabyteFigure(536870912, QLocale(QLocale::German, QLocale::Germany)), "514,2 Mb");
    EXPECT_EQ(MegabyteFigure(534544384, QLocale(QLocale::German, QLocale::Germany)), "512 Mb");
}

struct RatioCase
{
    quint64 total;
    quint64 available;
    QByteArray text;
};

class RamUsageFigureTest : public testing::TestWithParam<RatioCase>
{
};

// Rounding happens twice: first both sizes to whole megabytes, then their quotient. 514.2 and
// 128.6 become 514 and 129, and 514 / 129 = 3.98 gives 4. Rounding just once would change rows
// such as 10 and 2.5 megabytes, where 10 / 2 = 5 but 10 / 2.5 = 4.
TEST_P(RamUsageFigureTest, RoundsHalvesToEven)
{
    EXPECT_EQ(RamUsageFigure(GetParam().total, GetParam().available), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RamUsageFigureTest,
    testing::Values(
        // 510 / 204 = 2.5 goes to the even 2.
        RatioCase{532456320, 212982528, "2%"},
        // 514.2 and 128.6 become 514 and 129.
        RatioCase{536870912, 134217728, "4%"},
        // 3 / 2 = 1.5 goes to 2; 1 / 2 = 0.5 to 0.
        RatioCase{3 * Megabyte, 2 * Megabyte, "2%"}, RatioCase{Megabyte, 2 * Megabyte, "0%"},
        // 2.5 megabytes go to 2, 3.5 to 4.
        RatioCase{10 * Megabyte, 2 * Megabyte + Megabyte / 2, "5%"},
        RatioCase{14 * Megabyte, 3 * Megabyte + Megabyte / 2, "4%"},
        RatioCase{17179869184, 4294967296, "4%"},
        // Nothing available that shows as a megabyte: the available figure counts as 1.
        RatioCase{536870912, 52201, "514%"}, RatioCase{536870912, 0, "514%"},
        RatioCase{0, 0, "0%"}));

struct UptimeCase
{
    quint64 milliseconds;
    QByteArray text;
};

class UptimeTextTest : public testing::TestWithParam<UptimeCase>
{
};

TEST_P(UptimeTextTest, Writes)
{
    EXPECT_EQ(UptimeText(GetParam().milliseconds), GetParam().text);
}

// Time is cut, not rounded: 59999 ms are still 59 seconds. Days have no upper limit, and the words
// stay plural even for 1. The ull suffix makes the products 64-bit, since 25 * 86400000 is already
// too large for an int.
INSTANTIATE_TEST_SUITE_P(
    Table, UptimeTextTest,
    testing::Values(
        UptimeCase{0, "0 days, 0 hours, 0 minutes and 0 seconds."},
        UptimeCase{93784999, "1 days, 2 hours, 3 minutes and 4 seconds."},
        UptimeCase{59999, "0 days, 0 hours, 0 minutes and 59 seconds."},
        UptimeCase{86399999, "0 days, 23 hours, 59 minutes and 59 seconds."},
        // Past the signed and the unsigned 32-bit millisecond counts.
        UptimeCase{25ull * 86400000 + 1000, "25 days, 0 hours, 0 minutes and 1 seconds."},
        UptimeCase{50ull * 86400000 + 3600000, "50 days, 1 hours, 0 minutes and 0 seconds."},
        UptimeCase{1000ull * 86400000, "1000 days, 0 hours, 0 minutes and 0 seconds."}));

struct SongCase
{
    const char *name;
    QByteArray caption;
    QByteArray song;
};

class SongFromCaptionTest : public testing::TestWithParam<SongCase>
{
};

TEST_P(SongFromCaptionTest, TakesTheSong)
{
    EXPECT_EQ(SongFromCaption(GetParam().caption), GetParam().song);
}

// The text is cut at the first " - Winamp", so a title that contains it ends there, and whatever
// follows, such as "[Paused]", goes with it. Without that mark the caption stays and loses at most
// one blank at its end. If the mark comes too early for a place number to stand before it, as in
// "ab - Winamp", the caption is returned unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, SongFromCaptionTest,
    testing::Values(SongCase{"OneDigitPlace", "1. Artist - Title - Winamp", "Artist - Title"},
                    SongCase{"TwoDigitPlace", "12. Artist - Title - Winamp", "Artist - Title"},
                    SongCase{"ThreeDigitPlace", "123. Artist - Title - Winamp", "Artist - Title -"},
                    SongCase{"StateAfterWinamp", "1. Title - Winamp [Paused]", "Title"},
                    SongCase{"NoWinampKeepsCaption", "Some window ", "Some window"},
                    SongCase{"OnlyOneBlankDropped", "Some window  ", "Some window "},
                    SongCase{"WinampTooEarly", "ab - Winamp", "ab - Winamp"},
                    SongCase{"WinampAtStart", " - Winamp", " - Winamp"},
                    SongCase{"CutAtFirstWinamp", "1. Best - Winamp Mix - Winamp", "Best"},
                    SongCase{"Empty", "", ""}),
    [](const testing::TestParamInfo<SongCase> &info) { return std::string(info.param.name); });

} // namespace
