#include "WineWindowSystem.h"
#include "FakeMediaPlayer.h"
#include "MediaPlayer.h"
#include "WinampPlayer.h"
#include "WineWindows.h"

#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

WineWindowSystem::Setup prefixSetup()
{
    return {WinePrefix::instance().wine(), QStringLiteral(QUORVEX_WINE_HELPER),
            WinePrefix::instance().path()};
}

// Asks until the answer is the expected one; the layer answers from what it last heard.
bool answers(WineWindowSystem &wine, const QByteArray &className, quint32 expected)
{
    return waitUntil([&] { return wine.findWindow(className) == expected; }, 30000);
}

} // namespace

class WineWindowSystemTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_WINE(); }
};

TEST_F(WineWindowSystemTest, FindsTheClientsWindowsAndWritesAndReadsCaptionsInTheAnsiPage)
{
    WineWindowSystem wine(prefixSetup());
    ASSERT_TRUE(wine.available());
    ASSERT_TRUE(
        waitUntil([&] { return wine.findWindow("msnmsblclass") == 0 && wine.ready(); }, 60000));

    WineWindows client;
    ASSERT_NE(client.main(), 0u);
    const QList<QPair<QByteArray, quint32>> classes = {
        {"msnmsblclass", client.main()},
        {"MSNHiddenWindowClass", client.hidden()},
        {"Winamp v1.x", client.player()},
        {"Winamp v1", 0},
    };
    for (const auto &[className, window] : classes)
        EXPECT_TRUE(answers(wine, className, window)) << className.constData();

    wine.setWindowText(client.main(), QStringLiteral("Grüße aus Quorvex").toUtf8());
    ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("settext").isEmpty(); }));
    EXPECT_EQ(client.linesStarting("settext"),
              QList<QByteArray>{"settext msnmsblclass " + QByteArray("Gr\xfc\xdf"
                                                                     "e aus Quorvex")
                                                              .toHex()});
    EXPECT_TRUE(waitUntil([&] {
        return wine.windowText(client.player()) == "3. Some Artist - Some Song - Winamp [Stopped]";
    }));
}

TEST_F(WineWindowSystemTest, TheShutDownMessageArrivesWithOneAndTheAddressOfAZero)
{
    WineWindowSystem wine(prefixSetup());
    WineWindows client;
    ASSERT_TRUE(answers(wine, "MSNHiddenWindowClass", client.hidden()));
    wine.sendMessage(wine.findWindow("MSNHiddenWindowClass"), "TryMsnMsgrShutdown", 1,
                     WindowSystem::AddressOfZero);
    ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("message").isEmpty(); }));
    const QList<QByteArray> fields = client.linesStarting("message").first().split(' ');
    ASSERT_EQ(fields.size(), 6) << client.lines().join('|').constData();
    EXPECT_EQ(fields[1], "MSNHiddenWindowClass");
    EXPECT_EQ(fields[2], "TryMsnMsgrShutdown");
    EXPECT_EQ(fields[3], "1");
    EXPECT_NE(fields[4], "0");
    EXPECT_EQ(fields[5], "0") << "lParam points at a 16-bit 0";
}

TEST_F(WineWindowSystemTest, AWinampUnderWineComesBeforeTheOtherPlayer)
{
    WineWindowSystem wine(prefixSetup());
    FakeMediaPlayer other;
    other.running = true;
    other.windowCaption = "1. Other - Winamp";
    WinampPlayer player(wine, other);
    {
        WineWindows client;
        ASSERT_TRUE(answers(wine, WinampPlayer::WinampClass, client.player()));
        const quint32 handle = player.playerWindow();
        EXPECT_EQ(player.caption(handle), "3. Some Artist - Some Song - Winamp [Stopped]");
        player.command(handle, MediaPlayer::Play);
        ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("command").isEmpty(); }));
        EXPECT_EQ(client.linesStarting("command"), QList<QByteArray>{"command Winamp v1.x 40045"});
        EXPECT_TRUE(other.commands.isEmpty());
    }
    ASSERT_TRUE(answers(wine, WinampPlayer::WinampClass, 0));
    const quint32 handle = player.playerWindow();
    EXPECT_EQ(player.caption(handle), "1. Other - Winamp");
    player.command(handle, MediaPlayer::Next);
    EXPECT_EQ(other.commands, (QList<QPair<quint32, int>>{{7, MediaPlayer::Next}}));
}

TEST_F(WineWindowSystemTest, AKilledHelperIsRestartedAndAHungOneMeansNoWindowWithoutWaiting)
{
    WineWindowSystem wine(prefixSetup());
    WineWindows client;
    ASSERT_TRUE(answers(wine, "msnmsblclass", client.main()));

    const qint64 first = wine.helperProcessId();
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return wine.helperProcessId() != first; }, 10000));
    EXPECT_TRUE(answers(wine, "msnmsblclass", client.main()));

    ASSERT_TRUE(waitUntil([&] { return wine.windowText(client.main()) == "MSN Messenger"; }));

    const qint64 second = wine.helperProcessId();
    ASSERT_EQ(::kill(pid_t(second), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    qint64 slowest = 0;
    bool gone = false;
    while (!gone && clock.elapsed() < 4 * WineWindowSystem::AnswerBoundMs) {
        QElapsedTimer call;
        call.start();
        gone = wine.findWindow("msnmsblclass") == 0;
        wine.windowText(client.main());
        slowest = qMax(slowest, call.elapsed());
        QCoreApplication::processEvents();
        QThread::msleep(20);
    }
    ::kill(pid_t(second), SIGCONT);
    EXPECT_TRUE(gone) << "a helper that does not answer finds nothing";
    EXPECT_GE(clock.elapsed(), WineWindowSystem::AnswerBoundMs - 100);
    EXPECT_LT(slowest, 50) << "the held answers come at once";
    EXPECT_TRUE(answers(wine, "msnmsblclass", client.main())) << "and a new helper answers";
    EXPECT_NE(wine.helperProcessId(), second);
}
