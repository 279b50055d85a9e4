#include "LoopbackPeer.h"

#include "Logging.h"

#include <QFile>
#include <QList>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel answers while handling the request; the wait only guards against the unexpected.
constexpr int AnswerWaitMs = 50;

// One diagnostics socket per thread, kept open: a connection is asked about at every accept.
int diagSocket(bool renew)
{
    static thread_local int fd = -1;
    if (renew && fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0)
        fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    return fd;
}

// Reads answers until the one to seq; a late answer to an earlier question is skipped.
ssize_t answerTo(int fd, quint32 seq, char *buffer, size_t size)
{
    for (bool waited = false;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0) {
            pollfd waiting{fd, POLLIN, 0};
            if (waited || errno != EAGAIN || ::poll(&waiting, 1, AnswerWaitMs) != 1)
                return -1;
            waited = true;
            continue;
        }
        const auto *header = reinterpret_cast<const nlmsghdr *>(buffer);
        if (n >= ssize_t(sizeof *header) && header->nlmsg_seq == seq)
            return n;
    }
}

// The two ends of the accepted connection: ours (the listener's address) and the client's.
bool endsOf(int acceptedFd, sockaddr_in &local, sockaddr_in &peer)
{
    socklen_t length = sizeof local;
    if (::getsockname(acceptedFd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return false;
    length = sizeof peer;
    return ::getpeername(acceptedFd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 &&
           peer.sin_family == AF_INET;
}

// An address as the table writes it: each 32-bit word of the address as the machine holds it,
// in hexadecimal, then a colon and the port.
struct TableEnd
{
    QList<quint32> words;
    quint16 port = 0;
};

std::optional<TableEnd> parseEnd(QByteArrayView field)
{
    const qsizetype colon = field.indexOf(':');
    if (colon <= 0 || colon % 8 != 0)
        return std::nullopt;
    TableEnd end;
    bool ok = true;
    for (qsizetype at = 0; at < colon && ok; at += 8)
        end.words.append(field.sliced(at, 8).toUInt(&ok, 16));
    if (ok)
        end.port = quint16(field.sliced(colon + 1).toUInt(&ok, 16));
    return ok ? std::optional<TableEnd>(end) : std::nullopt;
}

bool sameEnd(const TableEnd &seen, LoopbackPeer::End wanted)
{
    if (seen.port != wanted.port)
        return false;
    if (seen.words.size() == 1)
        return seen.words[0] == wanted.address;
    // ::ffff:a.b.c.d, an IPv4 address on an IPv6 socket.
    return seen.words.size() == 4 && seen.words[0] == 0 && seen.words[1] == 0 &&
           seen.words[2] == htonl(0xffff) && seen.words[3] == wanted.address;
}

QByteArray readTable(bool ipv6)
{
    QFile file(ipv6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

namespace LoopbackPeer {

Sources kernel()
{
    return {&fromDiagnostics, &readTable};
}

std::optional<uid_t> fromDiagnostics(int acceptedFd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    if (!endsOf(acceptedFd, local, peer))
        return std::nullopt;

    static thread_local quint32 lastSeq = 0;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = ++lastSeq;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The client's socket: its source is our peer, its destination our local end.
    query.request.id.idiag_sport = peer.sin_port;
    query.request.id.idiag_dport = local.sin_port;
    query.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = local.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int diag = diagSocket(false);
    const auto ask = [&] {
        return diag >= 0 &&
               ::sendto(diag, &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel),
                        sizeof kernel) == ssize_t(sizeof query);
    };
    if (!ask()) {
        diag = diagSocket(true);
        if (!ask())
            return std::nullopt;
    }

    alignas(nlmsghdr) char answer[1024];
    const ssize_t n = answerTo(diag, query.header.nlmsg_seq, answer, sizeof answer);
    const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
    if (n < ssize_t(sizeof *header) || !NLMSG_OK(header, size_t(n)) ||
        header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    inet_diag_msg message;
    std::memcpy(&message, NLMSG_DATA(header), sizeof message);
    // The answer must be the client's socket itself, not some other one.
    if (message.id.idiag_sport != peer.sin_port || message.id.idiag_dport != local.sin_port)
        return std::nullopt;
    // A socket that no program holds (one closed and waiting out its end) names no owner.
    if (message.idiag_inode == 0)
        return std::nullopt;
    return uid_t(message.idiag_uid);
}

std::optional<uid_t> ownerInTable(QByteArrayView table, End client, End server)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode"
    constexpr int Local = 1, Remote = 2, Uid = 7, Inode = 9;
    for (QByteArrayView rest = table; !rest.isEmpty();) {
        const qsizetype newline = rest.indexOf('\n');
        const QByteArrayView line = newline < 0 ? rest : rest.first(newline);
        rest = newline < 0 ? QByteArrayView() : rest.sliced(newline + 1);

        const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
        if (fields.size() <= Inode)
            continue;
        const std::optional<TableEnd> local = parseEnd(fields[Local]);
        const std::optional<TableEnd> remote = parseEnd(fields[Remote]);
        if (!local || !remote || !sameEnd(*local, client) || !sameEnd(*remote, server))
            continue;
        bool uidOk = false;
        bool inodeOk = false;
        const uid_t uid = fields[Uid].toUInt(&uidOk);
        const quint64 inode = fields[Inode].toULongLong(&inodeOk);
        if (!uidOk || !inodeOk || inode == 0)
            return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

std::optional<uid_t> clientOwner(int acceptedFd, const Sources &sources)
{
    if (const std::optional<uid_t> owner = sources.diagnostics(acceptedFd))
        return owner;
    sockaddr_in local{};
    sockaddr_in peer{};
    if (!endsOf(acceptedFd, local, peer))
        return std::nullopt;
    const End client{peer.sin_addr.s_addr, ntohs(peer.sin_port)};
    const End server{local.sin_addr.s_addr, ntohs(local.sin_port)};
    for (const bool ipv6 : {false, true}) {
        if (const std::optional<uid_t> owner = ownerInTable(sources.table(ipv6), client, server)) {
            static RepeatCounter fallback;
            if (fallback.next() == 1)
                qCInfo(lcListener, "the socket diagnostics do not answer: connection owners are "
                                   "read from /proc/net/tcp");
            return owner;
        }
    }
    return std::nullopt;
}

bool sameUser(int acceptedFd, const Sources &sources)
{
    static const uid_t self = ::geteuid();
    const std::optional<uid_t> owner = clientOwner(acceptedFd, sources);
    if (owner && *owner == self)
        return true;
    sockaddr_in local{};
    sockaddr_in peer{};
    const quint16 from = endsOf(acceptedFd, local, peer) ? ntohs(peer.sin_port) : 0;
    if (!owner) {
        // A client that closed before it was served (a port probe, say) loses nothing by the
        // refusal: that is no cause to report.
        char byte;
        const ssize_t peeked = ::recv(acceptedFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            qCDebug(lcListener, "refused a connection from port %u: its client has closed it",
                    from);
            return false;
        }
        static RepeatCounter unknown;
        if (const quint64 count = unknown.next())
            qCWarning(lcListener,
                      "refused a connection from port %u: its owner cannot be told (neither the "
                      "socket diagnostics nor /proc/net/tcp answer)%s",
                      from, timesSoFar(count).constData());
        return false;
    }
    static KeyedRepeatCounter<uid_t> others;
    if (const quint64 count = others.next(*owner))
        qCWarning(lcListener, "refused a connection from port %u of user %u, not this user (%u)%s",
                  from, unsigned(*owner), unsigned(self), timesSoFar(count).constData());
    return false;
}

} // namespace LoopbackPeer
