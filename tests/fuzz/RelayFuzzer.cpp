// Arbitrary bytes, in arbitrary pieces and either direction, through the framer and both
// watches. A watch may only rewrite the commands it is meant to; when it rewrites nothing, what
// comes out of each direction is exactly what went in.
#include "BlockRelay.h"
#include "Clock.h"
#include "Decorations.h"
#include "FakeForms.h"
#include "FakePlatform.h"
#include "Library.h"
#include "MemorySettingsStore.h"
#include "MessengerWatch.h"
#include "SharedState.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

class Sink : public ElementIO
{
public:
    bool sendToClient(const QByteArray &) override
    {
        ++sends;
        return true;
    }
    bool sendToServer(const QByteArray &) override
    {
        ++sends;
        return true;
    }
    void raisePopup(const QByteArray &) override {}
    void raiseLog(const QByteArray &) override {}
    int sends = 0;
};

// Checks every block against what the watch did to it.
class CheckingWatch : public ProtocolWatch
{
public:
    explicit CheckingWatch(ProtocolWatch &inner) : m_inner(inner) {}

    Result clientBlock(QByteArray &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block;
        const Result result = m_inner.clientBlock(block, element, io);
        check(before, block, {"CHG", "MSG"}, result);
        return result;
    }
    Result serverBlock(QByteArray &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block;
        const Result result = m_inner.serverBlock(block, element, io);
        check(before, block, {"MSG"}, result);
        return result;
    }

    bool rewrote = false;

private:
    void check(const QByteArray &before, const QByteArray &after,
               std::initializer_list<const char *> rewritable, Result result)
    {
        if (result == Result::Stop) {
            rewrote = true;
            return;
        }
        if (after == before)
            return;
        bool allowed = false;
        for (const char *word : rewritable)
            allowed = allowed || before.startsWith(word);
        if (!allowed)
            std::abort();
        rewrote = true;
    }

    ProtocolWatch &m_inner;
};

struct World
{
    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(12, 0, 0))};
    FakeForms forms;
    SharedState shared;
    FakePlatform fakes;
    Library library = fakes.library(settings);
    Decorations decorations{settings, clock, library, shared, [] { return 0.25; }};
    MessengerWatch watch{WatchServices{shared, settings, clock, library, decorations, forms,
                                       [](QByteArray &) { return true; }}};
};

const char *const Toggles[] = {"useristyping",     "alertoffline",    "alertopenwindow",
                               "alertclosewindow", "alertjoinwindow", "lastthing",
                               "timestamp",        "preventtypo"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World world;
    if (size == 0)
        return 0;
    // Nothing carries over from one input to the next, and nothing grows across runs.
    world.forms = FakeForms();
    world.fakes.player.commands.clear();
    world.fakes.launcher.urls.clear();
    world.shared = SharedState();
    world.shared.email = "alice@example.com";
    world.shared.rancolorOn = data[0] & 1;
    for (int i = 0; i < 8; ++i)
        world.settings.setOption(Toggles[i], (data[0] >> i) & 1 ? "True" : "False");
    world.settings.setOption("constants", data[0] & 2 ? "True" : "False");
    world.settings.setOption("callby", data[0] & 4 ? "fn" : "e");

    CheckingWatch watch(world.watch);
    ElementState element;
    Sink io;
    Framer framers[2];
    QByteArray in[2];
    QByteArray out[2];
    size_t pos = 1;
    while (pos < size) {
        const int side = data[pos] & 1;
        const size_t length = qMin<size_t>((data[pos] >> 1) + 1, size - pos - 1);
        ++pos;
        const QByteArrayView piece(reinterpret_cast<const char *>(data + pos), qsizetype(length));
        pos += length;
        in[side] += piece;
        QByteArray batch;
        const BlockRelay::Arrival arrival = BlockRelay::relayArrival(
            framers[side], piece, side == 0, watch, element, io, batch, {});
        out[side] += batch.isEmpty() ? arrival.direct : QByteArrayView(batch);
    }
    if (watch.rewrote || io.sends > 0)
        return 0;
    for (int side : {0, 1}) {
        if (out[side] + framers[side].takeHeld() != in[side])
            std::abort();
    }
    return 0;
}
