/*
 * Two levels are exercised here: the joining of two window systems behind one set of handles,
 * tested with fakes, and the Wine layer by itself, tested with small files and shell scripts in
 * place of Wine or its helper. The scripts talk in lines of text, a numbered question in and an
 * answer with that number out. A look-up does not wait for its answer and gives 0 until one is in,
 * so the tests repeat look-ups inside waitUntil(). They judge by return values, the helper's
 * process id and the captured log.
 */
#include "DesktopWindowSystem.h"
#include "FakeWindowSystem.h"
#include "LogCapture.h"
#include "SleepingCalls.h"
#include "Wait.h"
#include "WineWindowSystem.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(DesktopWindowSystemTest, WineWindowsComeFirstAndEachHandleGoesBackToItsOwnLayer)
{
    FakeWindowSystem wine;
    FakeWindowSystem native;
    DesktopWindowSystem windows(wine, native);
    // The same number in both layers stands for two different windows.
    native.windows["msnmsblclass"] = 5;
    native.windows["xterm"] = 9;
    // Looked up while Wine has no such class. Once line is added to the Wine fake, the name leads
    // there and this window can be reached only through the handle kept here.
    const WindowSystem::Handle nativeMain = windows.findWindow("msnmsblclass");
    ASSERT_NE(nativeMain, 0u);
    wine.windows["msnmsblclass"] = 5;
    const WindowSystem::Handle wineMain = windows.findWindow("msnmsblclass");
    ASSERT_NE(wineMain, 0u);
    EXPECT_NE(wineMain, nativeMain);
    EXPECT_EQ(windows.findWindow("msnmsblclass"), wineMain) << "a window keeps its handle";
    EXPECT_EQ(windows.findWindow("nothing"), 0u);

    windows.setWindowText(wineMain, "Wine");
    windows.setWindowText(nativeMain, "Native");
    // Handle 0 and a number that was not handed out must reach neither fake. The exact lists below
    // prove it, as a stray write would add an entry.
    windows.setWindowText(0, "Nobody");
    windows.setWindowText(1234, "Never given");
    EXPECT_EQ(wine.writes, (QList<QPair<WindowSystem::Handle, QByteArray>>{{5, "Wine"}}));
    EXPECT_EQ(native.writes, (QList<QPair<WindowSystem::Handle, QByteArray>>{{5, "Native"}}));
    EXPECT_EQ(windows.windowText(wineMain), "Wine");
    EXPECT_EQ(windows.windowText(1234), QByteArray());

    windows.sendMessage(wineMain, "TryMsnMsgrShutdown", 1, WindowSystem::AddressOfZero);
    // The fake must see its own number, 9, and not the joined handle that was passed in.
    windows.postMessage(windows.findWindow("xterm"), "WM_SETFOCUS", 0, 0);
    ASSERT_EQ(wine.messages.size(), 1);
    EXPECT_EQ(wine.messages[0].lParam, WindowSystem::AddressOfZero);
    ASSERT_EQ(native.messages.size(), 1);
    EXPECT_EQ(native.messages[0].window, 9u);

    // The foreground: a Win32 window when one has it, else the native one.
    native.foreground = 9;
    // Both ways of reaching window 9 must give the same handle, or callers could not compare the
    // foreground window with one they found.
    EXPECT_EQ(windows.foregroundWindow(), windows.findWindow("xterm"));
    wine.foreground = 5;
    EXPECT_EQ(windows.foregroundWindow(), wineMain);
    // Both fakes know a window 5, so only the handle tells where this goes: native.foreground
    // changes from 9 to 5.
    windows.setForegroundWindow(nativeMain);
    EXPECT_EQ(native.foreground, 5u);
}

namespace {

// A call that slept this long waited for something; one that a busy machine only set aside for a
// while, however long, did not sleep.
constexpr double WaitedMs = 50;

// A file of the folder that runs as a script.
QString script(const QTemporaryDir &folder, const char *name, const QByteArray &text)
{
    const QString path = folder.filePath(QLatin1String(name));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + text);
    // Closing writes out what is buffered, and Linux refuses to run a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    return path;
}

} // namespace

TEST(DesktopWindowSystemTest, WithoutWineOrARunningWineserverTheLayerFindsNothingAndStartsNothing)
{
    QTemporaryDir folder;
    const QString helper = folder.filePath(QLatin1String(WineWindowSystem::HelperName));
    // Opening the temporary creates an empty file, and its destructor closes it at the end of the
    // statement.
    QFile(helper).open(QIODevice::WriteOnly);
    // A wine that leaves a mark when it is run at all.
    const QString marked = folder.filePath(QStringLiteral("ran"));
    const QString wine = script(folder, "wine", "touch '" + marked.toUtf8() + "'\n");
    // The first four setups each lack one thing: a wine path, the wine file, the prefix folder,
    // the helper. With just one gap per setup, a check that is dropped cannot hide behind another.
    const QList<WineWindowSystem::Setup> setups = {
        {QString(), helper, folder.path()},
        {folder.filePath(QStringLiteral("no-wine")), helper, folder.path()},
        {wine, helper, folder.filePath(QStringLiteral("no-prefix"))},
        {wine, folder.filePath(QStringLiteral("no-helper.exe")), folder.path()},
        // All there, but no wineserver runs for the prefix.
        {wine, helper, folder.path()},
    };
    for (const WineWindowSystem::Setup &setup : setups) {
        WineWindowSystem layer(setup);
        SleepingCalls calls;
        for (int i = 0; i < 100; ++i) {
            // One measurement spans all five calls, so their waits together must stay under the
            // limit.
            calls.measure([&] {
                EXPECT_EQ(layer.findWindow("msnmsblclass"), 0u);
                EXPECT_EQ(layer.windowText(1), QByteArray());
                EXPECT_EQ(layer.foregroundWindow(), 0u);
                layer.setWindowText(1, "x");
                layer.sendMessage(1, "TryMsnMsgrShutdown", 1, WindowSystem::AddressOfZero);
            });
        }
        EXPECT_LT(calls.longestMs(), WaitedMs) << "a call waited";
        EXPECT_EQ(layer.helperProcessId(), 0);
    }
    // Three of the setups name the script that would leave this mark, so its absence shows that
    // none of them ran it.
    EXPECT_FALSE(QFileInfo::exists(marked));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("no-prefix"))));
}

TEST(DesktopWindowSystemTest, AHelperThatNeverAnnouncesItselfIsNotWaitedFor)
{
    // A wine that runs but never gives an answer.
    QTemporaryDir folder;
    const QString helper = folder.filePath(QLatin1String(WineWindowSystem::HelperName));
    QFile(helper).open(QIODevice::WriteOnly);
    // The function in the last field answers for the wineserver, and 1 makes one seem to run. With
    // exec, sleep takes over the shell's process, so ending that process leaves no child behind.
    WineWindowSystem wine(
        {script(folder, "wine", "exec sleep 60\n"), helper, folder.path(), [] { return 1; }});
    ASSERT_TRUE(wine.available());
    SleepingCalls calls;
    for (int i = 0; i < 20; ++i)
        calls.measure([&] { EXPECT_EQ(wine.findWindow("msnmsblclass"), 0u); });
    EXPECT_LT(calls.longestMs(), WaitedMs) << "a look-up waited";
    // Without this the timing would prove little, since look-ups that start nothing are quick as
    // well.
    EXPECT_NE(wine.helperProcessId(), 0) << "still starting";
}

TEST(DesktopWindowSystemTest, EachAnswerGoesToTheQuestionItsNumberNamesAndNoneElse)
{
    // Answers the first two questions the other way round, then one never asked.
    QTemporaryDir folder;
    // read puts the question's number in the first variable and the remainder in rest. Were
    // answers matched by order of arrival, A would get 22 and B 11.
    const QString helper = script(folder, "helper",
                                  "echo ready\n"
                                  "read first rest\n"
                                  "read second rest\n"
                                  "echo \"$second ok 22\"\n"
                                  "echo \"$first ok 11\"\n"
                                  "read third rest\n"
                                  "echo \"999 ok 5\"\n"
                                  "exec cat >/dev/null\n");
    // Built before the layer and so destroyed after it, which keeps the capture in place for the
    // layer's whole life.
    const LogCapture log;
    WineWindowSystem wine({QStringLiteral("/bin/sh"), helper, folder.path(), [] { return 1; }});
    // The look-up belongs inside the condition because it is what gets the helper started.
    ASSERT_TRUE(waitUntil([&] {
        wine.findWindow("A");
        return wine.ready();
    }));
    wine.findWindow("B");
    ASSERT_TRUE(
        waitUntil([&] { return wine.findWindow("A") == 11 && wine.findWindow("B") == 22; }));
    // The answer numbered 999 makes the layer drop the helper, though the script itself would go
    // on reading.
    EXPECT_TRUE(waitUntil([&] { return wine.helperProcessId() == 0; }));
    EXPECT_EQ(wine.findWindow("A"), 0u) << "nothing it said is held";
    EXPECT_EQ(
        LogCapture::containing(QStringLiteral("said what was not asked: \"999 ok 5\"")).size(), 1);
}

TEST(DesktopWindowSystemTest, ARefusedAnswerAndACaptionPastTheLineLimitAreEachReported)
{
    QTemporaryDir folder;
    const QString helper = script(folder, "helper",
                                  "echo ready\n"
                                  "read first rest\n"
                                  "echo \"$first refused long\"\n"
                                  "exec cat >/dev/null\n");
    const LogCapture log;
    WineWindowSystem wine({QStringLiteral("/bin/sh"), helper, folder.path(), [] { return 1; }});
    ASSERT_TRUE(waitUntil([&] {
        wine.findWindow("A");
        return !LogCapture::containing(QStringLiteral("refused an answer")).isEmpty();
    }));
    // The caption has only half as many bytes as the limit and must still be too long, so what
    // counts is the line as it would be sent, not the raw caption.
    wine.setWindowText(1, QByteArray(WineWindowSystem::LineLimit / 2, 'x'));
    EXPECT_EQ(LogCapture::containing(QStringLiteral("refused an answer")).size(), 1);
    // Read straight after the call with no wait between, so the report has to be made within
    // setWindowText() itself.
    EXPECT_EQ(LogCapture::containing(QStringLiteral("line limit")).size(), 1)
        << "one cause does not silence the other";
}

TEST(DesktopWindowSystemTest, AWineThatCannotBeRunIsLetGoOfAndSaidSo)
{
    QTemporaryDir folder;
    const QString helper = folder.filePath(QLatin1String(WineWindowSystem::HelperName));
    QFile(helper).open(QIODevice::WriteOnly);
    // Executable, but nothing the system can run.
    const QString wine = folder.filePath(QStringLiteral("wine"));
    QFile file(wine);
    file.open(QIODevice::WriteOnly);
    // These bytes are neither a "#!" line nor a program header, so the file passes a check for
    // existence and permission and fails only when it is started.
    file.write(QByteArray(64, '\x7f'));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    const LogCapture log;
    WineWindowSystem layer({wine, helper, folder.path(), [] { return 1; }});
    EXPECT_TRUE(waitUntil([&] {
        layer.findWindow("msnmsblclass");
        return !LogCapture::containing(QStringLiteral("could not be started")).isEmpty();
    }));
    // Read before the next look-up, since look-ups are what start a helper.
    EXPECT_EQ(layer.helperProcessId(), 0);
    EXPECT_EQ(layer.findWindow("msnmsblclass"), 0u);
}

TEST(DesktopWindowSystemTest, AHelperThatLeftAnEndingWineIsNotStartedIntoItAgainButIntoTheNext)
{
    QTemporaryDir folder;
    // The script ends right after its two lines, so the process goes away by itself.
    const QString helper = script(folder, "helper", "echo ready\necho 'end idle'\n");
    // Captured by reference below, so that changing it later shows the same layer a different
    // wineserver.
    quint64 server = 1;
    WineWindowSystem wine(
        {QStringLiteral("/bin/sh"), helper, folder.path(), [&] { return server; }});
    const auto started = [&] {
        wine.findWindow("msnmsblclass");
        return wine.helperProcessId() != 0;
    };
    ASSERT_TRUE(waitUntil(started));
    // This condition looks up too, so the layer is asked for windows even while the helper is
    // ending.
    ASSERT_TRUE(waitUntil([&] { return !started(); }));
    // Well past the first restart and the next look for a wineserver.
    EXPECT_FALSE(
        waitUntil(started, WineWindowSystem::FirstRestartMs + 2 * WineWindowSystem::ProbeMs));
    // Only the number changes; the layer and the script stay as they were, so a start after this
    // can be put down to the new wineserver.
    server = 2;
    EXPECT_TRUE(waitUntil(started)) << "a new Wine is joined at once";
}
