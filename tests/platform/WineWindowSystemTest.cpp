/*
 * Runs WineWindowSystem against a real Wine prefix, where a Windows test program opens the windows
 * to be found and reports each message it gets as a line of text. The layer works through a helper
 * process inside Wine and answers from what it last heard, so the tests repeat a question until
 * the answer fits. They cover when the helper runs, how captions and messages arrive, which media
 * player is preferred, and what happens when a helper dies, hangs or misbehaves. A recurring rule
 * is that no call may make its caller wait.
 */
#include "WineWindowSystem.h"
#include "FakeMediaPlayer.h"
#include "Launcher.h"
#include "LogCapture.h"
#include "MediaPlayer.h"
#include "SleepingCalls.h"
#include "WinampPlayer.h"
#include "WinePaths.h"
#include "WineWindows.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// The helper can be swapped, so that a test can run a faulty one in the same prefix.
WineWindowSystem::Setup prefixSetup(const QString &helper = QStringLiteral(QUORVEX_WINE_HELPER))
{
    return {WinePrefix::instance().wine(), helper, WinePrefix::instance().path()};
}

// Asks until the answer is the expected one; the layer answers from what it last heard.
bool answers(WineWindowSystem &wine, const QByteArray &className, quint32 expected)
{
    // Each poll asks the question anew. The 30 seconds leave room for a helper to be started under
    // Wine.
    return waitUntil([&] { return wine.findWindow(className) == expected; }, 30000);
}

// Nothing of Wine runs in the prefix, whatever an earlier case left ending.
bool wineIsGone(int timeoutMs)
{
    return waitUntil([] { return WinePrefix::instance().processes().isEmpty(); }, timeoutMs);
}

} // namespace

class WineWindowSystemTest : public ::testing::Test
{
protected:
    void SetUp() override { REQUIRE_WINE(); }
};

TEST_F(WineWindowSystemTest, WineRunsOnlyWhileAWindowsProgramDoesAndTheFirstRunStartsNoClient)
{
    const QString prefix = WinePrefix::instance().path();
    // Anything still running from before would show up in the process list below and fail the
    // check that nothing was started.
    ASSERT_TRUE(wineIsGone(60000)) << "the prefix's boot has ended";
    WineWindowSystem wine(prefixSetup());
    ASSERT_TRUE(wine.available());

    // The first run has no client to start: nothing is, and no prefix is made for it.
    const QString noPrefix = prefix + QStringLiteral("-none");
    // Both starts must report failure: one has no prefix to run in, the other has a prefix without
    // the client. The first path is checked again further down, to see that it was not created.
    EXPECT_FALSE(DesktopLauncher(noPrefix).startProgram(
        QStringLiteral("C:\\Program Files\\MSN Messenger\\msnmsgr.exe")));
    EXPECT_FALSE(DesktopLauncher(prefix).startProgram(
        QStringLiteral("C:\\Program Files\\MSN Messenger\\msnmsgr.exe")));

    // Asked all the while, as the renamer asks.
    QElapsedTimer quiet;
    quiet.start();
    while (!quiet.hasExpired(10000)) {
        // For ten seconds these questions must bring up neither a helper nor any Wine process. The
        // assertions stop at the first one seen, since the rounds after it would only repeat the
        // failure.
        EXPECT_EQ(wine.findWindow("msnmsblclass"), 0u);
        EXPECT_EQ(wine.foregroundWindow(), 0u);
        ASSERT_EQ(wine.helperProcessId(), 0);
        ASSERT_EQ(WinePrefix::instance().processes(), QList<qint64>()) << "at" << quiet.elapsed();
        // A condition that never holds makes this a plain pause of 50 ms.
        waitUntil([] { return false; }, 50);
    }
    EXPECT_FALSE(QFileInfo::exists(noPrefix));

    {
        // The same layer that has answered 0 all along has to notice this program. It ends with
        // the block, which the checks after it depend on.
        WineWindows client;
        ASSERT_NE(client.main(), 0u);
        EXPECT_TRUE(answers(wine, "msnmsblclass", client.main())) << "a program started later";
        EXPECT_NE(wine.helperProcessId(), 0);
    }
    // The helper leaves with the program, and Wine ends as it would without it.
    EXPECT_TRUE(waitUntil([&] { return wine.findWindow("msnmsblclass") == 0; }, 30000));
    EXPECT_TRUE(waitUntil(
        [&] {
            // Still asked while everything shuts down, so this also shows that asking neither
            // keeps the helper alive nor starts it again.
            wine.findWindow("msnmsblclass");
            return wine.helperProcessId() == 0 && WinePrefix::instance().processes().isEmpty();
        },
        30000));
    EXPECT_EQ(WinePaths::runningServer(prefix), 0u);
}

TEST_F(WineWindowSystemTest, FindsTheClientsWindowsAndWritesAndReadsCaptionsInTheAnsiPage)
{
    WineWindowSystem wine(prefixSetup());
    WineWindows client;
    ASSERT_NE(client.main(), 0u);
    // "Winamp v1" is only the beginning of a class that exists. Expecting 0 for it shows that
    // class names are compared whole.
    const QList<QPair<QByteArray, quint32>> classes = {
        {"msnmsblclass", client.main()},
        {"MSNHiddenWindowClass", client.hidden()},
        {"Winamp v1.x", client.player()},
        {"Winamp v1", 0},
    };
    for (const auto &[className, window] : classes)
        EXPECT_TRUE(answers(wine, className, window)) << className.constData();

    // Handed over as UTF-8, where the ü and the ß take two bytes each. The program has to receive
    // them as the single bytes fc and df of the ANSI page.
    wine.setWindowText(client.main(), QStringLiteral("Grüße aus Quorvex").toUtf8());
    ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("settext").isEmpty(); }));
    // The program reports the caption in hex, so the exact bytes can be compared. The literal is
    // split after \xdf because the following "e" would otherwise be read as another hex digit.
    EXPECT_EQ(client.linesStarting("settext"),
              QList<QByteArray>{"settext msnmsblclass " + QByteArray("Gr\xfc\xdf"
                                                                     "e aus Quorvex")
                                                              .toHex()});
    EXPECT_TRUE(waitUntil([&] {
        return wine.windowText(client.player()) == "3. Some Artist - Some Song - Winamp [Stopped]";
    }));
}

TEST_F(WineWindowSystemTest, ACaptionOfAnyLengthTravelsWholeAndOnePastTheLimitIsRefused)
{
    WineWindowSystem wine(prefixSetup());
    WineWindows client;
    ASSERT_TRUE(answers(wine, "msnmsblclass", client.main()));

    // 65536 bytes, which come back as 131072 hex digits in the program's report.
    const QByteArray long64k(64 * 1024, 'q');
    wine.setWindowText(client.main(), long64k);
    ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("settext").isEmpty(); }, 30000));
    EXPECT_EQ(client.linesStarting("settext"),
              QList<QByteArray>{"settext msnmsblclass " + long64k.toHex()});

    // Read back by a helper that never wrote it, its answers still each on its own question.
    WineWindowSystem reader(prefixSetup());
    EXPECT_TRUE(waitUntil(
        [&] {
            return reader.findWindow("msnmsblclass") == client.main() &&
                   reader.windowText(client.main()) == long64k &&
                   reader.findWindow("Winamp v1.x") == client.player();
        },
        30000));

    // Begun only now, so that the one line counted below belongs to the refused caption.
    const LogCapture log;
    // Half of LineLimit in caption bytes is already too much for one line, so this caption is
    // refused and logged.
    wine.setWindowText(client.main(), QByteArray(WineWindowSystem::LineLimit / 2, 'x'));
    // Sent straight after the refused caption to show that only that one was dropped. The program
    // then has two reports in all: the 64 KiB caption and this one.
    wine.setWindowText(client.main(), "Short");
    ASSERT_TRUE(waitUntil([&] { return client.linesStarting("settext").size() >= 2; }));
    EXPECT_EQ(client.linesStarting("settext").last(),
              "settext msnmsblclass " + QByteArray("Short").toHex());
    EXPECT_EQ(client.linesStarting("settext").size(), 2);
    EXPECT_EQ(LogCapture::containing(QStringLiteral("line limit")).size(), 1);
}

TEST_F(WineWindowSystemTest, TheShutDownMessageArrivesWithOneAndTheAddressOfAZero)
{
    WineWindowSystem wine(prefixSetup());
    WineWindows client;
    ASSERT_TRUE(answers(wine, "MSNHiddenWindowClass", client.hidden()));
    wine.sendMessage(wine.findWindow("MSNHiddenWindowClass"), "TryMsnMsgrShutdown", 1,
                     WindowSystem::AddressOfZero);
    ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("message").isEmpty(); }));
    // The report reads "message", the class, the message's name, wParam, lParam and the number
    // lParam points at. The address itself can be anything but 0, while the number behind it must
    // be 0.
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
    // The other player is running and has a song, so it would be chosen if Winamp didn't come
    // first.
    other.running = true;
    other.windowCaption = "1. Other - Winamp";
    WinampPlayer player(wine, other);
    {
        WineWindows client;
        // The layer has to know the Winamp window before the player is asked, or the handle would
        // be the other player's.
        ASSERT_TRUE(answers(wine, WinampPlayer::WinampClass, client.player()));
        const quint32 handle = player.playerWindow();
        EXPECT_TRUE(waitUntil([&] {
            return player.caption(handle) == "3. Some Artist - Some Song - Winamp [Stopped]";
        }));
        player.command(handle, MediaPlayer::Play);
        ASSERT_TRUE(waitUntil([&] { return !client.linesStarting("command").isEmpty(); }));
        // Play has to reach the Winamp window as command 40045, and the other player must see
        // nothing of it.
        EXPECT_EQ(client.linesStarting("command"), QList<QByteArray>{"command Winamp v1.x 40045"});
        EXPECT_TRUE(other.commands.isEmpty());
    }
    // Once the window is known to be gone, a fresh handle is asked for, and both the caption and
    // the command go to the other player.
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
    // The process id may be 0 while no helper runs, so the wait is for one that is neither 0 nor
    // the killed one.
    ASSERT_TRUE(waitUntil(
        [&] {
            wine.findWindow("msnmsblclass");
            return wine.helperProcessId() != first && wine.helperProcessId() != 0;
        },
        10000));
    EXPECT_TRUE(answers(wine, "msnmsblclass", client.main()));
    ASSERT_TRUE(waitUntil([&] { return wine.windowText(client.main()) == "MSN Messenger"; }));

    const qint64 second = wine.helperProcessId();
    // A halted process doesn't exit, so missing answers are the only sign that something is wrong.
    ASSERT_EQ(::kill(pid_t(second), SIGSTOP), 0);
    SleepingCalls calls;
    const bool gone = waitUntil(
        [&] {
            bool none = false;
            // Both questions are timed in every round, also before the helper is given up, when a
            // call that waited for its answer would show.
            calls.measure([&] {
                none = wine.findWindow("msnmsblclass") == 0;
                wine.windowText(client.main());
            });
            return none;
        },
        4 * WineWindowSystem::AnswerBoundMs);
    ::kill(pid_t(second), SIGCONT);
    EXPECT_TRUE(gone) << "a helper that does not answer finds nothing";
    EXPECT_LT(calls.longestMs(), 5.0) << "the held answers come at once";
    EXPECT_TRUE(answers(wine, "msnmsblclass", client.main())) << "and a new helper answers";
    // A different process id proves that the hung helper was replaced, although it has been
    // allowed to run again.
    EXPECT_NE(wine.helperProcessId(), second);
}

// Helpers of the project's own that go wrong: each is ended for what it does, none holds the
// program's thread, and each is started again later each time.
TEST_F(WineWindowSystemTest, AHelperThatGoesWrongIsEndedAndStartedAgainLessOften)
{
    // Which faulty helper to run, the words the log must contain about its end, and how many
    // starts to wait for.
    struct Case
    {
        const char *helper;
        const char *why;
        int starts;
    };
    const QList<Case> cases = {
        {"mute", "did not answer", 2},
        {"flood", "wrote a line past", 3},
        {"dies", "ended with exit code 3", 3},
    };
    WineWindows client;
    ASSERT_NE(client.main(), 0u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.helper);
        const LogCapture log;
        QList<qint64> startedAt;
        SleepingCalls calls;
        {
            // Lives only in this block, so that its destruction, with a helper possibly still
            // running, is over before the log is checked.
            WineWindowSystem wine(prefixSetup(QStringLiteral(QUORVEX_WINE_FAULTS) +
                                              QLatin1String(c.helper) + QStringLiteral(".exe")));
            QElapsedTimer clock;
            clock.start();
            qint64 helper = 0;
            waitUntil(
                [&] {
                    const qint64 before = wine.helperProcessId();
                    const auto ask = [&] {
                        // All four kinds of call are made, since none of them may wait for a
                        // helper that has gone wrong.
                        wine.findWindow("msnmsblclass");
                        wine.windowText(client.main());
                        wine.setWindowText(client.main(), "Quorvex");
                        wine.sendMessage(client.hidden(), "TryMsnMsgrShutdown", 1,
                                         WindowSystem::AddressOfZero);
                    };
                    // What a call costs while a helper runs, not the start of a new one.
                    if (before != 0)
                        calls.measure(ask);
                    else
                        ask();
                    const qint64 now = wine.helperProcessId();
                    // A start is a process id that is neither 0 nor the last one seen. The ids 0,
                    // 510, 0, 544 count as two starts, at 510 and at 544.
                    if (now != 0 && now != helper)
                        startedAt.append(clock.elapsed());
                    helper = now;
                    return startedAt.size() >= c.starts;
                },
                60000);
        }
        ASSERT_EQ(startedAt.size(), c.starts);
        // Each start waits twice as long as the one before it, from one second on.
        for (qsizetype i = 1; i < startedAt.size(); ++i)
            EXPECT_GE(startedAt[i] - startedAt[i - 1], WineWindowSystem::FirstRestartMs << (i - 1));
        EXPECT_LT(calls.longestMs(), 5.0);
        EXPECT_GE(LogCapture::containing(QString::fromLatin1(c.why)).size(), 1);
        // This is what QProcess warns when it is destroyed with its program still running, so none
        // of it shows that the helper was ended first.
        EXPECT_EQ(LogCapture::containing(QStringLiteral("Destroyed while process")), QStringList());
    }
}
