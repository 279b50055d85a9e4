#include "MSNProxy.h"

#include "BlockRelay.h"
#include "RelayContext.h"
#include "RelayWindows.h"
#include "SharedState.h"

#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReadsPerWakeup = 16;
// While an ending waits for a peer, its queue is looked at after 1 ms, then at twice the wait
// before, up to this.
constexpr int MaxDrainPollMs = 100;

void setNoDelay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// Bytes the kernel holds for the peer that it has not acknowledged yet (the end counts one),
// or -1 when some never will be: the connection was reset under them.
int unacknowledged(int fd)
{
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return -1;
    if (queued == 0)
        return 0;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state == TCP_CLOSE)
        return -1;
    return queued;
}

} // namespace

MSNProxy::MSNProxy(RelayContext &context, QObject *parent)
    : RelayElement(parent), m_context(context), m_requestTimer(context.events, [this] { lose(); }),
      m_connectTimer(context.events, [this] { reject(); }),
      m_holdTimer{{context.events, [this] { releaseHeld(Client); }},
                  {context.events, [this] { releaseHeld(Server); }}},
      m_nextTurn(context.events, [this] { handleFailures(); }),
      m_drainPoll(context.events, [this] { pollDrain(); })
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
    // The request is read when the event set reports it, after the host's calls have returned.
    updateInterest(Client);
}

void MSNProxy::Refuse(qintptr requestID)
{
    // The request has seldom arrived yet. The refusal goes out first and the close follows at
    // once: the client reads the refusal before the end (or the reset a later request draws),
    // and the descriptor is free again for the listener's reserve.
    const QByteArray reply = Socks4Reply{Socks4Reply::Rejected, {}}.encode();
    // A client already gone has nothing to read: what the send says does not matter.
    ::send(int(requestID), reply.constData(), size_t(reply.size()), MSG_NOSIGNAL);
    ::close(int(requestID));
    lose();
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
            // A send that failed has taken the reset's error: the read then ends as a normal
            // end would. An end followed by a reset is an end, as the peer's own reads say.
            ended(side, n < 0 || m_side[side].sendFailed);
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
    if (!m_context.events.add(fd, EPOLLOUT, this)) {
        eventSetFailed(Server);
        return;
    }
    m_side[Server].interest = EPOLLOUT;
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
    if (m_phase != Phase::Relaying || s.fd < 0 || s.broken || s.sendFailed || s.shut)
        return false;
    writeTo(side, bytes);
    return true;
}

qint64 MSNProxy::sendSome(int side, const char *data, qsizetype size)
{
    Side &s = m_side[side];
    const ssize_t n = ::send(s.fd, data, size_t(size), MSG_NOSIGNAL);
    if (n > 0)
        s.queued += quint64(n);
    return n;
}

void MSNProxy::writeTo(int side, QByteArrayView bytes)
{
    Side &s = m_side[side];
    if (bytes.isEmpty() || s.fd < 0 || s.broken || s.sendFailed || s.shut)
        return;
    if (pendingBytes(side) == 0) {
        s.pending.clear();
        s.written = 0;
        const qint64 n = sendSome(side, bytes.data(), bytes.size());
        if (n < 0 && !wouldBlock()) {
            sendFailed(side);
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
    while (pendingBytes(side) > 0) {
        const qint64 n = sendSome(side, s.pending.constData() + s.written, pendingBytes(side));
        if (n < 0) {
            if (wouldBlock())
                break;
            sendFailed(side);
            return;
        }
        s.written += n;
    }
    if (pendingBytes(side) == 0) {
        s.pending.clear();
        s.written = 0;
    } else if (s.written > s.pending.size() / 2) {
        s.pending.remove(0, s.written);
        s.written = 0;
    }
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

void MSNProxy::sendFailed(int side)
{
    // Nothing more goes to this side; what it means is decided on the next turn, never inside
    // the call that sent (a watch may be in the middle of the arrival in the read buffer).
    Side &s = m_side[side];
    s.sendFailed = true;
    s.pending.clear();
    s.written = 0;
    updateInterest(side);
    m_nextTurn.start(0);
}

void MSNProxy::handleFailures()
{
    for (int side : {Client, Server}) {
        Side &s = m_side[side];
        if (!s.sendFailed || m_phase == Phase::Lost)
            continue;
        s.sendFailed = false;
        s.broken = true;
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
    if (m_phase == Phase::Relaying)
        advance();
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
    bool done = true;
    if (wanted == 0)
        m_context.events.remove(s.fd);
    else if (s.interest == 0)
        done = m_context.events.add(s.fd, wanted, this);
    else
        done = m_context.events.modify(s.fd, wanted);
    if (!done) {
        eventSetFailed(side);
        return;
    }
    s.interest = wanted;
}

void MSNProxy::eventSetFailed(int side)
{
    // A descriptor the set does not watch would wait for ever: the connection ends now, and a
    // reset tells both peers it was cut.
    const int error = errno;
    if (const quint64 count = m_context.eventSetFailures.next())
        qCWarning(lcRelay).nospace()
            << "cannot watch the " << (side == Client ? "client" : "server")
            << " socket: " << std::strerror(error) << "; its connection is reset"
            << timesSoFar(count).constData();
    closeSide(Client, true);
    closeSide(Server, true);
    lose();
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
        m_holdTimer[side].start(m_holdTimeoutMs);
    }
}

void MSNProxy::releaseHeld(int side)
{
    m_holdTimer[side].stop();
    if (m_framer[side].holding())
        writeTo(1 - side, m_framer[side].takeHeld());
}

void MSNProxy::shutTowards(int side)
{
    Side &s = m_side[side];
    if (s.shut || s.fd < 0)
        return;
    ::shutdown(s.fd, SHUT_WR);
    s.shut = true;
    // The end takes a place in the peer's acknowledgements, as a byte does.
    s.queued += 1;
    updateInterest(side);
}

MSNProxy::Delivery MSNProxy::delivery(int side)
{
    Side &s = m_side[side];
    if (s.fd < 0 || s.broken)
        return Delivery::Gone;
    const int left = unacknowledged(s.fd);
    if (left < 0)
        return Delivery::Gone;
    // Progress is what the peer acknowledges; the kernel taking bytes from us tells nothing.
    const quint64 acknowledged = s.queued - qMin<quint64>(s.queued, quint64(left));
    if (acknowledged > s.acknowledged) {
        s.acknowledged = acknowledged;
        m_lastProgress = std::chrono::steady_clock::now();
    }
    return left == 0 && pendingBytes(side) == 0 ? Delivery::Done : Delivery::Waiting;
}

void MSNProxy::advance()
{
    if (m_phase == Phase::Rejecting) {
        // The reply goes out, then the client's end is awaited within the drain limit.
        if (pendingBytes(Client) == 0)
            shutTowards(Client);
        watchDrain(true);
        return;
    }
    if (m_phase != Phase::Relaying)
        return;
    for (int side : {Client, Server}) {
        if (!m_side[side].broken)
            continue;
        // What the broken side sent reaches the other peer first; then that peer learns of the
        // break as a reset, never as a normal end.
        const int other = 1 - side;
        switch (delivery(other)) {
        case Delivery::Waiting:
            watchDrain(true);
            return;
        case Delivery::Done:
            closeSide(other, true);
            break;
        case Delivery::Gone:
            break;
        }
        lose();
        return;
    }
    bool draining = false;
    bool done = true;
    for (int from : {Client, Server}) {
        const int to = 1 - from;
        if (!m_side[from].readEnded) {
            done = false;
            continue;
        }
        if (pendingBytes(to) == 0) {
            // The relay holds none of it: the rest is the kernel's to deliver, as for a direct
            // sender that has closed, however long the reader pauses.
            shutTowards(to);
            continue;
        }
        // Bytes the relay still holds wait for the peer's progress, not the kernel's taking.
        switch (delivery(to)) {
        case Delivery::Done:
            break;
        case Delivery::Waiting:
            draining = true;
            done = false;
            break;
        case Delivery::Gone:
            // The peer went while its bytes were on their way: a break, handled as a failed
            // send is, so that what it sent before it went is still read and passed on.
            sendFailed(to);
            return;
        }
    }
    if (done) {
        lose();
        return;
    }
    watchDrain(draining);
}

void MSNProxy::watchDrain(bool draining)
{
    if (!draining) {
        m_drainPoll.stop();
        m_drainPollMs = 0;
        return;
    }
    if (m_drainPollMs == 0) {
        m_lastProgress = std::chrono::steady_clock::now();
        m_drainPollMs = 1;
        m_drainPoll.start(m_drainPollMs);
    }
}

void MSNProxy::pollDrain()
{
    // A refusal whose reply has arrived only waits for the client's end, or for the limit.
    bool replied = false;
    if (m_phase == Phase::Rejecting)
        replied = delivery(Client) == Delivery::Done && m_side[Client].shut;
    else
        advance();
    if (m_phase == Phase::Lost || m_drainPollMs == 0)
        return;
    const auto idle = std::chrono::steady_clock::now() - m_lastProgress;
    if (idle >= std::chrono::milliseconds(m_drainTimeoutMs)) {
        drainExpired();
        return;
    }
    m_drainPollMs = qMin(m_drainPollMs * 2, MaxDrainPollMs);
    int next = m_drainPollMs;
    if (replied)
        next = int(std::chrono::ceil<std::chrono::milliseconds>(
                       std::chrono::milliseconds(m_drainTimeoutMs) - idle)
                       .count());
    m_drainPoll.start(next);
}

void MSNProxy::reject()
{
    m_connectTimer.stop();
    closeSide(Server, true);
    m_early = QByteArray();
    m_request = QByteArray();
    m_phase = Phase::Rejecting;
    writeTo(Client, Socks4Reply{Socks4Reply::Rejected, m_socks.addressBytes}.encode());
    updateInterest(Client);
    advance();
}

void MSNProxy::drainExpired()
{
    // The peer took nothing for the whole limit: what it has not taken is lost, and a reset
    // says so.
    if (const quint64 count = m_context.drainsGivenUp.next()) {
        const qint64 left = pendingBytes(Client) + pendingBytes(Server);
        qCWarning(lcRelay).nospace()
            << "a peer took nothing for " << m_drainTimeoutMs << " ms while its connection ended; "
            << "reset with " << left << " bytes of the relay's own not sent"
            << timesSoFar(count).constData();
    }
    closeSide(Client, true);
    closeSide(Server, true);
    lose();
}

void MSNProxy::closeSide(int side, bool reset)
{
    Side &s = m_side[side];
    if (s.fd < 0)
        return;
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
    m_nextTurn.stop();
    m_drainPoll.stop();
    m_drainPollMs = 0;
    for (int side : {Client, Server})
        closeSide(side, false);
    emit LostConnection();
}
