// Arbitrary bytes, in arbitrary pieces and either direction, through the SOCKS4 request parser,
// the framer and both watches, with a fresh world for every input. A watch may only rewrite the
// commands it is meant to (of a status change only its status), every MSG it rewrites or makes
// keeps a length field equal to its payload, no name change is ever empty, and when nothing is
// rewritten each direction comes out exactly as it went in.
//
// Input: two bytes of options, then pieces: a byte whose low bit is the side (0 from the client)
// and whose other bits give the length less one; 127 there means that two more bytes give the
// length less 128, so pieces reach past the framer's limits.
#include "BlockRelay.h"
#include "Clock.h"
#include "Decorations.h"
#include "FakePlatform.h"
#include "FakeWindows.h"
#include "FixedClock.h"
#include "Library.h"
#include "MemorySettingsStore.h"
#include "MessengerWatch.h"
#include "MsgBlock.h"
#include "Nickname.h"
#include "RelayElement.h"
#include "SharedState.h"
#include "Socks4.h"
#include "mdlFunctions.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// One MSG, whole: its length field counts exactly the bytes after line 0.
void requireExactLength(const QByteArray &message)
{
    const Block block(message);
    const auto length = MsgBlock::GetPayloadLength(block);
    require(length && *length == block.rest().size());
}

// A rewrite that keeps the block's size and its line 0 leaves every length as the sender wrote
// it. Any other is of a message that had a length, and leaves its length field counting the
// payload as it now stands.
void requireLengthAfterRewrite(const QByteArray &before, const QByteArray &after)
{
    if (!after.startsWith("MSG "))
        return;
    const auto lineZero = [](const QByteArray &block) { return block.left(block.indexOf("\r\n")); };
    if (after.size() == before.size() && lineZero(after) == lineZero(before))
        return;
    require(MsgBlock::GetPayloadLength(Block(before)).has_value());
    requireExactLength(after);
}

// The first status change has its status field replaced by another three-letter code, and
// nothing else.
void requireOnlyTheStatusChanged(const QByteArray &before, const QByteArray &after)
{
    const qsizetype at = before.indexOf(' ', before.indexOf(' ') + 1) + 1;
    require(at > 0 && after.size() == before.size());
    require(after.first(at) == before.first(at) && after.sliced(at + 3) == before.sliced(at + 3));
}

class Sink : public ElementIO
{
public:
    bool sendToClient(const QByteArray &bytes) override
    {
        check(bytes);
        return true;
    }
    bool sendToServer(const QByteArray &bytes) override
    {
        check(bytes);
        return true;
    }
    void raisePopup(const QByteArray &) override {}
    void raiseLog(const QByteArray &) override {}

private:
    static void check(const QByteArray &bytes)
    {
        if (bytes.startsWith("MSG"))
            requireExactLength(bytes);
    }
};

// Checks every block against what the watch did to it.
class CheckingWatch : public ProtocolWatch
{
public:
    explicit CheckingWatch(ProtocolWatch &inner) : m_inner(inner) {}

    Result clientBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block.bytes().toByteArray();
        const Result result = m_inner.clientBlock(block, element, io);
        check(before, block.bytes().toByteArray(), {"CHG", "MSG"}, result);
        return result;
    }
    Result serverBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block.bytes().toByteArray();
        const Result result = m_inner.serverBlock(block, element, io);
        check(before, block.bytes().toByteArray(), {"MSG"}, result);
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
        require(allowed);
        if (before.startsWith("CHG"))
            requireOnlyTheStatusChanged(before, after);
        requireLengthAfterRewrite(before, after);
        rewrote = true;
    }

    ProtocolWatch &m_inner;
};

// The sign-in element as the nickname code reaches it: what it is asked to send.
class NameSink : public RelayElement
{
public:
    void Connect(qintptr) override {}
    void Refuse(qintptr) override {}
    void SetFormID(int) override {}
    bool ChangeNick(const QByteArray &strcommand) override
    {
        // The server signs the user out on an empty name.
        require(!strcommand.isEmpty());
        return true;
    }
};

struct World
{
    MemorySettingsStore settings;
    FixedClock clock{QDateTime(QDate(2026, 12, 19), QTime(12, 0, 0)), QLocale::c()};
    FakeWindows forms;
    SharedState shared;
    FakePlatform fakes;
    Library library = fakes.library(settings);
    Decorations decorations{settings, clock, library, shared, [] { return 0.25; }};
    NameSink signIn;
    Nickname nickname{shared, [this](int index) { return index == 1 ? &signIn : nullptr; }, library,
                      clock};
    MessengerWatch watch{
        WatchServices{shared, settings, clock, library, decorations, forms,
                      [this](QByteArray &name) { return nickname.SetNickname(name); }}};
};

const char *const Toggles[] = {"useristyping",     "alertoffline",    "alertopenwindow",
                               "alertclosewindow", "alertjoinwindow", "lastthing",
                               "timestamp",        "preventtypo"};

void configure(World &world, uint8_t first, uint8_t second)
{
    for (int i = 0; i < 8; ++i)
        world.settings.setOption(Toggles[i], (first >> i) & 1 ? "True" : "False");
    world.shared.rancolorOn = second & 1;
    world.settings.setOption("constants", second & 2 ? "True" : "False");
    world.settings.setOption("callby", second & 4 ? "fn" : "e");
    if (second & 8)
        world.fakes.registry.add(Library::OtherAddOnKey);
    world.shared.email = second & 16 ? QByteArray() : QByteArray("alice@example.com");
    world.shared.nickname = second & 32 ? QByteArray("Alice") : QByteArray();
    world.settings.setOption("initialStatus", second & 64 ? "Busy" : "");
    if (second & 128) {
        world.fakes.player.running = true;
        world.fakes.player.windowCaption = "1. Artist - Song - Winamp";
    }
}

// The request parser over what the client sent, read as the element reads it: arrival by
// arrival until it is no longer incomplete.
void checkSocks(const QByteArray &sent, const QList<qsizetype> &arrivalEnds)
{
    Socks4Request whole;
    qsizetype wholeConsumed = -1;
    const auto status = Socks4Request::parse(sent, whole, wholeConsumed);
    if (status == Socks4Request::Status::Complete) {
        require(wholeConsumed >= 9 + whole.userId.size() && wholeConsumed <= sent.size());
        require(sent[0] == 4 && sent[1] == 1);
        require(whole.addressBytes == sent.mid(2, 6));
        require(whole.port == ((quint8(sent[2]) << 8) | quint8(sent[3])));
        require(whole.userId == sent.mid(8, whole.userId.size()) && !whole.userId.contains('\0'));
        require(sent[8 + whole.userId.size()] == '\0');
        Socks4Request shorter;
        qsizetype ignored = 0;
        require(Socks4Request::parse(QByteArrayView(sent).first(wholeConsumed - 1), shorter,
                                     ignored) != Socks4Request::Status::Complete);
    }
    for (const qsizetype end : arrivalEnds) {
        Socks4Request request;
        qsizetype consumed = -1;
        const auto soFar = Socks4Request::parse(QByteArrayView(sent).first(end), request, consumed);
        if (soFar == Socks4Request::Status::Incomplete)
            continue;
        require(soFar == status);
        if (soFar == Socks4Request::Status::Complete)
            require(consumed == wholeConsumed && request.userId == whole.userId &&
                    request.addressBytes == whole.addressBytes);
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // Nothing carries over from one input to the next: the settings, the shared state, the
    // notes and everything the fakes recorded start anew.
    World world;
    configure(world, data[0], data[1]);

    CheckingWatch watch(world.watch);
    ElementState element;
    element.intFormID = 1;
    Sink io;
    Framer framers[2];
    QByteArray in[2];
    QByteArray out[2];
    QList<qsizetype> clientArrivals;
    bool relayed = true;
    size_t pos = 2;
    while (pos < size) {
        const int side = data[pos] & 1;
        size_t length = (data[pos] >> 1) + 1;
        ++pos;
        if (length == 128 && pos + 2 <= size) {
            length += (size_t(data[pos]) << 8) | data[pos + 1];
            pos += 2;
        }
        length = qMin(length, size - pos);
        const QByteArrayView piece(reinterpret_cast<const char *>(data + pos), qsizetype(length));
        pos += length;
        in[side] += piece;
        if (side == 0)
            clientArrivals.append(in[0].size());
        if (!relayed)
            continue;
        QByteArray batch;
        const BlockRelay::Arrival arrival = BlockRelay::relayArrival(
            framers[side], piece, side == 0, watch, element, io, batch, {});
        relayed = arrival.relayed;
        out[side] += batch.isEmpty() ? arrival.direct : QByteArrayView(batch);
    }
    checkSocks(in[0], clientArrivals);
    if (watch.rewrote)
        return 0;
    for (int side : {0, 1})
        require(out[side] + framers[side].takeHeld() == in[side]);
    return 0;
}
