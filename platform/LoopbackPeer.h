#pragma once

#include <optional>
#include <sys/types.h>

// Who owns the other end of an accepted loopback TCP connection, asked of the kernel's socket
// diagnostics with the connection's addresses and ports. Nothing when the kernel cannot say
// (the client is already gone, or the diagnostics are not available); the wait is bounded.
namespace LoopbackPeer {

std::optional<uid_t> clientOwner(int acceptedFd);

} // namespace LoopbackPeer
