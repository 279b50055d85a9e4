#pragma once

#include "ElementState.h"
#include "Framer.h"
#include "ProtocolWatch.h"
#include "RelayElement.h"
#include "Socks4.h"

#include <QAbstractSocket>
#include <QBasicTimer>

struct RelayContext;

// One relayed connection: socket 0 towards the Messenger client, socket 1 towards the server the
// client's SOCKS4 request names. Every whole command passes the watches on its way; everything
// else passes byte for byte.
class MSNProxy : public RelayElement, private ElementIO
{
    Q_OBJECT

public:
    static constexpr qint64 MaxPendingWrite = 1024 * 1024;
    static constexpr int ConnectTimeoutMs = 30000;
    static constexpr int HoldTimeoutMs = 200;
    static constexpr int DrainTimeoutMs = 10000;

    explicit MSNProxy(RelayContext &context, QObject *parent = nullptr);
    ~MSNProxy() override;

    void Connect(qintptr requestID) override;
    void SetFormID(int formID) override;
    bool ChangeNick(const QByteArray &strcommand) override;
    // Runs a conversation command as if typed in this element's conversation.
    bool parse(const QByteArray &message, const QByteArray &fullmessage);

    ElementState &state() { return m_state; }
    ElementIO &io() { return *this; }

    // How long the server may take to accept the connection.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    // Bytes waiting to be written to one side (0 the client, 1 the server).
    qint64 pendingBytes(int side) const { return m_socket[side].bytesToWrite(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    enum class Phase
    {
        Created,
        AwaitingRequest,
        Connecting,
        Relaying,
        Closing,
        Lost
    };
    enum Side
    {
        Client = 0,
        Server = 1
    };

    bool sendToClient(const QByteArray &bytes) override;
    bool sendToServer(const QByteArray &bytes) override;
    void raisePopup(const QByteArray &message) override;
    void raiseLog(const QByteArray &message) override;

    bool readable(int side) const;
    // How much one read may take without passing the bounds of what waits to go on.
    qint64 readSize(int side) const;
    void readFrom(int side);
    void handleRequest(QByteArrayView data);
    void serverConnected();
    void relay(int side, QByteArrayView data);
    bool send(int side, QByteArrayView bytes);
    void writeBatch(int side, QByteArrayView bytes);
    void releaseHeld(int side);
    void sideGone(int side);
    void reject();
    void closeAfterDrain(int side);
    void drained();
    void lose();
    void updateHoldTimer(int side);

    RelayContext &m_context;
    // Plain TCP sockets rather than QTcpSocket: a QTcpSocket that takes over a descriptor keeps
    // a read buffer of its own whatever the open mode says, which has no bound and whose content
    // a close discards.
    QAbstractSocket m_socket[2]{{QAbstractSocket::TcpSocket, nullptr},
                                {QAbstractSocket::TcpSocket, nullptr}};
    Framer m_framer[2];
    ElementState m_state;
    Phase m_phase = Phase::Created;
    QByteArray m_request;
    QByteArray m_early;
    Socks4Request m_socks;
    bool m_paused[2] = {false, false};
    bool m_gone[2] = {false, false};
    // The arrival being handled, bound for this side, collects what the watches send that way.
    QByteArray *m_batch = nullptr;
    int m_batchSide = -1;
    int m_connectTimeoutMs = ConnectTimeoutMs;
    QBasicTimer m_connectTimer;
    QBasicTimer m_holdTimer[2];
    QBasicTimer m_drainTimer;
};
