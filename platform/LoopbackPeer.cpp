#include "LoopbackPeer.h"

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

class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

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

    const Descriptor diag(
        ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (diag.get() < 0)
        return std::nullopt;

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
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
    if (::sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr *>(&kernel),
                 sizeof kernel) != ssize_t(sizeof query))
        return std::nullopt;

    alignas(nlmsghdr) char answer[1024];
    ssize_t n = ::recv(diag.get(), answer, sizeof answer, 0);
    if (n < 0) {
        pollfd waiting{diag.get(), POLLIN, 0};
        if (::poll(&waiting, 1, AnswerWaitMs) != 1)
            return std::nullopt;
        n = ::recv(diag.get(), answer, sizeof answer, 0);
    }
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
