#include "Decorations.h"
#include "FakePlatform.h"
#include "Layouts.h"
#include "Library.h"
#include "MessengerWatch.h"
#include "MsgBlock.h"
#include "Nickname.h"
#include "RelayHarness.h"
#include "mdlEncode.h"
#include "mdlFunctions.h"

#include <gtest/gtest.h>

namespace {

// The length in the first line counts the bytes of headers and body together, so a test that
// lengthens the body gets a matching first line.
QByteArray serverText(const QByteArray &email, const QByteArray &nick, const QByteArray &body)
{
    const QByteArray payload =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "X-MMS-IM-Format: FN=MS%20Shell%20Dlg; EF=; CO=0; CS=0; PF=0\r\n\r\n" +
        body;
    return "MSG " + email + ' ' + nick + ' ' + QByteArray::number(payload.size()) + "\r\n" +
           payload;
}

QByteArray typing(const QByteArray &line0, const QByteArray &email, const char *header)
{
    return line0 + "\r\nMIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n" + header +
           ' ' + email + "\r\n\r\n\r\n";
}

// What the server gets in place of a command the user typed: a typing notification whose header
// name is spoilt by an x. It keeps the transaction number of the message it replaces.
QByteArray dummyTyping(const QByteArray &trid, const QByteArray &email)
{
    return typing("MSG " + trid + " U " + QByteArray::number(73 + email.size()), email,
                  "TypingUserx");
}

// The two outer ends of one relayed connection. Dropping a Link closes both, so tests keep it in a
// variable even when they only need the connection to exist.
struct Link
{
    std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> server;
};

class SessionTest : public testing::Test
{
protected:
    // The harness shows each command to its recording watch; the inner watch set here is what
    // gives the relay its messenger behaviour. It has to be in place before the first connection.
    SessionTest()
    {
        relay.recording.inner = &watch;
        // This is why signIn() expects the client's NLN to leave the relay as BSY.
        relay.settings.setOption("initialStatus", "Busy");
    }

    // A failed connection is reported here, but the Link is still returned with an empty pointer,
    // since a function with a result cannot use ASSERT.
    Link open()
    {
        Link link;
        link.client = relay.connectThrough(link.server);
        EXPECT_TRUE(link.client && link.server);
        return link;
    }

    // Sends bytes from one end and expects exactly these bytes at the other.
    static void pass(QTcpSocket &from, QTcpSocket &to, const QByteArray &sent,
                     const QByteArray &received)
    {
        // Surplus bytes are not lost: those in the same read spoil this comparison, and later ones
        // turn up in the next read of that socket.
        from.write(sent);
        EXPECT_EQ(RelayHarness::readExactly(to, received.size()), received);
    }
    static void pass(QTcpSocket &from, QTcpSocket &to, const QByteArray &bytes)
    {
        pass(from, to, bytes, bytes);
    }

    // An MSNP9 sign-in of alice as recorded, on a fresh link.
    Link signIn(const QByteArray &version = "MSNP9")
    {
        Link ns = open();
        // The version agreed here decides later which rename command is sent and whether the name
        // in USR is taken.
        pass(*ns.client, *ns.server, "VER 1 " + version + " CVR0\r\n");
        pass(*ns.server, *ns.client, "VER 1 " + version + "\r\n");
        pass(*ns.client, *ns.server, "USR 3 TWN I alice@example.com\r\n");
        pass(*ns.server, *ns.client, "USR 3 TWN S ct=1,rver=1,wp=FS_40SEC_0_COMPACT,lc=1,id=1\r\n");
        pass(*ns.client, *ns.server, "USR 4 TWN S 58ae0e9ce58c32509e88\r\n");
        // This answer tells the relay the user's address, which later goes into the replacement
        // typing notifications.
        pass(*ns.server, *ns.client, "USR 4 OK alice@example.com Alice%20Ten 1 0\r\n");
        pass(*ns.client, *ns.server, "SYN 5 1\r\n");
        pass(*ns.server, *ns.client, "SYN 5 2 1 1\r\nGTC A\r\nBLP AL\r\n");
        // The first status change takes the stored initial status, Busy, so the code differs from
        // what the client sent. The number 6 stays.
        pass(*ns.client, *ns.server, "CHG 6 NLN\r\n", "CHG 6 BSY\r\n");
        pass(*ns.server, *ns.client, "CHG 6 NLN 0\r\n");
        return ns;
    }

    // A conversation with bob, who answers alice's call.
    Link conversation()
    {
        // The calls end at RINGING, so no partner is known yet. A test that needs one sends the
        // JOI itself.
        Link sb = open();
        pass(*sb.client, *sb.server, "USR 0 alice@example.com 114162e91ce37a3b25e0\r\n");
        pass(*sb.server, *sb.client, "USR 0 OK alice@example.com Alice%20Ten\r\n");
        pass(*sb.client, *sb.server, "CAL 1 bob@example.com\r\n");
        pass(*sb.server, *sb.client, "CAL 1 RINGING 24f3e136-e2be-48ce-aa51-380bce58cbf6\r\n");
        return sb;
    }

    // A message that the relay makes up and shows as coming from bob. Name and address are equal
    // because the tests using it let bob join under his address as his name.
    QByteArray injected(const QByteArray &text, const QByteArray &colour,
                        const QByteArray &effects = {})
    {
        return MsgBlock::BuildContactMessage("bob@example.com", "bob@example.com", text, colour,
                                             effects);
    }

    // The members below take references into relay and into one another, so they must stay in this
    // order.
    RelayHarness relay;
    FakePlatform fakes;
    Library library = fakes.library(relay.settings);
    // A constant in place of a varying source, so whatever is derived from it comes out the same
    // on each run.
    Decorations decorations{relay.settings, relay.clock, library, relay.form.shared,
                            [] { return 0.5; }};
    // Elements are looked up by index at the time of a rename, because none exists yet when the
    // fixture is built.
    Nickname nickname{relay.form.shared, [this](int index) { return relay.form.element(index); },
                      library, relay.clock};
    MessengerWatch watch{WatchServices{
        relay.form.shared, relay.settings, relay.clock, library, decorations, relay.forms,
        [this](QByteArray &name) { return nickname.SetNickname(name); }}};
};

} // namespace

TEST_F(SessionTest, Msnp9SignInTakesTheInitialStatusOnceAndShowsProgress)
{
    Link ns = signIn();
    EXPECT_EQ(relay.form.shared.email, QByteArray("alice@example.com"));
    EXPECT_TRUE(relay.form.shared.loggedin);
    EXPECT_EQ(relay.form.shared.serverID, 1);
    // The number of the client's latest command, here CHG 6.
    EXPECT_EQ(relay.form.shared.tranID, QByteArray("6"));
    EXPECT_EQ(relay.elements[0]->state().strProtocolVersion, QByteArray("9"));
    // Client and server commands both set a caption: one VER exchange, two of USR and one of SYN
    // make the first eight entries.
    EXPECT_EQ(
        relay.forms.trayCaptions,
        QList<QByteArray>({"VER", "VER", "USR", "USR", "USR", "USR", "SYN", "SYN",
                           "Project Quorvex - Logged In", "Project Quorvex", "Project Quorvex"}));
    // Later status changes pass as the client sent them.
    pass(*ns.client, *ns.server, "CHG 7 NLN\r\n");
}

TEST_F(SessionTest, Msnp10SignInWithNoStoredStatusStaysOnline)
{
    // An empty setting stands for no stored status, so the NLN below passes as it is.
    relay.settings.setOption("initialStatus", "");
    Link ns = open();
    pass(*ns.client, *ns.server, "VER 1 MSNP10 CVR0\r\n");
    pass(*ns.client, *ns.server, "CHG 8 NLN 268435508\r\n");
    EXPECT_EQ(relay.elements[0]->state().strProtocolVersion, QByteArray("10"));
    relay.settings.setOption("initialStatus", "Appear Offline");
    Link second = open();
    // The setting is read when the status changes, so the new value applies to this second
    // connection. Only the code is exchanged; the number after it stays, and it is kept with its
    // line end as statusPostfix.
    pass(*second.client, *second.server, "CHG 8 NLN 268435508\r\n", "CHG 8 HDN 268435508\r\n");
    EXPECT_EQ(relay.form.shared.serverID, 2);
    EXPECT_EQ(relay.form.shared.statusPostfix, QByteArray("268435508\r\n"));
}

TEST_F(SessionTest, TypingIsHiddenWithTheSameLength)
{
    relay.settings.setOption("useristyping", "True");
    Link ns = signIn();
    Link sb = conversation();
    // The colon becomes an x, so the header keeps its 11 characters and the announced 90 remains
    // right. Both sides can therefore share line0.
    const QByteArray line0 = "MSG 2 U 90";
    pass(*sb.client, *sb.server, typing(line0, "alice@example.com", "TypingUser:"),
         typing(line0, "alice@example.com", "TypingUserx"));
    // The option is looked up for each message: on the same open connection the next notification
    // passes unchanged.
    relay.settings.setOption("useristyping", "False");
    pass(*sb.client, *sb.server, typing("MSG 3 U 90", "alice@example.com", "TypingUser:"));
}

TEST_F(SessionTest, IncomingTextGetsATimestampAndIsRemembered)
{
    relay.settings.setOption("timestamp", "True");
    relay.settings.setOption("tsprefix", "[");
    relay.settings.setOption("tspostfix", "]");
    Link ns = signIn();
    Link sb = conversation();
    pass(*sb.server, *sb.client, "JOI bob@example.com bob@example.com\r\n");

    // The last letter takes two bytes in UTF-8, so a length counted in characters would be one
    // short.
    const QByteArray body = "hello alice \xc3\xa9";
    const QByteArray time = relay.clock.timeText();
    // A blank and the two brackets add 3 bytes to the time text. serverText counts them, so the
    // relay must have raised the length in the first line too.
    QByteArray stamped = serverText("bob@example.com", "bob@example.com", body + " [" + time + "]");
    pass(*sb.server, *sb.client, serverText("bob@example.com", "bob@example.com", body), stamped);
    // What is remembered is the text as the contact sent it, without the stamp, and in Base64.
    EXPECT_EQ(relay.settings.ReadSetting("lastthingusersaid", "bob@example.com"),
              mdlEncode::Base64Encode(body));

    // A typing notification from the contact is stamped too, but nothing is remembered of it.
    const QByteArray theirs =
        typing("MSG bob@example.com bob@example.com 88", "bob@example.com", "TypingUser:");
    QByteArray theirsStamped = theirs + " [" + time + "]";
    // With a time text of 8 bytes the length would go from 88 to 99.
    theirsStamped.replace("88\r\n", QByteArray::number(88 + time.size() + 3) + "\r\n");
    pass(*sb.server, *sb.client, theirs, theirsStamped);
    EXPECT_EQ(relay.settings.ReadSetting("lastthingusersaid", "bob@example.com"),
              mdlEncode::Base64Encode(body));
}

TEST_F(SessionTest, JoiningContactGetsTheAlertAndTheLastThingTheySaid)
{
    relay.settings.setOption("alertjoinwindow", "True");
    relay.settings.setOption("alertopenwindow", "True");
    relay.settings.setOption("lastthing", "True");
    // The stored form is Base64, so the line break inside the text survives in the settings.
    ASSERT_TRUE(relay.settings.WriteSetting("lastthingusersaid", "bob@example.com",
                                            mdlEncode::Base64Encode("see you\r\ntomorrow")));
    Link ns = signIn();
    Link sb = conversation();
    const QByteArray joi = "JOI bob@example.com bob@example.com\r\n";
    // Both made-up messages come before the JOI that caused them: first the alert, then the
    // remembered text. The JOI itself still reaches the client unchanged.
    pass(*sb.server, *sb.client, joi,
         injected("bob@example.com has joined the conversation window.", "ff") +
             injected("Last thing bob@example.com said:\r\n\r\nsee you\r\ntomorrow", "0") + joi);
    // Elements are listed in the order of their connections: 0 is the sign-in, 1 the conversation.
    EXPECT_EQ(relay.elements[1]->state().strContactEmail, QByteArray("bob@example.com"));
}

TEST_F(SessionTest, OpenedWindowAndOfflineAlertsBecomePopupsAndLogLines)
{
    relay.settings.setOption("alertopenwindow", "True");
    relay.settings.setOption("alertoffline", "True");
    // With this value the alert uses the decoded friendly name, Bob Two. The FLN lines carry no
    // name, so those alerts show the address.
    relay.settings.setOption("callby", "fn");
    Link ns = signIn();
    pass(*ns.server, *ns.client,
         "RNG 24f3e136-e2be-48ce-aa51-380bce58cbf6 127.0.0.1:1864 CKI 121d13126cb599fd2a84 "
         "bob@example.com Bob%20Two\r\n");
    // Two commands in one arrival have to raise an alert each.
    pass(*ns.server, *ns.client, "FLN bob@example.com\r\nFLN carol@example.com\r\n");
    EXPECT_EQ(relay.forms.popups, QList<QByteArray>({"Bob Two has opened a conversation window.",
                                                     "bob@example.com is now offline.",
                                                     "carol@example.com is now offline."}));
    const QString time = QString::fromUtf8(relay.clock.timeText());
    EXPECT_EQ(relay.forms.logLines,
              QStringList({"Bob Two has opened a conversation window. (" + time + ")",
                           "bob@example.com is now offline. (" + time + ")",
                           "carol@example.com is now offline. (" + time + ")"}));
}

TEST_F(SessionTest, LeavingContactsAreAnnounced)
{
    relay.settings.setOption("alertclosewindow", "True");
    Link ns = signIn();
    Link sb = conversation();
    // Both contacts join in a single arrival, and the client gets the two lines with nothing
    // added, as no join alert is switched on.
    pass(*sb.server, *sb.client,
         "JOI bob@example.com bob@example.com\r\nJOI carol@example.com Carol\r\n");
    // The latest JOI names the partner.
    pass(*sb.server, *sb.client, "BYE bob@example.com\r\n",
         MsgBlock::BuildContactMessage("Carol", "carol@example.com",
                                       "bob@example.com has left your conversation window.", "ff",
                                       "") +
             "BYE bob@example.com\r\n");
    // When the one who leaves is the partner, the message is worded as if they said it themselves.
    // For bob above it was Carol's message about someone else.
    pass(*sb.server, *sb.client, "BYE carol@example.com\r\n",
         MsgBlock::BuildContactMessage("Carol", "carol@example.com",
                                       "I have left your conversation window.", "ff", "") +
             "BYE carol@example.com\r\n");
    pass(*sb.server, *sb.client, "BYE dave@example.com 1\r\n");
    // One line for bob and one for carol; the BYE of dave, with its extra field, added none.
    EXPECT_EQ(relay.forms.logLines.size(), 2);
}

TEST_F(SessionTest, CommandsNeverReachTheContact)
{
    Link ns = signIn();
    Link sb = conversation();
    pass(*sb.server, *sb.client, "JOI bob@example.com bob@example.com\r\n");

    // The server still gets a well-formed message with number 2, but one that shows the contact
    // nothing.
    pass(*sb.client, *sb.server, clientText(2, "!google cheap flights"),
         dummyTyping("2", "alice@example.com"));
    EXPECT_EQ(fakes.launcher.urls,
              QList<QByteArray>({"http://www.google.com/search?q=cheap%20flights"}));

    // The note keeps its line break: all that follows the command word belongs to it, not just the
    // first line.
    pass(*sb.client, *sb.server, clientText(3, "!note buy milk\r\nand bread"),
         dummyTyping("3", "alice@example.com"));
    EXPECT_EQ(relay.forms.notes, QList<QByteArray>({"buy milk\r\nand bread"}));

    pass(*sb.client, *sb.server, clientText(4, "!rancolor"), dummyTyping("4", "alice@example.com"));
    EXPECT_TRUE(relay.form.shared.rancolorOn);
    // The search raised no popup; these two come from the note and the colour switch, in that
    // order.
    EXPECT_EQ(relay.forms.popups, QList<QByteArray>({"Note added.", "Random Message Colors On."}));
}

TEST_F(SessionTest, NickSendsReaOnMsnp9AndPrpOnMsnp10)
{
    for (const QByteArray version : {"MSNP9", "MSNP10"}) {
        // Both rounds share one fixture, so the popup of the first would otherwise be counted in
        // the second.
        relay.forms.popups.clear();
        Link ns = signIn(version);
        Link sb = conversation();
        pass(*sb.client, *sb.server, clientText(12, "!nick Ann"),
             dummyTyping("12", "alice@example.com"));
        // The client's last transaction number is reused on the sign-in connection.
        const QByteArray expected = version == "MSNP9" ? "REA 12 alice@example.com %41%6E%6E\r\n"
                                                       : "PRP 12 MFN %41%6E%6E\r\n";
        // The rename leaves on the sign-in connection although the command was typed in the
        // conversation. In the second round the first pair of connections is already gone, so the
        // relay must find the newer one. Each byte of the name is percent-encoded: Ann becomes
        // %41%6E%6E.
        EXPECT_EQ(RelayHarness::readExactly(*ns.server, expected.size()), expected);
        EXPECT_EQ(relay.forms.popups, QList<QByteArray>({"Changed Nick Name To:\r\nAnn"}));
        // The client never asked for a rename on this connection and is sent nothing in its place.
        EXPECT_TRUE(ns.client->readAll().isEmpty());
    }
}

TEST_F(SessionTest, MakeMeSayAndPreviewShowOnlyToTheUser)
{
    Link ns = signIn();
    Link sb = conversation();
    // Nobody has joined yet, so there is no one to speak as. The text is still kept from the
    // server, and the user gets a popup instead.
    pass(*sb.client, *sb.server, clientText(5, "!makemesay hello"),
         dummyTyping("5", "alice@example.com"));
    EXPECT_EQ(relay.forms.popups, QList<QByteArray>({"No user in conversation."}));
    EXPECT_TRUE(sb.client->readAll().isEmpty());

    pass(*sb.server, *sb.client, "JOI bob@example.com bob@example.com\r\n");
    // One write has two results at opposite ends, which pass() cannot express: the made-up message
    // returns to the sender, and the replacement goes to the server.
    sb.client->write(clientText(6, "!makemesay hello"));
    EXPECT_EQ(RelayHarness::readExactly(*sb.client, injected("hello", "000000", "B").size()),
              injected("hello", "000000", "B"));
    EXPECT_EQ(RelayHarness::readExactly(*sb.server, 90), dummyTyping("6", "alice@example.com"));

    sb.client->write(clientText(7, "!preview line one\r\nline two"));
    const QByteArray preview =
        injected("Message Preview: \r\n\r\nline one\r\nline two", "000000", "B");
    EXPECT_EQ(RelayHarness::readExactly(*sb.client, preview.size()), preview);
    EXPECT_EQ(RelayHarness::readExactly(*sb.server, 90), dummyTyping("7", "alice@example.com"));
}

TEST_F(SessionTest, TheTypoGuardAnswersUnknownCommands)
{
    Link ns = signIn();
    Link sb = conversation();
    pass(*sb.server, *sb.client, "JOI bob@example.com bob@example.com\r\n");
    // With the guard off, an unknown command is ordinary text and reaches the contact.
    pass(*sb.client, *sb.server, clientText(8, "!notee this"));
    relay.settings.setOption("preventtypo", "True");
    sb.client->write(clientText(9, "!notee this"));
    // Only the first word is quoted back, not the rest of the line.
    const QByteArray reply = injected("!notee command not known.", "ff");
    EXPECT_EQ(RelayHarness::readExactly(*sb.client, reply.size()), reply);
    EXPECT_EQ(RelayHarness::readExactly(*sb.server, 90), dummyTyping("9", "alice@example.com"));
    // A body line that starts with a blank is never guarded.
    pass(*sb.client, *sb.server, clientText(10, " !notee"));
}

TEST_F(SessionTest, ForceExitEndsTheProgramAndSendsNothing)
{
    Link ns = signIn();
    Link sb = conversation();
    sb.client->write(clientText(11, "!forceexit"));
    // The fake windows merely note the end of the program, so the test can go on and look at what
    // was sent.
    ASSERT_TRUE(waitUntil([&] { return relay.forms.ended; }));
    EXPECT_TRUE(relay.forms.calls.contains(QStringLiteral("unloadTray")));
    // A condition that is never met runs the event loop for 50 ms, which gives stray bytes the
    // time to arrive. Without this wait the check below could pass too early.
    waitUntil([] { return false; }, 50);
    EXPECT_TRUE(sb.server->readAll().isEmpty());
}

TEST_F(SessionTest, PeerToPeerDataPassesWhateverTheOptions)
{
    relay.settings.setOption("useristyping", "True");
    relay.form.shared.rancolorOn = true;
    Link ns = signIn();
    Link sb = conversation();
    // The payload holds what would be acted on in other messages: a command word, a typing header
    // and markup characters. The content type has to keep all of it untouched.
    const QByteArray payload = "MIME-Version: 1.0\r\nContent-Type: application/x-msnmsgrp2p\r\n"
                               "P2P-Dest: bob@example.com\r\n\r\n!nick TypingUser: <me>";
    const QByteArray block = "MSG 9 D " + QByteArray::number(payload.size()) + "\r\n" + payload;
    pass(*sb.client, *sb.server, block);
}

namespace {

// One write, made delayMs after the one before it.
struct Piece
{
    int delayMs;
    QByteArray bytes;
};

// One row of the hold table: what is sent in which pieces, and what must come of it.
struct HoldCase
{
    const char *name;
    // How long an unfinished first line is held.
    int holdMs;
    bool fromClient;
    QList<Piece> pieces;
    // What the other end receives, and what the user is shown meanwhile.
    QByteArray received;
    int popups;
    // When given, the last command the watch read from the sender.
    QByteArray lastBlock = {};
};

QByteArray offlineLines()
{
    QByteArray all;
    for (int i = 0; i < 40; ++i)
        all += "FLN contact" + QByteArray::number(i) + "@example.com\r\n";
    return all;
}

// The forty lines in pieces 40 ms apart, each piece but the last ending inside a line: each line
// is held far shorter than a hold of 1 s, all of them far longer.
QList<Piece> tricklingOfflineLines()
{
    const QByteArray all = offlineLines();
    QList<Piece> pieces;
    qsizetype from = 0;
    // The search starts at 1 to skip the first line. Each cut falls 5 bytes into the next line:
    // the first line has 26 bytes, so the first piece has 31 and ends in "FLN c". That makes 39
    // pieces here and the rest below.
    for (qsizetype line = all.indexOf("FLN ", 1); line > 0; line = all.indexOf("FLN ", line + 1)) {
        pieces.append({40, all.mid(from, line + 5 - from)});
        from = line + 5;
    }
    // The last piece completes the fortieth line. At 40 ms a piece the whole takes about 1.6 s,
    // but a line waits only about 40 ms for its rest.
    pieces.append({40, all.mid(from)});
    return pieces;
}

QList<Piece> splitInTwo(const QByteArray &bytes, qsizetype at, int delayMs)
{
    return {{0, bytes.left(at)}, {delayMs, bytes.mid(at)}};
}

class HeldBytes : public SessionTest, public testing::WithParamInterface<HoldCase>
{
};

} // namespace

TEST_P(HeldBytes, AreReleasedOnlyAsTheirRuleSays)
{
    const HoldCase &c = GetParam();
    // Must come before signIn(), since the harness passes the value on when it creates an element.
    relay.holdTimeoutMs = c.holdMs;
    relay.settings.setOption("alertoffline", "True");
    Link ns = signIn();
    Link sb = conversation();
    relay.forms.popups.clear();
    QTcpSocket &from = c.fromClient ? *sb.client : *sb.server;
    QTcpSocket &to = c.fromClient ? *sb.server : *sb.client;
    for (const Piece &piece : c.pieces) {
        // The delay runs the event loop, so the relay's own timers go on and may fire between two
        // pieces.
        waitUntil([] { return false; }, piece.delayMs);
        from.write(piece.bytes);
        // Sends the piece now; otherwise it could wait in the socket's buffer and leave together
        // with the next one.
        from.flush();
    }
    EXPECT_EQ(RelayHarness::readExactly(to, c.received.size()), c.received);
    EXPECT_EQ(relay.forms.popups.size(), c.popups);
    if (!c.lastBlock.isEmpty()) {
        const QList<QByteArray> &blocks =
            c.fromClient ? relay.recording.clientBlocks : relay.recording.serverBlocks;
        ASSERT_FALSE(blocks.isEmpty());
        // The watch must have been given the message as one block, not as the two pieces that were
        // sent.
        EXPECT_EQ(blocks.last(), c.lastBlock);
    }
}

// Both split messages are cut inside the payload. The server's first line has 29 bytes, so a cut
// at 60 comes 31 bytes into it; the client's has 14, so a cut at 40 comes 26 bytes in. The forty
// lines must raise forty popups, which shows that none slipped by unread.
INSTANTIATE_TEST_SUITE_P(
    Table, HeldBytes,
    testing::Values(
        // Each line is finished 1.1 s after it began, within its hold of 2 s even where the
        // machine adds 0.9 s, but 2.2 s after the SYN began: the status change is held from
        // when it began, not from when the SYN before it did, so the initial status still
        // applies.
        HoldCase{"StatusChangeAfterAHeldCommand",
                 2000,
                 true,
                 {{0, "SYN 1 0"}, {1100, "\r\nCHG 2 NL"}, {1100, "N 0\r\n"}},
                 "SYN 1 0\r\nCHG 2 BSY 0\r\n",
                 0},
        HoldCase{"FortyTricklingOfflineLines", 1000, false, tricklingOfflineLines(), offlineLines(),
                 40},
        // A message waits for its whole payload, however late the rest comes: longer than the
        // hold of a first line.
        HoldCase{"MessageSplitOverTwoArrivals", MSNProxy::HoldTimeoutMs, false,
                 splitInTwo(serverText("bob@example.com", "bob", "hello there"), 60, 300),
                 serverText("bob@example.com", "bob", "hello there"), 0,
                 serverText("bob@example.com", "bob", "hello there")},
        HoldCase{"CommandSplitOverTwoArrivals", MSNProxy::HoldTimeoutMs, true,
                 splitInTwo(clientText(12, "!nick Ann"), 40, 300),
                 dummyTyping("12", "alice@example.com"), 1}),
    [](const testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

TEST_F(SessionTest, TheSongTitleNameGivesBackTheNameTheServerNamed)
{
    fakes.player.running = true;
    fakes.player.windowCaption = "1. Artist - Song - Winamp";
    Link ns = signIn();
    EXPECT_EQ(relay.form.shared.nickname, QByteArray("Alice Ten"));
    Link sb = conversation();
    pass(*sb.client, *sb.server, clientText(10, "!winamp On"),
         dummyTyping("10", "alice@example.com"));
    // The window caption loses its track number and the player's name, and the word given with the
    // command goes in front: "On Artist - Song".
    const QByteArray on =
        "REA 10 alice@example.com " + mdlFunctions::URLEncode("On Artist - Song") + "\r\n";
    EXPECT_EQ(RelayHarness::readExactly(*ns.server, on.size()), on);
    // The server's confirmation carries the decorated name. It must not replace the remembered
    // one, or switching off would restore the song title.
    pass(*ns.server, *ns.client,
         "REA 10 3 alice@example.com " + mdlFunctions::URLEncode("On Artist - Song") + "\r\n");

    // Without a word after it, the command switches the feature off again and sends the plain
    // name, encoded byte by byte.
    pass(*sb.client, *sb.server, clientText(11, "!winamp"), dummyTyping("11", "alice@example.com"));
    const QByteArray off = "REA 11 alice@example.com %41%6C%69%63%65%20%54%65%6E\r\n";
    EXPECT_EQ(RelayHarness::readExactly(*ns.server, off.size()), off);
    pass(*ns.server, *ns.client, "REA 11 4 alice@example.com %41%6C%69%63%65%20%54%65%6E\r\n");
    EXPECT_EQ(relay.form.shared.nickname, QByteArray("Alice Ten"));
}

TEST_F(SessionTest, WithNoNameKnownTheSongTitleNameSendsNothingWhenSwitchedOff)
{
    // MSNP10 names the user in PRP only, and this session has none.
    Link ns = signIn("MSNP10");
    EXPECT_TRUE(relay.form.shared.nickname.isEmpty());
    Link sb = conversation();
    pass(*sb.client, *sb.server, clientText(10, "!winamp On"),
         dummyTyping("10", "alice@example.com"));
    // The player is not running, so the title is empty and only the word and its blank are left:
    // "On " becomes %4F%6E%20.
    const QByteArray on = "PRP 10 MFN %4F%6E%20\r\n";
    EXPECT_EQ(RelayHarness::readExactly(*ns.server, on.size()), on);

    pass(*sb.client, *sb.server, clientText(11, "!winamp"), dummyTyping("11", "alice@example.com"));
    EXPECT_EQ(relay.forms.popups,
              QList<QByteArray>({"Winamp Nick Name On.", "Winamp Nick Name Off."}));
    waitUntil([] { return false; }, 50);
    // There is no earlier name to go back to, so the popup alone reports the change and no rename
    // is sent.
    EXPECT_TRUE(ns.server->readAll().isEmpty());
}

TEST_F(SessionTest, ACommandThatAskedForAnAcknowledgementGetsIt)
{
    Link ns = signIn();
    Link sb = conversation();
    QByteArray asked = clientText(12, "!rancolor");
    // A in place of N asks the server for an acknowledgement. Both are one letter, so nothing else
    // in the line moves.
    asked.replace("MSG 12 N ", "MSG 12 A ");
    QByteArray typing = dummyTyping("12", "alice@example.com");
    // The replacement has to ask in the same way. Sent with U, it would draw no ACK 12, and the
    // client would be left waiting for one.
    typing.replace("MSG 12 U ", "MSG 12 A ");
    pass(*sb.client, *sb.server, asked, typing);
    pass(*sb.server, *sb.client, "ACK 12\r\n");
}

TEST_F(SessionTest, TheEchoOfTheUsersOwnJoiningRaisesNothing)
{
    relay.settings.setOption("alertjoinwindow", "True");
    relay.settings.setOption("alertopenwindow", "True");
    Link ns = signIn();
    // Here the user answers a call instead of making one, so conversation() does not fit.
    Link sb = open();
    pass(*sb.client, *sb.server,
         "ANS 1 alice@example.com 121d13126cb599fd2a84 24f3e136-e2be-48ce-aa51-380bce58cbf6\r\n");
    // With both alerts on, an announcement would show up here as extra bytes. The name in the echo
    // is not the one from the sign-in, so a comparison by name would take the user for a contact.
    pass(*sb.server, *sb.client,
         "JOI alice@example.com Ann%2014:47:17\r\nIRO 1 1 1 bob@example.com Bob\r\nANS 1 OK\r\n");
    // The partner is the one the server listed, not the user.
    sb.client->write(clientText(2, "!makemesay hi"));
    // Name and address both come from the IRO line, as bob sent no JOI.
    const QByteArray said =
        MsgBlock::BuildContactMessage("Bob", "bob@example.com", "hi", "000000", "B");
    EXPECT_EQ(RelayHarness::readExactly(*sb.client, said.size()), said);
    EXPECT_EQ(RelayHarness::readExactly(*sb.server, 90), dummyTyping("2", "alice@example.com"));
}

namespace {

class LayoutSession : public SessionTest, public testing::WithParamInterface<Layouts::Layout>
{
};

} // namespace

// The same two checks for each header layout: a command has to be found after the headers going
// out, and a stamp put at the end of the text coming in, without disturbing the headers.
TEST_P(LayoutSession, CommandsAndTimestampsWorkBothWays)
{
    relay.settings.setOption("timestamp", "True");
    const QByteArray &headers = GetParam().headers;
    Link ns = signIn();
    Link sb = conversation();
    pass(*sb.server, *sb.client, "JOI bob@example.com bob@example.com\r\n");

    pass(*sb.client, *sb.server, Layouts::message("MSG 2 N", headers, "!google pecan test"),
         dummyTyping("2", "alice@example.com"));
    EXPECT_EQ(fakes.launcher.urls,
              QList<QByteArray>({"http://www.google.com/search?q=pecan%20test"}));

    const QByteArray from = "MSG bob@example.com bob@example.com";
    // With no prefix or postfix set, the stamp is a blank and the time alone.
    pass(*sb.server, *sb.client, Layouts::message(from, headers, "hi alice"),
         Layouts::message(from, headers, "hi alice " + relay.clock.timeText()));
    EXPECT_EQ(relay.settings.ReadSetting("lastthingusersaid", "bob@example.com"),
              mdlEncode::Base64Encode("hi alice"));
}

INSTANTIATE_TEST_SUITE_P(ThreeClients, LayoutSession, testing::ValuesIn(Layouts::all()),
                         [](const testing::TestParamInfo<Layouts::Layout> &info) {
                             return info.param.name;
                         });
