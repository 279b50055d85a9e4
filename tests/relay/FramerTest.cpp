/*
 * Checks how a byte stream is cut into command blocks and raw runs: which bytes count as a
 * command, which are held back as unfinished, and that no cut of the input changes the result. The
 * helper frame() feeds a stream in chosen sizes and gathers the callback's output as Piece values
 * that can be compared. A test that also needs the state left behind passes its own Framer and
 * asks it afterwards. The first tests use handmade streams with exact lengths, the later ones also
 * recorded sessions.
 */
#include "Framer.h"
#include "ByteText.h"
#include "Fixture.h"

#include <gtest/gtest.h>

namespace {

struct Piece
{
    QByteArray bytes;
    bool command;
    bool operator==(const Piece &) const = default;
};

// GoogleTest finds this by argument-dependent lookup; as a std::string the bytes are printed with
// CR and LF escaped, so a failed comparison stays readable.
void PrintTo(const Piece &piece, std::ostream *os)
{
    *os << (piece.command ? "cmd:" : "raw:") << testing::PrintToString(piece.bytes.toStdString());
}

// Feeds data in pieces of the given sizes (the last size repeats) and collects the output.
QList<Piece> frame(const QByteArray &data, QList<qsizetype> sizes, Framer *keep = nullptr)
{
    // Used when the caller passes no framer. Bytes it still holds at the end go with it, so such
    // callers see finished output alone.
    Framer local;
    Framer &framer = keep ? *keep : local;
    QList<Piece> out;
    qsizetype pos = 0;
    int i = 0;
    while (pos < data.size()) {
        // With sizes {10} and 25 bytes the pieces are 10, 10 and 5. The list must not be empty,
        // and a size of 0 would never advance pos; {data.size()} is fine for empty data, as the
        // loop is not entered.
        const qsizetype size = qMin(sizes[qMin(i++, int(sizes.size()) - 1)], data.size() - pos);
        framer.feed(QByteArrayView(data).sliced(pos, size),
                    [&](QByteArrayView bytes, const Block *command) {
                        // Neighbouring raw pieces are one run of raw bytes, however they were cut.
                        if (command) {
                            EXPECT_EQ(command->bytes(), bytes);
                        }
                        // Two commands in a row stay two pieces, since their boundary is what the
                        // tests check.
                        if (!command && !out.isEmpty() && !out.last().command)
                            out.last().bytes += bytes.toByteArray();
                        else
                            out.append({bytes.toByteArray(), command != nullptr});
                    });
        pos += size;
    }
    return out;
}

QList<Piece> frameWhole(const QByteArray &data)
{
    return frame(data, {data.size()});
}

// One table row. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct Case
{
    const char *name;
    QByteArray input;
    QList<Piece> pieces;
    QByteArray held;
};

class FramerCases : public testing::TestWithParam<Case>
{
};

TEST_P(FramerCases, CutsAsExpected)
{
    Framer framer;
    const Case &c = GetParam();
    EXPECT_EQ(frame(c.input, {c.input.size()}, &framer), c.pieces);
    // Asked after the feed: input bytes that were not handed out must be here.
    EXPECT_EQ(framer.takeHeld(), c.held);
}

// Exactly 90 bytes (19 + 36 + 35), the length that the "MSG 2 U 90" lines announce. Changing the
// text means changing those numbers.
const QByteArray TypingPayload =
    "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\nTypingUser: "
    "alice@example.com\r\n\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, FramerCases,
    testing::Values(
        Case{"OneLine", "CHG 6 NLN\r\n", {{"CHG 6 NLN\r\n", true}}, {}},
        Case{"TwoFln",
             "FLN a@b.c\r\nFLN d@e.f\r\n",
             {{"FLN a@b.c\r\n", true}, {"FLN d@e.f\r\n", true}},
             {}},
        Case{"BareWord", "OUT\r\n", {{"OUT\r\n", true}}, {}},
        Case{"Digits", "911 3\r\n", {{"911 3\r\n", true}}, {}},
        Case{"IncompleteLineIsHeld", "CHG 6 NL", {}, "CHG 6 NL"},
        Case{"ShortPrefixIsHeld", "CH", {}, "CH"}, Case{"CrWithoutLfIsHeld", "OUT\r", {}, "OUT\r"},
        Case{"MsgWithPayload",
             "MSG 2 U 90\r\n" + TypingPayload + "OUT\r\n",
             {{"MSG 2 U 90\r\n" + TypingPayload, true}, {"OUT\r\n", true}},
             {}},
        Case{"MsgPayloadNotComplete", "MSG 3 N 82\r\nMIME", {}, "MSG 3 N 82\r\nMIME"},
        Case{"PayloadWithNoNumberIsALine",
             "MSG x y z\r\nhi",
             {{"MSG x y z\r\n", true}, {"hi", false}},
             {}},
        Case{"PayloadCommandsAreKnownByWord",
             "UBX a@b.c 3\r\n<a>NOT 2\r\nhiGCF 1 x.xml 1\r\n!",
             {{"UBX a@b.c 3\r\n<a>", true}, {"NOT 2\r\nhi", true}, {"GCF 1 x.xml 1\r\n!", true}},
             {}},
        Case{"LowerCaseIsNoCommand",
             "hello\r\nCHG 1 NLN\r\n",
             {{"hello\r\n", false}, {"CHG 1 NLN\r\n", true}},
             {}},
        Case{"TlsPassesAtOnce",
             QByteArray("\x16\x03\x01\x01$\x01\x00", 7),
             {{QByteArray("\x16\x03\x01\x01$\x01\x00", 7), false}},
             {}},
        Case{"HttpRequestLineIsACommandItsRestIsNot",
             "GET /rdr/pprdr.asp HTTP/1.0\r\n\r\n",
             {{"GET /rdr/pprdr.asp HTTP/1.0\r\n", true}, {"\r\n", false}},
             {}},
        Case{"HttpResponse",
             "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
             {{"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false}},
             {}},
        Case{"RawEndsWhereACommandMayStart", "xx\r\nAB", {{"xx\r\n", false}}, "AB"},
        Case{"FourLettersAreNoCommand", "ABCD 1\r\n", {{"ABCD 1\r\n", false}}, {}}),
    [](const testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(Framer, OverlongLinePassesRaw)
{
    // MaxLine + 4 bytes with no line end, so waiting for one would hold too much.
    const QByteArray line = "CHG " + QByteArray(Framer::MaxLine, 'x');
    Framer framer;
    EXPECT_EQ(frame(line, {line.size()}, &framer), QList<Piece>({{line, false}}));
    // The same framer is still inside the overlong line, so "yy" is its raw tail; commands are
    // recognised again after the CR LF.
    EXPECT_EQ(frame("yy\r\nOUT\r\n", {64}, &framer),
              QList<Piece>({{"yy\r\n", false}, {"OUT\r\n", true}}));

    // Here the line end is present in the same feed, yet the length alone makes the line raw.
    const QByteArray longLine = "CHG " + QByteArray(Framer::MaxLine, 'x') + "\r\n";
    EXPECT_EQ(frameWhole(longLine + "OUT\r\n"),
              QList<Piece>({{longLine, false}, {"OUT\r\n", true}}));
}

TEST(Framer, NothingIsHeldBeyondTheLimits)
{
    Framer framer;
    frame("CHG " + QByteArray(Framer::MaxLine * 3, 'x'), {1000}, &framer);
    EXPECT_LE(framer.heldSize(), Framer::MaxLine + 1);

    // One byte over the limit: the line is not taken as a command, and "abc" joins it in one raw
    // piece.
    const QByteArray big = "MSG 1 N " + QByteArray::number(Framer::MaxPayload + 1) + "\r\n";
    const QList<Piece> out = frameWhole(big + "abc");
    ASSERT_FALSE(out.isEmpty());
    EXPECT_FALSE(out[0].command);
    EXPECT_EQ(out[0].bytes, big + "abc");

    // The limit itself is still allowed.
    const QByteArray fits = "MSG 1 N " + QByteArray::number(Framer::MaxPayload) + "\r\n";
    const QByteArray payload(Framer::MaxPayload, 'p');
    EXPECT_EQ(frameWhole(fits + payload), QList<Piece>({{fits + payload, true}}));
}

TEST(Framer, EachCommandHeldIsNumberedAndAPayloadWaitIsTold)
{
    Framer framer;
    // The pieces are dropped; what counts here is the state the framer keeps between feeds.
    const auto feed = [&](const QByteArray &bytes) { frame(bytes, {bytes.size()}, &framer); };
    feed("SYN 1 0");
    const quint64 syn = framer.holdId();
    EXPECT_FALSE(framer.holdingPayload());
    feed(" 1");
    EXPECT_EQ(framer.holdId(), syn) << "the same command grew";
    feed("\r\nCHG 2 NL");
    const quint64 chg = framer.holdId();
    EXPECT_NE(chg, syn) << "the SYN went on; the CHG began to be held";
    // "N 0" and its CR LF finish the CHG. The MSG then wants 5 payload bytes and has 2, so it is
    // held under a new number.
    feed("N 0\r\nMSG 3 N 5\r\nhe");
    EXPECT_NE(framer.holdId(), chg);
    EXPECT_TRUE(framer.holdingPayload());
    EXPECT_EQ(framer.takeHeld(), QByteArray("MSG 3 N 5\r\nhe"));
}

// Every arrival of the recorded sessions, one stream per connection and direction.
QList<QByteArray> recordedStreams()
{
    QList<QByteArray> streams;
    QByteArray client;
    QByteArray server;
    QString current;
    for (const Fixture::Arrival &arrival : Fixture::msnp9Arrivals()) {
        (arrival.fromClient ? client : server) += arrival.bytes;
    }
    streams << client << server;
    QByteArray ns;
    for (const Fixture::Arrival &line : Fixture::msnp10Lines())
        ns += line.bytes;
    streams << ns;
    return streams;
}

TEST(Framer, AnySplitGivesTheSameBlocks)
{
    const QByteArray stream = "VER 1 MSNP9 CVR0\r\nMSG 2 U 90\r\n" + TypingPayload +
                              "JOI bob@example.com bob@example.com\r\nIRO 0 1 1 a@b.c A\r\n" +
                              "MSG 3 N 82\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                              "charset=UTF-8\r\n\r\nhello bob via socks4";
    const QList<Piece> whole = frameWhole(stream);
    // The last payload is exactly 82 bytes, so the stream ends with its fifth command and nothing
    // stays held.
    ASSERT_EQ(whole.size(), 5);
    // The second size is larger than what remains and is cut down to it, giving two pieces that
    // are both non-empty.
    for (qsizetype at = 1; at < stream.size(); ++at)
        ASSERT_EQ(frame(stream, {at, stream.size()}), whole) << "split at " << at;
    EXPECT_EQ(frame(stream, {1}), whole);
    EXPECT_EQ(frame(stream, {10}), whole);
}

// The value reads fields as they are cut from the whole command's text: a line's last field keeps
// its CR LF and what follows, up to the next blank.
TEST(Framer, EachCommandsValueReadsItsText)
{
    // Handmade shapes: a double blank, a word alone, a payload with blanks and line ends of its
    // own, and a payload word with no number.
    QList<QByteArray> commands = {"A  B\r\n", "FLN a@b.c\r\n", "OUT\r\n",
                                  "MSG 1 N 9\r\nA B\r\nC D E", "MSG x\r\n"};
    for (const QByteArray &stream : recordedStreams()) {
        Framer framer;
        framer.feed(stream, [&](QByteArrayView bytes, const Block *command) {
            if (command)
                commands << bytes.toByteArray();
        });
    }
    for (const QByteArray &bytes : std::as_const(commands)) {
        SCOPED_TRACE(bytes.constData());
        const Block block(bytes);
        EXPECT_EQ(block.word(), ByteText::commandWord(bytes));
        EXPECT_EQ(block.fieldCount(), ByteText::fieldCount(*ByteText::line(bytes, 0)));
        // Runs past the last field of short commands, where both readings must agree that there is
        // none.
        for (qsizetype n = 0; n < 8; ++n) {
            // The view points into the temporary text, which lives until the end of the
            // comparison, so it must not be stored.
            const auto asView = [](const std::optional<QByteArray> &text) {
                return text ? std::optional<QByteArrayView>(*text) : std::nullopt;
            };
            EXPECT_EQ(block.field(n), asView(ByteText::lineField(bytes, 0, n))) << n;
            EXPECT_EQ(block.wholeField(n), asView(ByteText::field(bytes, n))) << n;
        }
    }
}

TEST(Framer, RecordedTrafficComesOutByteForByte)
{
    for (const QByteArray &stream : recordedStreams()) {
        for (const qsizetype size : {qsizetype(1), qsizetype(10), stream.size()}) {
            Framer framer;
            QByteArray joined;
            for (const Piece &piece : frame(stream, {size}, &framer))
                joined += piece.bytes;
            // A stream may end inside a command; without the held tail the joined bytes would fall
            // short.
            joined += framer.takeHeld();
            EXPECT_EQ(joined, stream);
        }
    }
}

TEST(Framer, RecordedBurstsAreReadCommandByCommand)
{
    for (const Fixture::Arrival &arrival : Fixture::msnp9Arrivals()) {
        if (!arrival.bytes.startsWith("JOI") || !arrival.bytes.contains("IRO"))
            continue;
        const QList<Piece> pieces = frameWhole(arrival.bytes);
        // Stops the test here if the count is wrong, as the lines below index the list.
        ASSERT_EQ(pieces.size(), 3);
        EXPECT_TRUE(pieces[0].bytes.startsWith("JOI "));
        EXPECT_TRUE(pieces[1].bytes.startsWith("IRO "));
        EXPECT_EQ(pieces[2], (Piece{"ANS 0 OK\r\n", true}));
        return;
    }
    // Reached when no arrival matched, so the test can't pass without having checked a burst.
    FAIL() << "the recording holds a JOI, IRO, ANS burst";
}

TEST(Framer, RecordedMessagesAreWholeBlocks)
{
    int messages = 0;
    for (const Fixture::Arrival &arrival : Fixture::msnp9Arrivals()) {
        if (!arrival.bytes.startsWith("MSG "))
            continue;
        ++messages;
        EXPECT_EQ(frameWhole(arrival.bytes), QList<Piece>({{arrival.bytes, true}}));
    }
    // Keeps the test from passing on a recording in which no arrival begins with MSG.
    EXPECT_GT(messages, 0);
}

} // namespace
