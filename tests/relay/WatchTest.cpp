/*
 * Drives a MessengerWatch with raw protocol blocks from either side and checks three things: the
 * bytes left in the block, what was sent or raised through FakeIO, and the state kept in settings,
 * in shared and in the element. The fixture joins the watch to fakes and a fixed clock, so nothing
 * depends on real time, windows or a network. State carries on from one call to the next within a
 * test, so the order of calls matters, and loops reset what a case must not inherit. The
 * parameterised tests at the end repeat the main message handling for each header layout.
 */
#include "Clock.h"
#include "Commands.h"
#include "Decorations.h"
#include "FakePlatform.h"
#include "FakeWindows.h"
#include "FixedClock.h"
#include "Layouts.h"
#include "Library.h"
#include "MemorySettingsStore.h"
#include "MessengerWatch.h"
#include "MsgBlock.h"
#include "SharedState.h"
#include "mdlEncode.h"

#include <gtest/gtest.h>

namespace {

// Collects what the watches send and raise.
class FakeIO : public ElementIO
{
public:
    // The bytes are recorded before the result is given, so a send that fails still shows up in
    // the list.
    bool sendToClient(const QByteArray &bytes) override
    {
        toClient << bytes;
        return connected;
    }
    bool sendToServer(const QByteArray &bytes) override
    {
        toServer << bytes;
        return connected;
    }
    void raisePopup(const QByteArray &message) override { popups << message; }
    void raiseLog(const QByteArray &message) override { logs << message; }

    QList<QByteArray> toClient;
    QList<QByteArray> toServer;
    QList<QByteArray> popups;
    QList<QByteArray> logs;
    // The result of both sends. Set it to false to see what the watch does when a reply cannot be
    // delivered.
    bool connected = true;
};

// Line zero ends with the size in bytes of everything after it, headers included. These headers
// with their blank line take 113 bytes, so "MSG 41 N" with the body "hi" starts as "MSG 41 N 115".
QByteArray textMessage(const QByteArray &line0Start, const QByteArray &body)
{
    const QByteArray payload = "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                               "X-MMS-IM-Format: FN=Arial; EF=; CO=0; CS=0; PF=22\r\n\r\n" +
                               body;
    return line0Start + ' ' + QByteArray::number(payload.size()) + "\r\n" + payload;
}

// The first empty line after TypingUser ends the headers; the line break after it is the whole
// body.
QByteArray typingMessage(const QByteArray &line0Start, const QByteArray &email)
{
    const QByteArray payload = "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n"
                               "TypingUser: " +
                               email + "\r\n\r\n\r\n";
    return line0Start + ' ' + QByteArray::number(payload.size()) + "\r\n" + payload;
}

// Members are built in the order they are declared, and library, decorations and watch take
// earlier ones as arguments. Keep each of them below everything it is built from.
class WatchTest : public testing::Test
{
protected:
    WatchTest() { shared.email = "alice@example.com"; }

    // For tests that need the watch's verdict rather than the bytes; client() drops the result.
    ProtocolWatch::Result clientResult(const QByteArray &bytes)
    {
        Block block(bytes);
        return watch.clientBlock(block, element, io);
    }
    // Gives back what the watch left in the block: the same bytes if it let them pass, changed
    // bytes, or the dummy typing message if it swallowed a command.
    QByteArray client(const QByteArray &bytes)
    {
        Block block(bytes);
        watch.clientBlock(block, element, io);
        return block.bytes().toByteArray();
    }
    QByteArray server(const QByteArray &bytes)
    {
        Block block(bytes);
        watch.serverBlock(block, element, io);
        return block.bytes().toByteArray();
    }
    // Reads the partner from element at the moment of the call, so an expected message is right
    // only once the join has been handled or the contact fields have been set by hand.
    QByteArray fromPartner(const QByteArray &text, const QByteArray &colour,
                           const QByteArray &effects = {}) const
    {
        return MsgBlock::BuildContactMessage(element.strContactNick, element.strContactEmail, text,
                                             colour, effects);
    }
    void option(const QByteArray &key, const QByteArray &value) { settings.setOption(key, value); }

    MemorySettingsStore settings;
    // A locale that writes no colon between the fields of the time.
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(20, 15, 30)),
                     QLocale(QStringLiteral("fi_FI"))};
    FakeWindows forms;
    SharedState shared;
    FakePlatform fakes;
    Library library = fakes.library(settings);
    // A constant in place of a random number makes the random colour the same on each run; the
    // tests expect CO=800000.
    Decorations decorations{settings, clock, library, shared, [] { return 0.5; }};
    QList<QByteArray> names;
    // Makes the name callback report failure. The name is still added to names.
    bool nameSendFails = false;
    MessengerWatch watch{WatchServices{shared, settings, clock, library, decorations, forms,
                                       [this](QByteArray &name) {
                                           // The name arrives by reference, so this replacement
                                           // also changes the caller's own array, not just the
                                           // recorded copy.
                                           name.replace("<me>", shared.email);
                                           names << name;
                                           return !nameSendFails;
                                       }}};
    // Handed to the watch with each block. Assigning a fresh ElementState makes the next block the
    // first one of a new element.
    ElementState element;
    FakeIO io;
};

} // namespace

TEST_F(WatchTest, TheTransactionNumberComesFromLineZero)
{
    // Starting from 7 shows that a block without a number, such as OUT, leaves the old value
    // instead of clearing it.
    shared.tranID = "7";
    client("OUT\r\n");
    EXPECT_EQ(shared.tranID, QByteArray("7"));
    client("SYN 5\r\n");
    EXPECT_EQ(shared.tranID, QByteArray("5"));
    client(textMessage("MSG 41 N", "hi"));
    EXPECT_EQ(shared.tranID, QByteArray("41"));
}

TEST_F(WatchTest, OnlyTheFirstListedVersionCounts)
{
    // The order in the list decides, not the higher number. MSNP10 with nothing after it on the
    // line gives no version, and neither does the lower-case spelling.
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"VER 1 MSNP9 CVR0\r\n", "9"},        {"VER 1 MSNP10 MSNP9 CVR0\r\n", "10"},
        {"VER 1 MSNP9 MSNP10 CVR0\r\n", "9"}, {"VER 1 MSNP10\r\n", ""},
        {"VER 1 msnp9 CVR0\r\n", ""},
    };
    for (const auto &[block, version] : cases) {
        // Without this, a version left by the case before could pass for the result of this one,
        // or spoil the cases that expect none.
        element = ElementState();
        client(block);
        EXPECT_EQ(element.strProtocolVersion, version) << block.constData();
    }
}

TEST_F(WatchTest, TheFirstStatusChangeTakesTheInitialStatus)
{
    // The setting must match a status name exactly. "busy" and "Busy " with its trailing blank
    // match none, so the block keeps NLN.
    const QList<QPair<QByteArray, QByteArray>> statuses = {
        {"Busy", "CHG 6 BSY 0\r\n"},           {"busy", "CHG 6 NLN 0\r\n"},
        {"Busy ", "CHG 6 NLN 0\r\n"},          {"", "CHG 6 NLN 0\r\n"},
        {"Appear Offline", "CHG 6 HDN 0\r\n"}, {"Out To Lunch", "CHG 6 LUN 0\r\n"},
    };
    for (const auto &[status, expected] : statuses) {
        // Clears bStatusSet as well; otherwise only the first round would count as the first
        // change.
        element = ElementState();
        element.intFormID = 3;
        option("initialStatus", status);
        EXPECT_EQ(client("CHG 6 NLN 0\r\n"), expected) << status.constData();
        EXPECT_TRUE(element.bStatusSet);
    }
    // These values come from the rounds above. The postfix is what follows the status code:
    // "0\r\n" out of "CHG 6 NLN 0\r\n".
    EXPECT_TRUE(shared.loggedin);
    EXPECT_EQ(shared.statusPostfix, QByteArray("0\r\n"));
    EXPECT_EQ(forms.trayCaptions.last(), QByteArray("Project Quorvex - Logged In"));

    // Later changes pass, but each names the element that carries the sign-in.
    element.intFormID = 9;
    EXPECT_EQ(client("CHG 7 NLN 0\r\n"), QByteArray("CHG 7 NLN 0\r\n"));
    EXPECT_EQ(shared.serverID, 9);

    // A first change again, but the block asks for BSY and keeps it. Nothing stands between the
    // status and the line end, so the postfix of the earlier change stays.
    element = ElementState();
    EXPECT_EQ(client("CHG 8 BSY\r\n"), QByteArray("CHG 8 BSY\r\n"));
    EXPECT_EQ(shared.statusPostfix, QByteArray("0\r\n"));
}

namespace {

// A display-picture object as clients add it to CHG; Base64 checksums and file names may hold
// any three letters.
QByteArray pictureObject(const QByteArray &location, const QByteArray &checksum)
{
    // The text is percent-encoded already, so the arguments must be too: callers write %3D for the
    // equals sign that ends a checksum.
    return "%3Cmsnobj%20Creator%3D%22alice%40example.com%22%20Size%3D%2221734%22%20Type%3D%223%22"
           "%20Location%3D%22" +
           location + "%22%20Friendly%3D%22AAA%3D%22%20SHA1D%3D%22" + checksum + "%22%2F%3E";
}

} // namespace

TEST_F(WatchTest, OnlyTheStatusFieldOfTheFirstChangeIsRewritten)
{
    option("initialStatus", "Busy");
    // The first object holds FLN in its checksum, the second holds NLN in both its file name and
    // its checksum. Replacing the letters wherever they occur would corrupt the picture data.
    const QByteArray fln = pictureObject("TFR2C2.tmp", "trC8SlFLN2sWQxZMIBAWSEnXc8oQ%3D");
    const QByteArray nln = pictureObject("NLN.tmp", "trC8SlNLN2sWQxZMIBAWSEnXc8oQ%3D");
    // NLN and FLN in the status field give way to BSY, while AWY stays even with NLN further
    // along. In the last case NLN stands on the second line, so it is no status field.
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"CHG 8 NLN 268435508 " + fln + "\r\n", "CHG 8 BSY 268435508 " + fln + "\r\n"},
        {"CHG 8 NLN 268435508 " + nln + "\r\n", "CHG 8 BSY 268435508 " + nln + "\r\n"},
        {"CHG 8 AWY 268435508 " + nln + "\r\n", "CHG 8 AWY 268435508 " + nln + "\r\n"},
        {"CHG 8 FLN\r\n", "CHG 8 BSY\r\n"},
        {"CHG 8\r\nNLN\r\n", "CHG 8\r\nNLN\r\n"},
    };
    for (const auto &[block, expected] : cases) {
        element = ElementState();
        EXPECT_EQ(client(block), expected) << block.constData();
    }
}

TEST_F(WatchTest, TypingIsHiddenOnlyForExactlyTrue)
{
    const QByteArray typing = typingMessage("MSG 3 U", "alice@example.com");
    // Hiding turns the header's colon into an x. Both spellings are 11 bytes long, so the payload
    // size in line zero stays right.
    QByteArray hidden = typing;
    hidden.replace("TypingUser:", "TypingUserx");
    for (const auto &[value, expected] : QList<QPair<QByteArray, QByteArray>>{
             {"True", hidden}, {"true", typing}, {"False", typing}, {"", typing}}) {
        option("useristyping", value);
        EXPECT_EQ(client(typing), expected) << value.constData();
    }
    // Only the header is hidden, never the same word in what the user wrote.
    option("useristyping", "True");
    // The first block has the word in its body, the second in line zero, before a three-byte
    // payload that has no headers at all.
    for (const QByteArray &block : {textMessage("MSG 4 N", "TypingUser: is the header"),
                                    QByteArray("MSG 5 TypingUser: 3\r\nabc")}) {
        EXPECT_EQ(client(block), block) << block.constData();
    }
}

TEST_F(WatchTest, PeerToPeerDataIsLeftAlone)
{
    option("useristyping", "True");
    shared.rancolorOn = true;
    // Holds both a command and the typing header's text while hiding and random colours are on, so
    // each of these steps would show if it touched the data. The empty names list proves that
    // !nick did not run.
    const QByteArray p2p = "MSG 9 D 63\r\nMIME-Version: 1.0\r\nContent-Type: application/"
                           "x-msnmsgrp2p\r\n\r\n!nick TypingUser:";
    EXPECT_EQ(client(p2p), p2p);
    EXPECT_TRUE(names.isEmpty());
}

TEST_F(WatchTest, TheServerTellsTheUsersAddressAndName)
{
    struct Case
    {
        QByteArray version;
        QByteArray block;
        QByteArray name;
    };
    // In order, each on the name the one before left.
    const QList<Case> cases = {
        // MSNP9 names the user in USR OK; MSNP10 has a flag there, and a switchboard (no VER)
        // is no sign-in.
        {"9", "USR 4 OK alice@example.com Alice%20Ten 1 0\r\n", "Alice Ten"},
        {"10", "USR 4 OK alice@example.com 1 0\r\n", "Alice Ten"},
        {"", "USR 0 OK alice@example.com Alice%20Nine\r\n", "Alice Ten"},
        {"9", "USR 3 TWN S ct=1,rver=1,wp=FS_40SEC_0_COMPACT,lc=1,id=1\r\n", "Alice Ten"},
        {"9", "USR 4 OK alice@example.com Alice%20Ten 1 0\r\n", "Alice Ten"},
        // REA confirms a change of the user's own name, and also renames contacts.
        {"9", "REA 10 3 alice@example.com Alice%20TenAlice%20Nine\r\n", "Alice TenAlice Nine"},
        {"9", "REA 11 4 bob@example.com Bobby\r\n", "Alice TenAlice Nine"},
        {"9", "REA 12 5 alice@example.com\r\n", "Alice TenAlice Nine"},
        {"10", "PRP MFN Alice%20Nine\r\n", "Alice Nine"},
        {"10", "PRP 9 MFN Alice%20Ten\r\n", "Alice Ten"},
        {"10", "PRP PHH 555%201234\r\n", "Alice Ten"},
    };
    for (const Case &c : cases) {
        // Set directly instead of through a VER block, so that one element can play MSNP9, MSNP10
        // and a connection without a version in turn.
        element.strProtocolVersion = c.version;
        server(c.block);
        EXPECT_EQ(shared.nickname, c.name) << c.block.constData();
    }
    server("USR 4 OK alice@example.com Alice%20Ten 1 0\r\n");
    EXPECT_EQ(shared.email, QByteArray("alice@example.com"));
}

TEST_F(WatchTest, JoinAlertNamesTheContactAsChosen)
{
    option("alertjoinwindow", "True");
    option("alertopenwindow", "True");
    // Unset and "e" show the address; the other values show the name. "E" is among those, since
    // the comparison minds case.
    const QList<QPair<QByteArray, QByteArray>> callby = {
        {"", "ann@example.com"}, {"e", "ann@example.com"}, {"fn", "Ann Lee"}, {"E", "Ann Lee"}};
    for (const auto &[value, name] : callby) {
        option("callby", value);
        io.toClient.clear();
        server("JOI ann@example.com Ann%20Lee\r\n");
        EXPECT_EQ(element.strContactEmail, QByteArray("ann@example.com"));
        // The name is kept percent-encoded here, although the alert's text shows it decoded as
        // "Ann Lee".
        EXPECT_EQ(element.strContactNick, QByteArray("Ann%20Lee"));
        EXPECT_EQ(
            io.toClient,
            QList<QByteArray>({fromPartner(name + " has joined the conversation window.", "ff")}))
            << value.constData();
    }
    fakes.registry.add(Library::OtherAddOnKey);
    option("callby", "");
    io.toClient.clear();
    server("JOI ann@example.com Ann%20Lee\r\n");
    // With the key present, the address is wrapped in \x02 characters. The literal is split after
    // the first one because a hex escape takes in every hex digit that follows, and the "a" of
    // "ann" is one.
    EXPECT_EQ(
        io.toClient,
        QList<QByteArray>({fromPartner("\x02"
                                       "ann@example.com\x02 has joined the conversation window.",
                                       "ff")}));
}

TEST_F(WatchTest, TheLastThingSaidIsShownWithoutTheJoinAlert)
{
    // The join alert itself is on; switching off alertopenwindow is enough to silence it, which
    // leaves the last thing said as the only message.
    option("alertjoinwindow", "True");
    option("alertopenwindow", "False");
    option("lastthing", "True");
    // The watch keeps these texts in Base64, under the contact's address. ASSERT stops the test if
    // the write fails, as the checks below would then mean nothing.
    ASSERT_TRUE(settings.WriteSetting("lastthingusersaid", "ann@example.com",
                                      mdlEncode::Base64Encode("bye")));
    server("JOI ann@example.com Ann\r\n");
    EXPECT_EQ(io.toClient,
              QList<QByteArray>({fromPartner("Last thing ann@example.com said:\r\n\r\nbye", "0")}));

    // A stored value that cannot be decoded is shown as it is.
    io.toClient.clear();
    ASSERT_TRUE(settings.WriteSetting("lastthingusersaid", "ann@example.com", "="));
    server("JOI ann@example.com Ann\r\n");
    EXPECT_EQ(io.toClient,
              QList<QByteArray>({fromPartner("Last thing ann@example.com said:\r\n\r\n=", "0")}));

    io.toClient.clear();
    // Only the exact spelling "True" counts, so this switches the feature off and the join sends
    // nothing.
    option("lastthing", "true");
    server("JOI ann@example.com Ann\r\n");
    EXPECT_TRUE(io.toClient.isEmpty());
}

TEST_F(WatchTest, AJoinWithoutANameKeepsThePreviousOne)
{
    server("JOI ann@example.com Ann\r\n");
    // This block lacks the line end as well as the name, and the address is still read in full.
    server("JOI bob@example.com");
    EXPECT_EQ(element.strContactEmail, QByteArray("bob@example.com"));
    EXPECT_EQ(element.strContactNick, QByteArray("Ann"));
    server("IRO 0 1 1 carol@example.com Carol%20C\r\n");
    EXPECT_EQ(element.strContactEmail, QByteArray("carol@example.com"));
    EXPECT_EQ(element.strContactNick, QByteArray("Carol%20C"));
}

TEST_F(WatchTest, OfflineAndOpenedWindowAlerts)
{
    // The option has not been set yet, so this must stay silent.
    server("FLN ann@example.com\r\n");
    EXPECT_TRUE(io.popups.isEmpty());
    option("alertoffline", "True");
    server("FLN ann@example.com\r\n");
    // Without an address there is nothing to report, so neither a popup nor a log entry is added.
    server("FLN");
    EXPECT_EQ(io.popups, QList<QByteArray>({"ann@example.com is now offline."}));
    // The log text keeps the line break that ended the block, while the popup text does not.
    EXPECT_EQ(io.logs, QList<QByteArray>({"ann@example.com\r\n is now offline."}));

    option("alertopenwindow", "True");
    const QByteArray rng = "RNG 1 127.0.0.1:1864 CKI 12 ann@example.com Ann%20Lee\r\n";
    server(rng);
    option("callby", "fn");
    server(rng);
    // Skips the offline popup from above. The same RNG is sent twice, so the two texts differ only
    // through callby.
    EXPECT_EQ(io.popups.mid(1),
              QList<QByteArray>({"ann@example.com has opened a conversation window.",
                                 "Ann Lee has opened a conversation window."}));
    // One entry from the offline notice and one from each RNG.
    EXPECT_EQ(io.logs.size(), 3);
}

TEST_F(WatchTest, WhatContactsSayIsRememberedWhenItHoldsText)
{
    struct Case
    {
        QByteArray body;
        bool stored;
    };
    // Blanks alone and up to two line breaks count as empty, but three line breaks are stored.
    const QList<Case> cases = {{"   ", false},         {"\r\n", false}, {"\r\n\r\n", false},
                               {"\r\n\r\n\r\n", true}, {" hi", true},   {"", false}};
    for (const Case &c : cases) {
        // Written anew for each case, so that a body which is not stored can be told from one that
        // is.
        ASSERT_TRUE(settings.WriteSetting("lastthingusersaid", "ann@example.com", "before"));
        server(textMessage("MSG ann@example.com Ann", c.body));
        EXPECT_EQ(settings.ReadSetting("lastthingusersaid", "ann@example.com"),
                  c.stored ? mdlEncode::Base64Encode(c.body) : QByteArray("before"))
            << c.body.toHex().constData();
    }
    // A message from the sender Hotmail is not remembered, although its body holds text.
    ASSERT_TRUE(settings.WriteSetting("lastthingusersaid", "Hotmail", "before"));
    server(textMessage("MSG Hotmail Hotmail", "news"));
    EXPECT_EQ(settings.ReadSetting("lastthingusersaid", "Hotmail"), QByteArray("before"));
}

TEST_F(WatchTest, OnlySingleMessagesGetATimestamp)
{
    option("timestamp", "True");
    const QByteArray message = textMessage("MSG ann@example.com Ann", "hi");
    const QByteArray time = "20.15.30";
    const QByteArray stamped = server(message);
    // The stamp makes the body grow from 2 to 11 bytes, so line zero must change from 115 to 124
    // too. textMessage counts afresh, which makes this check cover the new length as well.
    EXPECT_EQ(stamped, textMessage("MSG ann@example.com Ann", "hi " + time));

    // A second command follows in the same block, and the whole block must then pass unchanged.
    const QByteArray two = message + "OUT\r\n";
    EXPECT_EQ(server(two), two);
    // A length that is no plain number of at most nine digits is no L.
    const QByteArray fraction = QByteArray(message).insert(message.indexOf("\r\n"), ".0");
    EXPECT_EQ(server(fraction), fraction);

    fakes.registry.add(Library::OtherAddOnKey);
    option("tscolor", "black");
    // With the key present, the stamp is bracketed and led by control characters. The literal is
    // split before the "1", which would otherwise be read as part of the hex escape.
    EXPECT_EQ(server(message), textMessage("MSG ann@example.com Ann", "hi\x03\x03"
                                                                      "1\x02 [" +
                                                                          time + "]"));
}

TEST_F(WatchTest, LeavingNeedsAtMostTwoFields)
{
    option("alertclosewindow", "True");
    server("JOI ann@example.com Ann\r\n");
    // The extra field makes this three fields after which no alert or log entry may follow, even
    // with the option on.
    server("BYE ann@example.com 1\r\n");
    EXPECT_TRUE(io.toClient.isEmpty());
    EXPECT_TRUE(io.logs.isEmpty());
    server("BYE ann@example.com\r\n");
    server("BYE bob@example.com\r\n");
    // Both texts appear in the name of ann, the current partner. Her own leaving is therefore put
    // in the first person, while bob is named by his address. The log names the address in both
    // cases.
    EXPECT_EQ(io.toClient,
              QList<QByteArray>(
                  {fromPartner("I have left your conversation window.", "ff"),
                   fromPartner("bob@example.com has left your conversation window.", "ff")}));
    EXPECT_EQ(io.logs, QList<QByteArray>({"ann@example.com has left your conversation window.",
                                          "bob@example.com has left your conversation window."}));
}

namespace {

// A swallowed body is one the partner does not get to see: the block is replaced by a dummy typing
// message.
struct CommandCase
{
    QByteArray body;
    bool swallowed;
};

} // namespace

TEST_F(WatchTest, OnlyExactCommandWordsAreCommands)
{
    // The word must open the body, match in case and end at a blank or at the end of the text. A
    // comma, an extra letter or a blank in front makes it ordinary text.
    const QList<CommandCase> cases = {
        {"!nick Ann", true},        {"!NICK Ann", false},      {"!nick, Ann", false},
        {"!notee x", false},        {"!notes", true},          {"!rancolour", true},
        {"!dictionary word", true}, {"!thesaurus word", true}, {"!acronym NATO", true},
        {"hello !nick Ann", false}, {" !nick Ann", false},
    };
    for (const CommandCase &c : cases) {
        // Random colours left on by an earlier case would recolour the plain texts, which must
        // come back unchanged.
        shared.rancolorOn = false;
        const QByteArray block = textMessage("MSG 5 N", c.body);
        const QByteArray sent = client(block);
        EXPECT_EQ(sent == *MsgBlock::MakeDummyTyping(block, shared.email), c.swallowed)
            << c.body.constData();
        // Together with the check above, this rules out a third outcome, such as a block that was
        // altered but still sent.
        EXPECT_EQ(sent == block, !c.swallowed) << c.body.constData();
    }
    // Only the three lookup commands open an address, in the order of the cases, with the argument
    // put at the end.
    EXPECT_EQ(
        fakes.launcher.urls,
        QList<QByteArray>({"http://www.dictionary.com/search?q=word",
                           "http://www.thesaurus.com/search?q=word",
                           "http://www.acronymfinder.com/af-query.asp?String=exact&Acronym=NATO"}));
}

TEST_F(WatchTest, NickTakesItsArgumentOrItself)
{
    client(textMessage("MSG 5 N", "!nick Ann <me>"));
    // With no argument, the command word itself becomes the new name.
    client(textMessage("MSG 6 N", "!nick"));
    EXPECT_EQ(names, QList<QByteArray>({"Ann alice@example.com", "!nick"}));
    EXPECT_EQ(io.popups, QList<QByteArray>({"Changed Nick Name To:\r\nAnn alice@example.com",
                                            "Changed Nick Name To:\r\n!nick"}));
}

TEST_F(WatchTest, ConstantsAreExpandedBeforeTheCommandIsSeen)
{
    // The constants option is not set yet, so this also shows that expansion is on by default. By
    // the time !nick takes its argument, <t> is already 20.15.30.
    client(textMessage("MSG 5 N", "!nick Ann <t>"));
    option("constants", "False");
    client(textMessage("MSG 6 N", "!nick Ann <t>"));
    EXPECT_EQ(io.popups, QList<QByteArray>({"Changed Nick Name To:\r\nAnn 20.15.30",
                                            "Changed Nick Name To:\r\nAnn <t>"}));
}

TEST_F(WatchTest, WinampCommandsAndTheSongTitleName)
{
    fakes.player.running = true;
    // The song is what remains without the leading track number and the trailing player name:
    // "Artist - Song".
    fakes.player.windowCaption = "1. Artist - Song - Winamp";
    shared.nickname = "Alice";
    struct Case
    {
        QByteArray body;
        int command;
    };
    // "Please stop" shows that the control word need not come first, and "prev  " that trailing
    // blanks do no harm.
    const QList<Case> commands = {{"!winamp next", MediaPlayer::Next},
                                  {"!winamp pause", MediaPlayer::Pause},
                                  {"!winamp Please stop", MediaPlayer::Stop},
                                  {"!winamp prev  ", MediaPlayer::Previous},
                                  {"!winamp play", MediaPlayer::Play}};
    for (const Case &c : commands)
        client(textMessage("MSG 5 N", c.body));
    // Must stop the test on a mismatch, because the loop below indexes the player's list by the
    // size of this one.
    ASSERT_EQ(fakes.player.commands.size(), commands.size());
    for (int i = 0; i < commands.size(); ++i)
        EXPECT_EQ(fakes.player.commands[i].second, commands[i].command);
    EXPECT_TRUE(names.isEmpty());

    // Text without a control word becomes the prefix and switches the song name on. The current
    // nickname is saved first, and the next bare !winamp switches off and sends it again.
    client(textMessage("MSG 6 N", "!winamp My music"));
    EXPECT_TRUE(shared.winampOn);
    EXPECT_EQ(shared.winampPrefix, QByteArray("My music"));
    EXPECT_EQ(shared.prewinampnickName, QByteArray("Alice"));
    client(textMessage("MSG 7 N", "!winamp"));
    EXPECT_FALSE(shared.winampOn);
    EXPECT_EQ(names, QList<QByteArray>({"My music Artist - Song", "Alice"}));
    EXPECT_EQ(io.popups, QList<QByteArray>({"Winamp Nick Name On.", "Winamp Nick Name Off."}));

    // Alone, the word is its own prefix; without a player the song is empty.
    fakes.player.running = false;
    // The mode is off again at this point, so the next bare !winamp switches it on. The name is
    // then the prefix, a blank and an empty song.
    names.clear();
    client(textMessage("MSG 8 N", "!winamp"));
    EXPECT_EQ(shared.winampPrefix, QByteArray("!winamp"));
    EXPECT_EQ(names, QList<QByteArray>({"!winamp "}));
}

TEST_F(WatchTest, TheTypoGuardTestsTheLinesFirstCharacter)
{
    option("preventtypo", "True");
    // The reply quotes the first word only, so "!NICK Ann" is answered with "!NICK". A lone
    // exclamation mark is caught too.
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"!notee this", "!notee command not known."},
        {"!", "! command not known."},
        {"!NICK Ann", "!NICK command not known."},
    };
    for (const auto &[body, reply] : cases) {
        io.toClient.clear();
        const QByteArray block = textMessage("MSG 5 N", body);
        EXPECT_EQ(client(block), *MsgBlock::MakeDummyTyping(block, shared.email));
        // No partner has joined, so the reply is built with an empty name and address. The guard
        // answers all the same, whereas !makemesay wants a partner.
        EXPECT_EQ(io.toClient, QList<QByteArray>({fromPartner(reply, "ff")})) << body.constData();
    }
    fakes.registry.add(Library::OtherAddOnKey);
    io.toClient.clear();
    client(textMessage("MSG 5 N", "!notee"));
    EXPECT_EQ(io.toClient,
              QList<QByteArray>({fromPartner("\x02!notee\x02 command not known.", "ff")}));

    // The reply cannot be shown: the message goes on as typed.
    io.connected = false;
    const QByteArray block = textMessage("MSG 6 N", "!notee");
    EXPECT_EQ(client(block), block);
}

TEST_F(WatchTest, AFailingCommandLetsTheMessageThrough)
{
    // The failed save decides only whether the message goes on. The note still reaches the form
    // and the popup is still raised.
    forms.saveSucceeds = false;
    const QByteArray note = textMessage("MSG 5 N", "!note keep this");
    EXPECT_EQ(client(note), note);
    EXPECT_EQ(forms.notes, QList<QByteArray>({"keep this"}));
    EXPECT_EQ(io.popups, QList<QByteArray>({"Note added."}));

    nameSendFails = true;
    const QByteArray nick = textMessage("MSG 6 N", "!nick Ann");
    EXPECT_EQ(client(nick), nick);
    // Still just the popup of the note: a name that could not be sent is not announced.
    EXPECT_EQ(io.popups.size(), 1);

    fakes.launcher.fail = true;
    const QByteArray search = textMessage("MSG 7 N", "!google x");
    EXPECT_EQ(client(search), search);
}

TEST_F(WatchTest, MakeMeSayNeedsAPartner)
{
    // The command is swallowed even when it cannot be carried out, so its text does not reach the
    // other side.
    const QByteArray block = textMessage("MSG 5 N", "!makemesay hi");
    EXPECT_EQ(client(block), *MsgBlock::MakeDummyTyping(block, shared.email));
    EXPECT_EQ(io.popups, QList<QByteArray>({"No user in conversation."}));
    EXPECT_TRUE(io.toClient.isEmpty());
    // An address without a name is not enough; the text is shown only once both fields are filled.
    element.strContactEmail = "ann@example.com";
    EXPECT_EQ(client(block), *MsgBlock::MakeDummyTyping(block, shared.email));
    EXPECT_EQ(io.toClient.size(), 0);
    element.strContactNick = "Ann";
    client(block);
    EXPECT_EQ(io.toClient, QList<QByteArray>({fromPartner("hi", "000000", "B")}));
}

TEST_F(WatchTest, RandomColoursSkipTypingNotifications)
{
    shared.rancolorOn = true;
    const QByteArray typing = typingMessage("MSG 3 U", "alice@example.com");
    EXPECT_EQ(client(typing), typing);
    const QByteArray text = textMessage("MSG 4 N", "hello");
    QByteArray coloured = text;
    coloured.replace("CO=0;", "CO=800000;");
    // The longer colour value adds five bytes, so the size in line zero has to grow from 118 to
    // 123 before the two blocks can be compared.
    coloured = *MsgBlock::FixPayloadLength(coloured);
    EXPECT_EQ(client(text), coloured);
}

// Stop is visible only through clientResult(). The fake windows show that the tray was unloaded
// and the program ended.
TEST_F(WatchTest, ForceExitStopsEverything)
{
    EXPECT_EQ(clientResult(textMessage("MSG 5 N", "!forceexit")), ProtocolWatch::Result::Stop);
    EXPECT_TRUE(forms.ended);
    EXPECT_TRUE(forms.calls.contains(QStringLiteral("unloadTray")));
}

TEST_F(WatchTest, TypingIsHiddenWhereverItsHeaderStands)
{
    option("useristyping", "True");
    const QByteArray email = "alice@example.com\r\n\r\n\r\n";
    // The header is found after another header and in lower case, and the rest of its spelling is
    // kept. In the last case an empty line comes first, so the word belongs to the body and stays.
    const QList<QPair<QByteArray, QByteArray>> cases = {
        {"TypingUser: " + email, "TypingUserx " + email},
        {"User-Agent: msn-pecan/0.1.4-16-g5c591d7\r\nTypingUser: " + email,
         "User-Agent: msn-pecan/0.1.4-16-g5c591d7\r\nTypingUserx " + email},
        {"typinguser: " + email, "typinguserx " + email},
        {"User-Agent: x\r\n\r\nTypingUser: alice", "User-Agent: x\r\n\r\nTypingUser: alice"},
    };
    // Has no empty line at its end, because each case goes on with more headers and closes them
    // itself.
    const QByteArray headers = "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgscontrol\r\n";
    for (const auto &[sent, received] : cases) {
        EXPECT_EQ(client(Layouts::message("MSG 3 U", headers, sent)),
                  Layouts::message("MSG 3 U", headers, received))
            << sent.constData();
    }
}

TEST_F(WatchTest, TheUsersOwnAddressIsNoPartner)
{
    // Every option that could react to a join or a leave is on, and a last thing is stored for the
    // user's own address. Silence below can then only come from recognising that address.
    for (const char *key : {"alertjoinwindow", "alertopenwindow", "lastthing", "alertclosewindow"})
        option(key, "True");
    ASSERT_TRUE(settings.WriteSetting("lastthingusersaid", "alice@example.com",
                                      mdlEncode::Base64Encode("my own words")));
    // The server echoes the user's own joining before it lists the others.
    const QList<QByteArray> own = {"JOI alice@example.com Ann%2014:47:17\r\n",
                                   "IRO 1 1 2 alice@example.com Ann%2014:47:17\r\n",
                                   "BYE alice@example.com\r\n"};
    for (const QByteArray &block : own)
        EXPECT_EQ(server(block), block);
    EXPECT_TRUE(element.strContactEmail.isEmpty());
    EXPECT_TRUE(element.strContactNick.isEmpty());

    server("IRO 1 2 2 bob@example.com Bob\r\n");
    // The same blocks again, now with a partner in place: they must not overwrite bob or report
    // him as gone.
    for (const QByteArray &block : own)
        EXPECT_EQ(server(block), block);
    EXPECT_EQ(element.strContactEmail, QByteArray("bob@example.com"));
    EXPECT_EQ(element.strContactNick, QByteArray("Bob"));
    // This covers bob too: being listed by IRO raises no join alert.
    EXPECT_TRUE(io.toClient.isEmpty());
    EXPECT_TRUE(io.logs.isEmpty());

    // While the user's address is unknown, no one is the user.
    shared.email.clear();
    server(own[0]);
    EXPECT_EQ(element.strContactEmail, QByteArray("alice@example.com"));
    // The join alert and the stored last thing, both of which were held back while the address was
    // known as the user's.
    EXPECT_EQ(io.toClient.size(), 2);
}

// Adds a header layout to the fixture, so that each TEST_P below runs once per layout with fresh
// state.
class LayoutWatch : public WatchTest, public testing::WithParamInterface<Layouts::Layout>
{
protected:
    QByteArray say(int trid, const QByteArray &body) const
    {
        return Layouts::message("MSG " + QByteArray::number(trid) + " N", GetParam().headers, body);
    }
    // This really sends the block, with all its effects on names, popups and settings, so each
    // call is a step of the test and not a mere question.
    bool swallowed(int trid, const QByteArray &body)
    {
        const QByteArray block = say(trid, body);
        return client(block) == *MsgBlock::MakeDummyTyping(block, shared.email);
    }
};

TEST_P(LayoutWatch, CommandsAndTheTypoGuardReadTheBody)
{
    option("preventtypo", "True");
    // Set by hand instead of through a join, because !makemesay does nothing for the partner's
    // window without both fields.
    element.strContactEmail = "bob@example.com";
    element.strContactNick = "Bob";
    EXPECT_TRUE(swallowed(5, "!nick Carol Cmd"));
    EXPECT_TRUE(swallowed(6, "!google pecan test"));
    EXPECT_TRUE(swallowed(7, "!notee"));
    EXPECT_TRUE(swallowed(8, "!makemesay hi"));
    // With random colours on, a message that has no colour to change is still read.
    shared.rancolorOn = true;
    EXPECT_TRUE(swallowed(9, "!rancolor"));
    EXPECT_FALSE(shared.rancolorOn);
    EXPECT_FALSE(swallowed(10, "hello !nick Ann"));

    EXPECT_EQ(names, QList<QByteArray>({"Carol Cmd"}));
    // The blank in the search text is encoded as %20.
    EXPECT_EQ(fakes.launcher.urls,
              QList<QByteArray>({"http://www.google.com/search?q=pecan%20test"}));
    EXPECT_EQ(io.toClient, QList<QByteArray>({fromPartner("!notee command not known.", "ff"),
                                              fromPartner("hi", "000000", "B")}));
    EXPECT_EQ(io.popups, QList<QByteArray>(
                             {"Changed Nick Name To:\r\nCarol Cmd", "Random Message Colors Off."}));
}

TEST_P(LayoutWatch, OutgoingTextGetsColourAndConstantsButNoHeader)
{
    option("useristyping", "True");
    shared.rancolorOn = true;
    // The second line looks like the typing header, but it belongs to the body and must survive
    // with hiding on.
    const QByteArray body = "I am <me>\r\nTypingUser: mine";
    QByteArray headers = GetParam().headers;
    // Changes nothing for a layout without this colour field; the headers are then expected back
    // as they were.
    headers.replace("CO=0;", "CO=800000;");
    EXPECT_EQ(client(say(4, body)),
              Layouts::message("MSG 4 N", headers, "I am alice@example.com\r\nTypingUser: mine"));
}

TEST_P(LayoutWatch, IncomingTextIsStampedAndRemembered)
{
    option("timestamp", "True");
    const QByteArray from = "MSG ann@example.com Ann";
    const QByteArray &headers = GetParam().headers;
    EXPECT_EQ(server(Layouts::message(from, headers, "see you")),
              Layouts::message(from, headers, "see you 20.15.30"));
    // What is remembered is the text as the contact sent it, without the time added for display.
    EXPECT_EQ(settings.ReadSetting("lastthingusersaid", "ann@example.com"),
              mdlEncode::Base64Encode("see you"));
}

INSTANTIATE_TEST_SUITE_P(ThreeClients, LayoutWatch, testing::ValuesIn(Layouts::all()),
                         [](const testing::TestParamInfo<Layouts::Layout> &info) {
                             // Becomes part of the test's name, so it must be unique among the
                             // layouts and hold only letters, digits and underscores.
                             return info.param.name;
                         });
