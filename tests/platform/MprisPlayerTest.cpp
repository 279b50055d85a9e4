/*
 * Tests the MPRIS side of the program against real processes: mpv, and a player that never
 * answers, on a private D-Bus session bus. Each fixture builds on the one before it, from the bus,
 * to the mpv processes on it, to a relay with its song-title tick reading them. What another
 * process does shows up late, so the tests poll with waitUntil for the state they expect before
 * they compare or send the next command. The table at the end needs no bus and checks how metadata
 * turns into a Winamp caption.
 */
#include "MprisPlayer.h"
#include "Decorations.h"
#include "FakeLauncher.h"
#include "FakeRegistry.h"
#include "FakeSystemInfo.h"
#include "Launcher.h"
#include "Library.h"
#include "LogCapture.h"
#include "MemorySettingsStore.h"
#include "MessengerWatch.h"
#include "Nickname.h"
#include "Registry.h"
#include "RelayHarness.h"
#include "SystemInfo.h"
#include "TaggedTone.h"
#include "Wait.h"
#include "Watchdog.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <signal.h>
#include <sys/prctl.h>

namespace {

// The name the first mpv is expected to own. A bus name has one owner at a time, so a second mpv
// shows up under a different one.
const QString MpvName = QStringLiteral("org.mpris.MediaPlayer2.mpv");

// Qt reports each blocking call of the main thread ("QDBusConnection: warning: blocking call
// ..."), however short, with this set before its first call: the player must make none.
[[maybe_unused]] const bool blockingCallsReported =
    qputenv("Q_DBUS_BLOCKING_CALL_MAIN_THREAD_WARNING_MS", "0");

// A child that dies with the test, even when the test itself is killed.
std::unique_ptr<QProcess> startChild(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &environment)
{
    // Environment and modifier take effect at start(), so both are set before it.
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // Runs in the child between fork and exec, where only simple system calls are allowed. The
    // setting survives the exec, so the kernel kills the program when its parent dies.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start(program, arguments);
    // A program that can't be started gives null, which the callers test before they use the
    // process.
    if (!process->waitForStarted(5000))
        return nullptr;
    return process;
}

// Takes the owning slot rather than the process, and leaves it null, so that a second call on the
// same slot does nothing. TearDown relies on this when a test has already stopped a player itself.
void stopChild(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    // SIGKILL also ends a process that SIGSTOP is holding, so a test may leave one halted.
    process->kill();
    process->waitForFinished(5000);
    process.reset();
}

// The file is closed, and so written out whole, on return, before an mpv can open it. ASSERT_TRUE
// returns from the function it stands in and needs that function to return void.
void writeWav(const QString &path, const QByteArray &title, const QByteArray &artist, int hertz)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(taggedTone(title, artist, hertz, 1));
}

// A session bus of the test's own, so that no player of the desktop can answer.
class PrivateBusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        ASSERT_FALSE(daemon.isEmpty()) << "dbus-daemon is not installed";
        // With --nofork the daemon stays our direct child, so the kill and the parent-death signal
        // reach it. With --print-address it writes its address to standard output, which is read
        // below.
        m_daemon = startChild(daemon,
                              {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address")},
                              QProcessEnvironment::systemEnvironment());
        ASSERT_TRUE(m_daemon);
        // True only once a whole line has come, so the address can't be cut short.
        ASSERT_TRUE(waitUntil([&] { return m_daemon->canReadLine(); }));
        m_address = QString::fromUtf8(m_daemon->readLine().trimmed());
        // A connection of its own under its own name. The process's default session bus and its
        // environment stay as they are.
        bus = QDBusConnection::connectToBus(m_address, QStringLiteral("quorvex-test"));
        ASSERT_TRUE(bus.isConnected());
    }

    void TearDown() override
    {
        // Closed while the daemon still runs, under the name SetUp gave it, which the next test
        // can then use again.
        QDBusConnection::disconnectFromBus(QStringLiteral("quorvex-test"));
        stopChild(m_daemon);
    }

    // Child processes find the private bus through this variable. The test's own environment is
    // left alone, and all else in it is handed on.
    QProcessEnvironment busEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return environment;
    }

    // The answer to a call, waited for on the event loop: the test makes no blocking call either.
    QDBusMessage ask(const QDBusMessage &call) const
    {
        // A call still unfinished after 10 seconds gives an invalid message without arguments. The
        // callers read argument 0 through value(0), so they then get an empty value and not a
        // crash.
        QDBusPendingCall pending = bus.asyncCall(call);
        waitUntil([&] { return pending.isFinished(); }, 10000);
        return pending.reply();
    }

    // QDBusConnection has no default constructor, so an unconnected one holds the place until
    // SetUp assigns the real one.
    QDBusConnection bus{QString()};

private:
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
};

TEST_F(PrivateBusTest, NoPlayerOnTheBus)
{
    // Handle 1 was never given out here. Asking for its caption gives an empty one, and a command
    // to it has to return quietly.
    MprisPlayer player(bus);
    EXPECT_EQ(player.playerWindow(), 0u);
    EXPECT_EQ(player.caption(1), "");
    player.command(1, MediaPlayer::Next);
}

TEST(MprisPlayer, NoBus)
{
    // Has to exist before the player does, since the message is expected from the player's
    // construction.
    const LogCapture log;
    MprisPlayer player(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                     QStringLiteral("quorvex-nobus")));
    // Taken before the player is asked anything, so the single line counted comes from
    // constructing it without a bus.
    const QStringList logged = LogCapture::of("quorvex.player");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("no D-Bus session bus")))
        << logged[0].toStdString();
    EXPECT_EQ(player.playerWindow(), 0u);
    EXPECT_EQ(player.caption(1), "");
    player.command(1, MediaPlayer::Play);
    QDBusConnection::disconnectFromBus(QStringLiteral("quorvex-nobus"));
}

// Runs mpv with its MPRIS script and asks it for its state directly over D-Bus, so that a test can
// hold the player under test against what mpv says of itself. The raw process pointers handed out
// stay valid until stopPlayer or TearDown resets their slot.
class MpvTest : public PrivateBusTest
{
protected:
    void SetUp() override
    {
        // Looked up before the daemon is started, because a skip returns from here. TearDown still
        // runs after a skip, and stopChild accepts the null pointers it finds then.
        m_mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
        if (m_mpv.isEmpty())
            GTEST_SKIP() << "mpv is not installed";
        // Without mpv the test is skipped, but an mpv without the script is a failure.
        ASSERT_FALSE(mprisScript().isEmpty()) << "mpv-mpris is not installed";
        PrivateBusTest::SetUp();
        ASSERT_TRUE(m_files.isValid());
        // These tags are what the captions below are made of: a.wav gives "1. Some Artist - First
        // Song - Winamp".
        writeWav(m_files.filePath(QStringLiteral("a.wav")), "First Song", "Some Artist", 440);
        writeWav(m_files.filePath(QStringLiteral("b.wav")), "Second Song", "Other Artist", 880);
    }

    void TearDown() override
    {
        // The players end first, while their bus is still there.
        for (auto &process : m_players)
            stopChild(process);
        PrivateBusTest::TearDown();
        // Checked last, so that it covers the whole test and the teardown above. The capture is a
        // member and has been listening since the fixture was built.
        EXPECT_EQ(LogCapture::containing(QStringLiteral("QDBusConnection: warning: blocking call")),
                  QStringList());
    }

    // An mpv playing the files in a loop, once it is on the bus under MPRIS.
    QProcess *startMpv(const QStringList &files, const QStringList &options = {})
    {
        // No user settings are read, and the null outputs need no sound card or screen. Idle mode
        // keeps mpv alive after a stop, so that it can still report "Stopped". Looping the current
        // file means the song changes only by a command.
        QStringList arguments = {
            QStringLiteral("--no-config"),   QStringLiteral("--script=") + mprisScript(),
            QStringLiteral("--idle=yes"),    QStringLiteral("--ao=null"),
            QStringLiteral("--vo=null"),     QStringLiteral("--no-video"),
            QStringLiteral("--no-terminal"), QStringLiteral("--loop-file=inf")};
        arguments += options;
        for (const QString &file : files)
            arguments += m_files.filePath(file);
        // The name of a second mpv isn't known beforehand, so its arrival is seen by the number of
        // names going up. This has to be counted before the start.
        const int before = playerNames().size();
        m_players.push_back(startChild(m_mpv, arguments, busEnvironment()));
        if (!m_players.back())
            return nullptr;
        if (!waitUntil([&] { return playerNames().size() > before; }, 10000))
            return nullptr;
        return m_players.back().get();
    }

    // Our own player that takes an MPRIS name and never answers a call.
    QProcess *startSilentPlayer(const QString &name)
    {
        const int before = playerNames().size();
        // Stored before it is checked, so that TearDown also ends a process that started but never
        // took its name.
        m_players.push_back(
            startChild(QStringLiteral(QUORVEX_SILENT_PLAYER), {name}, busEnvironment()));
        QProcess *process = m_players.back().get();
        // Null is tested first because the next condition uses the process. It counts as ready
        // once it has printed a line and its name is on the bus.
        if (!process || !waitUntil([&] { return process->canReadLine(); }) ||
            !waitUntil([&] { return playerNames().size() > before; }))
            return nullptr;
        return process;
    }

    // Asks the bus daemon itself, which answers even when a player hangs. The filter drops unique
    // names such as ":1.4" and the daemon's own. A failed call gives an empty list.
    QStringList playerNames() const
    {
        const QDBusMessage names = ask(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListNames")));
        return names.arguments().value(0).toStringList().filter(
            QStringLiteral("org.mpris.MediaPlayer2."));
    }

    // The call goes to the standard Properties interface, and the player's interface is only its
    // first argument. The value comes wrapped in a D-Bus variant, which is taken off here. An
    // error or a timeout gives an invalid QVariant, which reads as an empty string or 0.
    QVariant property(const QString &service, const char *name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/mpris/MediaPlayer2"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.mpris.MediaPlayer2.Player") << QString::fromLatin1(name);
        return qvariant_cast<QDBusVariant>(ask(get).arguments().value(0)).variant();
    }

    // Empty when the player doesn't answer, which equals none of the states the tests wait for, so
    // their polling simply goes on.
    QString status(const QString &service = MpvName) const
    {
        return property(service, "PlaybackStatus").toString();
    }

    // The slot is emptied but stays in the vector, so the loop remains valid. The pointer passed
    // in must not be used afterwards.
    void stopPlayer(QProcess *process)
    {
        for (auto &owned : m_players) {
            if (owned.get() == process)
                stopChild(owned);
        }
    }

    // What was logged while the test ran, the blocking calls Qt reports among it.
    const LogCapture log;

private:
    QString m_mpv;
    // Removed with the fixture, after TearDown has ended the players that read from it.
    QTemporaryDir m_files;
    std::vector<std::unique_ptr<QProcess>> m_players;
};

// Follows one mpv from its appearance to its end. Commands go in through Library, and their effect
// is read either from the song or from mpv's own status.
TEST_F(MpvTest, ReadsTheSongAndDrivesThePlayer)
{
    QProcess *mpv = startMpv({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ASSERT_TRUE(mpv);
    MprisPlayer player(bus);
    MemorySettingsStore settings;
    FakeSystemInfo system;
    FakeRegistry registry;
    FakeLauncher launcher;
    Library library(settings, system, player, registry, launcher);

    quint32 window = 0;
    // Handle 0 means no player yet. The lambda keeps the last handle it got, so the window is set
    // once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (window = library.GetWinampWindow()) != 0; }));
    // The player tells the file's tags a moment after it has begun to play it.
    ASSERT_TRUE(waitUntil(
        [&] { return player.caption(window) == "1. Some Artist - First Song - Winamp"; }));
    EXPECT_EQ(status(), QLatin1String("Playing"));
    // Library takes the place and the ending off the caption: "1. Some Artist - First Song -
    // Winamp" becomes "Some Artist - First Song".
    EXPECT_EQ(library.GetWinampSong(), "Some Artist - First Song");
    EXPECT_EQ(library.GetWinampWindow(), window);

    // The second song has to be seen before Previous is sent. Otherwise the check after it could
    // pass on a song that never changed.
    library.WinampCommand(window, MediaPlayer::Next);
    EXPECT_TRUE(waitUntil([&] { return library.GetWinampSong() == "Other Artist - Second Song"; }));
    library.WinampCommand(window, MediaPlayer::Previous);
    EXPECT_TRUE(waitUntil([&] { return library.GetWinampSong() == "Some Artist - First Song"; }));

    // Pause toggles, as the player's own pause button does.
    library.WinampCommand(window, MediaPlayer::Pause);
    EXPECT_TRUE(waitUntil([&] { return status() == QLatin1String("Paused"); }));
    // MPRIS gives the position in microseconds, so two equal readings 200 ms apart show that
    // playback really stands still and that "Paused" isn't just a label.
    const qlonglong pausedAt = property(MpvName, "Position").toLongLong();
    QThread::msleep(200);
    EXPECT_EQ(property(MpvName, "Position").toLongLong(), pausedAt);
    library.WinampCommand(window, MediaPlayer::Pause);
    EXPECT_TRUE(waitUntil([&] { return status() == QLatin1String("Playing"); }));
    // Paused once more so that Play has something to change. From "Playing" the next wait would
    // succeed at once and prove nothing.
    library.WinampCommand(window, MediaPlayer::Pause);
    EXPECT_TRUE(waitUntil([&] { return status() == QLatin1String("Paused"); }));
    library.WinampCommand(window, MediaPlayer::Play);
    EXPECT_TRUE(waitUntil([&] { return status() == QLatin1String("Playing"); }));
    library.WinampCommand(window, MediaPlayer::Stop);
    EXPECT_TRUE(waitUntil([&] { return status() == QLatin1String("Stopped"); }));

    // Once the player has gone its handle answers with nothing.
    stopPlayer(mpv);
    EXPECT_TRUE(waitUntil([&] { return player.playerWindow() == 0; }));
    EXPECT_EQ(player.caption(window), "");
    EXPECT_EQ(library.GetWinampSong(), "");
    player.command(window, MediaPlayer::Next);
}

TEST_F(MpvTest, PrefersThePlayerThatPlays)
{
    // The only player on the bus is given a handle even though it is paused.
    QProcess *paused = startMpv({QStringLiteral("a.wav")}, {QStringLiteral("--pause")});
    ASSERT_TRUE(paused);
    MprisPlayer player(bus);
    quint32 pausedWindow = 0;
    ASSERT_TRUE(waitUntil([&] { return (pausedWindow = player.playerWindow()) != 0; }));
    ASSERT_TRUE(waitUntil(
        [&] { return player.caption(pausedWindow) == "1. Some Artist - First Song - Winamp"; }));

    QProcess *playing = startMpv({QStringLiteral("b.wav")});
    ASSERT_TRUE(playing);
    const QStringList names = playerNames();
    ASSERT_EQ(names.size(), 2);
    // The bus promises no order for its names. The paused mpv came first and holds MpvName, so the
    // other name is the playing one's.
    const QString playingName = names.first() == MpvName ? names.last() : names.first();
    ASSERT_TRUE(waitUntil([&] { return status(playingName) == QLatin1String("Playing"); }));

    quint32 playingWindow = 0;
    // Both conditions are needed: a passing 0 also differs from the paused handle, but isn't a
    // player.
    EXPECT_TRUE(waitUntil([&] {
        playingWindow = player.playerWindow();
        return playingWindow != 0 && playingWindow != pausedWindow;
    }));
    EXPECT_TRUE(waitUntil(
        [&] { return player.caption(playingWindow) == "1. Other Artist - Second Song - Winamp"; }));
    // The paused player keeps its handle while it stays.
    EXPECT_EQ(player.caption(pausedWindow), "1. Some Artist - First Song - Winamp");

    stopPlayer(playing);
    // The very handle from before has to come back, not a new one for the same player.
    EXPECT_TRUE(waitUntil([&] { return player.playerWindow() == pausedWindow; }));
    EXPECT_EQ(player.caption(playingWindow), "");
}

// The relay and the song-title tick over a real player, as the program runs them: every block
// passes the real watch, which expands "<ws>" with the song.
class StalledPlayerTest : public MpvTest
{
protected:
    // Built in order of need: each object is given references to the ones made before it, and the
    // watch, which needs them all, comes last. The watch is put into the relay before the
    // connection is made, so that the first block already passes through it. The song settings are
    // in place before the tick starts.
    void startRelay(MprisPlayer &player)
    {
        m_library =
            std::make_unique<Library>(m_relay.settings, m_system, player, m_registry, m_launcher);
        m_decorations = std::make_unique<Decorations>(m_relay.settings, m_relay.clock, *m_library,
                                                      m_relay.form.shared);
        m_nickname = std::make_unique<Nickname>(
            m_relay.form.shared, [this](int index) { return m_relay.form.element(index); },
            *m_library, m_relay.clock);
        m_watch = std::make_unique<MessengerWatch>(WatchServices{
            m_relay.form.shared, m_relay.settings, m_relay.clock, *m_library, *m_decorations,
            m_relay.forms, [this](QByteArray &name) { return m_nickname->SetNickname(name); }});
        m_relay.recording.inner = m_watch.get();
        m_relay.form.shared.winampOn = true;
        m_relay.form.shared.winampPrefix = "Hearing";
        m_nickname->start();
        m_client = m_relay.connectThrough(m_server);
        ASSERT_TRUE(m_client && m_server);
    }

    Library &library() { return *m_library; }

    // Messages holding "<ws>", one every 40 ms so that the tick runs several times among them,
    // at least 100 and then until enough() holds for the songs they carried. The player stays
    // held back all the while: should the messages or the song reads still wait for it after a
    // generous time, the watchdog lets it go and the burst fails.
    QList<QByteArray> burst(
        const std::function<void()> &letPlayerGo,
        const std::function<bool(const QList<QByteArray> &)> &enough =
            [](const QList<QByteArray> &) { return true; })
    {
        QList<QByteArray> songs;
        QByteArray received;
        // A hundred messages take about 4 seconds at 40 ms each and the most allowed, 500, about
        // 20, so a burst that isn't held up ends before these 30 seconds are over.
        Watchdog watchdog(letPlayerGo, 30000);
        // enough() is first asked after message 100, so it is given a list that already holds
        // songs and may call last() on it.
        for (int i = 1; i <= 100 || (!enough(songs) && i <= 500); ++i) {
            // Started before the write, so the message's own travel counts: one that arrives after
            // 15 ms leaves 25 to wait.
            QDeadlineTimer next(40);
            m_client->write(clientText(i, "Now: <ws>"));
            QByteArray block;
            const bool arrived = waitUntil(
                [&] {
                    // Kept from one message to the next, because a read may end in the middle of a
                    // block or bring the start of another.
                    received += m_server->readAll();
                    block = takeBlock(received);
                    return !block.isEmpty();
                },
                20000);
            EXPECT_TRUE(arrived) << "message " << i;
            if (!arrived)
                break;
            // The song follows the five characters of "Now: ". An empty rest means that "<ws>" was
            // replaced by nothing.
            songs << block.mid(block.indexOf("Now: ") + 5);
            // The song is also read directly on this thread. If that read waited for the player,
            // the burst would stand still until the watchdog fired.
            m_library->GetWinampSong();
            waitUntil([&] { return next.hasExpired(); });
        }
        EXPECT_TRUE(watchdog.stop()) << "the relay or the song waited for the player";
        EXPECT_TRUE(m_nickname->running());
        return songs;
    }

private:
    // The first whole MSG block of the bytes, taken off them; empty while it is incomplete.
    static QByteArray takeBlock(QByteArray &bytes)
    {
        const qsizetype lineEnd = bytes.indexOf("\r\n");
        if (lineEnd < 0)
            return {};
        // The fourth field of the header is the body's length in bytes. For "MSG x y 57" the line
        // end is at 10, so the block is 10 + 2 + 57 = 69 bytes long. With only 60 there, nothing
        // is taken and the bytes stay for the next try.
        const qsizetype length = bytes.left(lineEnd).split(' ').value(3).toInt();
        const qsizetype size = lineEnd + 2 + length;
        if (bytes.size() < size)
            return {};
        const QByteArray block = bytes.left(size);
        bytes.remove(0, size);
        return block;
    }

    // Members are destroyed from the last to the first: the sockets go before the watch, and the
    // watch before what it refers to. A new member belongs below whatever it uses.
    RelayHarness m_relay;
    FakeSystemInfo m_system;
    FakeRegistry m_registry;
    FakeLauncher m_launcher;
    std::unique_ptr<Library> m_library;
    std::unique_ptr<Decorations> m_decorations;
    std::unique_ptr<Nickname> m_nickname;
    std::unique_ptr<MessengerWatch> m_watch;
    std::unique_ptr<QTcpSocket> m_client;
    std::unique_ptr<QTcpSocket> m_server;
};

TEST_F(StalledPlayerTest, AStoppedPlayerHoldsUpNothingAndIsAbsentUntilItAnswers)
{
    QProcess *mpv = startMpv({QStringLiteral("a.wav")});
    ASSERT_TRUE(mpv);
    MprisPlayer player(bus);
    startRelay(player);
    ASSERT_TRUE(waitUntil([&] { return library().GetWinampSong() == "Some Artist - First Song"; }));

    // The log up to here is left out of the count further down.
    const qsizetype before = LogCapture::of("quorvex.player").size();
    // A halted mpv keeps its connection and its name on the bus, so calls to it bring neither an
    // answer nor an error. That is harder to notice than an exit.
    const pid_t pid = pid_t(mpv->processId());
    ::kill(pid, SIGSTOP);
    // Goes on past 100 messages until one carries no song, which is when the player has been found
    // silent.
    const QList<QByteArray> songs =
        burst([pid] { ::kill(pid, SIGCONT); },
              [](const QList<QByteArray> &songs) { return songs.last().isEmpty(); });
    // The song held is used until the player is found silent; from then on there is none.
    ASSERT_FALSE(songs.isEmpty());
    // The count and the two slices together prove a single switch. If 70 of 120 messages carry the
    // song, the first 70 must all have it and the last 50 must all be empty.
    const qsizetype held = songs.count("Some Artist - First Song");
    EXPECT_GE(held, 1);
    EXPECT_EQ(songs.mid(0, held), QList<QByteArray>(held, "Some Artist - First Song"));
    EXPECT_EQ(songs.mid(held), QList<QByteArray>(songs.size() - held, QByteArray()));
    EXPECT_LT(held, songs.size()) << "never found silent";
    EXPECT_EQ(player.playerWindow(), 0u);
    // Asked again and again meanwhile, it is reported once.
    const QStringList logged = LogCapture::of("quorvex.player").mid(before);
    ASSERT_EQ(logged.size(), 1) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("org.mpris.MediaPlayer2.mpv")) &&
                logged[0].contains(QStringLiteral(" does not answer")))
        << logged[0].toStdString();

    ::kill(pid, SIGCONT);
    // The same process is back under the same name, so it has to be picked up again without a
    // restart.
    EXPECT_TRUE(waitUntil([&] { return library().GetWinampSong() == "Some Artist - First Song"; }));
}

TEST_F(StalledPlayerTest, ASilentPlayerIsPassedOverForOneThatAnswers)
{
    // Its name sorts before the real player's, so it would be asked first.
    QProcess *silent = startSilentPlayer(QStringLiteral("org.mpris.MediaPlayer2.hung"));
    ASSERT_TRUE(silent);
    // Ended, its calls fail at once: what still waits for it comes back.
    const pid_t pid = pid_t(silent->processId());
    const auto end = [pid] { ::kill(pid, SIGKILL); };
    MprisPlayer player(bus);
    startRelay(player);
    // With the default enough() this ends after 100 messages. None may carry a song, as the silent
    // player is the only one there.
    const QList<QByteArray> alone = burst(end);
    EXPECT_EQ(alone.count(""), alone.size());
    EXPECT_EQ(player.playerWindow(), 0u);

    QProcess *mpv = startMpv({QStringLiteral("a.wav"), QStringLiteral("b.wav")});
    ASSERT_TRUE(mpv);
    ASSERT_TRUE(waitUntil([&] { return library().GetWinampSong() == "Some Artist - First Song"; }));
    // The silent player is still on the bus here, so this shows that it doesn't hold up songs read
    // from the one beside it.
    const QList<QByteArray> beside = burst(end);
    ASSERT_FALSE(beside.isEmpty());
    EXPECT_EQ(beside.last(), "Some Artist - First Song");
    // Commands go to the player that answers.
    library().WinampCommand(library().GetWinampWindow(), MediaPlayer::Next);
    EXPECT_TRUE(
        waitUntil([&] { return library().GetWinampSong() == "Other Artist - Second Song"; }));
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct CaptionCase
{
    const char *name;
    QVariantMap metadata;
    QByteArray caption;
};

class CaptionFromMetadata : public testing::TestWithParam<CaptionCase>
{
};

TEST_P(CaptionFromMetadata, WritesTheWinampCaption)
{
    // The function is static, so no player and no bus are needed.
    EXPECT_EQ(MprisPlayer::captionFromMetadata(GetParam().metadata), GetParam().caption);
}

const QString Title = QStringLiteral("xesam:title");
// MPRIS gives artists as a list, which is why the table uses a QStringList even for one.
const QString Artist = QStringLiteral("xesam:artist");
const QString Track = QStringLiteral("xesam:trackNumber");

// Without a track number, or with one below 1, the caption starts with "1.", while track 12 gives
// "12. Song - Winamp". Several artists are joined by ", ". The single character U+00E9 comes out
// as the two UTF-8 bytes c3 a9. Empty metadata gives an empty caption, not one with an empty
// title.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptionFromMetadata,
    testing::Values(
        CaptionCase{"TitleOnly", {{Title, QStringLiteral("Song")}}, "1. Song - Winamp"},
        CaptionCase{"ArtistAndTitle",
                    {{Title, QStringLiteral("Song")}, {Artist, QStringList{"Band"}}},
                    "1. Band - Song - Winamp"},
        CaptionCase{"TwoArtists",
                    {{Title, QStringLiteral("Song")}, {Artist, QStringList{"A", "B"}}},
                    "1. A, B - Song - Winamp"},
        CaptionCase{
            "TrackNumber", {{Title, QStringLiteral("Song")}, {Track, 12}}, "12. Song - Winamp"},
        CaptionCase{
            "NoPlaceBelowOne", {{Title, QStringLiteral("Song")}, {Track, 0}}, "1. Song - Winamp"},
        CaptionCase{"Utf8", {{Title, QStringLiteral("Caf\u00e9")}}, "1. Caf\xc3\xa9 - Winamp"},
        CaptionCase{"NothingPlays", {}, ""}),
    [](const testing::TestParamInfo<CaptionCase> &info) { return std::string(info.param.name); });

} // namespace
