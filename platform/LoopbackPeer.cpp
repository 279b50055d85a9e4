#include "LoopbackPeer.h"

#include <QtGlobal>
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

} // namespace

namespace LoopbackPeer {

std::optional<uid_t> clientOwner(int acceptedFd)
{
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(acceptedFd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof peer;
    if (::getpeername(acceptedFd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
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
    return uid_t(message.idiag_uid);
}

} // namespace LoopbackPeer
