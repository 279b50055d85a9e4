// Plays a mix of transfers through the relay and, as the reference, directly, many at a time,
// and compares what each end received and how its stream ended (end of stream or reset): every
// byte a direct connection delivers, the relay must deliver, ended the same way. Then a slow
// steady reader after a half-close, which must never be cut, and, with the real program, the
// program's end by SIGTERM while transfers are in flight, which must reset every client. The
// relay runs in its own process (quorvex_relay_host, or the real program); this program is both
// ends of every connection, on one epoll loop.

#include "BenchHost.h"
#include "BenchSockets.h"
#include "DescriptorLimit.h"
#include "StreamEnd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/sockios.h>
#include <random>
#include <string>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;
constexpr int Client = 0;
constexpr int Server = 1;
constexpr int TickMs = 5;
// A slow reader's bucket: it never catches up by more than this in one gulp.
constexpr uint64_t SlowBurst = 16 * KiB;

using End = StreamEnd;

// One transfer, played the same way directly and through the relay.
struct Plan
{
    // What the client and the server send; each half-closes after it, unless it resets.
    uint64_t size[2] = {0, 0};
    // The server sends only once the client's stream has ended.
    bool answerAfterEnd = false;
    // The side that resets once its bytes have left it and the other's stream has come; -1 none.
    int resetBy = -1;
    // The side that reads at rate bytes a second; -1 none.
    int slowReader = -1;
    uint64_t rate = 0;
    uint32_t seed = 0;
};

// The byte at offset of the stream from side in one transfer, so that a lost, doubled, moved
// or misdirected piece shows.
uint8_t streamByte(uint32_t seed, int from, uint64_t offset)
{
    const uint64_t x = offset + (uint64_t(seed) * 2 + uint64_t(from)) * 0x9e3779b97f4a7c15ull;
    return uint8_t((x * 0xff51afd7ed558ccdull) >> 56);
}

struct Endpoint
{
    int fd = -1;
    uint64_t toSend = 0;
    uint64_t sent = 0;
    // Shut, reset, or failed: nothing more is sent.
    bool sendDone = false;
    bool sendFailed = false;
    uint64_t got = 0;
    uint64_t wrong = 0;
    End end = End::Open;
    uint64_t rate = 0;
    uint64_t readAtRate = 0;
    SteadyClock::time_point since;
};

struct Play
{
    enum Phase
    {
        Connecting,
        AwaitingReply,
        Standing,
        Running,
        Finished
    };
    Plan plan;
    bool relayed = false;
    Phase phase = Connecting;
    int listener = -1;
    std::string request;
    bool accepted = false;
    bool clientReady = false;
    char reply[8] = {};
    int replyGot = 0;
    const char *failure = nullptr;
    Endpoint end[2];
    SteadyClock::time_point started;
    SteadyClock::time_point finished;
};

double seconds(SteadyClock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

int unacknowledged(int fd)
{
    int queued = 0;
    return ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Both ends of every play on one epoll loop: fast ends on edge-triggered events, slow readers
// and waiting resets looked at on every tick.
class Player
{
public:
    Player(uint16_t relayPort, int deadlineSeconds)
        : m_relayPort(relayPort), m_deadline(std::chrono::seconds(deadlineSeconds))
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0)
            fail("epoll_create1");
        m_buffer.resize(256 * KiB);
    }

    ~Player()
    {
        for (size_t index : m_active)
            closeAll(m_plays[index]);
        close(m_epoll);
    }

    Player(const Player &) = delete;
    Player &operator=(const Player &) = delete;

    size_t start(const Plan &plan, bool relayed)
    {
        const size_t index = m_plays.size();
        m_plays.emplace_back();
        Play &play = m_plays.back();
        play.plan = plan;
        play.relayed = relayed;
        play.started = SteadyClock::now();
        for (int side : {Client, Server}) {
            play.end[side].toSend = plan.size[side];
            play.end[side].rate = plan.slowReader == side ? plan.rate : 0;
        }
        uint16_t port = 0;
        play.listener = listenOn(port);
        fcntl(play.listener, F_SETFL, O_NONBLOCK);
        watch(play.listener, index, 2, EPOLLIN);
        Endpoint &client = play.end[Client];
        client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (client.fd < 0)
            fail("socket");
        setNoDelay(client.fd);
        const sockaddr_in address = loopback(relayed ? m_relayPort : port);
        if (connect(client.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
            errno != EINPROGRESS)
            fail("connect");
        play.request = socks4Request(port);
        watch(client.fd, index, Client, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
        m_active.push_back(index);
        return index;
    }

    // One turn of the loop: what the descriptors report, then, once a tick has passed, every
    // running play.
    void turn()
    {
        epoll_event events[512];
        const int n = epoll_wait(m_epoll, events, 512, TickMs);
        for (int i = 0; i < n; ++i) {
            const size_t index = size_t(events[i].data.u64 >> 2);
            const int which = int(events[i].data.u64 & 3);
            Play &play = m_plays[index];
            if (play.phase == Play::Finished)
                continue;
            if (which == 2)
                acceptServer(play, index);
            else if (play.phase == Play::Running)
                step(play, which);
            else if (which == Client)
                standClient(play);
        }
        const SteadyClock::time_point now = SteadyClock::now();
        if (now - m_lastTick < std::chrono::milliseconds(TickMs))
            return;
        m_lastTick = now;
        for (size_t i = 0; i < m_active.size();) {
            Play &play = m_plays[m_active[i]];
            if (play.phase == Play::Running) {
                step(play, Client);
                step(play, Server);
            }
            if (play.phase != Play::Finished && now - play.started > m_deadline)
                finish(play, "deadline");
            if (play.phase == Play::Finished) {
                m_active[i] = m_active.back();
                m_active.pop_back();
            } else {
                ++i;
            }
        }
    }

    size_t active() const { return m_active.size(); }
    Play &play(size_t index) { return m_plays[index]; }
    const std::vector<Play> &plays() const { return m_plays; }

    // From now on every end reads as fast as it can.
    void unthrottle()
    {
        for (size_t index : m_active) {
            for (Endpoint &end : m_plays[index].end)
                end.rate = 0;
        }
    }

private:
    void watch(int fd, size_t index, int which, uint32_t events)
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = uint64_t(index) << 2 | uint64_t(which);
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0)
            fail("epoll_ctl");
    }

    void acceptServer(Play &play, size_t index)
    {
        const int fd = accept4(play.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        close(play.listener);
        play.listener = -1;
        setNoDelay(fd);
        play.end[Server].fd = fd;
        play.accepted = true;
        watch(fd, index, Server, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
        beginIfStanding(play);
    }

    void standClient(Play &play)
    {
        const int fd = play.end[Client].fd;
        if (play.phase == Play::Connecting) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error != 0) {
                finish(play, "connect failed");
                return;
            }
            sockaddr_in peer{};
            length = sizeof peer;
            if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
                return;
            if (!play.relayed) {
                play.phase = Play::Standing;
                play.clientReady = true;
                beginIfStanding(play);
                return;
            }
            const std::string &request = play.request;
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                finish(play, "request not sent");
                return;
            }
            play.phase = Play::AwaitingReply;
        }
        if (play.phase != Play::AwaitingReply)
            return;
        // The reply alone: what follows it is the stream.
        const ssize_t n = recv(fd, play.reply + play.replyGot, size_t(8 - play.replyGot), 0);
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            finish(play, "no reply");
            return;
        }
        play.replyGot += int(n);
        if (play.replyGot < 8)
            return;
        if (play.reply[1] != 90) {
            finish(play, "refused");
            return;
        }
        play.phase = Play::Standing;
        play.clientReady = true;
        beginIfStanding(play);
    }

    void beginIfStanding(Play &play)
    {
        if (!play.accepted || !play.clientReady)
            return;
        play.phase = Play::Running;
        const SteadyClock::time_point now = SteadyClock::now();
        for (Endpoint &end : play.end)
            end.since = now;
        step(play, Client);
        step(play, Server);
    }

    void take(Play &play, int side)
    {
        Endpoint &e = play.end[side];
        if (e.end != End::Open)
            return;
        uint64_t most = UINT64_MAX;
        if (e.rate > 0) {
            const uint64_t due = uint64_t(seconds(SteadyClock::now() - e.since) * double(e.rate));
            e.readAtRate = std::max(e.readAtRate, due > SlowBurst ? due - SlowBurst : 0);
            most = due > e.readAtRate ? due - e.readAtRate : 0;
        }
        const int from = 1 - side;
        while (most > 0) {
            const size_t size = size_t(std::min<uint64_t>(most, m_buffer.size()));
            const ssize_t n = recv(e.fd, m_buffer.data(), size, 0);
            if (n > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    if (uint8_t(m_buffer[size_t(i)]) !=
                        streamByte(play.plan.seed, from, e.got + uint64_t(i)))
                        ++e.wrong;
                }
                e.got += uint64_t(n);
                if (e.rate > 0) {
                    e.readAtRate += uint64_t(n);
                    most -= uint64_t(n);
                }
                continue;
            }
            if (n == 0)
                e.end = End::Eof;
            else if (errno != EAGAIN && errno != EINTR)
                e.end = End::Reset;
            return;
        }
    }

    void give(Play &play, int side)
    {
        Endpoint &e = play.end[side];
        if (e.sendDone)
            return;
        // An answer that waits for the whole request.
        if (side == Server && play.plan.answerAfterEnd && e.end == End::Open)
            return;
        char chunk[64 * 1024];
        while (e.sent < e.toSend) {
            const size_t size = size_t(std::min<uint64_t>(sizeof chunk, e.toSend - e.sent));
            for (size_t i = 0; i < size; ++i)
                chunk[i] = char(streamByte(play.plan.seed, side, e.sent + i));
            const ssize_t n = send(e.fd, chunk, size, MSG_NOSIGNAL);
            if (n > 0) {
                e.sent += uint64_t(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // A send that fails has taken the reset: the stream ended in one.
            e.sendDone = true;
            e.sendFailed = true;
            if (e.end == End::Open)
                e.end = End::Reset;
            return;
        }
        if (play.plan.resetBy != side) {
            shutdown(e.fd, SHUT_WR);
            e.sendDone = true;
            return;
        }
        // What the other end sent has all come, and all this end sent has left it: what the
        // reset throws away is then the same on either road.
        if (e.end == End::Open || unacknowledged(e.fd) != 0)
            return;
        const linger abort{1, 0};
        setsockopt(e.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(e.fd);
        e.fd = -1;
        e.sendDone = true;
        e.end = End::Own;
    }

    void step(Play &play, int side)
    {
        Endpoint &e = play.end[side];
        if (play.phase != Play::Running || e.fd < 0)
            return;
        take(play, side);
        give(play, side);
        if (e.fd >= 0 && e.sendDone && e.end != End::Open) {
            close(e.fd);
            e.fd = -1;
        }
        if (play.end[Client].fd < 0 && play.end[Server].fd < 0)
            finish(play, nullptr);
    }

    void closeAll(Play &play)
    {
        for (int *fd : {&play.listener, &play.end[Client].fd, &play.end[Server].fd}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    void finish(Play &play, const char *failure)
    {
        closeAll(play);
        play.failure = failure;
        play.phase = Play::Finished;
        play.finished = SteadyClock::now();
    }

    uint16_t m_relayPort;
    SteadyClock::duration m_deadline;
    int m_epoll = -1;
    std::vector<Play> m_plays;
    std::vector<size_t> m_active;
    std::vector<char> m_buffer;
    SteadyClock::time_point m_lastTick;
};

struct MixShape
{
    int transfers = 1000;
    int concurrent = 100;
    // What a slow reader is sent is bounded by what it reads in this time; 0 for no bound.
    int slowSeconds = 120;
    uint32_t seed = 1;
};

uint64_t logUniform(std::mt19937_64 &random, double low, double high)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    return uint64_t(std::exp(std::log(low) + unit(random) * (std::log(high) - std::log(low))));
}

// Sizes 1 B to 8 MiB, a third each from the client, from the server and both ways (half of
// those answered only after the request's end); 30 % reset by a sender, 25 % with a slow reader
// at 16 to 256 KiB/s, who is sent no more than it reads in slowSeconds.
std::vector<Plan> makeMix(const MixShape &shape)
{
    std::mt19937_64 random(shape.seed);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<Plan> plans;
    for (int i = 0; i < shape.transfers; ++i) {
        Plan plan;
        plan.seed = uint32_t(random());
        const int ways = int(random() % 3);
        const bool sends[2] = {ways != 1, ways != 0};
        for (int side : {Client, Server})
            plan.size[side] =
                sends[side] ? std::max<uint64_t>(1, logUniform(random, 1, 8 * MiB)) : 0;
        if (percent(random) < 25) {
            plan.slowReader = ways == 2 ? int(random() % 2) : (sends[Client] ? Server : Client);
            plan.rate = logUniform(random, 16 * KiB, 256 * KiB);
            uint64_t &size = plan.size[1 - plan.slowReader];
            if (shape.slowSeconds > 0)
                size = std::min(size, plan.rate * uint64_t(shape.slowSeconds));
        }
        if (percent(random) < 30)
            plan.resetBy = ways == 2 ? int(random() % 2) : (sends[Client] ? Client : Server);
        // A client that resets never ends its request, so nothing may wait for that end.
        plan.answerAfterEnd = ways == 2 && plan.resetBy != Client && random() % 2 == 0;
        plans.push_back(plan);
    }
    return plans;
}

struct Tally
{
    uint64_t streams = 0;
    uint64_t bytes = 0;
    uint64_t wrong = 0;
    uint64_t ends[4] = {};
    uint64_t failed = 0;
    // Streams of the reference that lack bytes their sender sent.
    uint64_t incomplete = 0;

    void add(const Play &play)
    {
        if (play.failure)
            ++failed;
        for (int side : {Client, Server}) {
            const Endpoint &e = play.end[side];
            ++streams;
            bytes += e.got;
            wrong += e.wrong;
            ++ends[int(e.end)];
            if (e.end != End::Own && e.got != play.end[1 - side].sent)
                ++incomplete;
        }
    }

    void print(const char *road) const
    {
        std::printf("  %-8s %llu streams, %llu bytes: %llu end of stream, %llu reset, %llu own "
                    "reset, %llu open; %llu bytes wrong; %llu short of what was sent; %llu plays "
                    "failed\n",
                    road, ull(streams), ull(bytes), ull(ends[int(End::Eof)]),
                    ull(ends[int(End::Reset)]), ull(ends[int(End::Own)]), ull(ends[int(End::Open)]),
                    ull(wrong), ull(incomplete), ull(failed));
    }

    static unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }
};

void describe(const Plan &plan, char *out, size_t size)
{
    std::snprintf(out, size, "client sends %llu, server sends %llu%s%s%s%s",
                  Tally::ull(plan.size[0]), Tally::ull(plan.size[1]),
                  plan.answerAfterEnd ? ", answer after the end" : "",
                  plan.resetBy == Client   ? ", client resets"
                  : plan.resetBy == Server ? ", server resets"
                                           : "",
                  plan.slowReader == Client   ? ", client reads slowly"
                  : plan.slowReader == Server ? ", server reads slowly"
                                              : "",
                  plan.rate ? (" at " + std::to_string(plan.rate / KiB) + " KiB/s").c_str() : "");
}

void verdict(bool met)
{
    std::printf("  %s\n", met ? "(target met)" : "(TARGET MISSED)");
}

// Every transfer of the mix directly and through the relay at once, concurrent of them at a time.
void runMix(uint16_t relayPort, const MixShape &shape)
{
    const std::vector<Plan> plans = makeMix(shape);
    Player player(relayPort, 900);
    std::vector<std::pair<size_t, size_t>> pairs;
    const SteadyClock::time_point start = SteadyClock::now();
    size_t next = 0;
    while (next < plans.size() || player.active() > 0) {
        while (next < plans.size() && player.active() < size_t(2 * shape.concurrent)) {
            pairs.emplace_back(player.start(plans[next], false), player.start(plans[next], true));
            ++next;
        }
        player.turn();
    }
    const double elapsed = seconds(SteadyClock::now() - start);

    Tally direct;
    Tally relayed;
    uint64_t lost = 0;
    uint64_t extra = 0;
    uint64_t otherKind = 0;
    uint64_t slowCut = 0;
    int shown = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Play &reference = player.play(pairs[i].first);
        const Play &through = player.play(pairs[i].second);
        direct.add(reference);
        relayed.add(through);
        for (int side : {Client, Server}) {
            const Endpoint &d = reference.end[side];
            const Endpoint &r = through.end[side];
            lost += d.got > r.got ? d.got - r.got : 0;
            extra += r.got > d.got ? r.got - d.got : 0;
            const bool same = d.end == r.end && d.got == r.got && r.wrong == 0;
            if (d.end != r.end)
                ++otherKind;
            if (!same && plans[i].slowReader == side)
                ++slowCut;
            if (!same && shown < 10) {
                ++shown;
                char plan[256];
                describe(plans[i], plan, sizeof plan);
                std::printf("  transfer %zu to the %s (%s): direct %llu bytes, %s; relayed %llu "
                            "bytes, %s%s after %.1f s\n",
                            i, side == Client ? "client" : "server", plan, Tally::ull(d.got),
                            endName(d.end), Tally::ull(r.got), endName(r.end),
                            through.failure ? (std::string(", ") + through.failure).c_str() : "",
                            seconds(through.finished - through.started));
            }
        }
    }
    uint64_t resets = 0;
    uint64_t slow = 0;
    for (const Plan &plan : plans) {
        resets += plan.resetBy >= 0;
        slow += plan.slowReader >= 0;
    }
    std::printf("transfer mix, seed %u: %d transfers, %d at a time, directly and through the relay "
                "at once, in %.1f s\n",
                shape.seed, shape.transfers, shape.concurrent, elapsed);
    std::printf("  %llu reset by a sender, %llu with a slow reader (16 to 256 KiB/s",
                Tally::ull(resets), Tally::ull(slow));
    if (shape.slowSeconds > 0)
        std::printf(", sent at most %d s of reading", shape.slowSeconds);
    std::printf(")\n");
    direct.print("direct");
    relayed.print("relayed");
    std::printf("  bytes lost against direct %llu, more than direct %llu", Tally::ull(lost),
                Tally::ull(extra));
    verdict(lost == 0 && extra == 0 && relayed.wrong == 0);
    std::printf("  ends of another kind than direct %llu (slow readers' streams not as direct "
                "%llu)",
                Tally::ull(otherKind), Tally::ull(slowCut));
    verdict(otherKind == 0);
    if (direct.incomplete != 0 || direct.wrong != 0 || direct.failed != 0)
        std::printf("  (THE DIRECT REFERENCE ITSELF LOST BYTES: the figures above mean little)\n");
}

// A client sends 4 MiB and half-closes; the server reads at 64 KiB/s.
void runSteady(uint16_t relayPort)
{
    Plan plan;
    plan.size[Client] = 4 * MiB;
    plan.slowReader = Server;
    plan.rate = 64 * KiB;
    plan.seed = 4;
    Player player(relayPort, 300);
    const size_t direct = player.start(plan, false);
    const size_t relayed = player.start(plan, true);
    while (player.active() > 0)
        player.turn();
    std::printf("slow steady reader: the client sends 4 MiB and half-closes, the server reads at "
                "64 KiB/s\n");
    for (const size_t index : {direct, relayed}) {
        const Play &play = player.play(index);
        const Endpoint &server = play.end[Server];
        std::printf("  %-8s %llu bytes (%llu wrong), %s, after %.1f s\n",
                    index == direct ? "direct" : "relayed", Tally::ull(server.got),
                    Tally::ull(server.wrong), endName(server.end),
                    seconds(play.finished - play.started));
    }
    const Endpoint &through = player.play(relayed).end[Server];
    std::printf("  never cut");
    verdict(through.got == 4 * MiB && through.wrong == 0 && through.end == End::Eof);
}

// SIGTERM to the program while transfers run to slow readers, half from each side: every client
// must see a reset, and no stream a normal end after a truncation.
void runTermination(Host &host, int count)
{
    Player player(host.port, 120);
    std::vector<size_t> plays;
    for (int i = 0; i < count; ++i) {
        Plan plan;
        const int from = i % 2;
        plan.size[from] = 8 * MiB;
        // A client that sends waits for an answer after its request, so that it is still
        // connected when the program ends.
        plan.size[Server] += from == Client ? 1 : 0;
        plan.answerAfterEnd = from == Client;
        plan.slowReader = 1 - from;
        plan.rate = 64 * KiB;
        plan.seed = uint32_t(1000 + i);
        plays.push_back(player.start(plan, true));
    }
    const auto running = [&] {
        return std::all_of(plays.begin(), plays.end(), [&](size_t index) {
            const Play &play = player.play(index);
            return play.phase == Play::Running && play.end[1 - play.plan.slowReader].sent > 0;
        });
    };
    const SteadyClock::time_point start = SteadyClock::now();
    while (!running() && SteadyClock::now() - start < std::chrono::seconds(30))
        player.turn();
    const SteadyClock::time_point settle = SteadyClock::now();
    while (SteadyClock::now() - settle < std::chrono::seconds(2))
        player.turn();
    uint64_t received = 0;
    for (size_t index : plays)
        received += player.play(index).end[player.play(index).plan.slowReader].got;

    const SteadyClock::time_point signalled = SteadyClock::now();
    kill(host.pid, SIGTERM);
    player.unthrottle();
    int status = -1;
    double exitSeconds = -1;
    while (player.active() > 0 || host.pid > 0) {
        player.turn();
        if (host.pid > 0 && waitpid(host.pid, &status, WNOHANG) == host.pid) {
            host.pid = -1;
            exitSeconds = seconds(SteadyClock::now() - signalled);
        }
        if (host.pid > 0 && SteadyClock::now() - signalled > std::chrono::seconds(30)) {
            std::printf("  the program did not end within 30 s of SIGTERM: killed\n");
            host.end(SIGKILL);
        }
    }
    // A reset is seen by reading or, by an end still sending, by a send that fails.
    uint64_t sawReset[2] = {};
    uint64_t ends[2][4] = {};
    uint64_t truncatedQuietly = 0;
    for (size_t index : plays) {
        const Play &play = player.play(index);
        for (int side : {Client, Server}) {
            const Endpoint &e = play.end[side];
            ++ends[side][int(e.end)];
            sawReset[side] += e.end == End::Reset || e.sendFailed;
            if (e.end == End::Eof && e.got < play.end[1 - side].toSend)
                ++truncatedQuietly;
        }
    }
    std::printf("SIGTERM to the program with %d transfers in flight (8 MiB each, half from "
                "each side, to readers at 64 KiB/s, a request answered after its end; %llu bytes "
                "read by then)\n",
                count, Tally::ull(received));
    std::printf("  exit status %d%s after %.2f s\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                WIFEXITED(status) ? "" : " (not a normal exit)", exitSeconds);
    for (int side : {Client, Server})
        std::printf("  %-8s %llu saw a reset; streams to them: %llu reset, %llu end of stream, "
                    "%llu open\n",
                    side == Client ? "clients" : "servers", Tally::ull(sawReset[side]),
                    Tally::ull(ends[side][int(End::Reset)]), Tally::ull(ends[side][int(End::Eof)]),
                    Tally::ull(ends[side][int(End::Open)]));
    std::printf("  every client reset, streams cut with a normal end %llu",
                Tally::ull(truncatedQuietly));
    verdict(sawReset[Client] == uint64_t(count) && truncatedQuietly == 0 && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0);
}

} // namespace

int main(int argc, char *argv[])
{
    std::string only;
    std::string program;
    MixShape shape;
    int inFlight = 200;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--only") == 0 && value)
            only = argv[++i];
        else if (std::strcmp(argv[i], "--program") == 0 && value)
            program = argv[++i];
        else if (std::strcmp(argv[i], "--seed") == 0 && value)
            shape.seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--transfers") == 0 && value)
            shape.transfers = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--concurrent") == 0 && value)
            shape.concurrent = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--slow-seconds") == 0 && value)
            shape.slowSeconds = std::max(0, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--in-flight") == 0 && value)
            inFlight = std::max(1, std::atoi(argv[++i]));
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr,
                     "usage: %s [--only mix|steady|sigterm] [--program quorvex] [--seed N] "
                     "[--transfers N] [--concurrent N] [--slow-seconds N] [--in-flight N]\n",
                     argv[0]);
        return 2;
    }
    const auto wanted = [&only](const char *name) { return only.empty() || only == name; };
    // Each figure as soon as it is known, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    // The real program writes its settings file; it and the host get a home of their own.
    static const PrivateHome home;
    Host host(program.empty() ? besideSelf(argv[0], "quorvex_relay_host") : program, false,
              program.empty() ? nullptr : &home);
    std::printf("Transfers through %s (port %u) against direct loopback connections\n\n",
                program.empty() ? "the relay host" : program.c_str(), unsigned(host.port));
    if (wanted("steady"))
        runSteady(host.port);
    if (wanted("mix"))
        runMix(host.port, shape);
    if (wanted("sigterm")) {
        if (program.empty())
            std::printf("SIGTERM: the real program only (--program build/bin/quorvex)\n");
        else
            runTermination(host, inFlight);
    }
    return 0;
}
