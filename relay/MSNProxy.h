#pragma once

#include "ElementState.h"
#include "EventSet.h"
#include "Framer.h"
#include "ProtocolWatch.h"
#include "RelayElement.h"
#include "Socks4.h"

struct RelayContext;

// One relayed connection: socket 0 towards the Messenger client, socket 1 towards the server the
// client's SOCKS4 request names. Every whole command passes the watches on its way; everything
// else passes byte for byte. Both are plain non-blocking descriptors on the context's event set;
// each direction ends on its own (a half-close is passed on as one), and a reset as a reset.
class MSNProxy : public RelayElement, private ElementIO, private EventSet::Watcher
{
    Q_OBJECT

public:
    static constexpr qint64 MaxPendingWrite = 1024 * 1024;
    static constexpr int RequestTimeoutMs = 30000;
    static constexpr int ConnectTimeoutMs = 30000;
    static constexpr int HoldTimeoutMs = 200;
    static constexpr int DrainTimeoutMs = 10000;

    explicit MSNProxy(RelayContext &context, QObject *parent = nullptr);
    ~MSNProxy() override;

    void Connect(qintptr requestID) override;
    void SetFormID(int formID) override;
    bool ChangeNick(const QByteArray &strcommand) override;

    ElementState &state() { return m_state; }
    ElementIO &io() { return *this; }

    // How long the client may take to send its whole request.
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // How long the server may take to accept the connection.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    // How long a reader may take no bytes at all once what it is sent has ended.
    void setDrainTimeout(int ms) { m_drainTimeoutMs = ms; }
    // Bytes waiting to be written to one side (0 the client, 1 the server).
    qint64 pendingBytes(int side) const
    {
        return m_side[side].pending.size() - m_side[side].written;
    }

private:
    enum class Phase
    {
        Created,
        AwaitingRequest,
        Connecting,
        Relaying,
        // A refused request: the reply goes out, then the client's end is awaited.
        Rejecting,
        Lost
    };
    enum SideIndex
    {
        Client = 0,
        Server = 1
    };
    struct Side
    {
        int fd = -1;
        // Bytes from written on wait for the descriptor to take them.
        QByteArray pending;
        qsizetype written = 0;
        quint32 interest = 0;
        // The peer has ended its sending (readEnded), or failed or reset (broken).
        bool readEnded = false;
        bool broken = false;
        // Our sending towards the peer is shut down.
        bool shut = false;
        // Reading waits while the other side has too much to write.
        bool paused = false;
    };

    bool sendToClient(const QByteArray &bytes) override;
    bool sendToServer(const QByteArray &bytes) override;
    void raisePopup(const QByteArray &message) override;
    void raiseLog(const QByteArray &message) override;
    void ready(int fd, quint32 events) override;

    bool wantsRead(int side) const;
    qint64 readSize(int side) const;
    void readFrom(int side);
    void arrived(int side, QByteArrayView data);
    void ended(int side, bool broken);
    void handleRequest(QByteArrayView data);
    void startConnect();
    void connectDone();
    void serverConnected();
    void relay(int side, QByteArrayView data);
    bool send(int side, QByteArrayView bytes);
    void writeTo(int side, QByteArrayView bytes);
    void flush(int side);
    void writeFailed(int side);
    void updateInterest(int side);
    void updateHoldTimer(int side);
    void releaseHeld(int side);
    void advance();
    void reject();
    void drainExpired();
    void closeSide(int side, bool reset);
    void lose();

    RelayContext &m_context;
    Side m_side[2];
    Framer m_framer[2];
    quint64 m_holdId[2] = {0, 0};
    ElementState m_state;
    Phase m_phase = Phase::Created;
    quint16 m_listenPort = 0;
    QByteArray m_request;
    QByteArray m_early;
    Socks4Request m_socks;
    // The arrival being handled, bound for this side, collects what the watches send that way.
    QByteArray *m_batch = nullptr;
    int m_batchSide = -1;
    int m_requestTimeoutMs = RequestTimeoutMs;
    int m_connectTimeoutMs = ConnectTimeoutMs;
    int m_drainTimeoutMs = DrainTimeoutMs;
    EventTimer m_requestTimer;
    EventTimer m_connectTimer;
    EventTimer m_holdTimer[2];
    EventTimer m_drainTimer;
};
