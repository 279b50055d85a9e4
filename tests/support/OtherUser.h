#pragma once

#include "LoopbackAddress.h"
#include "Wait.h"

#include <QtGlobal>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Another local user for the tests that root runs: nobody.
namespace OtherUser {

constexpr uid_t Uid = 65534;
constexpr gid_t Gid = 65534;

// In a child process: becomes that user, with its own group alone. Only root can.
inline bool become()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(Gid) == 0 && ::setuid(Uid) == 0;
}

// What a client's connection gave it.
enum class Outcome
{
    Closed = 0,       // closed with no byte
    Answered = 1,     // some bytes came
    StillOpen = 2,    // nothing yet when it stopped waiting
    NoConnection = 3, // the connection or the change of user failed
    Unknown = -1,
};

// A client in a child process, as the other user or as this one, which connects to
// 127.0.0.1:port and sends a SOCKS4 request. It then waits up to holdMs for an answer, or, with
// holdMs 0, closes at once.
inline pid_t startClient(bool asOtherUser, quint16 port, int holdMs)
{
    const sockaddr_in address = loopbackAddress(port);
    const QByteArray request = socks4Request(1863);
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // Only calls that are safe in the child of a process with threads.
    if (asOtherUser && !become())
        ::_exit(int(Outcome::NoConnection));
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        ::_exit(int(Outcome::NoConnection));
    if (::write(fd, request.constData(), size_t(request.size())) < 0 || holdMs == 0)
        ::_exit(int(Outcome::Closed));
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, holdMs) != 1)
        ::_exit(int(Outcome::StillOpen));
    char byte;
    ::_exit(int(::read(fd, &byte, 1) > 0 ? Outcome::Answered : Outcome::Closed));
}

// Waits for the client to end, running the event loop meanwhile.
inline Outcome outcomeOf(pid_t client)
{
    int status = -1;
    waitUntil([&] { return ::waitpid(client, &status, WNOHANG) == client; }, 10000);
    return WIFEXITED(status) ? Outcome(WEXITSTATUS(status)) : Outcome::Unknown;
}

} // namespace OtherUser
