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
// each direction ends on its own (a half-close is passed on as one), and a reset as a reset,
// each only once what came before it has reached the other peer, as on a direct connection.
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
    void Refuse(qintptr requestID) override;
    void SetFormID(int formID) override;
    bool ChangeNick(const QByteArray &strcommand) override;

    ElementState &state() { return m_state; }
    ElementIO &io() { return *this; }

    // How long the client may take to send its whole request.
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    // How long the server may take to accept the connection.
    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }
    // How long a peer may take no bytes at all while what it is sent ends.
    void setDrainTimeout(int ms) { m_drainTimeoutMs = ms; }
    // How long an unfinished first line of a command is held before it passes as it is.
    void setHoldTimeout(int ms) { m_holdTimeoutMs = ms; }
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
        // A send failed; the failure is handled on the next turn of the loop.
        bool sendFailed = false;
        // Our sending towards the peer is shut down.
        bool shut = false;
        // Reading waits while the other side has too much to write.
        bool paused = false;
        // What the kernel was given (the end counts one) and, at the last look, how much of it
        // the peer had acknowledged.
        quint64 queued = 0;
        quint64 acknowledged = 0;
    };
    enum class Delivery
    {
        Done,
        Waiting,
        // The peer is gone: what was not acknowledged never will be.
        Gone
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
    qint64 sendSome(int side, const char *data, qsizetype size);
    void sendFailed(int side);
    void handleFailures();
    void updateInterest(int side);
    void eventSetFailed(int side);
    void updateHoldTimer(int side);
    void releaseHeld(int side);
    void shutTowards(int side);
    Delivery delivery(int side);
    void advance();
    void watchDrain(bool draining);
    void pollDrain();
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
    int m_holdTimeoutMs = HoldTimeoutMs;
    EventTimer m_requestTimer;
    EventTimer m_connectTimer;
    EventTimer m_holdTimer[2];
    // Runs what a failed call left for the next turn of the loop.
    EventTimer m_nextTurn;
    // Looks at the peers' progress, only while an ending waits for them.
    EventTimer m_drainPoll;
    int m_drainPollMs = 0;
    std::chrono::steady_clock::time_point m_lastProgress;
};
