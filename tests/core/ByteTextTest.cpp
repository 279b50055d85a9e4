/*
 * Pins down how protocol blocks are cut up: fields end at a single blank, lines at CR LF, and the
 * two do not know of each other unless lineField combines them. Asking past the end gives nullopt,
 * which differs from a field or line that is there but empty.
 */
#include "ByteText.h"

#include <gtest/gtest.h>

using namespace ByteText;

TEST(ByteText, FieldsRunAcrossLineEnds)
{
    const QByteArray block = "CHG 12\r\nNLN 0\r\n";
    EXPECT_EQ(field(block, 0), QByteArray("CHG"));
    EXPECT_EQ(field(block, 1), QByteArray("12\r\nNLN"));
    EXPECT_EQ(field(block, 2), QByteArray("0\r\n"));
    EXPECT_EQ(field(block, 3), std::nullopt);
}

TEST(ByteText, TwoBlanksGiveAnEmptyField)
{
    EXPECT_EQ(field("MSG  x", 1), QByteArray());
    EXPECT_EQ(field("MSG  x", 2), QByteArray("x"));
    EXPECT_EQ(fieldCount("MSG  x"), 3);
    EXPECT_EQ(fieldCount("OUT\r\n"), 1);
}

TEST(ByteText, LinesAndTheirFields)
{
    // The empty third line counts, and so does "hi", which has no line end after it.
    const QByteArray block = "MSG a b 5\r\nMIME\r\n\r\nhi";
    EXPECT_EQ(lineCount(block), 4);
    EXPECT_EQ(line(block, 0), QByteArray("MSG a b 5"));
    EXPECT_EQ(line(block, 2), QByteArray());
    EXPECT_EQ(line(block, 3), QByteArray("hi"));
    EXPECT_EQ(line(block, 4), std::nullopt);
    EXPECT_EQ(lineField(block, 0, 3), QByteArray("5"));
    EXPECT_EQ(lineField(block, 0, 4), std::nullopt);
    EXPECT_EQ(lineField(block, 9, 0), std::nullopt);
}

// A block shorter than three characters is given back whole.
TEST(ByteText, CommandWordOfShortBlocks)
{
    EXPECT_EQ(commandWord("SYN 5 1\r\n"), QByteArray("SYN"));
    EXPECT_EQ(commandWord("OK"), QByteArray("OK"));
    EXPECT_EQ(commandWord(""), QByteArray());
}

TEST(ByteText, ReplaceFirstSearchesTheWholeBlockOnce)
{
    QByteArray block = "CHG 1 NLN NLN";
    EXPECT_TRUE(replaceFirst(block, "NLN", "{status}"));
    EXPECT_EQ(block, QByteArray("CHG 1 {status} NLN"));
    EXPECT_FALSE(replaceFirst(block, "FLN", "x"));
}

// The removal is a single pass: taking the inner pair out of "\r\r\n\n" leaves a new "\r\n", which
// stays.
TEST(ByteText, RemoveCrLfKeepsLoneBreaks)
{
    EXPECT_EQ(removeCrLf("a\r\nb\r\n"), QByteArray("ab"));
    EXPECT_EQ(removeCrLf("a\nb\rc"), QByteArray("a\nb\rc"));
    EXPECT_EQ(removeCrLf("\r\r\n\n"), QByteArray("\r\n"));
}

// Tabs and line ends are not blanks here.
TEST(ByteText, TrimBlanksOnly)
{
    EXPECT_EQ(trimBlanks("  a b  "), QByteArray("a b"));
    EXPECT_EQ(trimBlanks("\t a\r\n"), QByteArray("\t a\r\n"));
    EXPECT_EQ(trimBlanks("   "), QByteArray());
}
