// Measures the relay against direct loopback connections: bulk throughput, small round trips
// (through a pass-through relay and through the program's own watches), connect to SOCKS reply
// (against a direct connect and one 8-byte exchange) with few and with many connections held at
// once, the relay's memory per held connection and its processor use while connections lie idle.
// The relay runs in its own process (quorvex_relay_host, or the real program); this program is
// the load and the servers.

#include "BenchHost.h"
#include "BenchSockets.h"
#include "PrivateHome.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t BulkBytes = size_t(1) << 30;
constexpr size_t BulkChunk = 128 * 1024;
constexpr int BulkRuns = 5;
constexpr int RoundTrips = 10000;
constexpr int TripRuns = 3;
constexpr size_t RoundTripSize = 32;
constexpr int Connects = 1000;
constexpr int WarmUpConnects = 25;
constexpr int ConnectRounds = 4;
constexpr int HeldConnections = 1000;
constexpr int HeldBatch = 32;
constexpr int FewHeld = 10;
constexpr int ManyHeld = 3000;
constexpr int IdleSeconds = 10;

double microseconds(SteadyClock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        fail("getrlimit");
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < rlim_t(2 * ManyHeld + 100)) {
        std::fprintf(stderr, "relay_bench: the descriptor limit %llu is too low\n",
                     static_cast<unsigned long long>(limit.rlim_cur));
        std::exit(1);
    }
}

// Servers with many connections: accepts, optionally answers whatever a connection sends with
// the same bytes, and closes a connection when its peer does.
class Acceptor
{
public:
    explicit Acceptor(bool answer) : m_answer(answer)
    {
        m_listener = listenOn(m_port);
        fcntl(m_listener, F_SETFL, O_NONBLOCK);
        m_stop = eventfd(0, EFD_CLOEXEC);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        add(m_listener);
        add(m_stop);
        m_thread = std::thread([this] { run(); });
    }

    ~Acceptor()
    {
        const uint64_t one = 1;
        if (write(m_stop, &one, sizeof one) < 0)
            fail("eventfd");
        m_thread.join();
        close(m_epoll);
        close(m_stop);
        close(m_listener);
    }

    uint16_t port() const { return m_port; }
    int openCount() const { return m_open.load(); }

private:
    void add(int fd)
    {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    void run()
    {
        std::vector<epoll_event> events(256);
        char buffer[4096];
        while (true) {
            const int n = epoll_wait(m_epoll, events.data(), int(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == m_stop) {
                    for (int open : m_connections)
                        close(open);
                    return;
                }
                if (fd == m_listener) {
                    int accepted;
                    while ((accepted = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                        setNoDelay(accepted);
                        add(accepted);
                        m_connections.push_back(accepted);
                        ++m_open;
                    }
                    continue;
                }
                const ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                    close(fd);
                    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fd));
                    --m_open;
                } else if (m_answer) {
                    writeAll(fd, buffer, size_t(n));
                }
            }
        }
    }

    bool m_answer;
    uint16_t m_port = 0;
    int m_listener = -1;
    int m_stop = -1;
    int m_epoll = -1;
    std::vector<int> m_connections;
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

// One server connection on a thread of its own; handler(fd) runs on it.
template <typename Handler> class OneConnectionServer
{
public:
    explicit OneConnectionServer(Handler handler)
    {
        m_listener = listenOn(m_port);
        m_thread = std::thread([this, handler] {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                fail("accept");
            setNoDelay(fd);
            handler(fd);
            close(fd);
        });
    }

    ~OneConnectionServer()
    {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }

    void join() { m_thread.join(); }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// MiB per second of one 1 GiB transfer into a server that counts the bytes.
double bulkRun(uint16_t relayPort, const std::vector<char> &chunk)
{
    SteadyClock::time_point end;
    OneConnectionServer sink([&end](int fd) {
        std::vector<char> buffer(BulkChunk);
        size_t total = 0;
        while (total < BulkBytes) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0)
                fail("bulk read");
            total += size_t(n);
        }
        end = SteadyClock::now();
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
    });
    const int fd = openConnection(relayPort, sink.port());
    const SteadyClock::time_point start = SteadyClock::now();
    for (size_t sent = 0; sent < BulkBytes; sent += chunk.size())
        writeAll(fd, chunk.data(), chunk.size());
    shutdown(fd, SHUT_WR);
    sink.join();
    close(fd);
    const double seconds = std::chrono::duration<double>(end - start).count();
    return double(BulkBytes) / (1024.0 * 1024.0) / seconds;
}

struct Pair
{
    double direct;
    double relayed;
};

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Direct and relayed runs take turns, so that other load on the machine meets both alike.
Pair bulk(uint16_t relayPort, const std::vector<char> &chunk)
{
    std::vector<double> direct;
    std::vector<double> relayed;
    for (int i = 0; i < BulkRuns; ++i) {
        direct.push_back(bulkRun(0, chunk));
        relayed.push_back(bulkRun(relayPort, chunk));
    }
    return {median(direct), median(relayed)};
}

// Microseconds per request and echo.
double roundTrip(uint16_t relayPort)
{
    OneConnectionServer echo([](int fd) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            writeAll(fd, buffer, size_t(n));
    });
    const int fd = openConnection(relayPort, echo.port());
    // A protocol line of 32 bytes: every request passes the watch as a command.
    const char request[] = "PNG 0123456789abcdefghijklmnop\r\n";
    static_assert(sizeof request - 1 == RoundTripSize);
    char reply[RoundTripSize];
    for (int i = 0; i < RoundTrips / 10; ++i) {
        writeAll(fd, request, RoundTripSize);
        readExactly(fd, reply, RoundTripSize);
    }
    const SteadyClock::time_point start = SteadyClock::now();
    for (int i = 0; i < RoundTrips; ++i) {
        writeAll(fd, request, RoundTripSize);
        if (!readExactly(fd, reply, RoundTripSize) || std::memcmp(reply, request, RoundTripSize))
            fail("round trip");
    }
    const SteadyClock::duration elapsed = SteadyClock::now() - start;
    close(fd);
    echo.join();
    return microseconds(elapsed) / RoundTrips;
}

struct Spread
{
    double median;
    double p99;
};

Spread spread(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// Opens count connections through the relay to server, in batches, each granted.
std::vector<int> holdThrough(uint16_t relayPort, uint16_t serverPort, int count)
{
    const std::string request = socks4Request(serverPort);
    std::vector<int> clients;
    while (int(clients.size()) < count) {
        const size_t first = clients.size();
        for (int i = 0; i < HeldBatch && int(clients.size()) < count; ++i) {
            const int fd = connectTo(relayPort);
            writeAll(fd, request.data(), request.size());
            clients.push_back(fd);
        }
        for (size_t i = first; i < clients.size(); ++i)
            expectGranted(clients[i]);
    }
    return clients;
}

void waitOpen(const Acceptor &server, int open)
{
    for (int i = 0; i < 5000 && server.openCount() != open; ++i)
        usleep(1000);
}

// From the client's connect to eight bytes back, count connections one after another, the
// first ones not counted. Through the relay: the SOCKS request and the relay's reply. Direct,
// the like of that: eight bytes sent and the answering server's eight back.
void sampleConnects(uint16_t relayPort, const Acceptor &server, int count,
                    std::vector<double> &samples)
{
    const std::string request =
        relayPort == 0 ? std::string("request!", 8) : socks4Request(server.port());
    const int open = server.openCount();
    for (int i = 0; i < WarmUpConnects + count; ++i) {
        const SteadyClock::time_point start = SteadyClock::now();
        const int fd = connectTo(relayPort == 0 ? server.port() : relayPort);
        writeAll(fd, request.data(), request.size());
        char reply[8];
        if (!readExactly(fd, reply, sizeof reply))
            fail("reply");
        const SteadyClock::time_point end = SteadyClock::now();
        close(fd);
        if (i >= WarmUpConnects)
            samples.push_back(microseconds(end - start));
        // The next connect waits until this connection is closed on the server's side too, so
        // that the figure holds no clearing up of the one before.
        while (server.openCount() != open)
            usleep(20);
    }
}

struct Scaling
{
    Spread direct;
    Spread few;
    Spread many;
};

// Direct connects, connects with few and with many connections held through the relay, taking
// turns, so that other load on the machine meets all three alike.
Scaling connectScaling(uint16_t relayPort)
{
    Acceptor answerer(true);
    Acceptor server(false);
    std::vector<double> direct;
    std::vector<double> few;
    std::vector<double> many;
    const std::vector<int> fewHeld = holdThrough(relayPort, server.port(), FewHeld);
    waitOpen(server, FewHeld);
    for (int round = 0; round < ConnectRounds; ++round) {
        sampleConnects(0, answerer, Connects / ConnectRounds, direct);
        sampleConnects(relayPort, server, Connects / ConnectRounds, few);
        const std::vector<int> more = holdThrough(relayPort, server.port(), ManyHeld - FewHeld);
        waitOpen(server, ManyHeld);
        sampleConnects(relayPort, server, Connects / ConnectRounds, many);
        for (int fd : more)
            close(fd);
        waitOpen(server, FewHeld);
    }
    for (int fd : fewHeld)
        close(fd);
    waitOpen(server, 0);
    return {spread(direct), spread(few), spread(many)};
}

// The share of a core the relay uses while connections lie idle through it.
double idleLoad(const Host &host, int held)
{
    Acceptor server(false);
    const std::vector<int> holding = holdThrough(host.port, server.port(), held);
    waitOpen(server, held);
    sleep(1);
    const double before = host.cpuSeconds();
    const SteadyClock::time_point start = SteadyClock::now();
    sleep(IdleSeconds);
    const double used = host.cpuSeconds() - before;
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    for (int fd : holding)
        close(fd);
    return 100.0 * used / elapsed;
}

struct Held
{
    long before;
    long after;
};

// The relay host's resident memory before and while it holds many connections.
Held heldConnections(const Host &host)
{
    Acceptor server(false);
    const auto settle = [&server](int open) {
        for (int i = 0; i < 5000 && server.openCount() != open; ++i)
            usleep(1000);
        usleep(200 * 1000);
    };
    // Everything a first connection builds once is in place before the first figure.
    for (int i = 0; i < HeldBatch; ++i)
        close(openConnection(host.port, server.port()));
    settle(0);
    const long before = host.rssKiB();

    const std::vector<int> clients = holdThrough(host.port, server.port(), HeldConnections);
    settle(HeldConnections);
    const long after = host.rssKiB();
    for (int fd : clients)
        close(fd);
    settle(0);
    return {before, after};
}

void verdict(bool met)
{
    std::printf("  %s\n", met ? "(target met)" : "(TARGET MISSED)");
}

} // namespace

int main(int argc, char *argv[])
{
    std::string only;
    std::string path;
    std::string program;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc)
            program = argv[++i];
        else if (argv[i][0] != '-' && path.empty())
            path = argv[i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--only bulk|trip|connect|held|idle] [--program quorvex] "
                         "[relay host path]\n",
                         argv[0]);
            return 2;
        }
    }
    if (path.empty())
        path = besideSelf(argv[0], "quorvex_relay_host");
    const auto wanted = [&only](const char *name) { return only.empty() || only == name; };
    std::signal(SIGPIPE, SIG_IGN);
    // The real program writes its settings file; every host gets a home of its own.
    static const PrivateHome home;
    raiseDescriptorLimit();

    std::printf("Relay benchmark on loopback: direct connections, then through the relay\n\n");
    if (wanted("bulk") || wanted("trip") || wanted("connect")) {
        const Host host(path);
        if (wanted("bulk")) {
            std::vector<char> chunk(BulkChunk);
            uint32_t seed = 12345;
            for (char &c : chunk) {
                seed = seed * 1103515245 + 12345;
                c = char(seed >> 24);
            }
            const Pair rates = bulk(host.port, chunk);
            std::printf("bulk, 1 GiB on one connection (median of %d)\n", BulkRuns);
            std::printf("  direct %9.1f MiB/s   relay %9.1f MiB/s   relay/direct %.2f",
                        rates.direct, rates.relayed, rates.relayed / rates.direct);
            verdict(rates.relayed / rates.direct >= 0.6);
        }
        if (wanted("trip")) {
            const Host watching(path, true);
            // Taking turns, as the bulk runs do.
            std::vector<double> directs;
            std::vector<double> relays;
            std::vector<double> watches;
            for (int i = 0; i < TripRuns; ++i) {
                directs.push_back(roundTrip(0));
                relays.push_back(roundTrip(host.port));
                watches.push_back(roundTrip(watching.port));
            }
            const double direct = median(directs);
            const double relayed = median(relays);
            const double watched = median(watches);
            std::printf("round trip, %d x %zu-byte request and echo on one connection (median "
                        "of %d)\n",
                        RoundTrips, RoundTripSize, TripRuns);
            std::printf("  direct %9.2f us      relay %9.2f us      relay/direct %.2fx", direct,
                        relayed, relayed / direct);
            verdict(relayed / direct <= 2.0);
            std::printf("  relay with the watches %9.2f us          watches/direct %.2fx", watched,
                        watched / direct);
            verdict(watched / direct <= 2.0);
        }
        if (wanted("connect")) {
            const Scaling scaling = connectScaling(host.port);
            const Spread &direct = scaling.direct;
            const Spread &few = scaling.few;
            const Spread &many = scaling.many;
            std::printf("connect to reply, %d connections one after another, in %d turns\n",
                        Connects, ConnectRounds);
            std::printf("  direct median %7.1f us  p99 %7.1f us (connect, 8 bytes sent and 8 "
                        "answered)\n",
                        direct.median, direct.p99);
            std::printf("  relay  median %7.1f us  p99 %7.1f us (to the SOCKS reply, %d held)\n",
                        few.median, few.p99, FewHeld);
            std::printf("  relay  median %7.1f us  p99 %7.1f us (to the SOCKS reply, %d held)\n",
                        many.median, many.p99, ManyHeld);
            std::printf("  relay/direct median %.2fx", few.median / direct.median);
            verdict(few.median / direct.median <= 1.8);
            std::printf("  %d held/%d held median %.2fx", ManyHeld, FewHeld,
                        many.median / few.median);
            verdict(many.median / few.median <= 1.3);
        }
    }
    if (wanted("held")) {
        // A fresh relay, so that memory the earlier runs left to the allocator hides nothing.
        const Host host(path);
        const Held held = heldConnections(host);
        const double perConnection = double(held.after - held.before) / HeldConnections;
        std::printf("held connections, %d open at once through the relay (no direct "
                    "counterpart)\n",
                    HeldConnections);
        std::printf("  relay RSS %ld KiB before, %ld KiB while held: %.1f KiB per connection",
                    held.before, held.after, perConnection);
        verdict(perConnection <= 5.0);
    }
    if (wanted("idle")) {
        const Host host(program.empty() ? path : program, false, program.empty() ? nullptr : &home);
        const double load = idleLoad(host, HeldConnections);
        std::printf("idle, %d connections held for %d s through %s\n", HeldConnections, IdleSeconds,
                    program.empty() ? "the relay host" : program.c_str());
        std::printf("  %.2f %% of a core", load);
        verdict(load < 0.5);
    }
    return 0;
}
