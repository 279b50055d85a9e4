#include "MSNProxy.h"

#include "BlockRelay.h"
#include "RelayContext.h"
#include "RelayWindows.h"
#include "SharedState.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReadsPerWakeup = 16;

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// An end of stream read from a connection that a reset closed: once its error has been reported
// elsewhere (a failed send), the read alone no longer tells it from a normal end. Only for a
// connection whose sending is not shut down, since a normal end after ours closes it too.
bool closedByReset(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}

} // namespace

MSNProxy::MSNProxy(RelayContext &context, QObject *parent)
    : RelayElement(parent), m_context(context), m_requestTimer(context.events, [this] { lose(); }),
      m_connectTimer(context.events, [this] { reject(); }),
      m_holdTimer{{context.events, [this] { releaseHeld(Client); }},
                  {context.events, [this] { releaseHeld(Server); }}},
      m_drainTimer(context.events, [this] { drainExpired(); })
{
}

MSNProxy::~MSNProxy()
{
    for (int side : {Client, Server})
        closeSide(side, true);
}

void MSNProxy::Connect(qintptr requestID)
{
    closeSide(Client, true);
    closeSide(Server, true);
    m_side[Client].fd = int(requestID);
    setNoDelay(m_side[Client].fd);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_side[Client].fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
        m_listenPort = ntohs(local.sin_port);
    m_phase = Phase::AwaitingRequest;
    m_requestTimer.start(m_requestTimeoutMs);
    updateInterest(Client);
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

void MSNProxy::ready(int fd, quint32 events)
{
    const int side = fd == m_side[Client].fd ? Client : Server;
    if (m_phase == Phase::Connecting && side == Server) {
        connectDone();
        return;
    }
    if (events & EPOLLOUT)
        flush(side);
    if (m_phase != Phase::Lost && m_side[side].fd == fd &&
        (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
        readFrom(side);
}

bool MSNProxy::wantsRead(int side) const
{
    const Side &s = m_side[side];
    if (s.fd < 0 || s.readEnded || s.paused)
        return false;
    switch (m_phase) {
    case Phase::AwaitingRequest:
    case Phase::Connecting:
    case Phase::Rejecting:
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
    case Phase::AwaitingRequest:
        // Whatever follows the request waits for the reply, within the same bound.
        return qMin(size, Socks4Request::MaxUserId + 9 + Framer::MaxPayload - m_request.size());
    case Phase::Connecting:
        return qMin(size, Framer::MaxPayload - m_early.size());
    case Phase::Relaying:
        return qMin(size, MaxPendingWrite - pendingBytes(1 - side));
    default:
        return size;
    }
}

void MSNProxy::readFrom(int side)
{
    char *buffer = m_context.readBuffer.data();
    for (int i = 0; i < ReadsPerWakeup && wantsRead(side); ++i) {
        const qint64 size = readSize(side);
        if (size <= 0) {
            m_side[side].paused = true;
            updateInterest(side);
            return;
        }
        const ssize_t n = ::recv(m_side[side].fd, buffer, size_t(size), 0);
        if (n < 0 && wouldBlock())
            return;
        if (n <= 0) {
            ended(side, n < 0 || (!m_side[side].shut && closedByReset(m_side[side].fd)));
            return;
        }
        arrived(side, QByteArrayView(buffer, n));
        // A short read emptied the socket; asking again would only be told so.
        if (n < size)
            return;
    }
}

void MSNProxy::arrived(int side, QByteArrayView data)
{
    switch (m_phase) {
    case Phase::AwaitingRequest:
        handleRequest(data);
        return;
    case Phase::Connecting:
        m_early.append(data);
        return;
    case Phase::Relaying:
        relay(side, data);
        return;
    default:
        return;
    }
}

void MSNProxy::ended(int side, bool broken)
{
    Side &s = m_side[side];
    switch (m_phase) {
    case Phase::AwaitingRequest:
    case Phase::Connecting:
    case Phase::Rejecting:
        lose();
        return;
    case Phase::Relaying:
        break;
    default:
        return;
    }
    s.readEnded = true;
    s.broken = s.broken || broken;
    if (s.broken) {
        // Nothing more can reach a broken side.
        s.pending.clear();
        s.written = 0;
    }
    updateInterest(side);
    // Whatever this side had begun to send goes on before its end does.
    releaseHeld(side);
    advance();
}

void MSNProxy::handleRequest(QByteArrayView data)
{
    m_request.append(data);
    qsizetype consumed = 0;
    switch (Socks4Request::parse(m_request, m_socks, consumed)) {
    case Socks4Request::Status::Incomplete:
        return;
    case Socks4Request::Status::Invalid:
        lose();
        return;
    case Socks4Request::Status::NotConnect:
        m_requestTimer.stop();
        reject();
        return;
    case Socks4Request::Status::Complete:
        break;
    }
    m_requestTimer.stop();
    // No host names to look up, and no chain of elements through the relay's own port.
    const bool local = (m_socks.address >> 24) == 127 || m_socks.address == 0;
    if (m_socks.namesAHost() || (local && m_socks.port == m_listenPort)) {
        reject();
        return;
    }
    // Bytes the client sent after its request wait for the reply.
    m_early = m_request.mid(consumed);
    m_request = QByteArray();
    startConnect();
}

void MSNProxy::startConnect()
{
    m_phase = Phase::Connecting;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reject();
        return;
    }
    m_side[Server].fd = fd;
    setNoDelay(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_socks.port);
    address.sin_addr.s_addr = htonl(m_socks.address);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        serverConnected();
        return;
    }
    if (errno != EINPROGRESS) {
        reject();
        return;
    }
    // On loopback the handshake is often done by now: a wake-up saved per connection.
    pollfd done{fd, POLLOUT, 0};
    if (::poll(&done, 1, 0) == 1) {
        connectDone();
        return;
    }
    m_connectTimer.start(m_connectTimeoutMs);
    m_side[Server].interest = EPOLLOUT;
    m_context.events.add(fd, EPOLLOUT, this);
}

void MSNProxy::connectDone()
{
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_side[Server].fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        reject();
    else
        serverConnected();
}

void MSNProxy::serverConnected()
{
    m_connectTimer.stop();
    m_phase = Phase::Relaying;
    writeTo(Client, Socks4Reply{Socks4Reply::Granted, m_socks.addressBytes}.encode());
    updateInterest(Server);
    m_side[Client].paused = false;
    if (!m_early.isEmpty()) {
        const QByteArray early = std::exchange(m_early, QByteArray());
        relay(Client, early);
    }
    // Both descriptors are watched for reading now; the set reports what is waiting.
    updateInterest(Client);
}

void MSNProxy::relay(int side, QByteArrayView data)
{
    const int to = 1 - side;
    QByteArray out;
    QByteArray *outerBatch = std::exchange(m_batch, &out);
    const int outerSide = std::exchange(m_batchSide, to);
    QByteArray word;
    bool commands = false;
    const BlockRelay::Arrival arrival =
        BlockRelay::relayArrival(m_framer[side], data, side == Client, m_context.watch, m_state,
                                 *this, out, [&](const Block &block) {
                                     if (!std::exchange(commands, true))
                                         word = block.word().toByteArray();
                                 });
    m_batch = outerBatch;
    m_batchSide = outerSide;
    if (!arrival.relayed)
        return;
    writeTo(to, out.isEmpty() ? arrival.direct : QByteArrayView(out));
    // One report per arrival, after it has gone on: each one may cost the display a round trip.
    if (commands)
        m_context.forms.changetraycaption(m_context.shared.loggedin ? QByteArray("Project Quorvex")
                                                                    : word);
    if (m_phase == Phase::Relaying)
        updateHoldTimer(side);
}

bool MSNProxy::send(int side, QByteArrayView bytes)
{
    if (m_batch && m_batchSide == side) {
        m_batch->append(bytes);
        return true;
    }
    const Side &s = m_side[side];
    if (m_phase != Phase::Relaying || s.fd < 0 || s.broken || s.shut)
        return false;
    writeTo(side, bytes);
    return true;
}

void MSNProxy::writeTo(int side, QByteArrayView bytes)
{
    Side &s = m_side[side];
    if (bytes.isEmpty() || s.fd < 0 || s.broken || s.shut)
        return;
    if (pendingBytes(side) == 0) {
        s.pending.clear();
        s.written = 0;
        const ssize_t n = ::send(s.fd, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL);
        if (n < 0 && !wouldBlock()) {
            writeFailed(side);
            return;
        }
        const qsizetype taken = n < 0 ? 0 : qsizetype(n);
        if (taken == bytes.size())
            return;
        s.pending.append(bytes.sliced(taken));
    } else {
        s.pending.append(bytes);
    }
    if (pendingBytes(side) >= MaxPendingWrite && !m_side[1 - side].paused) {
        m_side[1 - side].paused = true;
        updateInterest(1 - side);
    }
    updateInterest(side);
}

void MSNProxy::flush(int side)
{
    Side &s = m_side[side];
    bool progressed = false;
    while (pendingBytes(side) > 0) {
        const ssize_t n = ::send(s.fd, s.pending.constData() + s.written,
                                 size_t(pendingBytes(side)), MSG_NOSIGNAL);
        if (n < 0) {
            if (wouldBlock())
                break;
            writeFailed(side);
            return;
        }
        s.written += n;
        progressed = true;
    }
    if (pendingBytes(side) == 0) {
        s.pending.clear();
        s.written = 0;
    } else if (s.written > s.pending.size() / 2) {
        s.pending.remove(0, s.written);
        s.written = 0;
    }
    // The drain limit counts time in which the reader took nothing.
    if (progressed && m_drainTimer.isActive())
        m_drainTimer.start(m_drainTimeoutMs);
    updateInterest(side);
    Side &other = m_side[1 - side];
    if (other.paused && pendingBytes(side) < MaxPendingWrite / 2) {
        other.paused = false;
        updateInterest(1 - side);
        readFrom(1 - side);
    }
    if (m_phase != Phase::Lost)
        advance();
}

void MSNProxy::writeFailed(int side)
{
    Side &s = m_side[side];
    if (s.broken)
        return;
    s.broken = true;
    s.pending.clear();
    s.written = 0;
    if (m_phase != Phase::Relaying) {
        lose();
        return;
    }
    // What the peer sent before it went is still taken and passed on.
    s.paused = false;
    readFrom(side);
    if (m_phase == Phase::Relaying && !s.readEnded)
        ended(side, true);
}

void MSNProxy::updateInterest(int side)
{
    Side &s = m_side[side];
    if (s.fd < 0 || (m_phase == Phase::Connecting && side == Server))
        return;
    quint32 wanted = 0;
    if (wantsRead(side))
        wanted |= EPOLLIN | EPOLLRDHUP;
    if (pendingBytes(side) > 0 && !s.broken)
        wanted |= EPOLLOUT;
    if (wanted == s.interest)
        return;
    // A descriptor watched for nothing is taken out of the set, since its hang-up would still
    // be reported at every wake-up.
    if (wanted == 0)
        m_context.events.remove(s.fd);
    else if (s.interest == 0)
        m_context.events.add(s.fd, wanted, this);
    else
        m_context.events.modify(s.fd, wanted);
    s.interest = wanted;
}

void MSNProxy::updateHoldTimer(int side)
{
    const Framer &framer = m_framer[side];
    // A payload worth waiting for has no time limit; a first line still unfinished has one,
    // counted from when that command began to be held.
    if (!framer.holding() || framer.holdingPayload()) {
        m_holdTimer[side].stop();
        return;
    }
    if (framer.holdId() != m_holdId[side] || !m_holdTimer[side].isActive()) {
        m_holdId[side] = framer.holdId();
        m_holdTimer[side].start(HoldTimeoutMs);
    }
}

void MSNProxy::releaseHeld(int side)
{
    m_holdTimer[side].stop();
    if (m_framer[side].holding())
        writeTo(1 - side, m_framer[side].takeHeld());
}

void MSNProxy::advance()
{
    if (m_phase == Phase::Rejecting) {
        Side &client = m_side[Client];
        if (pendingBytes(Client) == 0 && !client.shut && client.fd >= 0) {
            ::shutdown(client.fd, SHUT_WR);
            client.shut = true;
        }
        return;
    }
    if (m_phase != Phase::Relaying)
        return;
    Side *broken = nullptr;
    for (int side : {Client, Server}) {
        if (m_side[side].broken)
            broken = &m_side[side];
    }
    if (broken) {
        // What the broken side sent is written out first; then the other side learns of the
        // break as a reset, never as a normal end.
        const int other = broken == &m_side[Client] ? Server : Client;
        if (m_side[other].broken || pendingBytes(other) == 0) {
            closeSide(other, true);
            lose();
        } else if (!m_drainTimer.isActive()) {
            m_drainTimer.start(m_drainTimeoutMs);
        }
        return;
    }
    bool draining = false;
    for (int from : {Client, Server}) {
        const int to = 1 - from;
        Side &target = m_side[to];
        if (!m_side[from].readEnded || target.shut)
            continue;
        if (pendingBytes(to) > 0) {
            draining = true;
            continue;
        }
        ::shutdown(target.fd, SHUT_WR);
        target.shut = true;
        updateInterest(to);
    }
    if (m_side[Client].shut && m_side[Server].shut) {
        lose();
        return;
    }
    if (!draining)
        m_drainTimer.stop();
    else if (!m_drainTimer.isActive())
        m_drainTimer.start(m_drainTimeoutMs);
}

void MSNProxy::reject()
{
    m_connectTimer.stop();
    closeSide(Server, true);
    m_early = QByteArray();
    m_request = QByteArray();
    m_phase = Phase::Rejecting;
    m_drainTimer.start(m_drainTimeoutMs);
    writeTo(Client, Socks4Reply{Socks4Reply::Rejected, m_socks.addressBytes}.encode());
    updateInterest(Client);
    advance();
}

void MSNProxy::drainExpired()
{
    // The reader took nothing for the whole limit: what it has not taken is lost, and a reset
    // says so.
    closeSide(Client, true);
    closeSide(Server, true);
    lose();
}

void MSNProxy::closeSide(int side, bool reset)
{
    Side &s = m_side[side];
    if (s.fd < 0)
        return;
    if (s.interest != 0 || (m_phase == Phase::Connecting && side == Server))
        m_context.events.forget(s.fd);
    if (reset) {
        const linger abort{1, 0};
        ::setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(s.fd);
    s = Side();
}

void MSNProxy::lose()
{
    if (m_phase == Phase::Lost)
        return;
    m_phase = Phase::Lost;
    m_requestTimer.stop();
    m_connectTimer.stop();
    m_holdTimer[Client].stop();
    m_holdTimer[Server].stop();
    m_drainTimer.stop();
    for (int side : {Client, Server})
        closeSide(side, false);
    emit LostConnection();
}
