#include "Fixture.h"
#include "RelayHarness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Leaves the process no descriptor to open: the soft limit is lowered to a little above the
// highest one open, and every number below it is taken. All comes back on destruction.
class NoDescriptorsLeft
{
public:
    NoDescriptorsLeft()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        int highest = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(highest) + 16;
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_taken.push_back(fd);
    }
    ~NoDescriptorsLeft()
    {
        for (const int fd : m_taken)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    NoDescriptorsLeft(const NoDescriptorsLeft &) = delete;
    NoDescriptorsLeft &operator=(const NoDescriptorsLeft &) = delete;

private:
    rlimit m_saved{};
    std::vector<int> m_taken;
};

class MSNProxyTest : public testing::Test
{
protected:
    RelayHarness relay;

    std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> server;

    void SetUp() override
    {
        client = relay.connectThrough(server);
        ASSERT_TRUE(client && server);
    }

    static QByteArray randomBytes(qsizetype n)
    {
        QByteArray bytes(n, Qt::Uninitialized);
        QRandomGenerator generator(42);
        for (char &c : bytes)
            c = char(generator.bounded(256));
        return bytes;
    }
};

// Holds an unfinished first line far longer than any pause between two pieces of a test.
class MSNProxyLongHold : public MSNProxyTest
{
protected:
    MSNProxyLongHold() { relay.holdTimeoutMs = 60000; }
};

class MSNProxyHandshake : public testing::Test
{
protected:
    RelayHarness relay;
};

// One IPv4 TCP socket of this network as the kernel's table has it.
struct TcpSocket
{
    quint16 localPort = 0;
    quint16 remotePort = 0;
    int state = 0;
    // Bytes that came and are not read yet.
    qint64 unread = 0;
};

QList<TcpSocket> tcpSockets()
{
    QFile file(QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto port = [](const QByteArray &end) {
        return quint16(end.mid(end.indexOf(':') + 1).toUInt(nullptr, 16));
    };
    QList<TcpSocket> sockets;
    // "sl local_address rem_address st tx_queue:rx_queue ...", after a line of headings.
    for (const QByteArray &line : file.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        sockets.append({port(fields[1]), port(fields[2]), fields[3].toInt(nullptr, 16),
                        fields[4].mid(fields[4].indexOf(':') + 1).toLongLong(nullptr, 16)});
    }
    return sockets;
}

// Connections to the port still opening (SYN_SENT).
qsizetype openingTo(quint16 port)
{
    const QList<TcpSocket> sockets = tcpSockets();
    return std::count_if(sockets.cbegin(), sockets.cend(), [port](const TcpSocket &socket) {
        return socket.remotePort == port && socket.state == 2;
    });
}

quint16 portOf(int fd, bool peer)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const auto name = peer ? ::getpeername : ::getsockname;
    return name(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 ? ntohs(address.sin_port)
                                                                          : 0;
}

// Whether the relay has read everything that came to it from this end: its own end of the
// connection holds nothing unread.
bool relayHasReadAllFrom(const RawSocket &end)
{
    const quint16 local = portOf(end.fd(), false);
    const quint16 remote = portOf(end.fd(), true);
    const QList<TcpSocket> sockets = tcpSockets();
    return std::any_of(sockets.cbegin(), sockets.cend(), [&](const TcpSocket &socket) {
        return socket.localPort == remote && socket.remotePort == local && socket.unread == 0;
    });
}

} // namespace

TEST_F(MSNProxyHandshake, ReplyEchoesPortAndAddressAndTheUserIdStaysBehind)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    const quint16 port = relay.server.serverPort();
    const QByteArray request = RelayHarness::request(port, 0x7f000001, "xyz");
    client.write(request);
    ASSERT_TRUE(waitUntil([&] { return relay.server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> server(relay.server.nextPendingConnection());
    const QByteArray reply = RelayHarness::readExactly(client, 8);
    EXPECT_EQ(reply, QByteArray(1, '\0') + char(90) + request.mid(2, 6));

    client.write("VER 1 MSNP9 CVR0\r\n");
    EXPECT_EQ(RelayHarness::readExactly(*server, 18), QByteArray("VER 1 MSNP9 CVR0\r\n"));
}

TEST_F(MSNProxyHandshake, RequestArrivingByteByByteIsAssembled)
{
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    const QByteArray request = RelayHarness::request(relay.server.serverPort()) + "OUT\r\n";
    for (char c : request) {
        client.write(&c, 1);
        client.flush();
        waitUntil([] { return false; }, 2);
    }
    ASSERT_TRUE(waitUntil([&] { return relay.server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> server(relay.server.nextPendingConnection());
    EXPECT_EQ(RelayHarness::readExactly(client, 8).at(1), char(90));
    // What followed the request waited for the reply and then went on.
    EXPECT_EQ(RelayHarness::readExactly(*server, 5), QByteArray("OUT\r\n"));
}

TEST_F(MSNProxyHandshake, RefusedServerGetsReply91AndTheElementGoes)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write(RelayHarness::request(port));
    const QByteArray reply = RelayHarness::readExactly(client, 8);
    ASSERT_EQ(reply.size(), 8);
    EXPECT_EQ(reply.at(0), '\0');
    EXPECT_EQ(reply.at(1), char(91));
    EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
    EXPECT_EQ(relay.lostEvents, 1);
}

TEST_F(MSNProxyHandshake, NoSocks4ConnectRequestIsClosed)
{
    // A version 4 request cut short waits for the rest until the request time limit.
    relay.requestTimeoutMs = 300;
    const QList<QByteArray> bad = {QByteArray("\x05\x01\x00", 3), QByteArray("\x04\x02", 2),
                                   "GET / HTTP/1.0\r\n\r\n",
                                   RelayHarness::request(1).left(8) + QByteArray(1100, 'u')};
    for (const QByteArray &request : bad) {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
        ASSERT_TRUE(client.waitForConnected(3000));
        client.write(request);
        EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }))
            << request.toHex().constData();
        EXPECT_TRUE(client.readAll().isEmpty());
    }
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
}

TEST_F(MSNProxyHandshake, ServerThatNeverAnswersGetsReply91AfterTheTimeout)
{
    // A listener with a full backlog leaves further connects hanging.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopbackAddress(0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    QList<std::shared_ptr<QTcpSocket>> fillers;
    for (int i = 0; i < 3; ++i) {
        auto filler = std::make_shared<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, port);
        filler->waitForConnected(200);
        fillers << filler;
    }

    relay.connectTimeoutMs = 300;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
    ASSERT_TRUE(client.waitForConnected(3000));
    client.write(RelayHarness::request(port));
    const QByteArray reply = RelayHarness::readExactly(client, 8, 3000);
    ASSERT_EQ(reply.size(), 8);
    EXPECT_EQ(reply.at(1), char(91));
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));

    // A client that leaves while the server connection is still opening ends its element too.
    relay.connectTimeoutMs = 60000;
    QTcpSocket leaving;
    leaving.connectToHost(QHostAddress::LocalHost, relay.form.listenPort());
    ASSERT_TRUE(leaving.waitForConnected(3000));
    const qsizetype opening = openingTo(port);
    leaving.write(RelayHarness::request(port));
    ASSERT_TRUE(waitUntil([&] { return openingTo(port) == opening + 1; }));
    leaving.abort();
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
    ::close(fd);
}

TEST_F(MSNProxyTest, BothDirectionsAreRelayedByteForByte)
{
    const QByteArray up = randomBytes(300000);
    const QByteArray down = randomBytes(500000);
    client->write(up);
    server->write(down);
    EXPECT_EQ(RelayHarness::readExactly(*server, up.size()), up);
    EXPECT_EQ(RelayHarness::readExactly(*client, down.size()), down);
}

TEST_F(MSNProxyTest, ALaterBlockBeginningLikeARequestIsData)
{
    const QByteArray lookalike = RelayHarness::request(1863);
    client->write(lookalike);
    EXPECT_EQ(RelayHarness::readExactly(*server, lookalike.size()), lookalike);
    server->write(lookalike);
    EXPECT_EQ(RelayHarness::readExactly(*client, lookalike.size()), lookalike);
}

TEST_F(MSNProxyTest, ACloseDeliversEverythingThenEndsTheOtherSide)
{
    // Either side sends a burst and closes at once; the other side gets all of it, then the end.
    for (const bool clientCloses : {true, false}) {
        if (!client) {
            client = relay.connectThrough(server);
            ASSERT_TRUE(client && server);
        }
        QTcpSocket &closing = clientCloses ? *client : *server;
        QTcpSocket &other = clientCloses ? *server : *client;
        const QByteArray burst = "MSG 3 N 5\r\nhello" + randomBytes(8 * 1024 * 1024) + "OUT\r\n";
        closing.write(burst);
        closing.disconnectFromHost();
        EXPECT_EQ(RelayHarness::readExactly(other, burst.size(), 20000), burst) << clientCloses;
        EXPECT_TRUE(waitUntil([&] { return other.state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
        client.reset();
        server.reset();
    }
    EXPECT_EQ(relay.lostEvents, 2);
}

TEST_F(MSNProxyTest, AHeldPartialCommandIsDeliveredBeforeTheClose)
{
    client->write("CHG 6 NL");
    client->disconnectFromHost();
    EXPECT_EQ(RelayHarness::readExactly(*server, 8), QByteArray("CHG 6 NL"));
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
}

TEST_F(MSNProxyTest, ASlowReaderKeepsTheRelaysMemoryBounded)
{
    // One side reads nothing while the other sends far more than any buffer holds.
    for (const bool clientReads : {true, false}) {
        if (!client) {
            client = relay.connectThrough(server);
            ASSERT_TRUE(client && server);
        }
        QTcpSocket &reader = clientReads ? *client : *server;
        QTcpSocket &writer = clientReads ? *server : *client;
        MSNProxy *element = relay.elements.last();
        const int readerSide = clientReads ? 0 : 1;
        reader.setReadBufferSize(64 * 1024);
        const QByteArray chunk = randomBytes(1024 * 1024);
        const int chunks = 48;
        qint64 worst = 0;
        for (int i = 0; i < chunks; ++i) {
            writer.write(chunk);
            waitUntil([&] { return writer.bytesToWrite() < 8 * 1024 * 1024; }, 20);
            worst = qMax(worst, element->pendingBytes(readerSide));
        }
        waitUntil([] { return false; }, 300);
        worst = qMax(worst, element->pendingBytes(readerSide));
        EXPECT_LE(worst, MSNProxy::MaxPendingWrite + 64 * 1024) << clientReads;
        // The writer has been held back: most of what it wrote still waits on its side.
        EXPECT_GT(writer.bytesToWrite(), 8 * 1024 * 1024) << clientReads;

        reader.setReadBufferSize(0);
        QByteArray got;
        ASSERT_TRUE(waitUntil(
            [&] {
                got += reader.readAll();
                return got.size() >= qsizetype(chunks) * chunk.size();
            },
            20000));
        for (int i = 0; i < chunks; ++i)
            ASSERT_EQ(got.mid(qsizetype(i) * chunk.size(), chunk.size()), chunk) << "chunk " << i;
        client.reset();
        server.reset();
    }
}

TEST_F(MSNProxyLongHold, CommandsSplitAtEveryPositionReachTheWatchWhole)
{
    const QByteArray stream = "CHG 6 NLN\r\nMSG 2 U 90\r\nMIME-Version: 1.0\r\nContent-Type: "
                              "text/x-msmsgscontrol\r\nTypingUser: alice@example.com\r\n\r\n\r\n"
                              "OUT\r\n";
    const QList<QByteArray> expected = {"CHG 6 NLN\r\n", stream.mid(11, stream.size() - 16),
                                        "OUT\r\n"};
    for (qsizetype at = 1; at < stream.size(); ++at) {
        relay.recording.clientBlocks.clear();
        client->write(stream.left(at));
        client->flush();
        waitUntil([] { return false; }, 3);
        client->write(stream.mid(at));
        ASSERT_EQ(RelayHarness::readExactly(*server, stream.size()), stream) << "split at " << at;
        ASSERT_EQ(relay.recording.clientBlocks, expected) << "split at " << at;
    }
}

TEST_F(MSNProxyTest, AnIncompleteCommandIsReleasedAfterAWhile)
{
    QElapsedTimer written;
    written.start();
    client->write("CHG 6 NL");
    EXPECT_EQ(RelayHarness::readExactly(*server, 8), QByteArray("CHG 6 NL"));
    // Never before its hold is over, however late it may come after.
    EXPECT_GE(written.elapsed(), MSNProxy::HoldTimeoutMs);
    EXPECT_TRUE(relay.recording.clientBlocks.isEmpty());
}

TEST_F(MSNProxyTest, EachArrivalIsReportedOnceByItsFirstCommand)
{
    client->write("SYN 5 1\r\nCHG 6 NLN\r\n");
    RelayHarness::readExactly(*server, 20);
    EXPECT_EQ(relay.forms.trayCaptions, QList<QByteArray>({"SYN"}));
    relay.form.shared.loggedin = true;
    server->write("ILN 6 NLN bob@example.com bob 0\r\n");
    RelayHarness::readExactly(*client, 33);
    EXPECT_EQ(relay.forms.trayCaptions.last(), QByteArray("Project Quorvex"));
    // Bytes that are no protocol traffic are not reported.
    server->write(QByteArray("\x16\x03\x01", 3));
    RelayHarness::readExactly(*client, 3);
    EXPECT_EQ(relay.forms.trayCaptions.size(), 2);
}

TEST_F(MSNProxyTest, TheLostEventIsRaisedOnceAndPromptly)
{
    server->abort();
    // Promptly: long before the drain limit could end it.
    static_assert(MSNProxy::DrainTimeoutMs >= 10000);
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }, 5000));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(relay.lostEvents, 1);
}

TEST(MSNProxyRecorded, RecordedSessionsPassByteForByteAndFramed)
{
    RelayHarness relay;
    // One relayed connection per recorded server address, replayed in the recorded order.
    std::map<QString, std::pair<std::unique_ptr<QTcpSocket>, std::unique_ptr<QTcpSocket>>> links;
    QList<QByteArray> commandsFromClient;
    QList<QByteArray> commandsFromServer;
    for (const Fixture::Arrival &arrival : Fixture::msnp9Arrivals()) {
        auto &[client, server] = links[arrival.server];
        if (!client) {
            client = relay.connectThrough(server);
            ASSERT_TRUE(client && server);
        }
        QTcpSocket &from = arrival.fromClient ? *client : *server;
        QTcpSocket &to = arrival.fromClient ? *server : *client;
        from.write(arrival.bytes);
        ASSERT_EQ(RelayHarness::readExactly(to, arrival.bytes.size()), arrival.bytes);
        if (arrival.server.endsWith(QLatin1String(":1863")) ||
            arrival.server.endsWith(QLatin1String(":1864"))) {
            // Protocol arrivals are cut into whole commands, each ending its line or payload.
            qsizetype pos = 0;
            while (pos < arrival.bytes.size()) {
                qsizetype end = arrival.bytes.indexOf("\r\n", pos) + 2;
                if (arrival.bytes.mid(pos, 4) == "MSG ") {
                    const QByteArray line = arrival.bytes.mid(pos, end - pos - 2);
                    end += line.mid(line.lastIndexOf(' ') + 1).toInt();
                }
                (arrival.fromClient ? commandsFromClient : commandsFromServer)
                    << arrival.bytes.mid(pos, end - pos);
                pos = end;
            }
        }
    }
    auto protocolOnly = [](const QList<QByteArray> &blocks) {
        QList<QByteArray> out;
        for (const QByteArray &block : blocks) {
            if (!block.startsWith("GET "))
                out << block;
        }
        return out;
    };
    EXPECT_EQ(protocolOnly(relay.recording.clientBlocks), commandsFromClient);
    EXPECT_EQ(relay.recording.serverBlocks, commandsFromServer);
}

namespace {

// Both ends are plain sockets, so that either may half-close or reset.
class MSNProxyRaw : public testing::Test
{
protected:
    void SetUp() override
    {
        listener = RawSocket::listenOn(port);
        client = relay.rawThrough(port);
        ASSERT_TRUE(client.valid());
        server = listener.accept();
        ASSERT_TRUE(server.valid());
    }

    RawSocket &end(bool clientSide) { return clientSide ? client : server; }
    // The client writes until the relay itself holds bytes the server does not take.
    bool fillTowardsTheServer()
    {
        const MSNProxy *element = relay.elements.last();
        const QByteArray chunk(64 * 1024, 'c');
        return waitUntil(
            [&] {
                client.write(chunk);
                return element->pendingBytes(1) > 0;
            },
            10000);
    }

    RelayHarness relay;
    quint16 port = 0;
    RawSocket listener;
    RawSocket client;
    RawSocket server;
};

// A drain limit far shorter than the drains these tests make.
class MSNProxyDrain : public MSNProxyRaw
{
protected:
    explicit MSNProxyDrain(int limitMs = 300) { relay.drainTimeoutMs = limitMs; }
};

// A drain limit far longer than the pauses of a steady reader, though far shorter than its drain.
class MSNProxySteadyDrain : public MSNProxyDrain
{
protected:
    MSNProxySteadyDrain() : MSNProxyDrain(1000) {}
};

} // namespace

TEST_F(MSNProxyRaw, AHalfCloseIsPassedOnAndTheOtherWayGoesOn)
{
    // The side that ends its request first still gets the answer, sent only after that end.
    for (const bool clientFirst : {true, false}) {
        if (!client.valid())
            SetUp();
        RawSocket &asking = end(clientFirst);
        RawSocket &answering = end(!clientFirst);
        const QByteArray question = "GET / HTTP/1.0\r\n\r\n";
        const QByteArray answer = "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(300000, 'a');
        ASSERT_TRUE(asking.write(question));
        asking.shutdownWrite();
        EXPECT_EQ(answering.readToEnd(), question) << clientFirst;
        EXPECT_EQ(answering.end(), RawSocket::End::Closed);
        ASSERT_TRUE(answering.write(answer));
        answering.shutdownWrite();
        EXPECT_EQ(asking.readToEnd(), answer) << clientFirst;
        EXPECT_EQ(asking.end(), RawSocket::End::Closed);
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
        client = RawSocket();
        server = RawSocket();
    }
    EXPECT_EQ(relay.lostEvents, 2);
}

TEST_F(MSNProxyRaw, AResetIsPassedOnAfterWhatCameBeforeIt)
{
    for (const bool serverResets : {true, false}) {
        if (!client.valid())
            SetUp();
        RawSocket &resetting = end(!serverResets);
        RawSocket &other = end(serverResets);
        const QByteArray sent = "MSG 1 N 3\r\nabc" + QByteArray(512 * 1024, 'r');
        ASSERT_TRUE(resetting.write(sent));
        ASSERT_TRUE(resetting.waitSent());
        // The relay has read it all: what a reset finds unread, the kernel may drop.
        ASSERT_TRUE(waitUntil([&] { return relayHasReadAllFrom(resetting); })) << serverResets;
        resetting.reset();
        const QByteArray got = other.readToEnd(10000);
        EXPECT_EQ(got.size(), sent.size()) << serverResets;
        EXPECT_TRUE(got == sent) << serverResets;
        // Never a clean end: the stream was cut.
        EXPECT_EQ(other.end(), RawSocket::End::Reset) << serverResets;
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
        client = RawSocket();
        server = RawSocket();
    }
}

TEST_F(MSNProxyRaw, AServerResetDuringTheDrainPassesOnWhatItSentFirst)
{
    // The server takes none of the client's upload, answers its end and resets: the relay sees
    // the reset while the upload waits for the server, before it has read the answer.
    ASSERT_TRUE(fillTowardsTheServer());
    ASSERT_TRUE(waitUntil([&] { return relayHasReadAllFrom(client); }));
    // Without running the loop between them: the client's end is reported first.
    client.shutdownWrite();
    const QByteArray answer = "HTTP/1.0 413 Too Large\r\n\r\n";
    ASSERT_EQ(::send(server.fd(), answer.constData(), size_t(answer.size()), MSG_NOSIGNAL),
              answer.size());
    server.reset();
    EXPECT_EQ(client.readToEnd(10000), answer);
    EXPECT_EQ(client.end(), RawSocket::End::Reset);
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
}

TEST_F(MSNProxySteadyDrain, ASteadySlowReaderGetsEveryByteAfterTheClose)
{
    // The whole drain takes far longer than the limit (64 reads of at most 32 KiB, 40 ms apart),
    // but the reader never stops taking bytes.
    const int small = 32 * 1024;
    ::setsockopt(server.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    QByteArray sent(2 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < sent.size(); ++i)
        sent[i] = char((i * 7919) >> 5);
    ASSERT_TRUE(client.write(sent));
    client.shutdownWrite();
    QByteArray got;
    QDeadlineTimer deadline(20000);
    while (server.end() == RawSocket::End::Open && got.size() < sent.size() &&
           !deadline.hasExpired()) {
        got += server.read(32 * 1024, 10);
        waitUntil([] { return false; }, 40);
    }
    got += server.readToEnd();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    EXPECT_EQ(server.end(), RawSocket::End::Closed);
    server.shutdownWrite();
    EXPECT_EQ(client.readToEnd(), QByteArray());
    EXPECT_EQ(client.end(), RawSocket::End::Closed);
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
}

TEST_F(MSNProxyDrain, AReaderThatTakesNothingIsGivenUpAfterTheDrainLimit)
{
    // The client fills the relay with bytes the reader does not take, then ends.
    ASSERT_TRUE(fillTowardsTheServer());
    client.shutdownWrite();
    QElapsedTimer started;
    started.start();
    ASSERT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }, 5000));
    EXPECT_GE(started.elapsed(), 250);
    server.readToEnd();
    EXPECT_EQ(server.end(), RawSocket::End::Reset);
}

TEST_F(MSNProxyDrain, AReaderThatPausesPastTheLimitGetsWhatTheRelayHandedOver)
{
    // Bytes the relay no longer holds itself are the kernel's to deliver, as a direct sender's
    // are once it closed: a reader that pauses longer than the limit still gets every one, with
    // its answer still to come or with both ways ended.
    for (const bool answerAfter : {true, false}) {
        if (!client.valid())
            SetUp();
        const int small = 4096;
        ::setsockopt(server.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const QByteArray upload(128 * 1024, 'u');
        ASSERT_TRUE(client.write(upload));
        client.shutdownWrite();
        if (!answerAfter)
            server.shutdownWrite();
        // With both ways ended the relay may have closed already, having read it all.
        ASSERT_TRUE(waitUntil([&] {
            return relay.form.elementCount() == 0 || relayHasReadAllFrom(client);
        })) << answerAfter;
        // A pause of three limits, with the relay's loop running.
        waitUntil([] { return false; }, 3 * relay.drainTimeoutMs);
        EXPECT_TRUE(server.readToEnd(10000) == upload) << answerAfter;
        EXPECT_EQ(server.end(), RawSocket::End::Closed) << answerAfter;
        const QByteArray answer = answerAfter ? "done" : "";
        if (answerAfter) {
            ASSERT_TRUE(server.write(answer));
            server.shutdownWrite();
        }
        EXPECT_EQ(client.readToEnd(), answer) << answerAfter;
        EXPECT_EQ(client.end(), RawSocket::End::Closed) << answerAfter;
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
        client = RawSocket();
        server = RawSocket();
    }
}

TEST_F(MSNProxyHandshake, RequestsTheRelayDoesNotServeGetReply91AndReachNoServer)
{
    const quint16 port = relay.server.serverPort();
    const quint16 own = relay.form.listenPort();
    QByteArray bind = RelayHarness::request(port);
    bind[1] = 2;
    struct Case
    {
        const char *name;
        QByteArray request;
        // Bytes sent first, on their own, before the rest.
        qsizetype firstPiece = 0;
    };
    const Case cases[] = {
        {"Socks4aHostName", RelayHarness::request(port, 0x00000001) + "127.0.0.1" + '\0'},
        {"Bind", bind},
        {"BindInPieces", bind, 3},
        {"OwnPort", RelayHarness::request(own)},
        // Many requests in one packet chain nothing through the relay.
        {"OwnPortRepeated", RelayHarness::request(own).repeated(500)},
    };
    for (const Case &c : cases) {
        const int before = relay.form.proxycount();
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, own);
        ASSERT_TRUE(client.waitForConnected(3000));
        if (c.firstPiece > 0) {
            client.write(c.request.first(c.firstPiece));
            client.waitForBytesWritten(1000);
            waitUntil([] { return false; }, 100);
        }
        client.write(c.request.sliced(c.firstPiece));
        const QByteArray reply = RelayHarness::readExactly(client, 8);
        ASSERT_EQ(reply.size(), 8) << c.name;
        EXPECT_EQ(reply.at(1), char(91)) << c.name;
        EXPECT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }))
            << c.name;
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; })) << c.name;
        EXPECT_EQ(relay.form.proxycount(), before + 1) << c.name;
    }
    waitUntil([] { return false; }, 100);
    EXPECT_FALSE(relay.server.hasPendingConnections());
}

TEST_F(MSNProxyHandshake, AClientWhoseRequestIsNotWholeInTimeIsClosed)
{
    relay.requestTimeoutMs = 300;
    for (const QByteArray &sent : {QByteArray(), RelayHarness::request(1863).left(9)}) {
        RawSocket client = RawSocket::connectTo(relay.form.listenPort());
        ASSERT_TRUE(client.write(sent));
        EXPECT_TRUE(client.readToEnd(3000).isEmpty()) << sent.size();
        EXPECT_NE(client.end(), RawSocket::End::Open) << sent.size();
        EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
    }
}

namespace {

// Runs a step of the test's own at the command MARK, and tells whether any command was shown to
// it while another was still being shown.
class MarkingWatch : public ProtocolWatch
{
public:
    Result clientBlock(Block &block, ElementState &, ElementIO &io) override
    {
        nested = nested || depth > 0;
        ++depth;
        if (block.word() == QByteArrayView("MRK") && atMark)
            atMark(io);
        --depth;
        return Result::Relay;
    }
    Result serverBlock(Block &, ElementState &, ElementIO &) override { return Result::Relay; }

    std::function<void(ElementIO &)> atMark;
    int depth = 0;
    bool nested = false;
};

} // namespace

TEST(MSNProxyFailure, ASendThatFailsIsHandledAfterTheArrivalInHand)
{
    // A watch writes back to a client that has just reset, while the client's arrival is still
    // being read: the failure waits, and what the client sent before its reset goes on whole.
    MarkingWatch watch;
    RelayHarness relay(&watch);
    quint16 port = 0;
    RawSocket listener = RawSocket::listenOn(port);
    RawSocket client = relay.rawThrough(port);
    ASSERT_TRUE(client.valid());
    RawSocket server = listener.accept();
    ASSERT_TRUE(server.valid());

    const QByteArray first = "MRK 1\r\n" + QByteArray(1000, 'a');
    const QByteArray later = QByteArray("PNG 2\r\n").repeated(100) + QByteArray(2000, 'b');
    watch.atMark = [&](ElementIO &io) {
        // More of the client's bytes wait in the relay's socket, then the reset behind them.
        ASSERT_EQ(::send(client.fd(), later.constData(), size_t(later.size()), MSG_NOSIGNAL),
                  later.size());
        // Without running the loop: the relay must not read them before the reset.
        QDeadlineTimer deadline(5000);
        int queued = -1;
        while ((::ioctl(client.fd(), SIOCOUTQ, &queued) != 0 || queued != 0) &&
               !deadline.hasExpired())
            QThread::usleep(100);
        ASSERT_EQ(queued, 0);
        client.reset();
        io.sendToClient("MSG Hotmail Hotmail 2\r\nhi");
    };
    ASSERT_TRUE(client.write(first));

    const QByteArray got = server.readToEnd(10000);
    EXPECT_FALSE(watch.nested);
    EXPECT_EQ(got.size(), first.size() + later.size());
    EXPECT_TRUE(got == first + later);
    EXPECT_EQ(server.end(), RawSocket::End::Reset);
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
}

TEST(MSNProxyFailure, ClientsPastTheDescriptorLimitAreRefusedAtOnce)
{
    RelayHarness relay;
    quint16 port = 0;
    RawSocket listener = RawSocket::listenOn(port);
    // The clients' sockets are made while descriptors are left; connecting takes none.
    RawSocket clients[3];
    for (RawSocket &client : clients)
        client = RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    {
        const NoDescriptorsLeft spent;
        // One after another: the reserve that refused the first is back for the next.
        for (RawSocket &client : clients) {
            const sockaddr_in address = loopbackAddress(relay.form.listenPort());
            ::connect(client.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
            // The refusal comes before the request is even sent.
            EXPECT_EQ(client.read(8, 10000), QByteArray("\0\x5b\0\0\0\0\0\0", 8));
            EXPECT_TRUE(client.readToEnd().isEmpty());
            EXPECT_EQ(client.end(), RawSocket::End::Closed);
        }
    }
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
    EXPECT_EQ(relay.lostEvents, 3);
    // With descriptors free again, the next client is served.
    RawSocket served = relay.rawThrough(port);
    EXPECT_TRUE(served.valid());
    EXPECT_EQ(relay.form.proxycount(), 4);
}

TEST(MSNProxyFailure, ADescriptorTheEventSetRefusesEndsItsConnectionAtOnce)
{
    RelayHarness relay;
    // A file is no socket: epoll will not watch it.
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    relay.form.Winsock1_ConnectionRequest(fd);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the descriptor is still open";
    EXPECT_TRUE(waitUntil([&] { return relay.form.elementCount() == 0; }));
    EXPECT_EQ(relay.lostEvents, 1);
}
