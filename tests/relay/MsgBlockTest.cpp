#include "MsgBlock.h"
#include "ByteText.h"
#include "ElementState.h"
#include "Framer.h"
#include "Layouts.h"
#include "ProtocolWatch.h"
#include "Recorded.h"

#include <gtest/gtest.h>

using namespace MsgBlock;

namespace {

// These are 113 bytes: 19 for the version line, 41 for the type line and 53 for the format line
// with the empty line. The closing empty line must stay, since a body is appended directly behind
// it.
const QByteArray TextHeaders = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                               "X-MMS-IM-Format: FN=Arial; EF=; CO=0; CS=0; PF=22\r\n\r\n";

// A client text message whose length field is right.
QByteArray clientMessage(const QByteArray &body, const QByteArray &transaction = "5")
{
    // L counts bytes from the first header to the end of the body, not the body alone: "hi" gives
    // 113 + 2 = 115.
    const QByteArray payload = TextHeaders + body;
    return "MSG " + transaction + " N " + QByteArray::number(payload.size()) + "\r\n" + payload;
}

TEST(MsgBlock, RecordedBlocksAreReadAsTheyWereSent)
{
    const QList<QByteArray> blocks = Recorded::msgBlocks();
    // Without this check an empty list would let the loop below pass without testing a single
    // block.
    ASSERT_GE(blocks.size(), 10);
    for (const QByteArray &block : blocks) {
        SCOPED_TRACE(block.constData());
        const qsizetype lineEnd = block.indexOf("\r\n");
        EXPECT_EQ(GetPayloadLength(block), block.size() - lineEnd - 2);
        // The result is an optional bool, so it is compared with false. EXPECT_FALSE would ask
        // whether a value is present, and a present false would fail it.
        EXPECT_EQ(HasExtraMessage(block), false);
        EXPECT_EQ(FixPayloadLength(block), block);
        EXPECT_EQ(IsTextMessage(block), true);
    }
}

TEST(MsgBlock, RecordedFieldsOfLineZero)
{
    EXPECT_EQ(GetTransactionID(Recorded::clientText()), "4");
    EXPECT_EQ(GetMessageSender(Recorded::serverText()), "alice@example.com");
    EXPECT_EQ(GetFirstBodyLine(Recorded::clientText()), "hello bob \xc3\xa9");
    EXPECT_EQ(GetMessageText(Recorded::serverText()), "hello bob \xc3\xa9");
    // A typing notice has a body that is one empty line, so the first body line is present and
    // empty, not std::nullopt.
    EXPECT_EQ(GetFirstBodyLine(Recorded::clientTyping()), "");
    EXPECT_EQ(GetTransactionID("MSG"), std::nullopt);
    EXPECT_EQ(GetMessageSender("MSG\r\nA B C"), std::nullopt);
    // No empty line closes the headers here and L is 0, so there is no body line to return,
    // although several lines follow.
    EXPECT_EQ(GetFirstBodyLine("MSG 1 N 0\r\n1\r\n2\r\n3\r\n4"), std::nullopt);
}

struct LengthCase
{
    // Becomes part of the test's name, so it must be unique within its table and made of letters,
    // digits or underscores, as GoogleTest demands. The same holds for the other tables.
    const char *name;
    QByteArray block;
    std::optional<qint32> length;
    // Whether bytes lie beyond the first L payload bytes. It is std::nullopt exactly where length
    // is, since without L there is no boundary to compare with.
    std::optional<bool> extra;
};

// Adds no state; TEST_P needs a class of its own to tie a test to its table's parameter type.
class LengthField : public testing::TestWithParam<LengthCase>
{
};

TEST_P(LengthField, ReadsLAndTellsExtraMessages)
{
    EXPECT_EQ(GetPayloadLength(GetParam().block), GetParam().length);
    EXPECT_EQ(HasExtraMessage(GetParam().block), GetParam().extra);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LengthField,
    testing::Values(LengthCase{"Exact", "MSG 12 N 5\r\nabcde", 5, false},
                    LengthCase{"SecondCommand", "MSG 12 N 5\r\nabcdeOUT\r\n", 5, true},
                    LengthCase{"TwoShort", "MSG 12 N 5\r\nabc", 5, false},
                    LengthCase{"OneMore", "MSG 12 N 5\r\nabcdef", 5, true},
                    // The framer's rule: 1 to 9 decimal digits, the last field of line 0.
                    LengthCase{"Fraction", "MSG 12 N 5.9\r\nabcde", std::nullopt, std::nullopt},
                    LengthCase{"LeadingZero", "MSG 12 N 05\r\nabcde", 5, false},
                    LengthCase{"NoCrLf", "MSG 12 N 5", 5, false},
                    LengthCase{"Largest", "MSG 1 N 999999999\r\n", 999999999, false},
                    LengthCase{"TenDigits", "MSG 1 N 0000000005\r\n", std::nullopt, std::nullopt},
                    LengthCase{"Negative", "MSG 1 N -5\r\n", std::nullopt, std::nullopt},
                    LengthCase{"NotANumber", "MSG 1 N 5x\r\n", std::nullopt, std::nullopt},
                    LengthCase{"EmptyField", "MSG 1 N  5\r\n", std::nullopt, std::nullopt},
                    LengthCase{"NoField3", "MSG 1 N\r\n5 6 7", std::nullopt, std::nullopt},
                    LengthCase{"FourthFieldFollows", "MSG a b 3 4\r\nabc", std::nullopt,
                               std::nullopt}),
    [](const testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

// What the framer cuts as a payload is what L counts, and a line 0 whose last field is not
// field 3 has no L at all, so that no rewrite touches another field than the framer read.
TEST(MsgBlock, TheFramerAndLReadOneLength)
{
    // Longer than the largest length in the table, so the framer can complete each command from
    // one feed. It holds no line end that could close a second line.
    const QByteArray payload(20, 'p');
    const struct
    {
        QByteArray lineZero;
        qsizetype framedPayload;
        std::optional<qint32> length;
    } cases[] = {
        {"MSG 5 N 12", 12, 12},          {"MSG 5 N 12.0", 0, std::nullopt},
        {"MSG 5 N 012", 12, 12},         {"MSG 5 N 0000000012", 0, std::nullopt},
        {"MSG 5 N 1x", 0, std::nullopt}, {"MSG a b 3 12", 12, std::nullopt},
        {"MSG 5 12", 12, std::nullopt},  {"MSG 5 N", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lineZero.constData());
        Framer framer;
        QList<QByteArray> commands;
        std::optional<qint32> length;
        // The command pointer can be null, so it is tested before use. The length is taken before
        // the command is added to the list, while the list is still empty, which limits it to the
        // first command. The bytes are copied because a view does not own them.
        framer.feed(c.lineZero + "\r\n" + payload, [&](QByteArrayView bytes, const Block *command) {
            if (command && commands.isEmpty())
                length = GetPayloadLength(*command);
            if (command)
                commands << bytes.toByteArray();
        });
        // Stops the test here if nothing was framed, because commands[0] below needs an element.
        ASSERT_FALSE(commands.isEmpty());
        EXPECT_EQ(commands[0], c.lineZero + "\r\n" + payload.first(c.framedPayload));
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(FixPayloadLength(commands[0]).has_value(), c.length.has_value());
    }
}

TEST(MsgBlock, FixPayloadLengthRewritesOnlyTheLength)
{
    const QByteArray payload(142, 'p');
    // The transaction has the same digits as L, so a plain search and replace of "140" would
    // damage it. Only field 3 may change to 142.
    EXPECT_EQ(FixPayloadLength("MSG 140 N 140\r\n" + payload), "MSG 140 N 142\r\n" + payload);

    // A sender whose address and name hold the digits of L keep them.
    QByteArray server = Recorded::serverText();
    // Puts 135, the value of L, into the address and the name as well. Five more payload bytes
    // must then turn only the last 135 into 140.
    server.replace("alice@example.com Alice%20Ten", "user135@example.com Nick%20135");
    EXPECT_EQ(FixPayloadLength(server + " more"),
              QByteArray(server + " more").replace(" 135\r\n", " 140\r\n"));

    EXPECT_EQ(FixPayloadLength("MSG 1 N x\r\nabc"), std::nullopt);
    EXPECT_EQ(FixPayloadLength("MSG 1 N\r\nabc"), std::nullopt);
    EXPECT_EQ(SetPayloadLength("MSG 1 N 0\r\n", 1234567), "MSG 1 N 1234567\r\n");
    EXPECT_EQ(SetPayloadLength("MSG 1 N 0\r\n", -1), std::nullopt);
}

struct TextCase
{
    const char *name;
    QByteArray block;
    // std::nullopt means that no body could be found; an empty QByteArray means that there is a
    // body of zero bytes, as in EmptyBody.
    std::optional<QByteArray> text;
};

class MessageText : public testing::TestWithParam<TextCase>
{
};

TEST_P(MessageText, IsTheFirstMessagesBody)
{
    EXPECT_EQ(GetMessageText(GetParam().block), GetParam().text);
}

// In SecondMessageIsNotRead the first L is 115, so reading stops right before the second "MSG".
// CutByL sets L to 113 + 10 = 123, so 10 of the 200 bytes are returned. In LEndsInHeaders the 60
// bytes are 19 + 41, which ends L just after the type line.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageText,
    testing::Values(TextCase{"RecordedTyping", Recorded::serverTyping(), QByteArray("\r\n")},
                    TextCase{"EmptyBody", clientMessage(""), QByteArray()},
                    TextCase{"TwoLines", clientMessage("one\r\ntwo"), QByteArray("one\r\ntwo")},
                    TextCase{"SecondMessageIsNotRead", clientMessage("hi") + clientMessage("there"),
                             QByteArray("hi")},
                    TextCase{"CutByL",
                             "MSG 1 N " + QByteArray::number(TextHeaders.size() + 10) + "\r\n" +
                                 TextHeaders + QByteArray(200, 'x'),
                             QByteArray(10, 'x')},
                    // L ends before the fourth CR LF: no body line lies within it.
                    TextCase{"LEndsInHeaders", "MSG 1 N 60\r\n" + TextHeaders + "body",
                             std::nullopt},
                    // Without a format line the body follows the Content-Type's empty line.
                    TextCase{"RecordedWithoutFormatLine", Recorded::clientTextWithoutFormat(),
                             QByteArray("hello bob via socks4")},
                    TextCase{"NoLength", "MSG 1 N\r\n" + TextHeaders + "body", std::nullopt}),
    [](const testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

struct TypeCase
{
    const char *name;
    QByteArray block;
    // Three answers: true for a text type, false for another type, and std::nullopt when the
    // headers hold no Content-Type.
    std::optional<bool> text;
};

class TextMessage : public testing::TestWithParam<TypeCase>
{
};

TEST_P(TextMessage, ReadsTheContentType)
{
    EXPECT_EQ(IsTextMessage(GetParam().block), GetParam().text);
}

// The rows written out here have an L of 9, less than the version line alone, and the type is
// still found, so this reader does not stop at L. ShortLine yields false because the header is
// present but its value is cut to "tex". In OnlyInTheBody the empty line ends the search before
// the matching text.
INSTANTIATE_TEST_SUITE_P(
    Table, TextMessage,
    testing::Values(
        TypeCase{"Capitals", "MSG 1 N 9\r\nMIME-Version: 1.0\r\nContent-Type: TEXT/plain\r\n",
                 true},
        TypeCase{"RecordedTyping", Recorded::clientTyping(), true},
        TypeCase{"PeerToPeer",
                 "MSG 1 D 9\r\nMIME-Version: 1.0\r\nContent-Type: application/x-msnmsgrp2p\r\n",
                 false},
        TypeCase{"ShortLine", "MSG 1 N 9\r\nMIME-Version: 1.0\r\nContent-Type: tex", false},
        TypeCase{"TwoLines", "MSG 1 N 9\r\nMIME-Version: 1.0", std::nullopt},
        TypeCase{
            "AfterAnotherHeader",
            "MSG 1 N 9\r\nMIME-Version: 1.0\r\nUser-Agent: x\r\ncontent-type: text/plain\r\n\r\n",
            true},
        TypeCase{"OnlyInTheBody",
                 "MSG 1 N 9\r\nMIME-Version: 1.0\r\nUser-Agent: x\r\n\r\nContent-Type: text/plain",
                 std::nullopt}),
    [](const testing::TestParamInfo<TypeCase> &info) { return std::string(info.param.name); });

struct HeaderCase
{
    const char *name;
    QByteArray payload;
    QByteArray wanted;
    std::optional<QByteArray> value;
    std::optional<QByteArray> body;
};

class Headers : public testing::TestWithParam<HeaderCase>
{
};

TEST_P(Headers, AreFoundByNameBeforeTheEmptyLine)
{
    const HeaderCase &c = GetParam();
    const auto header = FindHeader(c.payload, c.wanted);
    // The value found is a view, so it is copied into a QByteArray to compare like with like, and
    // a missing header stays std::nullopt.
    EXPECT_EQ(header ? std::optional(header->value.toByteArray()) : std::nullopt, c.value);
    const auto body = GetBody(c.payload);
    EXPECT_EQ(body ? std::optional(body->toByteArray()) : std::nullopt, c.body);
}

// A name matches in any case but must be followed directly by its colon. Blanks after the colon
// are dropped while those at the end of the value stay, hence "text/plain ". In NoHeadersAtAll the
// payload opens with the empty line, so all the rest is body. NoEmptyLine still yields its header
// but no body.
INSTANTIATE_TEST_SUITE_P(
    Table, Headers,
    testing::Values(HeaderCase{"NameInAnyCase",
                               "MIME-Version: 1.0\r\ncontent-TYPE: text/plain\r\n\r\nhi",
                               "Content-Type", QByteArray("text/plain"), QByteArray("hi")},
                    HeaderCase{"BlanksAfterTheColon", "Content-Type:\t text/plain \r\n\r\n",
                               "Content-Type", QByteArray("text/plain "), QByteArray()},
                    HeaderCase{"FirstOfTwo", "TypingUser: a@b\r\nTypingUser: c@d\r\n\r\n\r\n",
                               "TypingUser", QByteArray("a@b"), QByteArray("\r\n")},
                    HeaderCase{"NotInTheBody", "MIME-Version: 1.0\r\n\r\nTypingUser: a@b",
                               "TypingUser", std::nullopt, QByteArray("TypingUser: a@b")},
                    HeaderCase{"NoHeadersAtAll", "\r\nContent-Type: text/plain", "Content-Type",
                               std::nullopt, QByteArray("Content-Type: text/plain")},
                    HeaderCase{"LongerName", "Content-Type-Extra: text\r\n\r\n", "Content-Type",
                               std::nullopt, QByteArray()},
                    HeaderCase{"BlankBeforeTheColon", "Content-Type : text\r\n\r\n", "Content-Type",
                               std::nullopt, QByteArray()},
                    HeaderCase{"HiddenTypingHeader", "TypingUserx a@b\r\n\r\n\r\n", "TypingUser",
                               std::nullopt, QByteArray("\r\n")},
                    HeaderCase{"NoEmptyLine", "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n",
                               "Content-Type", QByteArray("text/plain"), std::nullopt},
                    HeaderCase{"EmptyValue", "X-MMS-IM-Format:\r\n\r\nx", "X-MMS-IM-Format",
                               QByteArray(), QByteArray("x")},
                    HeaderCase{"Empty", "", "Content-Type", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

class ClientLayouts : public testing::TestWithParam<Layouts::Layout>
{
};

TEST_P(ClientLayouts, TheBodyFollowsTheHeadersInEitherDirection)
{
    const Layouts::Layout &layout = GetParam();
    // One start has a transaction and a mode, the other an address and a name. Both put two fields
    // before L, so it is field 3 in either direction.
    for (const QByteArray start : {"MSG 5 N", "MSG alice@example.com Alice%20Ten"}) {
        const QByteArray block = Layouts::message(start, layout.headers, "one two\r\nthree");
        EXPECT_EQ(IsTextMessage(block), true);
        EXPECT_EQ(GetFirstBodyLine(block), "one two");
        EXPECT_EQ(GetMessageText(block), "one two\r\nthree");
        // The format header is the one thing expected to differ between layouts; the body must be
        // found with or without it.
        EXPECT_EQ(FindHeader(Block(block).rest(), "X-MMS-IM-Format").has_value(), layout.formatted);
    }
}

INSTANTIATE_TEST_SUITE_P(ThreeClients, ClientLayouts, testing::ValuesIn(Layouts::all()),
                         [](const testing::TestParamInfo<Layouts::Layout> &info) {
                             return info.param.name;
                         });

TEST(MsgBlock, TheConsoleClientsLengthCountsItsPayload)
{
    // An unchanged block proves that its L was already right, as a wrong one would have been
    // rewritten.
    EXPECT_EQ(FixPayloadLength(Layouts::ConsoleNick), Layouts::ConsoleNick);
}

TEST(MsgBlock, DummyTypingCarriesTheTransactionAndAnExactLength)
{
    const struct
    {
        QByteArray block;
        QByteArray email;
        QByteArray lineZero;
    } cases[] = {
        {"MSG 7 N 3\r\nabc", "a@b.cdefgh", "MSG 7 U 83"},
        {"MSG 7 N 3\r\nabc", "", "MSG 7 U 73"},
        {Recorded::clientText(), "alice@example.com", "MSG 4 U 90"},
        // The client waits for the ACK of a message sent in mode A.
        {Recorded::msg("MSG 1 A 70\r\n"), "bob@example.com", "MSG 1 A 88"},
        {"MSG 7 U 3\r\nabc", "a@b.c", "MSG 7 U 78"},
        {"MSG 7 AA 3\r\nabc", "a@b.c", "MSG 7 U 78"},
    };
    for (const auto &c : cases) {
        const auto typing = MakeDummyTyping(c.block, c.email);
        // The lines below dereference the optional, so the test has to stop here when it is empty.
        ASSERT_TRUE(typing);
        EXPECT_TRUE(typing->startsWith(c.lineZero + "\r\n"));
        EXPECT_EQ(FixPayloadLength(*typing), *typing);
        EXPECT_EQ(IsTextMessage(*typing), true);
    }
    // "TypingUserx" is followed by a blank and not a colon, so FindHeader does not take it for
    // TypingUser. The last CR LF is the body, as in a recorded typing notice.
    EXPECT_EQ(MakeDummyTyping(Recorded::clientText(), "alice@example.com"),
              "MSG 4 U 90\r\nMIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n"
              "TypingUserx alice@example.com\r\n\r\n\r\n");
    // Without a transaction there is nothing to carry over, so no block is made.
    EXPECT_EQ(MakeDummyTyping("MSG", "a@b.c"), std::nullopt);
}

TEST(MsgBlock, ContactMessageLength)
{
    const struct
    {
        QByteArray nick;
        QByteArray email;
        QByteArray text;
        QByteArray colour;
        QByteArray effects;
        qint32 length;
    } cases[] = {
        {"Bob", "bob@example.com", "Hi", "0", "", 123},
        {"Bob", "bob@example.com", "Hi", "000000", "B", 129},
        {"Ann%20{i}%20Lee", "ann@example.com", "x", "ff", "", 123},
        {"", "", "", "", "", 120},
    };
    for (const auto &c : cases) {
        const QByteArray block = BuildContactMessage(c.nick, c.email, c.text, c.colour, c.effects);
        EXPECT_TRUE(block.startsWith("MSG " + c.email + ' ' + c.nick + ' ' +
                                     QByteArray::number(c.length) + "\r\n"));
        EXPECT_EQ(GetPayloadLength(block), c.length);
        EXPECT_EQ(FixPayloadLength(block), block);
        EXPECT_EQ(GetMessageText(block), c.text);
        // In the last row the sender is empty but present, because its two blanks still mark out
        // the field.
        EXPECT_EQ(GetMessageSender(block), c.email);
    }
}

// Stands in for the connection and keeps what each side was sent, in order, so that a test can
// check both content and direction. Popups and log lines are dropped.
class RecordingIO : public ElementIO
{
public:
    bool sendToClient(const QByteArray &bytes) override
    {
        // Stored before the result is returned, so a send that reports failure is recorded too.
        toClient.append(bytes);
        return connected;
    }
    bool sendToServer(const QByteArray &bytes) override
    {
        toServer.append(bytes);
        return connected;
    }
    void raisePopup(const QByteArray &) override {}
    void raiseLog(const QByteArray &) override {}

    QList<QByteArray> toClient;
    QList<QByteArray> toServer;
    // The result of both send methods; setting it to false imitates a lost connection.
    bool connected = true;
};

TEST(MsgBlock, InjectMessageSpeaksForThePartnerToTheClientOnly)
{
    RecordingIO io;
    ElementState element;
    element.strContactEmail = "bob@example.com";
    element.strContactNick = "Bob%20{i}";
    EXPECT_TRUE(InjectMessage(io, element, "Hi", "", ""));
    ASSERT_EQ(io.toClient.size(), 1);
    EXPECT_TRUE(io.toServer.isEmpty());
    // A reference into the list. Later injections append to that list and may move its elements,
    // so it is read only before the next one.
    const QByteArray &sent = io.toClient[0];
    EXPECT_TRUE(sent.startsWith("MSG bob@example.com Bob%20{i} 123\r\n"));
    EXPECT_EQ(ByteText::line(sent, 3), "X-MMS-IM-Format: FN=Verdana; EF=; CO=0; CS=0; PF=00; RL=0");
    EXPECT_EQ(GetMessageText(sent), "Hi");

    EXPECT_TRUE(InjectMessage(io, element, "Hi", "000000", "B"));
    // value(1) returns an empty array if the second message is absent, so the check fails cleanly
    // where an index would be out of range.
    EXPECT_TRUE(io.toClient.value(1).startsWith("MSG bob@example.com Bob%20{i} 129\r\n"));

    // Before any partner is known the fields stay empty.
    EXPECT_TRUE(InjectMessage(io, ElementState(), "Hi", "ff", ""));
    // Two empty fields leave three blanks in a row, which keeps L in field 3. Its value is 120 + 2
    // for "Hi" + 2 for "ff".
    EXPECT_TRUE(io.toClient.value(2).startsWith("MSG   124\r\n"));

    io.connected = false;
    // The result of the send is passed on, so a caller can tell that the client was not reached.
    EXPECT_FALSE(InjectMessage(io, element, "Hi", "", ""));
}

} // namespace
