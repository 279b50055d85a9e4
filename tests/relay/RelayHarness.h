#pragma once

#include "Clock.h"
#include "FakeWindows.h"
#include "FixedClock.h"
#include "LoopbackAddress.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "ProtocolWatch.h"
#include "RelayContext.h"
#include "Wait.h"
#include "frmMain.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// A client text message with the format line real clients send.
inline QByteArray clientText(int trid, const QByteArray &body)
{
    const QByteArray payload =
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
        "X-MMS-IM-Format: FN=MS%20Shell%20Dlg; EF=; CO=0; CS=0; PF=0\r\n\r\n" +
        body;
    return "MSG " + QByteArray::number(trid) + " N " + QByteArray::number(payload.size()) + "\r\n" +
           payload;
}

// A plain non-blocking socket the test drives itself, for what QTcpSocket cannot show: a
// half-close, a reset, and which of the two ended a stream. Every wait runs the event loop, as
// the relay runs on this thread.
class RawSocket
{
public:
    enum class End
    {
        Open,
        Closed,
        Reset
    };

    RawSocket() = default;
    explicit RawSocket(int fd) : m_fd(fd) { ::fcntl(m_fd, F_SETFL, O_NONBLOCK); }
    RawSocket(RawSocket &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_end(other.m_end)
    {
    }
    RawSocket &operator=(RawSocket &&other) noexcept
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_end = other.m_end;
        return *this;
    }
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    static RawSocket connectTo(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopbackAddress(port);
        ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        return RawSocket(fd);
    }
    static RawSocket listenOn(quint16 &port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopbackAddress(0);
        ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        ::listen(fd, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        return RawSocket(fd);
    }
    RawSocket accept(int timeoutMs = 5000)
    {
        int fd = -1;
        waitUntil([&] { return (fd = ::accept(m_fd, nullptr, nullptr)) >= 0; }, timeoutMs);
        return fd >= 0 ? RawSocket(fd) : RawSocket();
    }

    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    End end() const { return m_end; }

    bool write(QByteArrayView bytes, int timeoutMs = 20000)
    {
        qsizetype sent = 0;
        return waitUntil(
                   [&] {
                       const ssize_t n = ::send(m_fd, bytes.data() + sent,
                                                size_t(bytes.size() - sent), MSG_NOSIGNAL);
                       if (n > 0)
                           sent += n;
                       return sent == bytes.size() || (n < 0 && errno != EAGAIN);
                   },
                   timeoutMs) &&
               sent == bytes.size();
    }
    // Reads until n bytes have come or the stream has ended.
    QByteArray read(qsizetype n, int timeoutMs = 5000)
    {
        QByteArray got;
        waitUntil(
            [&] {
                take(got, n - got.size());
                return got.size() >= n || m_end != End::Open;
            },
            timeoutMs);
        return got;
    }
    // Reads everything up to the end of the stream; the end says how it ended.
    QByteArray readToEnd(int timeoutMs = 5000)
    {
        QByteArray got;
        waitUntil(
            [&] {
                take(got, 1 << 20);
                return m_end != End::Open;
            },
            timeoutMs);
        return got;
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    // Waits until the kernel has sent all that was written, so a reset loses none of it.
    bool waitSent(int timeoutMs = 5000)
    {
        return waitUntil(
            [&] {
                int queued = 0;
                return ::ioctl(m_fd, SIOCOUTQ, &queued) == 0 && queued == 0;
            },
            timeoutMs);
    }
    void reset()
    {
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(std::exchange(m_fd, -1));
    }

private:
    void take(QByteArray &got, qsizetype most)
    {
        char buffer[65536];
        while (m_end == End::Open && most > 0) {
            const ssize_t n = ::recv(m_fd, buffer, size_t(qMin<qsizetype>(most, sizeof buffer)), 0);
            if (n > 0) {
                got.append(buffer, n);
                most -= n;
            } else if (n == 0) {
                m_end = End::Closed;
            } else if (errno == EAGAIN) {
                return;
            } else {
                m_end = End::Reset;
            }
        }
    }

    int m_fd = -1;
    End m_end = End::Open;
};

// Records every whole command each watch is shown, then hands it to the inner watch if any.
class RecordingWatch : public ProtocolWatch
{
public:
    Result clientBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        clientBlocks << block.bytes().toByteArray();
        return inner ? inner->clientBlock(block, element, io) : Result::Relay;
    }
    Result serverBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        serverBlocks << block.bytes().toByteArray();
        return inner ? inner->serverBlock(block, element, io) : Result::Relay;
    }

    QList<QByteArray> clientBlocks;
    QList<QByteArray> serverBlocks;
    ProtocolWatch *inner = nullptr;
};

// The start-up form with real relay elements on a port of the system's choosing, a server that
// accepts one connection at a time, and SOCKS4 clients.
class RelayHarness
{
public:
    explicit RelayHarness(ProtocolWatch *watch = nullptr)
        : m_watch(watch ? watch : &recording),
          form(
              settings, clock, forms,
              [this]() -> std::unique_ptr<RelayElement> {
                  auto element = std::make_unique<MSNProxy>(*context);
                  if (connectTimeoutMs > 0)
                      element->setConnectTimeout(connectTimeoutMs);
                  if (requestTimeoutMs > 0)
                      element->setRequestTimeout(requestTimeoutMs);
                  if (drainTimeoutMs > 0)
                      element->setDrainTimeout(drainTimeoutMs);
                  if (holdTimeoutMs > 0)
                      element->setHoldTimeout(holdTimeoutMs);
                  elements << element.get();
                  QObject::connect(element.get(), &RelayElement::LostConnection,
                                   [this] { ++lostEvents; });
                  return element;
              },
              0)
    {
        context = std::make_unique<RelayContext>(RelayContext{form.shared, forms, *m_watch});
        settings.setOption("useristyping", "True");
        form.Form_Load();
        server.listen(QHostAddress::LocalHost, 0);
    }

    static QByteArray request(quint16 port, quint32 address = 0x7f000001,
                              const QByteArray &userId = "abc")
    {
        QByteArray r;
        r.append(char(4)).append(char(1));
        r.append(char(port >> 8)).append(char(port & 0xff));
        for (int shift : {24, 16, 8, 0})
            r.append(char((address >> shift) & 0xff));
        r.append(userId).append('\0');
        return r;
    }

    // A client connected through the relay to this harness's server; the server side socket is
    // returned through accepted.
    std::unique_ptr<QTcpSocket> connectThrough(std::unique_ptr<QTcpSocket> &accepted)
    {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, form.listenPort());
        if (!client->waitForConnected(3000))
            return nullptr;
        client->write(request(server.serverPort()));
        if (!waitUntil([&] { return server.hasPendingConnections(); }))
            return nullptr;
        accepted.reset(server.nextPendingConnection());
        accepted->setParent(nullptr);
        if (!waitUntil([&] { return client->bytesAvailable() >= 8; }))
            return nullptr;
        const QByteArray reply = client->read(8);
        if (reply.size() != 8 || reply[1] != char(90))
            return nullptr;
        return client;
    }

    // A plain client through the relay to a server on port, its request granted.
    RawSocket rawThrough(quint16 port)
    {
        RawSocket client = RawSocket::connectTo(form.listenPort());
        if (!client.write(request(port)) || client.read(8).mid(1, 1) != QByteArray(1, char(90)))
            return RawSocket();
        return client;
    }

    // Reads exactly n bytes from a socket, pumping the event loop.
    static QByteArray readExactly(QTcpSocket &socket, qsizetype n, int timeoutMs = 5000)
    {
        QByteArray got;
        waitUntil(
            [&] {
                got += socket.readAll();
                return got.size() >= n;
            },
            timeoutMs);
        return got;
    }

    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(10, 0, 0))};
    FakeWindows forms;
    RecordingWatch recording;

private:
    ProtocolWatch *m_watch;

public:
    int connectTimeoutMs = 0;
    int requestTimeoutMs = 0;
    int drainTimeoutMs = 0;
    int holdTimeoutMs = 0;
    QList<MSNProxy *> elements;
    int lostEvents = 0;
    // Before the form: its elements use the context to their end.
    std::unique_ptr<RelayContext> context;
    frmMain form;
    QTcpServer server;
};
