// Scripts of sends in pieces, half-closes, resets, stalls and slow readers, drawn from the input,
// played on a direct loopback connection and through the relay (the real element, event set and
// listener): each end must get the same bytes, ended the same way, and the element must go once
// both ends are closed.
//
// Input: one byte of reading rates (low half the client's, high half the server's: 12 to 15 read
// at 2, 4, 8 and 16 MiB/s, anything else as fast as it can), then two bytes a step. The first:
// bits 0-1 the kind (send, half-close, reset, stall), bit 2 the end (1 the client), bits 3-7 the
// size (a send of 2^n bytes, n up to 20, plus the high half of the second byte; a stall of 20 ms
// times n modulo 11). The second's low half gives the pieces of a send: 2^n bytes each.
#include "Transport.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t MaxSteps = 12;
constexpr qsizetype MaxBytes = 2 * 1024 * 1024;
// No script takes more pieces than this a send, so an input runs in a moment.
constexpr qsizetype MaxPieces = 64;

qint64 rate(uint8_t code)
{
    return code >= 12 ? (qint64(2) << (code - 12)) * 1024 * 1024 : 0;
}

Transport::Script scriptOf(const uint8_t *data, size_t size)
{
    Transport::Script script;
    if (size == 0)
        return Transport::closed(script);
    script.clientRate = rate(data[0] & 0x0f);
    script.serverRate = rate(data[0] >> 4);
    qsizetype total = 0;
    for (size_t at = 1; at + 1 < size && script.steps.size() < MaxSteps; at += 2) {
        const uint8_t first = data[at];
        const uint8_t second = data[at + 1];
        const auto kind = static_cast<Transport::Step::Kind>(first & 3);
        const bool client = first & 4;
        const int n = first >> 3;
        Transport::Step step{kind, client};
        if (kind == Transport::Step::Send) {
            step.size = (qsizetype(1) << (n % 21)) + (second >> 4);
            if (total + step.size > MaxBytes)
                continue;
            total += step.size;
            step.piece = qMax(qsizetype(1) << (second & 15), step.size / MaxPieces);
        } else if (kind == Transport::Step::Stall) {
            step.size = 20 * (n % 11);
        }
        script.steps.push_back(step);
    }
    return Transport::closed(script);
}

void fail(const char *what, const Transport::Outcome &relayed, const Transport::Outcome &direct)
{
    std::fprintf(stderr,
                 "%s\n  relayed: %d bytes to the client (%s), %d to the server (%s)\n"
                 "  direct:  %d bytes to the client (%s), %d to the server (%s)\n",
                 what, int(relayed.toClient.bytes.size()), endName(relayed.toClient.end),
                 int(relayed.toServer.bytes.size()), endName(relayed.toServer.end),
                 int(direct.toClient.bytes.size()), endName(direct.toClient.end),
                 int(direct.toServer.bytes.size()), endName(direct.toServer.end));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Transport::RelayHost host;
    const Transport::Script script = scriptOf(data, size);

    Transport::Player direct(nullptr);
    const Transport::Outcome reference = direct.play(script);
    // A direct connection that cannot finish says nothing of the relay (the machine is starved).
    if (!reference.finished)
        return -1;
    Transport::Outcome outcome;
    {
        Transport::Player relayed(&host);
        outcome = relayed.play(script);
    }
    if (outcome != reference)
        fail("the relay differs from a direct connection", outcome, reference);
    // Both ends are closed now: nothing of the connection stays in the relay.
    Transport::Player settle(nullptr, 20000);
    if (!settle.pumpUntil([&] { return host.form.elementCount() == 0; }))
        fail("the element stays after both ends closed", outcome, reference);
    return 0;
}
