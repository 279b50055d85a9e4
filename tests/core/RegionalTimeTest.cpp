#include "RegionalTime.h"

#include <gtest/gtest.h>

namespace {

struct TimeCase
{
    const char *locale;
    QTime time;
    const char *text;
};

// As the locales' own data write a time with seconds; a locale whose separator is no colon
// keeps its own between the seconds too.
const TimeCase TimeCases[] = {
    {"fi_FI", QTime(20, 15, 30), "20.15.30"},
    {"fi_FI", QTime(9, 5, 7), "9.05.07"},
    {"da_DK", QTime(20, 15, 30), "20.15.30"},
    {"da_DK", QTime(9, 5, 7), "09.05.07"},
    {"de_DE", QTime(20, 15, 30), "20:15:30"},
    {"en_US", QTime(20, 15, 30), "8:15:30 PM"},
    {"en_US", QTime(0, 5, 7), "12:05:07 AM"},
    {"ja_JP", QTime(20, 15, 30), "20:15:30"},
    {"ja_JP", QTime(9, 5, 7), "9:05:07"},
    // Words between the fields, and the zone in front of the time or in brackets after it.
    {"fr_CA", QTime(20, 15, 30), "20 h 15 min 30 s"},
    {"ko_KR", QTime(20, 15, 30), "\xec\x98\xa4\xed\x9b\x84 8:15:30"},
    {"zh_CN", QTime(20, 15, 30), "20:15:30"},
    {"bg_BG", QTime(20, 15, 30), "20:15:30 \xd1\x87."},
};

TEST(RegionalTime, WritesTheTimeWithSecondsInTheLocalesOwnForm)
{
    for (const TimeCase &c : TimeCases) {
        const RegionalTime regional{QLocale(QString::fromLatin1(c.locale))};
        EXPECT_EQ(regional.timeText(c.time), QByteArray(c.text)) << c.locale;
    }
}

TEST(RegionalTime, WritesTheShortDateOfItsLocale)
{
    const QDate day(2026, 12, 19);
    EXPECT_EQ(RegionalTime(QLocale(QStringLiteral("fi_FI"))).dateText(day), "19.12.2026");
    EXPECT_EQ(RegionalTime(QLocale(QStringLiteral("en_US"))).dateText(day), "12/19/26");
}

} // namespace
