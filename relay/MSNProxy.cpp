#include "MSNProxy.h"

#include "BlockRelay.h"
#include "ByteText.h"
#include "Forms.h"
#include "RelayContext.h"
#include "SharedState.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QTimerEvent>

namespace {

constexpr int ReadsPerWakeup = 16;
constexpr QIODevice::OpenMode Mode = QIODevice::ReadWrite | QIODevice::Unbuffered;

} // namespace

MSNProxy::MSNProxy(RelayContext &context, QObject *parent)
    : RelayElement(parent), m_context(context)
{
    for (int side : {Client, Server}) {
        QAbstractSocket &socket = m_socket[side];
        socket.setProxy(QNetworkProxy::NoProxy);
        connect(&socket, &QAbstractSocket::readyRead, this, [this, side] { readFrom(side); });
        connect(&socket, &QAbstractSocket::disconnected, this, [this, side] { sideGone(side); });
        connect(&socket, &QAbstractSocket::errorOccurred, this, [this, side] { sideGone(side); });
        // The reader of the other side waits while this one has too much to write.
        connect(&socket, &QAbstractSocket::bytesWritten, this, [this, side] {
            const int other = 1 - side;
            if (m_paused[other] && m_socket[side].bytesToWrite() < MaxPendingWrite / 2) {
                m_paused[other] = false;
                readFrom(other);
            }
            if (m_phase == Phase::Closing && m_socket[side].bytesToWrite() == 0)
                drained();
        });
    }
    connect(&m_socket[Server], &QAbstractSocket::connected, this, &MSNProxy::serverConnected);
}

MSNProxy::~MSNProxy()
{
    for (QAbstractSocket &socket : m_socket) {
        socket.disconnect(this);
        socket.abort();
    }
}

void MSNProxy::Connect(qintptr requestID)
{
    m_socket[Client].abort();
    m_socket[Server].abort();
    if (!m_socket[Client].setSocketDescriptor(requestID, QAbstractSocket::ConnectedState, Mode)) {
        lose();
        return;
    }
    m_socket[Client].setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_phase = Phase::AwaitingRequest;
    readFrom(Client);
}

void MSNProxy::SetFormID(int formID)
{
    m_state.intFormID = formID;
}

bool MSNProxy::ChangeNick(const QByteArray &strcommand)
{
    const SharedState &shared = m_context.shared;
    QByteArray line;
    if (m_state.strProtocolVersion == "9")
        line = "REA " + shared.tranID + ' ' + shared.email + ' ' + strcommand + "\r\n";
    else
        line = "PRP " + shared.tranID + " MFN " + strcommand + "\r\n";
    return send(Server, line);
}

bool MSNProxy::parse(const QByteArray &message, const QByteArray &fullmessage)
{
    return m_context.watch.parse(message, fullmessage, m_state, *this);
}

bool MSNProxy::sendToClient(const QByteArray &bytes)
{
    return send(Client, bytes);
}

bool MSNProxy::sendToServer(const QByteArray &bytes)
{
    return send(Server, bytes);
}

void MSNProxy::raisePopup(const QByteArray &message)
{
    emit popup(message);
}

void MSNProxy::raiseLog(const QByteArray &message)
{
    emit log(message);
}

bool MSNProxy::send(int side, QByteArrayView bytes)
{
    if (m_batch && m_batchSide == side) {
        m_batch->append(bytes);
        return true;
    }
    if (m_phase != Phase::Relaying || m_socket[side].state() != QAbstractSocket::ConnectedState)
        return false;
    return m_socket[side].write(bytes.data(), bytes.size()) == bytes.size();
}

void MSNProxy::writeBatch(int side, QByteArrayView bytes)
{
    if (bytes.isEmpty() || m_socket[side].state() != QAbstractSocket::ConnectedState)
        return;
    m_socket[side].write(bytes.data(), bytes.size());
    if (m_socket[side].bytesToWrite() >= MaxPendingWrite)
        m_paused[1 - side] = true;
}

bool MSNProxy::readable(int side) const
{
    switch (m_phase) {
    case Phase::AwaitingRequest:
    case Phase::Connecting:
        return side == Client;
    case Phase::Relaying:
        return true;
    default:
        return false;
    }
}

qint64 MSNProxy::readSize(int side) const
{
    const qint64 size = m_context.readBuffer.size();
    switch (m_phase) {
    case Phase::Connecting:
        return qMin(size, Framer::MaxPayload - m_early.size());
    case Phase::Relaying:
        return qMin(size, MaxPendingWrite - m_socket[1 - side].bytesToWrite());
    default:
        return size;
    }
}

void MSNProxy::readFrom(int side)
{
    QByteArray &buffer = m_context.readBuffer;
    for (int i = 0; i < ReadsPerWakeup && !m_paused[side] && readable(side); ++i) {
        const qint64 size = readSize(side);
        if (size <= 0) {
            m_paused[side] = true;
            return;
        }
        const qint64 n = m_socket[side].read(buffer.data(), size);
        if (n == 0)
            return;
        if (n < 0) {
            sideGone(side);
            return;
        }
        const QByteArrayView data(buffer.constData(), n);
        if (m_phase == Phase::AwaitingRequest) {
            handleRequest(data);
        } else if (m_phase == Phase::Connecting) {
            m_early.append(data);
        } else {
            relay(side, data);
        }
        // A short read emptied the socket; asking again would only be told so.
        if (n < size)
            return;
    }
}

void MSNProxy::handleRequest(QByteArrayView data)
{
    m_request.append(data);
    qsizetype consumed = 0;
    switch (Socks4Request::parse(m_request, m_socks, consumed)) {
    case Socks4Request::Status::Incomplete:
        return;
    case Socks4Request::Status::Invalid:
        m_socket[Client].abort();
        lose();
        return;
    case Socks4Request::Status::Complete:
        break;
    }
    // Bytes the client sent after its request wait for the reply.
    m_early = m_request.mid(consumed);
    m_request = QByteArray();
    m_phase = Phase::Connecting;
    m_connectTimer.start(m_connectTimeoutMs, this);
    m_socket[Server].connectToHost(QHostAddress(m_socks.address), m_socks.port, Mode);
}

void MSNProxy::serverConnected()
{
    if (m_phase != Phase::Connecting)
        return;
    m_connectTimer.stop();
    m_socket[Server].setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket[Client].write(Socks4Reply{Socks4Reply::Granted, m_socks.addressBytes}.encode());
    m_phase = Phase::Relaying;
    m_paused[Client] = false;
    if (!m_early.isEmpty())
        relay(Client, std::exchange(m_early, QByteArray()));
    readFrom(Client);
    readFrom(Server);
}

void MSNProxy::relay(int side, QByteArrayView data)
{
    const int to = 1 - side;
    QByteArray out;
    QByteArray *outerBatch = std::exchange(m_batch, &out);
    const int outerSide = std::exchange(m_batchSide, to);
    const BlockRelay::Arrival arrival =
        BlockRelay::relayArrival(m_framer[side], data, side == Client, m_context.watch, m_state,
                                 *this, out, [this](const QByteArray &block) {
                                     m_context.forms.changetraycaption(
                                         m_context.shared.loggedin ? QByteArray("Project Quorvex")
                                                                   : ByteText::commandWord(block));
                                 });
    m_batch = outerBatch;
    m_batchSide = outerSide;
    if (!arrival.relayed)
        return;
    writeBatch(to, out.isEmpty() ? arrival.direct : QByteArrayView(out));
    updateHoldTimer(side);
}

void MSNProxy::updateHoldTimer(int side)
{
    if (!m_framer[side].holding())
        m_holdTimer[side].stop();
    else if (!m_holdTimer[side].isActive())
        m_holdTimer[side].start(HoldTimeoutMs, this);
}

void MSNProxy::releaseHeld(int side)
{
    m_holdTimer[side].stop();
    if (m_framer[side].holding())
        writeBatch(1 - side, m_framer[side].takeHeld());
}

void MSNProxy::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    if (id == m_connectTimer.timerId()) {
        m_connectTimer.stop();
        reject();
    } else if (id == m_holdTimer[Client].timerId()) {
        releaseHeld(Client);
    } else if (id == m_holdTimer[Server].timerId()) {
        releaseHeld(Server);
    } else if (id == m_drainTimer.timerId()) {
        m_drainTimer.stop();
        lose();
    }
}

void MSNProxy::sideGone(int side)
{
    switch (m_phase) {
    case Phase::Created:
    case Phase::Lost:
    case Phase::Closing:
        return;
    case Phase::AwaitingRequest:
        lose();
        return;
    case Phase::Connecting:
        if (side == Client)
            lose();
        else
            reject();
        return;
    case Phase::Relaying:
        break;
    }
    // Whatever the closed side sent is relayed before the other side is closed.
    if (m_gone[side])
        return;
    m_gone[side] = true;
    // Still connected (an error report): take what is left to read. A failed write closes the
    // connection before the state says so, and reading that one would fail again.
    if (m_socket[side].state() == QAbstractSocket::ConnectedState && m_socket[side].isValid()) {
        m_paused[side] = false;
        readFrom(side);
    }
    releaseHeld(side);
    if (m_phase == Phase::Relaying)
        closeAfterDrain(1 - side);
}

void MSNProxy::reject()
{
    m_socket[Server].abort();
    m_phase = Phase::Relaying;
    m_socket[Client].write(Socks4Reply{Socks4Reply::Rejected, m_socks.addressBytes}.encode());
    closeAfterDrain(Client);
}

void MSNProxy::closeAfterDrain(int side)
{
    m_phase = Phase::Closing;
    m_connectTimer.stop();
    m_holdTimer[Client].stop();
    m_holdTimer[Server].stop();
    QAbstractSocket &socket = m_socket[side];
    if (socket.state() != QAbstractSocket::ConnectedState || socket.bytesToWrite() == 0) {
        drained();
        return;
    }
    m_drainTimer.start(DrainTimeoutMs, this);
}

void MSNProxy::drained()
{
    m_drainTimer.stop();
    lose();
}

void MSNProxy::lose()
{
    if (m_phase == Phase::Lost)
        return;
    m_phase = Phase::Lost;
    m_connectTimer.stop();
    m_holdTimer[Client].stop();
    m_holdTimer[Server].stop();
    m_drainTimer.stop();
    QByteArray &buffer = m_context.readBuffer;
    for (QAbstractSocket &socket : m_socket) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            continue;
        // Unread input at the close would make the kernel reset the connection, and the peer
        // could lose what it had not read yet.
        for (int i = 0; i < ReadsPerWakeup && socket.read(buffer.data(), buffer.size()) > 0; ++i) {
        }
        socket.disconnectFromHost();
    }
    emit LostConnection();
}
