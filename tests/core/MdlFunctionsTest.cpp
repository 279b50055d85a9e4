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

TEST_P(Base256Test, ReadsThreeBytesBigEndian)
{
    EXPECT_EQ(Base256ToInteger(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, Base256Test,
                         testing::Values(IntegerCase{QByteArray("\x00\x07\x47", 3), 1863},
                                         IntegerCase{QByteArray("\x00\xff\xff", 3), 65535},
                                         IntegerCase{QByteArray("\x01\x00\x00", 3), 65536},
                                         IntegerCase{QByteArray("\x00\x80\x00", 3), 32768},
                                         IntegerCase{QByteArray("\xff\xff\xff", 3), 16777215},
                                         IntegerCase{QByteArray("\x00\x07", 2), 0},
                                         IntegerCase{"", 0},
                                         IntegerCase{QByteArray("\x00\x07\x47\x99", 4), 1863}));

} // namespace
