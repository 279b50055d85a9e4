#pragma once

#include "Clock.h"
#include "FakeForms.h"
#include "MSNProxy.h"
#include "MemorySettingsStore.h"
#include "ProtocolWatch.h"
#include "RelayContext.h"
#include "Wait.h"
#include "frmMain.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// Records every whole command each watch is shown, then hands it to the inner watch if any.
class RecordingWatch : public ProtocolWatch
{
public:
    Result clientBlock(QByteArray &block, ElementState &element, ElementIO &io) override
    {
        clientBlocks << block;
        return inner ? inner->clientBlock(block, element, io) : Result::Relay;
    }
    Result serverBlock(QByteArray &block, ElementState &element, ElementIO &io) override
    {
        serverBlocks << block;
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
                  auto element = std::make_unique<MSNProxy>(context);
                  if (connectTimeoutMs > 0)
                      element->setConnectTimeout(connectTimeoutMs);
                  elements << element.get();
                  QObject::connect(element.get(), &RelayElement::LostConnection,
                                   [this] { ++lostEvents; });
                  return element;
              },
              0),
          context{form.shared, forms, *m_watch}
    {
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
    FakeForms forms;
    RecordingWatch recording;

private:
    ProtocolWatch *m_watch;

public:
    int connectTimeoutMs = 0;
    QList<MSNProxy *> elements;
    int lostEvents = 0;
    frmMain form;
    RelayContext context;
    QTcpServer server;
};
