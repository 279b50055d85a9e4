/*
 * Checks how the user at the far end of a loopback connection is found, and how connections are
 * refused on that basis. The table parser is tested on fixed text; the rest uses real sockets,
 * with a Listener accepting what an OwnConnection or a client process of another user opens. The
 * two sources of the answer, diagnostics and table, can be switched off one by one, so that each
 * has to give the owner alone. The last two tests cover what a refusal logs, and when it logs
 * nothing.
 */
#include "LoopbackPeer.h"
#include "LogCapture.h"
#include "LoopbackAddress.h"
#include "LoopbackListener.h"
#include "OtherUser.h"
#include "Wait.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using LoopbackPeer::End;
using LoopbackPeer::Sources;

// As this machine's kernel writes the tables, with the owners changed: the listener on 1090
// runs as 0, its clients as 1000 (port 34134), 1001 (34150, an IPv6 socket) and 1002 (34166,
// closed: no program holds it any more).
const QByteArray Tcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0442 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "51457 1 0000000017a1c342 100 0 0 10 0\n"
    "   1: 0100007F:0442 0100007F:8556 01 00000000:00000000 00:00000000 00000000     0        0 "
    "51459 1 00000000579d1095 20 0 0 10 -1\n"
    "   2: 0100007F:8556 0100007F:0442 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "51458 2 00000000d652aa96 20 0 0 10 -1\n"
    "   3: 0100007F:85A6 0100007F:0442 04 00000001:00000000 01:00000014 00000000     0        0 "
    "0 2 00000000d652aa96 20 0 0 10 -1\n";
// The IPv4 addresses stand in their IPv6-mapped form, whose last eight digits are the same
// 0100007F as in the IPv4 table. Port 8566 is 34150.
const QByteArray Tcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:8566 0000000000000000FFFF00000100007F:0442 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 51460 2 00000000ae90cb5b 20 0 0 10 -1\n";

End loopback(quint16 port)
{
    // The address is in network byte order and the port in the host's, so 34134 is passed as it
    // is.
    return {htonl(INADDR_LOOPBACK), port};
}

TEST(LoopbackPeerTest, TheOwnerIsTheClientsLineOfTheTable)
{
    struct Case
    {
        const char *name;
        QByteArray table;
        End client;
        std::optional<uid_t> owner;
    };
    // Ports are hexadecimal in the table: 0442 is 1090 and 8556 is 34134. The closed client's
    // line, 85A6 or 34214, shows uid 0 and inode 0; that 0 must not be taken for root, so no owner
    // is expected. The cut line ends just before its uid, with both addresses complete: a match on
    // the addresses alone is not enough.
    const Case cases[] = {
        // Line 1 has the same ports the other way round: it is the listener's own socket.
        {"the client's line", Tcp, loopback(34134), 1000},
        {"an IPv4 address on an IPv6 socket", Tcp6, loopback(34150), 1001},
        {"a closed client", Tcp, loopback(34214), std::nullopt},
        {"a port with no line", Tcp, loopback(34135), std::nullopt},
        {"another address", Tcp, {htonl(0x7f000002), 34134}, std::nullopt},
        {"no table", QByteArray(), loopback(34134), std::nullopt},
        {"a cut line", Tcp.first(Tcp.indexOf("  1000")), loopback(34134), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoopbackPeer::ownerInTable(c.table, c.client, loopback(1090)), c.owner) << c.name;
}

// Both sources answer that they know nothing, which differs from naming a wrong owner.
const Sources Unavailable{[](int) { return std::optional<uid_t>(); },
                          [](bool) { return QByteArray(); }};

// The kernel's real source for each flag that is true, and one that knows nothing for each that is
// false.
Sources only(bool diagnostics, bool table)
{
    const Sources kernel = LoopbackPeer::kernel();
    return {diagnostics ? kernel.diagnostics : Unavailable.diagnostics,
            table ? kernel.table : Unavailable.table};
}

// A loopback listener on a port of the system's choice.
class Listener
{
public:
    Listener() : m_fd(LoopbackListener::open(0))
    {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // The port stays 0 when opening or asking failed, which the tests check before they
        // connect.
        if (m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    quint16 port() const { return m_port; }

    // The next connection, once one has come; -1 when none came in time.
    int accept() const
    {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1)
            return -1;
        // The new descriptor is the caller's to close.
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd;
    quint16 m_port = 0;
};

// A connection of this process to the listener: the accepted end, and the client's.
struct OwnConnection
{
    explicit OwnConnection(const Listener &listener)
    {
        const sockaddr_in address = loopbackAddress(listener.port());
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // One thread can do both ends: the kernel completes the connection while it waits in the
        // listener's queue, so connect() returns before accept() is called. If connecting fails,
        // accepted stays -1 and the tests stop there.
        if (::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            accepted = listener.accept();
    }
    ~OwnConnection()
    {
        ::close(accepted);
        ::close(client);
    }

    int client = -1;
    int accepted = -1;
};

TEST(LoopbackPeerTest, AnOwnConnectionIsToldByEitherSource)
{
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    OwnConnection connection(listener);
    ASSERT_GE(connection.accepted, 0);
    struct Case
    {
        bool diagnostics;
        bool table;
        std::optional<uid_t> owner;
    };
    // With either source the owner is this process's effective user; with neither there is no
    // owner, rather than a guess.
    for (const Case c : {Case{true, true, geteuid()}, Case{true, false, geteuid()},
                         Case{false, true, geteuid()}, Case{false, false, std::nullopt}}) {
        EXPECT_EQ(LoopbackPeer::clientOwner(connection.accepted, only(c.diagnostics, c.table)),
                  c.owner)
            << "diagnostics " << c.diagnostics << ", table " << c.table;
    }
}

TEST(LoopbackPeerTest, AnotherUsersConnectionIsToldByEitherSource)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a connection as another user needs root";
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const pid_t client = OtherUser::startClient(true, listener.port(), 10000);
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    // Exactly one source works in each turn, so a failure of one can't be hidden by the other.
    for (const bool diagnostics : {true, false}) {
        EXPECT_EQ(LoopbackPeer::clientOwner(accepted, only(diagnostics, !diagnostics)),
                  OtherUser::Uid)
            << "diagnostics " << diagnostics;
        EXPECT_FALSE(LoopbackPeer::sameUser(accepted, only(diagnostics, !diagnostics)));
    }
    ::close(accepted);
    // Asked after the accepted end is closed, since that close is the outcome expected of the
    // client.
    EXPECT_EQ(OtherUser::outcomeOf(client), OtherUser::Outcome::Closed);
}

TEST(LoopbackPeerTest, ARefusalIsLoggedOnceThenAtEachPowerOfTen)
{
    Listener listener;
    OwnConnection connection(listener);
    ASSERT_GE(connection.accepted, 0);
    // Names a user who is not this one, so the refusal of another user can be tested without root.
    const Sources anotherUser{[](int) { return std::optional<uid_t>(geteuid() + 1); },
                              Unavailable.table};

    const LogCapture log;
    // Each cause is refused 12 times and reported at its 1st and 10th, which makes four lines,
    // alternating between the causes. One count shared by both would reach 24 and report only
    // twice.
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(LoopbackPeer::sameUser(connection.accepted, Unavailable));
        EXPECT_FALSE(LoopbackPeer::sameUser(connection.accepted, anotherUser));
    }
    // An accepted connection adds no line: the count of four below is taken after it.
    EXPECT_TRUE(LoopbackPeer::sameUser(connection.accepted));

    const QStringList logged = LogCapture::of("quorvex.listener");
    ASSERT_EQ(logged.size(), 4) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(logged[0].startsWith(QStringLiteral("refused a connection")));
    EXPECT_TRUE(logged[0].contains(QStringLiteral("cannot be told"))) << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains(QStringLiteral("of user %1").arg(geteuid() + 1)))
        << logged[1].toStdString();
    EXPECT_TRUE(logged[2].contains(QStringLiteral("cannot be told")) &&
                logged[2].endsWith(QStringLiteral(" (10 times)")))
        << logged[2].toStdString();
    EXPECT_TRUE(logged[3].endsWith(QStringLiteral(" (10 times)"))) << logged[3].toStdString();
}

} // namespace

TEST(LoopbackPeerTest, AClientThatClosedBeforeItWasServedIsRefusedUnreported)
{
    Listener listener;
    OwnConnection connection(listener);
    ASSERT_GE(connection.accepted, 0);
    ::close(connection.client);
    // Keeps the destructor from closing that number again, when it may already belong to another
    // descriptor.
    connection.client = -1;
    // Its end of stream has reached the accepted socket.
    ASSERT_TRUE(waitUntil([&] {
        // The peek returns 0 only at the end of the stream; before that it fails at once instead
        // of blocking, and waitUntil tries again.
        char byte;
        return ::recv(connection.accepted, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }));

    const LogCapture log;
    // The same sources got a "cannot be told" line for an open client in the test above. Here the
    // client has gone, so the refusal stays but the log must be empty.
    EXPECT_FALSE(LoopbackPeer::sameUser(connection.accepted, Unavailable));
    EXPECT_EQ(LogCapture::of("quorvex.listener"), QStringList());
}
