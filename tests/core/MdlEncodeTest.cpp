/*
 * Checks the Base64 pair in both directions. The encoder has to match the RFC 4648 vectors and
 * never break its output into lines. The decoder is lenient: it accepts missing padding and
 * foreign characters, and the table fixes what comes out of them. Generated input then covers
 * lengths and byte values that the tables leave out.
 */
#include "mdlEncode.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace mdlEncode;

namespace {

struct Vector
{
    QByteArray plain;
    QByteArray encoded;
};

class Rfc4648Vectors : public testing::TestWithParam<Vector>
{
};

TEST_P(Rfc4648Vectors, EncodeAndDecodeBack)
{
    EXPECT_EQ(Base64Encode(GetParam().plain), GetParam().encoded);
    EXPECT_EQ(Base64Decode(GetParam().encoded), GetParam().plain);
}

INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648Vectors,
                         testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                         Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                         Vector{"fooba", "Zm9vYmE="},
                                         Vector{"foobar", "Zm9vYmFy"}));

struct LenientCase
{
    const char *name;
    QByteArray encoded;
    // nullopt means that decoding failed; an empty array means that it worked and gave no bytes.
    std::optional<QByteArray> plain;
};

class LenientDecode : public testing::TestWithParam<LenientCase>
{
};

TEST_P(LenientDecode, Decodes)
{
    EXPECT_EQ(Base64Decode(GetParam().encoded), GetParam().plain);
}

// The length is given because the first byte is zero and would otherwise end the literal.
const QByteArray FourBytes("\x00\xff\x10\x80", 4);

// Foreign characters are not skipped: they take a place with the value 0. In "Zm9v YmFy" the
// second group is therefore " YmF", with the values 0, 24, 38 and 5, which make the bytes 01 89
// 85, and the last "y" is a left-over. An inner "=" also counts as 0, like "A".
INSTANTIATE_TEST_SUITE_P(
    Table, LenientDecode,
    testing::Values(
        LenientCase{"LoneEqualsFails", "=", std::nullopt},
        LenientCase{"TwoEquals", "==", QByteArray()},
        LenientCase{"ThreeEquals", "===", QByteArray()},
        LenientCase{"LetterAndEquals", "A=", QByteArray()},
        LenientCase{"FourBytesTwoPads", "AP8QgA==", FourBytes},
        LenientCase{"FourBytesOnePad", "AP8QgA=", FourBytes},
        LenientCase{"FourBytesNoPad", "AP8QgA", FourBytes},
        // Two "=" go, the third is a lone left-over that is never read.
        LenientCase{"ThirdPadIsLeftOver", "Zm9vYmFy===", QByteArray("foobar")},
        LenientCase{"LoneLetterIsLeftOver", "Zm9vYmFyQ", QByteArray("foobar")},
        LenientCase{"InnerEqualsIsA", "Zm=v", QByteArray("f`/")},
        LenientCase{"InnerEqualsLikeA", "ZmAv", QByteArray("f`/")},
        LenientCase{"OutsideCharactersCountAsZero", "-_-_", QByteArray(3, '\0')},
        LenientCase{"BlankShiftsTheRest", "Zm9v YmFy", QByteArray("foo\x01\x89\x85", 6)},
        LenientCase{"CrLfShiftsTheRest", "Zm9v\r\nYmFy", QByteArray("foo\0\x06&\x17", 7)}),
    [](const testing::TestParamInfo<LenientCase> &info) { return std::string(info.param.name); });

TEST(Base64, LongInputIsOneLine)
{
    // 57 bytes fill exactly the 76 characters after which MIME breaks a line; with one more byte a
    // break would show.
    const QByteArray input57(57, 'x');
    EXPECT_EQ(Base64Encode(input57).size(), 76);
    const QByteArray encoded58 = Base64Encode(input57 + 'y');
    EXPECT_EQ(encoded58.size(), 80);
    EXPECT_FALSE(encoded58.contains('\r'));
    EXPECT_FALSE(encoded58.contains('\n'));
}

TEST(Base64, EveryByteRoundTrips)
{
    QByteArray all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // Taking every length from 0 to 256 covers all three remainders modulo 3, and so every kind of
    // padding.
    for (qsizetype n = 0; n <= all.size(); ++n) {
        const QByteArray input = all.first(n);
        ASSERT_EQ(Base64Decode(Base64Encode(input)), input) << "length " << n;
    }
}

TEST(Base64, AlphabetTextAlwaysDecodes)
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    QRandomGenerator random(4648);
    for (int round = 0; round < 500; ++round) {
        QByteArray text(random.bounded(1, 40), Qt::Uninitialized);
        for (char &c : text)
            c = Alphabet[random.bounded(64)];
        const auto decoded = Base64Decode(text);
        ASSERT_TRUE(decoded.has_value()) << text.constData();
        // Four characters carry three bytes and a part is rounded down: 5 characters give 15 / 4 =
        // 3 bytes, and a single one gives none.
        EXPECT_EQ(decoded->size(), text.size() * 3 / 4);
        // What is decoded encodes back to the text, less the bits that filled no byte.
        if (text.size() % 4 == 0) {
            // Only whole groups of four encode back to the same text; other lengths would come
            // back with padding.
            EXPECT_EQ(Base64Encode(*decoded), text);
        }
    }
}

} // namespace
