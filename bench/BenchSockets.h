/*
 * Opens blocking IPv4 sockets on the loopback address and moves whole blocks over them.
 * openConnection() joins the pieces: it connects, sends a SOCKS4 request when a relay is used, and
 * checks the answer. Most failures end the process, but readExactly() leaves the decision to its
 * caller.
 */
#pragma once

// Plain loopback sockets for the benchmarks, which measure the relay with no toolkit between.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Reads errno as it stands, so nothing that could change it may come between the failed call and
// this one.
[[noreturn]] inline void fail(const char *what)
{
    if (errno != 0)
        std::fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, what,
                     std::strerror(errno));
    else
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::exit(1);
}

inline sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The value passed in port is ignored: binding to port 0 lets the kernel choose a free one, which
// getsockname() then reads back into port.
inline int listenOn(uint16_t &port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(0);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        fail("bind");
    if (listen(fd, 4096) != 0)
        fail("listen");
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

inline void setNoDelay(int fd)
{
    // Without this, small writes could be held back until earlier data is acknowledged, which
    // would distort measured times.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

inline int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fail("socket");
    setNoDelay(fd);
    const sockaddr_in address = loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail("connect");
    return fd;
}

inline void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("write");
        }
        // A write may take only part of the block: of 10 bytes with 4 written, the loop goes on
        // with the remaining 6.
        data += n;
        size -= size_t(n);
    }
}

inline bool readExactly(int fd, char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream counts as failure too; data may then be partly filled.
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

inline std::string socks4Request(uint16_t port)
{
    // Version 4, command 1 (connect), the port with its high byte first, then 127.0.0.1. Port 1090
    // gives the bytes 4 and 66.
    std::string request = {4, 1, char(port >> 8), char(port & 0xff), 127, 0, 0, 1};
    request += "bench";
    // The user name must end with a zero byte, which appending the literal leaves out.
    request += '\0';
    return request;
}

inline void expectGranted(int fd)
{
    char reply[8];
    if (!readExactly(fd, reply, sizeof reply) || reply[0] != 0 || reply[1] != 90) {
        std::fprintf(stderr, "%s: the relay did not grant a request\n",
                     program_invocation_short_name);
        std::exit(1);
    }
}

// A connection to the server on port, directly or through the relay.
inline int openConnection(uint16_t relayPort, uint16_t port)
{
    if (relayPort == 0)
        return connectTo(port);
    const int fd = connectTo(relayPort);
    const std::string request = socks4Request(port);
    writeAll(fd, request.data(), request.size());
    // Takes exactly the 8 reply bytes, so whatever the server sends next stays unread for the
    // caller.
    expectGranted(fd);
    return fd;
}
