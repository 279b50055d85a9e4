#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <sys/types.h>

// Who owns the other end of an accepted loopback TCP connection. The kernel's socket
// diagnostics are asked first, with the connection's addresses and ports; where they are not
// available (some sandboxes and containers have none) the kernel's socket table under /proc
// is read. Nothing when neither can tell, which is also the case once no program holds the
// client's socket any more. No wait is longer than a short, bounded one.
namespace LoopbackPeer {

// One end of an IPv4 connection: the address as sockaddr_in holds it (network byte order), the
// port as a number.
struct End
{
    quint32 address = 0;
    quint16 port = 0;
};

// Where the owner is looked up; tests replace either.
struct Sources
{
    // The socket diagnostics' answer for the client's end of the accepted connection.
    std::function<std::optional<uid_t>(int acceptedFd)> diagnostics;
    // The kernel's table of TCP sockets as /proc/net/tcp (or, for ipv6, /proc/net/tcp6) has it.
    std::function<QByteArray(bool ipv6)> table;
};

// The kernel's own: the diagnostics socket and /proc/net.
Sources kernel();

std::optional<uid_t> fromDiagnostics(int acceptedFd);

// The owner of the socket whose local end is client and whose remote end is server, read from
// a table as /proc/net/tcp or /proc/net/tcp6 writes it; an IPv6 socket counts with its IPv4
// mapped address. Nothing when no line has those ends, or no program holds that socket.
std::optional<uid_t> ownerInTable(QByteArrayView table, End client, End server);

std::optional<uid_t> clientOwner(int acceptedFd, const Sources &sources = kernel());

// Whether the client's end belongs to the user running this program. A connection of another
// user, or of an owner that cannot be told, is refused, and the refusal logged.
bool sameUser(int acceptedFd, const Sources &sources = kernel());

} // namespace LoopbackPeer
