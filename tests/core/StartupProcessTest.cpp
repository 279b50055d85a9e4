/*
 * Runs the built program in child processes and judges it from outside, by its exit status, its
 * error output, its X window and its traffic through port 1090. Tests start copies through
 * startCopy and, where a copy should relay, wait until listensOn finds the port held by that very
 * process before they open SOCKS4 connections through it to a server of their own. The port is
 * fixed and shared with the whole machine, so tests skip when it is taken and must not run side by
 * side. TearDown ends the copies that remain.
 */
#include "IniSettingsStore.h"
#include "LoopbackAddress.h"
#include "Wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// The real program, started as a process on the real port: a second copy refuses to run and ends
// once its message box is closed, while the first goes on relaying.

namespace {

constexpr quint16 Port = 1090;
constexpr int StartMs = 10000;
const QByteArray DuplicateMessage = "Please do not run multiple instances of Project Quorvex.";

// The descriptor of a socket listening on 127.0.0.1:port, as /proc/net/tcp names it.
QByteArray listeningSocketLink(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    table.readLine();
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        // Field 1 is the local address, field 3 the state, where 0A means listening, and field 9
        // the socket's inode.
        if (fields.size() > 9 && fields[1] == local && fields[3] == "0A")
            return "socket:[" + fields[9] + "]";
    }
    return {};
}

// Whether the process itself holds the listening socket (and not some other program).
bool listensOn(qint64 pid, quint16 port)
{
    const QByteArray link = listeningSocketLink(port);
    if (link.isEmpty())
        return false;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // Socket descriptors are links without a file behind them; Qt lists such links only with the
    // System filter.
    for (const QString &fd : QDir(fdDir).entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray path = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
        // readlink adds no ending zero, so one byte of the zeroed buffer is held back to end the
        // text for the comparison.
        if (::readlink(path.constData(), target, sizeof target - 1) > 0 && link == target)
            return true;
    }
    return false;
}

// A helper program run to its end while the event loop runs; its output, or nothing on failure.
std::optional<QByteArray> runTool(const QString &program, const QStringList &arguments,
                                  int timeoutMs = 5000)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return std::nullopt;
    // Waiting this way instead of with waitForFinished keeps the event loop going, so sockets and
    // servers in the test are still served.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// A server that sends back whatever it receives.
class EchoServer : public QObject
{
public:
    EchoServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket,
                        [socket] { socket->write(socket->readAll()); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// One client connection through the SOCKS4 listener on the port.
class RelayedConnection
{
public:
    // Connects and does the SOCKS4 handshake, asking for serverPort. The reply has eight bytes: a
    // zero, then 90 for a granted request.
    bool open(quint16 serverPort)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, Port);
        if (!waitUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; }))
            return false;
        m_socket.write(socks4Request(serverPort, "test"));
        if (!waitUntil([&] { return m_socket.bytesAvailable() >= 8; }))
            return false;
        const QByteArray reply = m_socket.read(8);
        return reply[0] == 0 && reply[1] == 90;
    }

    // Sends the bytes and waits for them to come back through the relay.
    bool exchange(const QByteArray &bytes)
    {
        if (m_socket.state() != QAbstractSocket::ConnectedState)
            return false;
        // The reply is matched by count and content, so nothing else may be on its way on this
        // connection; one exchange must end before the next.
        m_socket.write(bytes);
        if (!waitUntil([&] { return m_socket.bytesAvailable() >= bytes.size(); }))
            return false;
        return m_socket.read(bytes.size()) == bytes;
    }

private:
    QTcpSocket m_socket;
};

class StartupProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "no X display (the message box needs one; run under xvfb-run)";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(QFile::exists(program())) << program().toStdString();
        ASSERT_TRUE(config.isValid());
        IniSettingsStore settings(config.filePath(QStringLiteral("ProjectQuovrex.ini")));
        // Not a first run: no options window opens.
        ASSERT_TRUE(settings.WriteSetting("Options", "useristyping", "True"));
    }

    // Runs after a failed assertion too, so a failing test leaves no copy holding the port for the
    // next one. A copy gets five seconds to end on SIGTERM before it is killed.
    void TearDown() override
    {
        for (const auto &copy : copies) {
            if (copy->state() == QProcess::NotRunning)
                continue;
            copy->terminate();
            if (!copy->waitForFinished(5000)) {
                copy->kill();
                copy->waitForFinished(2000);
            }
        }
    }

    static QString program() { return QStringLiteral(QUORVEX_BIN_DIR "/quorvex"); }

    // The probe lets go of the port on return, so the answer holds only for that moment; another
    // program can still take the port before the copy does.
    static bool portFree()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, Port);
    }

    // The fixture owns the process. The vector holds pointers, so a returned reference stays valid
    // when a later copy makes it grow.
    QProcess &startCopy()
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xdotool finds and steers X windows only, so the copy must use the X platform plugin even
        // in a Wayland session.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Settings are looked up under the temporary directory, so the user's own stay untouched.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        copy->setProcessEnvironment(environment);
        copy->start(program(), {});
        copies.push_back(std::move(copy));
        return *copies.back();
    }

    // Starts the copy that is to refuse, waits for its message and box, and closes the box with
    // the keyboard. Between the box's appearance and its closing, check() runs.
    template <typename Check> void expectRefusal(Check check)
    {
        QProcess &copy = startCopy();
        ASSERT_TRUE(copy.waitForStarted(StartMs));
        QByteArray err;
        ASSERT_TRUE(waitUntil(
            [&] {
                // The message may arrive in pieces, so the output is gathered over all rounds. An
                // early end stops the wait, and the next assertion reports it.
                err += copy.readAllStandardError();
                return err.contains(DuplicateMessage) || copy.state() == QProcess::NotRunning;
            },
            StartMs))
            << "no message";
        ASSERT_TRUE(err.contains(DuplicateMessage)) << err.toStdString();

        const std::optional<QByteArray> windows = runTool(
            QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--pid"), QString::number(copy.processId())},
            StartMs);
        ASSERT_TRUE(windows.has_value()) << "the message box did not appear";
        const QByteArray box = windows->split('\n').first().trimmed();
        ASSERT_FALSE(box.isEmpty());
        EXPECT_EQ(copy.state(), QProcess::Running) << "the copy ended before its box was closed";

        check();

        // The box takes the keyboard focus; Return presses its OK button. A key sent straight
        // to the window is marked as synthetic, and Qt ignores those.
        bool closed = false;
        // A key press can be lost if the box is not yet ready, so focus and Return are tried up to
        // three times, with three seconds each for the copy to end.
        for (int attempt = 0; attempt < 3 && !closed; ++attempt) {
            runTool(QStringLiteral("xdotool"),
                    {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                     QString::fromLatin1(box)});
            runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            closed = waitUntil([&] { return copy.state() == QProcess::NotRunning; }, 3000);
        }
        ASSERT_TRUE(closed) << "the copy did not end once its box was closed";
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0);
    }

    // Declared before copies, so that it is destroyed after them and the directory outlives the
    // processes using it.
    QTemporaryDir config;
    std::vector<std::unique_ptr<QProcess>> copies;
};

TEST_F(StartupProcessTest, ASecondCopyEndsWhileTheFirstRelays)
{
    if (!portFree())
        GTEST_SKIP() << "port 1090 is already taken on this machine";
    EchoServer server;

    QProcess &first = startCopy();
    ASSERT_TRUE(first.waitForStarted(StartMs));
    ASSERT_TRUE(waitUntil(
        [&] { return first.state() == QProcess::NotRunning || listensOn(first.processId(), Port); },
        StartMs));
    // The port was free at the probe but may have been lost since; that says nothing about the
    // program, so the test skips instead of failing.
    if (first.state() == QProcess::NotRunning ||
        first.readAllStandardError().contains(DuplicateMessage))
        GTEST_SKIP() << "another program took port 1090 while the first copy started";

    // This connection stays open across the whole life of the second copy, to show that existing
    // relays are not disturbed.
    RelayedConnection before;
    ASSERT_TRUE(before.open(server.port()));
    ASSERT_TRUE(before.exchange("before the second copy"));

    expectRefusal([&] {
        RelayedConnection during;
        EXPECT_TRUE(during.open(server.port()));
        EXPECT_TRUE(during.exchange("while the box is open"));
        EXPECT_TRUE(before.exchange("still relayed"));
    });

    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(listensOn(first.processId(), Port));
    EXPECT_TRUE(before.exchange("after the second copy ended"));
    RelayedConnection after;
    EXPECT_TRUE(after.open(server.port()));
    EXPECT_TRUE(after.exchange("a new connection"));
}

TEST_F(StartupProcessTest, ALowInheritedOpenFileLimitIsRaised)
{
    // Each relayed connection holds two descriptors: 150 of them pass a soft limit of 128.
    constexpr rlim_t Low = 128;
    // 150 connections need 300 descriptors in the program, well above 128; a hard limit of at
    // least 600 leaves room for its other files.
    constexpr int Connections = 150;
    if (!portFree())
        GTEST_SKIP() << "port 1090 is already taken on this machine";
    rlimit inherited{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
    // The program is to raise its soft limit to the hard one; root may raise that first.
    rlimit low = inherited;
    low.rlim_max = std::max(inherited.rlim_max, rlim_t(4 * Connections));
    if (low.rlim_max != inherited.rlim_max && setrlimit(RLIMIT_NOFILE, &low) != 0)
        GTEST_SKIP() << "the hard open-file limit is too low";
    EchoServer server;

    // A child inherits the limits of its parent, so the test lowers its own limit just for the
    // start.
    low.rlim_cur = Low;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    QProcess &copy = startCopy();
    const bool started = copy.waitForStarted(StartMs);
    // Restored before the assertion, so a failed start cannot leave the test at 128. The test
    // itself also holds two descriptors per connection, its client and the echo server's end.
    setrlimit(RLIMIT_NOFILE, &inherited);
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitUntil(
        [&] { return copy.state() == QProcess::NotRunning || listensOn(copy.processId(), Port); },
        StartMs));

    std::vector<std::unique_ptr<RelayedConnection>> held;
    for (int i = 0; i < Connections; ++i) {
        held.push_back(std::make_unique<RelayedConnection>());
        ASSERT_TRUE(held.back()->open(server.port())) << "connection " << i;
    }
    EXPECT_TRUE(held.back()->exchange("the last one relays too"));
}

TEST_F(StartupProcessTest, APortHeldByAnotherProgramEndsTheCopy)
{
    QTcpServer other;
    if (!other.listen(QHostAddress::LocalHost, Port))
        GTEST_SKIP() << "port 1090 is already taken on this machine";

    expectRefusal([] {});

    EXPECT_TRUE(other.isListening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, Port);
    // The connection reaches the other server, so the refused copy neither took the port nor
    // disturbed its holder.
    EXPECT_TRUE(waitUntil([&] { return other.hasPendingConnections(); }));
}

} // namespace

namespace {

// A plain blocking client through the program's relay to a server that only listens.
int connectThroughProgram(quint16 serverPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A silent relay makes recv fail after ten seconds instead of blocking the test.
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopbackAddress(Port);
    const QByteArray request = socks4Request(serverPort);
    char reply[8];
    // MSG_NOSIGNAL turns a broken connection into an error instead of SIGPIPE, and MSG_WAITALL
    // gathers all eight reply bytes even if they come in pieces. On success the caller has to
    // close the returned descriptor.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size() ||
        ::recv(fd, reply, sizeof reply, MSG_WAITALL) != sizeof reply || reply[1] != char(90)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(StartupProcessTest, AnEndingSignalResetsEveryConnectionAndEndsWithStatusZero)
{
    if (!portFree())
        GTEST_SKIP() << "port 1090 is already taken on this machine";
    // The server never accepts: the kernel holds its end of each connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // Each signal gets a new copy, which can listen only once the one before has ended and let go
    // of the port.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        QProcess &copy = startCopy();
        ASSERT_TRUE(copy.waitForStarted(StartMs));
        ASSERT_TRUE(waitUntil(
            [&] {
                return copy.state() == QProcess::NotRunning || listensOn(copy.processId(), Port);
            },
            StartMs));
        std::vector<int> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(connectThroughProgram(server.serverPort()));
            ASSERT_GE(clients.back(), 0) << signal;
        }
        ASSERT_EQ(::kill(pid_t(copy.processId()), signal), 0);
        ASSERT_TRUE(waitUntil([&] { return copy.state() == QProcess::NotRunning; }, StartMs));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(copy.exitCode(), 0) << signal;
        // A cut stream shows as one, never as a normal end.
        for (const int client : clients) {
            char byte;
            // recv gives 0 for an orderly end and -1 with ECONNRESET for a reset. The server sent
            // no data, so nothing else can be waiting to be read.
            EXPECT_EQ(::recv(client, &byte, 1, 0), -1) << signal;
            EXPECT_EQ(errno, ECONNRESET) << signal;
            ::close(client);
        }
        while (QTcpSocket *held = server.nextPendingConnection())
            delete held;
    }
}
