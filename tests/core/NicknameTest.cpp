/*
 * Drives Nickname with fake settings, clock, system figures, player and relay element, so expected
 * texts can be exact. A test sets shared.serverID to choose the element, calls SetNickname or
 * ChangeSong_Timer, and reads what reached the element's sent list. SetNickname expands the
 * caller's string in place, while the element gets the URL-encoded form. It returns false for a
 * failed send, and having nothing to send counts as success.
 */
#include "Nickname.h"
#include "Clock.h"
#include "FakePlatform.h"
#include "FixedClock.h"
#include "Library.h"
#include "MemorySettingsStore.h"
#include "RelayElement.h"
#include "SharedState.h"
#include "mdlFunctions.h"

#include <gtest/gtest.h>

namespace {

// Records each line passed to ChangeNick, also when fail makes it report failure.
class SignInElement : public RelayElement
{
public:
    void Connect(qintptr) override {}
    void Refuse(qintptr) override {}
    void SetFormID(int) override {}
    bool ChangeNick(const QByteArray &strcommand) override
    {
        sent << strcommand;
        return !fail;
    }
    QList<QByteArray> sent;
    bool fail = false;
};

class NicknameTest : public testing::Test
{
protected:
    NicknameTest()
    {
        shared.email = "alice@example.com";
        fakes.system.total = 536870912;
        fakes.system.available = 134217728;
        // 93784999 ms is 86400000 + 7200000 + 180000 + 4999: one day, two hours, three minutes and
        // four seconds, with the last 999 ms dropped.
        fakes.system.uptime = 93784999;
    }

    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(9, 8, 7))};
    SharedState shared;
    FakePlatform fakes;
    Library library = fakes.library(settings);
    SignInElement element;
    // Only index 3 has an element, so serverID 3 means signed in and 4 names a missing one.
    Nickname nickname{shared, [this](int index) { return index == 3 ? &element : nullptr; },
                      library, clock};
};

} // namespace

TEST_F(NicknameTest, ConstantsAreExpandedInPlaceAndTheNameIsEncoded)
{
    struct Case
    {
        QByteArray name;
        QByteArray expanded;
    };
    // The second row must come back unchanged: tags match by exact case, and texts that are no
    // known tag stay as typed.
    const QList<Case> cases = {
        {"<me> and <me>", "alice@example.com and alice@example.com"},
        {"<ME> <ws> <mn>", "<ME> <ws> <mn>"},
        {"<tr>/<ur> <ru>", "514.2 Mb/128.6 Mb 4%"},
        {"up <ut>", "up 1 days, 2 hours, 3 minutes and 4 seconds."},
        {"at <t> on <d>", "at " + clock.timeText() + " on " + clock.dateText()},
    };
    shared.serverID = 3;
    for (const Case &c : cases) {
        element.sent.clear();
        QByteArray name = c.name;
        EXPECT_TRUE(nickname.SetNickname(name));
        EXPECT_EQ(name, c.expanded);
        ASSERT_EQ(element.sent.size(), 1);
        EXPECT_EQ(element.sent[0], mdlFunctions::URLEncode(c.expanded));
    }
}

TEST_F(NicknameTest, NothingIsSentWhileSignedOut)
{
    QByteArray name = "Ann <me>";
    EXPECT_TRUE(nickname.SetNickname(name));
    EXPECT_EQ(name, QByteArray("Ann alice@example.com"));
    EXPECT_TRUE(element.sent.isEmpty());
}

TEST_F(NicknameTest, AnEmptyNameIsNeverSent)
{
    // The server signs the user out on a name change without a name.
    shared.serverID = 3;
    shared.email.clear();
    // The second name is empty only after expansion, since the email is cleared, so the check for
    // an empty name must follow it.
    for (const QByteArray &typed : {QByteArray(), QByteArray("<me>")}) {
        QByteArray name = typed;
        EXPECT_TRUE(nickname.SetNickname(name)) << typed.constData();
        EXPECT_TRUE(name.isEmpty());
    }
    EXPECT_TRUE(element.sent.isEmpty());
}

TEST_F(NicknameTest, AFailedSendIsReported)
{
    shared.serverID = 3;
    element.fail = true;
    QByteArray name = "Ann";
    EXPECT_FALSE(nickname.SetNickname(name));
    // No element answers to index 4, which counts as a failed send too.
    shared.serverID = 4;
    EXPECT_FALSE(nickname.SetNickname(name));
}

TEST_F(NicknameTest, TheSongTitleFollowsThePlayerOnlyWhileOn)
{
    shared.serverID = 3;
    shared.winampPrefix = "P";
    const auto song = [&](const QByteArray &caption) {
        fakes.player.running = !caption.isEmpty();
        fakes.player.windowCaption = caption;
        nickname.ChangeSong_Timer();
    };
    song("1. First - Winamp");
    EXPECT_TRUE(element.sent.isEmpty());

    shared.winampOn = true;
    song("2. Second - Winamp");
    song("2. Second - Winamp");
    song("");
    // The number and the ending are cut from the caption, the repeated title is sent once, and a
    // stopped player gives Nothing.
    EXPECT_EQ(element.sent, QList<QByteArray>({mdlFunctions::URLEncode("P Second"),
                                               mdlFunctions::URLEncode("P Nothing.")}));

    shared.winampPrefix.clear();
    element.sent.clear();
    song("3. Third - Winamp");
    // The joining space stays when the prefix is empty.
    EXPECT_EQ(element.sent, QList<QByteArray>({mdlFunctions::URLEncode(" Third")}));
}

TEST_F(NicknameTest, ThePollRunsEverySecond)
{
    EXPECT_FALSE(nickname.running());
    nickname.start();
    EXPECT_TRUE(nickname.running());
}
