// Measures the relay's round trip while the song-title tick reads the music player: (a) with no
// player on the session bus, (b) with a playing mpv, (c) with that mpv stopped by SIGSTOP, so that
// it keeps its bus name and answers nothing. Everything runs on a private session bus; the relay
// runs in its own process (quorvex_player_host), and this program is the load and the echo server.
// The bus, the player and the host get a home of their own.

#include "BenchSockets.h"
#include "PrivateHome.h"
#include "TaggedTone.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The length of the request line without its terminating NUL: "PNG " is 4 bytes, the digits and
// letters 26, CR LF 2, so 32. A static_assert in roundTrips keeps the two in step.
constexpr size_t TripSize = 32;

// A server on a thread of its own that echoes one connection.
class EchoServer
{
public:
    // The listener is open before the thread starts, so a client may connect as soon as the
    // constructor returns.
    EchoServer()
    {
        m_listener = listenOn(m_port);
        m_thread = std::thread([this] {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                fail("accept");
            setNoDelay(fd);
            char buffer[4096];
            ssize_t n;
            // Ends when the peer closes (read gives 0) or on a read error; the thread then closes
            // its side and finishes.
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                writeAll(fd, buffer, size_t(n));
            close(fd);
        });
    }

    // Waits for the echo thread, so the client's connection must have been opened and closed
    // first; otherwise the join blocks in accept4 or read. The listener closes last because the
    // thread uses it.
    ~EchoServer()
    {
        m_thread.join();
        close(m_listener);
    }

    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Times are in microseconds; slowShare is a fraction from 0 to 1, which print turns into a
// percentage.
struct Figures
{
    size_t trips = 0;
    double meanUs = 0;
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
    double slowShare = 0;
};

// Round trips one after another on one connection through the relay, for the time given.
Figures roundTrips(uint16_t relayPort, double seconds)
{
    EchoServer echo;
    const int fd = openConnection(relayPort, echo.port());

    const char line[] = "PNG 0123456789abcdefghijklmnop\r\n";
    static_assert(sizeof line - 1 == TripSize);
    char back[TripSize];
    // Half a second unmeasured, so that no run pays for the first connection's set-up.
    const auto warm = SteadyClock::now() + std::chrono::milliseconds(500);
    while (SteadyClock::now() < warm) {
        writeAll(fd, line, TripSize);
        if (!readExactly(fd, back, TripSize))
            fail("round trip");
    }
    std::vector<double> samples;
    const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
    // The clock is looked at only between trips, so a trip begun in time is measured whole even if
    // it ends late. A stalled trip therefore counts in full.
    while (SteadyClock::now() < end) {
        const auto start = SteadyClock::now();
        writeAll(fd, line, TripSize);
        if (!readExactly(fd, back, TripSize) || std::memcmp(back, line, TripSize) != 0)
            fail("round trip");
        samples.push_back(
            std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
    }
    // Must come before the return, where echo's destructor waits for this connection to end.
    close(fd);

    Figures figures;
    figures.trips = samples.size();
    double total = 0;
    size_t slow = 0;
    for (double us : samples) {
        total += us;
        // The comparison adds 0 or 1. The limit is 100 ms in microseconds, and a trip of exactly
        // that length is not slow.
        slow += us > 100000.0;
    }
    // The picks below go by rank and need sorted samples: of 1000, the median is index 500, p99
    // index 990 and the maximum index 999.
    std::sort(samples.begin(), samples.end());
    figures.meanUs = total / double(samples.size());
    figures.medianUs = samples[samples.size() / 2];
    figures.p99Us = samples[samples.size() * 99 / 100];
    figures.maxUs = samples.back();
    figures.slowShare = double(slow) / double(samples.size());
    return figures;
}

void print(const char *name, const Figures &f)
{
    std::printf("%-22s %8zu trips  mean %9.1f us  median %7.1f us  p99 %9.1f us  max %9.1f us  "
                "over 100 ms %5.1f %%\n",
                name, f.trips, f.meanUs, f.medianUs, f.p99Us, f.maxUs, 100.0 * f.slowShare);
}

// A child that dies with the benchmark.
std::unique_ptr<QProcess> startChild(const QString &program, const QStringList &arguments,
                                     const QProcessEnvironment &environment)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment);
    // Runs in the child between fork and exec. The setting survives exec, so the kernel kills the
    // child even when the benchmark ends without reaching stopChild.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    process->start(program, arguments);
    if (!process->waitForStarted(5000))
        fail(qPrintable(QStringLiteral("cannot start ") + program));
    return process;
}

// Leaves the pointer null, so a second call does nothing. SIGCONT wakes an mpv that case (c) left
// stopped, and the wait reaps the process after the kill.
void stopChild(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    ::kill(pid_t(process->processId()), SIGCONT);
    process->kill();
    process->waitForFinished(5000);
    process.reset();
}

// Waits up to 10 s for the first output and gives an empty string if none comes, which callers
// take as a failed start.
QString firstLine(QProcess &process)
{
    if (!process.canReadLine() && !process.waitForReadyRead(10000))
        return {};
    // A line may arrive in pieces; this goes on until it is complete or a second passes without
    // more.
    while (!process.canReadLine() && process.waitForReadyRead(1000)) {
    }
    return QString::fromUtf8(process.readLine().trimmed());
}

// The file is closed on return, so its bytes are on hand before mpv opens it.
void writeWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail("cannot write the sound file");
    file.write(taggedTone("Bench Song", "Bench Artist", 440, 10));
}

// Tests the condition before the deadline, so it runs at least once. A slow condition can overrun
// the timeout, which is checked only between tries.
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Finishes the line that the caller printed without a newline. It only prints: a missed target
// leaves the exit status at 0.
void verdict(bool met)
{
    std::printf("  %s\n", met ? "(target met)" : "(TARGET MISSED)");
}

} // namespace

int main(int argc, char *argv[])
{
    // Comes before any child is started, so that the environments copied below already name the
    // temporary folders.
    static const PrivateHome home;
    QCoreApplication app(argc, argv);
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    // Writing to a connection the other side has closed then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    const QString host =
        QCoreApplication::applicationDirPath() + QStringLiteral("/quorvex_player_host");
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (mpv.isEmpty() || mprisScript().isEmpty() || daemon.isEmpty())
        fail("needs mpv, mpv-mpris and dbus-daemon");

    // Without forking, the daemon stays a direct child that stopChild can end; the printed address
    // is the line read next.
    std::unique_ptr<QProcess> bus =
        startChild(daemon,
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")},
                   QProcessEnvironment::systemEnvironment());
    const QString address = firstLine(*bus);
    if (address.isEmpty())
        fail("the session bus did not start");
    // Host and player both get this environment and so meet on the private bus; the benchmark's
    // own connection is given the address directly.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("bench"));

    const auto startHost = [&] {
        std::unique_ptr<QProcess> process = startChild(host, {}, environment);
        // Text that is not a number converts to 0, so a silent host and a garbled line both fail
        // the check below.
        const uint16_t port = uint16_t(firstLine(*process).toUInt());
        if (port == 0)
            fail("the player host did not start");
        // Time for the host to find the players on the bus.
        QThread::msleep(1500);
        return std::make_pair(std::move(process), port);
    };

    std::printf("Relay round trips (%zu-byte request and echo, one after another for %.0f s) "
                "with the song-title tick running\n\n",
                TripSize, seconds);
    Figures none;
    {
        // Runs before mpv is started, so the bus has no player yet.
        auto [process, port] = startHost();
        none = roundTrips(port, seconds);
        print("(a) no player", none);
        stopChild(process);
    }

    QTemporaryDir files;
    const QString song = files.filePath(QStringLiteral("song.wav"));
    writeWav(song);
    // Null outputs let mpv play without sound or display, and the endless loop keeps the short
    // file playing through both measured runs.
    std::unique_ptr<QProcess> player = startChild(
        mpv,
        {QStringLiteral("--no-config"), QStringLiteral("--script=") + mprisScript(),
         QStringLiteral("--idle=yes"), QStringLiteral("--ao=null"), QStringLiteral("--vo=null"),
         QStringLiteral("--no-terminal"), QStringLiteral("--loop-file=inf"), song},
        environment);
    if (!waitUntil(
            [&] {
                QDBusInterface mpris(QStringLiteral("org.mpris.MediaPlayer2.mpv"),
                                     QStringLiteral("/org/mpris/MediaPlayer2"),
                                     QStringLiteral("org.mpris.MediaPlayer2.Player"), connection);
                // Until the player answers on the bus, the property is an invalid variant that
                // reads as an empty string, so polling goes on.
                return mpris.property("PlaybackStatus").toString() == QLatin1String("Playing");
            },
            10000))
        fail("mpv did not start playing on the bus");

    Figures stopped;
    {
        // This host starts once mpv is playing and serves both cases, so in (c) the player freezes
        // under a relay that is already running.
        auto [process, port] = startHost();
        print("(b) playing mpv", roundTrips(port, seconds));
        ::kill(pid_t(player->processId()), SIGSTOP);
        stopped = roundTrips(port, seconds);
        print("(c) stopped mpv", stopped);
        stopChild(process);
    }
    stopChild(player);
    std::printf("(c)/(a) mean %.2fx", stopped.meanUs / none.meanUs);
    // Only (c) is judged: with a mean of 50 us in (a), it may reach 60 us.
    verdict(stopped.meanUs <= 1.2 * none.meanUs);
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    stopChild(bus);
    return 0;
}
