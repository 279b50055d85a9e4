#pragma once

#include "LoopbackAddress.h"
#include "Wait.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

// A client connected through the program's SOCKS listener to a server of the test's own, so
// that it can type messages into a conversation.
class Conversation
{
public:
    explicit Conversation(quint16 listenPort)
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return;
        m_client.connectToHost(QHostAddress::LocalHost, listenPort);
        if (!m_client.waitForConnected(3000))
            return;
        m_client.write(socks4Request(m_server.serverPort()));
        if (!waitUntil([this] { return m_server.hasPendingConnections(); }))
            return;
        m_accepted.reset(m_server.nextPendingConnection());
        if (!waitUntil([this] { return m_client.bytesAvailable() >= 8; }))
            return;
        m_client.read(8);
    }

    bool connected() const { return m_accepted != nullptr; }

    // Sends a text message and returns what reached the server in its place, once a whole
    // message has arrived there (empty when none came).
    QByteArray say(int trid, const QByteArray &body)
    {
        const QByteArray payload =
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
            "X-MMS-IM-Format: FN=Arial; EF=; CO=0; CS=0; PF=0\r\n\r\n" +
            body;
        m_client.write("MSG " + QByteArray::number(trid) + " N " +
                       QByteArray::number(payload.size()) + "\r\n" + payload);
        QByteArray got;
        // A command reaches the server as a typing notification, whose payload ends the block.
        waitUntil([&] {
            got += m_accepted->readAll();
            return got.endsWith("\r\n\r\n\r\n");
        });
        return got;
    }

private:
    QTcpServer m_server;
    QTcpSocket m_client;
    std::unique_ptr<QTcpSocket> m_accepted;
};
