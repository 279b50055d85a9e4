/*
 * Real command-line programs are started as child processes and sent through a relay that listens
 * in this test process. RealClients sets up the form, its relay elements and a run() helper, and
 * the derived fixtures add a table of clients each. The relay and HttpServer work on this thread's
 * event loop, so run() has to keep that loop turning while the child works, whereas
 * AnswerAfterTheEnd blocks on a thread of its own. Each test compares the child's output byte for
 * byte, then checks that the relay counted one connection and let go of its element.
 */
#include "Clock.h"
#include "FakeWindows.h"
#include "LoopbackAddress.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "RelayContext.h"
#include "Wait.h"
#include "frmMain.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Clients that no one here wrote, run through the relay: curl with its own SOCKS4 support, curl
// under proxychains4, which diverts the program's connect() calls to the proxy, and ncat, socat
// and connect-proxy, which end their sending when their input ends and then await the answer.

namespace {

// Longer than the 20 s that curl is given below, so a stuck curl gives up by itself and reports
// why. Only a client without a limit of its own gets killed.
constexpr int ClientTimeoutMs = 30000;

// The same seed gives the same bytes on every run, so a failure can be repeated. Different seeds
// keep an upload and a download apart.
QByteArray pseudoRandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator generator(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(generator.bounded(256));
    return bytes;
}

// GET answers with the body; POST answers with the request's own content. Every answer closes
// the connection, so the relay sees the server end first.
class HttpServer : public QObject
{
public:
    explicit HttpServer(QByteArray body) : m_body(std::move(body))
    {
        // Port 0 lets the system choose a free port, which port() then reports.
        m_server.listen(QHostAddress::LocalHost, 0);
        // One signal may stand for several waiting connections, so the loop takes them until none
        // is left.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    int answered() const { return m_answered; }

private:
    // What one connection has sent so far. A request may come in several arrivals, so this has to
    // outlive a single readyRead.
    struct Request
    {
        QByteArray bytes;
        bool continued = false;
    };

    // The name is compared in lower case because header names ignore case. It is 15 characters
    // long with its colon, and trimmed() drops the blank and the trailing CR. Without such a
    // header the length is 0, so a GET is complete at its blank line.
    static qsizetype contentLength(const QByteArray &head)
    {
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                return line.mid(15).trimmed().toLongLong();
        }
        return 0;
    }

    void serve(QTcpSocket *socket)
    {
        // The lambda below holds the only lasting reference, so the request is freed along with
        // the socket's connection.
        auto request = std::make_shared<Request>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            request->bytes += socket->readAll();
            const qsizetype headEnd = request->bytes.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            const QByteArray head = request->bytes.first(headEnd);
            const qsizetype length = contentLength(head);
            // The 4 is the blank line's own CR LF CR LF. With the head ending at 150 and 1154
            // bytes read, 1000 bytes of content are here.
            const qsizetype have = request->bytes.size() - headEnd - 4;
            if (have < length) {
                // curl may hold back a large upload until it gets this interim answer. The flag
                // keeps it to one per request, though readyRead can fire many times before the
                // content is whole.
                if (!request->continued && head.toLower().contains("expect: 100-continue")) {
                    request->continued = true;
                    socket->write("HTTP/1.1 100 Continue\r\n\r\n");
                }
                return;
            }
            const QByteArray content =
                head.startsWith("POST ") ? request->bytes.sliced(headEnd + 4, length) : m_body;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                          "Connection: close\r\nContent-Length: " +
                          QByteArray::number(content.size()) + "\r\n\r\n" + content);
            // Qt closes only after the pending bytes are written, so the answer just queued is not
            // cut short.
            socket->disconnectFromHost();
            ++m_answered;
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    QByteArray m_body;
    int m_answered = 0;
};

// The initial values are what run() returns when the program could not be started: not finished,
// exit code -1.
struct ClientRun
{
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
};

enum class Client
{
    CurlSocks4,
    Proxychains
};
enum class Method
{
    Get,
    Post
};

// One row of the table below; name becomes the last part of the test's name.
struct ClientCase
{
    const char *name;
    Client client;
    Method method;
};

class RealClients : public testing::Test
{
protected:
    RealClients()
        : form(
              settings, clock, forms,
              [this]() -> std::unique_ptr<RelayElement> {
                  // This runs when a client connects, not while the form is built, so context may
                  // still be empty at construction. It must be filled before Form_Load starts the
                  // listening.
                  return std::make_unique<MSNProxy>(*context);
              },
              0)
    {
        settings.setOption("useristyping", "True");
        context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, watch});
    }

    // curl is needed before any test of this fixture or of a derived one runs, so without it the
    // tests for the other clients are skipped as well. The form must be listening before a test
    // asks for its port.
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty())
            GTEST_SKIP() << "curl is not installed";
        ASSERT_EQ(form.Form_Load(), frmMain::LoadResult::Listening);
        ASSERT_TRUE(directory.isValid());
    }

    // curl, never reading a configuration of the user's and never told of a proxy but ours.
    QStringList curl(const QStringList &arguments) const
    {
        // curl honours -q only as its first argument, so these options go in front of the
        // caller's. -sS drops the progress meter but keeps error messages, which the tests print
        // and search.
        return QStringList{QStringLiteral("-q"), QStringLiteral("-sS"),
                           QStringLiteral("--max-time"), QStringLiteral("20")} +
               arguments;
    }

    // Written on demand, because the relay's port is known only after SetUp. The file is flushed
    // and closed when it goes out of scope, before proxychains4 is started.
    QString proxychainsConfig() const
    {
        const QString path = directory.filePath(QStringLiteral("proxychains.conf"));
        QFile file(path);
        // An ASSERT would not compile here, as it needs a function that returns nothing.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("strict_chain\nquiet_mode\ntcp_read_time_out 15000\ntcp_connect_time_out 8000\n"
                   "[ProxyList]\nsocks4 127.0.0.1 " +
                   QByteArray::number(form.listenPort()) + "\n");
        return path;
    }

    // Runs the program while the relay, in this process, does its work; input is its whole
    // standard input.
    ClientRun run(const QString &program, const QStringList &arguments,
                  const QByteArray &input = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // curl reads these variables, and an inherited value could lead it to another proxy or
        // past the relay.
        for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                 "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
            environment.remove(QString::fromLatin1(name));
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        ClientRun result;
        if (!process.waitForStarted(5000))
            return result;
        process.write(input);
        // The end of input comes after the bytes written above. The half-closing clients depend on
        // it, as it is what makes them end their sending.
        process.closeWriteChannel();
        // waitForFinished would block the event loop that the relay runs on, and the client would
        // wait for it in vain. waitUntil keeps the loop running between looks at the state.
        result.finished =
            waitUntil([&] { return process.state() == QProcess::NotRunning; }, ClientTimeoutMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(2000);
        }
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // Members are built in this order and destroyed in reverse. The form comes after the settings,
    // clock, windows, watch and context that it or its elements use, so it goes before them.
    MemorySettingsStore settings;
    SystemClock clock;
    FakeWindows forms;
    PassThroughWatch watch;
    std::unique_ptr<RelayContext> context;
    frmMain form;
    QTemporaryDir directory;
};

class RealClientTransfers : public RealClients, public testing::WithParamInterface<ClientCase>
{
};

// Sends one transfer through the relay and compares all of it. A GET brings back the server's
// body; a POST brings back the upload, so its bytes cross the relay in both directions.
TEST_P(RealClientTransfers, ArriveByteForByte)
{
    const ClientCase &c = GetParam();
    if (c.client == Client::Proxychains &&
        QStandardPaths::findExecutable(QStringLiteral("proxychains4")).isEmpty())
        GTEST_SKIP() << "proxychains4 is not installed";

    const QByteArray body = pseudoRandomBytes(1024 * 1024, 7);
    HttpServer server(body);
    const QString url = QStringLiteral("http://127.0.0.1:%1/file").arg(server.port());

    // Under proxychains4 curl is given no proxy at all and believes that it connects directly.
    QStringList arguments;
    if (c.client == Client::CurlSocks4)
        arguments << QStringLiteral("--socks4")
                  << QStringLiteral("127.0.0.1:%1").arg(form.listenPort());
    QByteArray expected = body;
    if (c.method == Method::Post) {
        // The upload differs from the download, so an answer of the wrong way shows.
        expected = pseudoRandomBytes(1024 * 1024 + 17, 11);
        // The @ makes curl read the content from the file, and --data-binary keeps its CR and LF
        // bytes, which --data would strip. The file is closed before curl starts, so curl finds
        // all 1048593 bytes.
        const QString upload = directory.filePath(QStringLiteral("upload.bin"));
        QFile file(upload);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(expected);
        file.close();
        arguments << QStringLiteral("--data-binary") << QLatin1Char('@') + upload;
    }
    arguments << url;

    ClientRun result;
    if (c.client == Client::CurlSocks4) {
        result = run(QStringLiteral("curl"), curl(arguments));
    } else {
        result =
            run(QStringLiteral("proxychains4"),
                QStringList{QStringLiteral("-f"), proxychainsConfig(), QStringLiteral("curl")} +
                    curl(arguments));
    }

    ASSERT_TRUE(result.finished) << "the client did not end";
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(server.answered(), 1);
    // A client that went straight to the server would get the right bytes too; only this count
    // shows that the relay carried them.
    EXPECT_EQ(form.proxycount(), 1) << "the client did not come through the relay";
    // Sizes are compared first so that a loss shows as two numbers. The contents are compared
    // inside EXPECT_TRUE, which keeps a megabyte of binary data out of the failure message.
    ASSERT_EQ(result.out.size(), expected.size());
    EXPECT_TRUE(result.out == expected) << "the relayed bytes differ";
    // Both ends closed: the element is gone.
    EXPECT_TRUE(waitUntil([&] { return form.elementCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(
    Clients, RealClientTransfers,
    testing::Values(ClientCase{"CurlSocks4Get", Client::CurlSocks4, Method::Get},
                    ClientCase{"CurlSocks4Post", Client::CurlSocks4, Method::Post},
                    ClientCase{"ProxychainsGet", Client::Proxychains, Method::Get},
                    ClientCase{"ProxychainsPost", Client::Proxychains, Method::Post}),
    [](const testing::TestParamInfo<ClientCase> &info) { return std::string(info.param.name); });

// Answers one connection only once the request has ended: what it read, then the answer.
class AnswerAfterTheEnd
{
public:
    // The socket is bound and listening before the thread starts, so port() is valid at once and a
    // client may connect before accept is reached. The blocking calls on the thread leave the
    // relay's event loop free.
    explicit AnswerAfterTheEnd(QByteArray answer) : m_answer(std::move(answer))
    {
        // Close-on-exec keeps the client programs started later from inheriting the listening
        // socket.
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopbackAddress(0);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(m_listener, 4);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0)
                return;
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                m_request.append(buffer, n);
            // n is 0 only when the request ended in an orderly way. After a read error it is
            // negative, and no answer is sent. A write may take only a part, so the loop goes on
            // from what was sent.
            for (qsizetype sent = 0; sent < m_answer.size() && n == 0;) {
                const ssize_t w =
                    ::write(fd, m_answer.constData() + sent, size_t(m_answer.size() - sent));
                if (w <= 0)
                    break;
                sent += w;
            }
            ::close(fd);
        });
    }
    ~AnswerAfterTheEnd()
    {
        finish();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // What the server read before the end; it ends serving.
    QByteArray finish()
    {
        // Unblocks an accept that never got its connection.
        ::shutdown(m_listener, SHUT_RDWR);
        // The test calls finish() and the destructor calls it again, so the second call must find
        // nothing to join. m_request belongs to the thread until the join and may be read only
        // after it.
        if (m_thread.joinable())
            m_thread.join();
        return m_request;
    }

private:
    QByteArray m_answer;
    QByteArray m_request;
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

struct HalfCloseCase
{
    const char *name;
    const char *program;
    // The arguments; %relay is the relay's port, %server the server's.
    QStringList arguments;
};

class HalfClosingClients : public RealClients, public testing::WithParamInterface<HalfCloseCase>
{
};

// The relay must pass on the client's end of sending and still carry 262144 bytes the other way.
// If it closed both ways at the client's end, the answer would be lost; if it kept the end to
// itself, the server would never answer.
TEST_P(HalfClosingClients, GetTheAnswerSentAfterTheirEnd)
{
    const HalfCloseCase &c = GetParam();
    if (QStandardPaths::findExecutable(QString::fromLatin1(c.program)).isEmpty())
        GTEST_SKIP() << c.program << " is not installed";
    const QByteArray request = "GET / HTTP/1.0\r\n\r\n";
    const QByteArray answer = pseudoRandomBytes(256 * 1024, 5);
    AnswerAfterTheEnd server(answer);
    QStringList arguments;
    // Each argument is copied, since the table's own must keep their placeholders. One argument
    // may hold both: socat's last one has %server and %relay.
    for (QString argument : c.arguments) {
        argument.replace(QStringLiteral("%relay"), QString::number(form.listenPort()));
        argument.replace(QStringLiteral("%server"), QString::number(server.port()));
        arguments << argument;
    }
    const ClientRun result = run(QString::fromLatin1(c.program), arguments, request);
    ASSERT_TRUE(result.finished) << "the client did not end";
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(form.proxycount(), 1) << "the client did not come through the relay";
    EXPECT_EQ(result.out.size(), answer.size());
    EXPECT_TRUE(result.out == answer) << "the relayed answer differs";
    // Also waits for the server's thread, then shows that the request arrived whole and with
    // nothing added.
    EXPECT_EQ(server.finish(), request);
    EXPECT_TRUE(waitUntil([&] { return form.elementCount() == 0; }));
}

// socat gets -t 10 because by default it waits only half a second for the other direction once one
// has ended, which a slow answer could exceed.
INSTANTIATE_TEST_SUITE_P(
    Clients, HalfClosingClients,
    testing::Values(HalfCloseCase{"Ncat",
                                  "ncat",
                                  {"--proxy", "127.0.0.1:%relay", "--proxy-type", "socks4",
                                   "127.0.0.1", "%server"}},
                    HalfCloseCase{
                        "Socat",
                        "socat",
                        {"-t", "10", "-", "SOCKS4:127.0.0.1:127.0.0.1:%server,socksport=%relay"}},
                    HalfCloseCase{"ConnectProxy",
                                  "connect-proxy",
                                  {"-4", "-S", "127.0.0.1:%relay", "127.0.0.1", "%server"}}),
    [](const testing::TestParamInfo<HalfCloseCase> &info) { return std::string(info.param.name); });

TEST_F(RealClients, ARefusedServerEndsTheClientsWait)
{
    // A port that was free a moment ago: nothing listens there.
    quint16 closedPort = 0;
    {
        // The probe learns a free port from the system and gives it up at the end of this block,
        // before curl is told of it.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const ClientRun result =
        run(QStringLiteral("curl"),
            curl({QStringLiteral("--socks4"), QStringLiteral("127.0.0.1:%1").arg(form.listenPort()),
                  QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)}));
    ASSERT_TRUE(result.finished) << "curl still waits for an answer";
    // curl's report of a SOCKS4 answer 91, request rejected.
    EXPECT_NE(result.exitCode, 0);
    EXPECT_TRUE(result.err.contains("(91)")) << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
    // The relay counts the client although its server could not be reached.
    EXPECT_EQ(form.proxycount(), 1);
    EXPECT_TRUE(waitUntil([&] { return form.elementCount() == 0; }));
}

} // namespace
