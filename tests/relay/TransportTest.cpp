#include "Transport.h"
#include "Wait.h"

#include <gtest/gtest.h>

// Every script gives each end through the relay what it gives on a direct connection: the same
// bytes, ended the same way.

namespace {

using Transport::End;
using Transport::Script;
using Transport::Step;

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;

Step send(bool client, qsizetype size, qsizetype piece = 64 * KiB)
{
    return {Step::Send, client, size, piece};
}
Step shut(bool client)
{
    return {Step::Shut, client};
}
Step reset(bool client)
{
    return {Step::Reset, client};
}
Step stall(bool client, int ms)
{
    return {Step::Stall, client, ms};
}

constexpr bool Client = true;
constexpr bool Server = false;

struct Case
{
    const char *name;
    Script script;
};

const Case Cases[] = {
    {"PiecesBothWaysThenHalfCloses",
     {{send(Client, 100 * KiB, 1000), send(Server, 300 * KiB, 7), send(Client, 1, 1), shut(Client),
       send(Server, 5 * KiB, 100), shut(Server)}}},
    {"AnAnswerAfterTheRequestsEnd",
     {{send(Client, 18), shut(Client), send(Server, 1 * MiB), shut(Server)}}},
    {"NothingEitherWay", {{shut(Server), shut(Client)}}},
    {"OneByteEachWay", {{send(Server, 1), send(Client, 1), shut(Client), shut(Server)}}},
    // A reset is passed on once what came before it has reached the reader, however slowly it
    // reads.
    {"AResetAfterABurstToAStalledReader",
     {{stall(Client, 300), send(Server, 2 * MiB), reset(Server)}}},
    {"AResetAfterABurstToASlowReader", {{send(Server, 1 * MiB), reset(Server)}, 1 * MiB, 0}},
    {"AClientResetWhileTheServerReadsSlowly",
     {{send(Client, 512 * KiB, 4 * KiB), reset(Client)}, 0, 512 * KiB}},
    {"AResetAfterTheOtherWayEnded",
     {{send(Client, 10), shut(Client), send(Server, 256 * KiB), reset(Server)}}},
    {"AResetWithNothingSent", {{reset(Client)}}},
    {"AResetAnsweringAHalfClose", {{send(Server, 70 * KiB), shut(Server), reset(Client)}}},
    // An ending waits for a slow reader as long as it goes on reading.
    {"ASlowReaderAfterTheEnd", {{send(Client, 2 * MiB), shut(Client), shut(Server)}, 0, 1 * MiB}},
    {"StallsBothWays",
     {{stall(Client, 200), stall(Server, 200), send(Client, 1 * MiB, 16 * KiB),
       send(Server, 1 * MiB, 3 * KiB), stall(Server, 200), shut(Server), shut(Client)}}},
    {"SlowReadersBothWays",
     {{send(Client, 300 * KiB), send(Server, 300 * KiB), shut(Client), shut(Server)},
      512 * KiB,
      512 * KiB}},
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

class TransportTest : public testing::TestWithParam<Case>
{
protected:
    Transport::RelayHost host;
};

} // namespace

TEST_P(TransportTest, EachEndGetsWhatADirectConnectionGives)
{
    const Script script = Transport::closed(GetParam().script);

    Transport::Player direct(nullptr);
    const Transport::Outcome reference = direct.play(script);
    ASSERT_TRUE(reference.finished) << reference;
    // The reference itself: every byte sent reached the end that did not reset its own.
    for (const bool client : {true, false}) {
        const Transport::Stream &got = client ? reference.toClient : reference.toServer;
        if (got.end != End::Own) {
            EXPECT_EQ(got.bytes.size(), direct.sentBy(!client)) << (client ? "client" : "server");
        }
    }

    Transport::Player relayed(&host);
    const Transport::Outcome outcome = relayed.play(script);
    EXPECT_TRUE(outcome == reference) << "relayed: " << outcome << "\ndirect:  " << reference;
    // Both ends have ended: so has the element.
    EXPECT_TRUE(waitUntil([&] { return host.form.elementCount() == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Scripts, TransportTest, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });
