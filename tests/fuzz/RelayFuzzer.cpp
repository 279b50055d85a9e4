// Arbitrary bytes, in arbitrary pieces and either direction, through the SOCKS4 request parser,
// the framer and both watches, with a fresh world for every input. A watch may only rewrite the
// commands it is meant to (of a status change only its status), every MSG it rewrites or makes
// keeps a length field equal to its payload, no name change is ever empty, and when nothing is
// rewritten each direction comes out exactly as it went in. Messages are read as MIME, whatever
// the order of their headers: a message is swallowed only for a body that begins with "!", and
// "!notes" always is; a rewrite adds and drops no header, and touches only the colour item and
// the typing header of the user's messages and the end of the contacts'. The user's own address
// in JOI, IRO or BYE sends nothing and names no partner.
//
// Input: two bytes of options, then pieces: a byte whose low bit is the side (0 from the client)
// and whose other bits give the length less one; 127 there means that two more bytes give the
// length less 128, so pieces reach past the framer's limits.
#include "BlockRelay.h"
#include "ByteText.h"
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
#include <cctype>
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

// A message as MIME reads it, found here with a search of its own: line 0 without its length
// field, the header lines up to the first empty line, and the body after it.
struct Mime
{
    QByteArray lineZeroStart;
    QList<QByteArray> headers;
    std::optional<QByteArray> body;
};

Mime mimeOf(const QByteArray &message)
{
    Mime mime;
    const qsizetype lineEnd = message.indexOf("\r\n");
    const QByteArray lineZero = lineEnd < 0 ? message : message.first(lineEnd);
    mime.lineZeroStart = lineZero.first(qMax<qsizetype>(0, lineZero.lastIndexOf(' ')));
    if (lineEnd < 0)
        return mime;
    const qsizetype empty = message.indexOf("\r\n\r\n", lineEnd);
    QByteArray headers;
    if (empty < 0) {
        headers = message.sliced(lineEnd + 2);
    } else {
        headers = message.mid(lineEnd + 2, empty - lineEnd - 2);
        mime.body = message.sliced(empty + 4);
    }
    if (empty == lineEnd)
        return mime;
    for (qsizetype from = 0;;) {
        const qsizetype end = headers.indexOf("\r\n", from);
        mime.headers.append(headers.mid(from, end < 0 ? -1 : end - from));
        if (end < 0)
            break;
        from = end + 2;
    }
    return mime;
}

bool named(const QByteArray &header, const char *name)
{
    const qsizetype colon = header.indexOf(':');
    return colon >= 0 && header.first(colon).compare(name, Qt::CaseInsensitive) == 0;
}

// The user's header after a rewrite: the same, the typing header with its colon hidden, or the
// format line with another colour in its item.
bool mayBecome(const QByteArray &before, const QByteArray &after)
{
    if (after == before)
        return true;
    if (named(before, "TypingUser"))
        return after == QByteArray(before).replace(before.indexOf(':'), 1, "x");
    if (!named(before, "X-MMS-IM-Format"))
        return false;
    const QList<QByteArray> was = before.split(' ');
    const QList<QByteArray> is = after.split(' ');
    if (was.size() != is.size() || was.size() < 4 || !is[3].startsWith("CO=") ||
        !is[3].endsWith(';') || is[3].size() < 5 || is[3].size() > 10)
        return false;
    for (qsizetype i = 0; i < was.size(); ++i) {
        if (i != 3 && was[i] != is[i])
            return false;
    }
    for (const char c : is[3].sliced(3, is[3].size() - 4)) {
        if (!std::isxdigit(uchar(c)) || std::isupper(uchar(c)))
            return false;
    }
    return true;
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

    int sent = 0;

private:
    void check(const QByteArray &bytes)
    {
        ++sent;
        if (bytes.startsWith("MSG"))
            requireExactLength(bytes);
    }
};

// Checks every block against what the watch did to it.
class CheckingWatch : public ProtocolWatch
{
public:
    CheckingWatch(ProtocolWatch &inner, const World &world, const Sink &sink)
        : m_inner(inner), m_world(world), m_sink(sink)
    {
    }

    Result clientBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block.bytes().toByteArray();
        const Result result = m_inner.clientBlock(block, element, io);
        const QByteArray after = block.bytes().toByteArray();
        check(before, after, {"CHG", "MSG"}, result);
        if (result == Result::Relay && before.startsWith("MSG"))
            checkOutgoing(before, after);
        return result;
    }
    Result serverBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        const QByteArray before = block.bytes().toByteArray();
        const ElementState partner = element;
        const int sent = m_sink.sent;
        const Result result = m_inner.serverBlock(block, element, io);
        const QByteArray after = block.bytes().toByteArray();
        check(before, after, {"MSG"}, result);
        if (after != before)
            checkIncoming(before, after);
        if (namesTheUser(Block(before))) {
            require(m_sink.sent == sent);
            require(element.strContactEmail == partner.strContactEmail &&
                    element.strContactNick == partner.strContactNick);
        }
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

    // Constants may stand anywhere and expand to anything, so only with them off is each
    // message's fate known: its headers rewritten at most, or the whole of it swallowed.
    void checkOutgoing(const QByteArray &before, const QByteArray &after) const
    {
        if (m_world.settings.option("constants") != "False")
            return;
        const Mime was = mimeOf(before);
        const QByteArray body = was.body.value_or(QByteArray());
        const QByteArray firstLine =
            body.first(body.contains("\r\n") ? body.indexOf("\r\n") : body.size());
        const Block block(before);
        const auto typing = MsgBlock::MakeDummyTyping(block, m_world.shared.email);
        const auto length = MsgBlock::GetPayloadLength(block);
        if (firstLine.split(' ').first() == "!notes" && !m_world.shared.rancolorOn && length &&
            *length == block.rest().size() && !before.contains("application/x-msnmsgrp2p"))
            require(typing && after == *typing);
        if (after == before)
            return;
        const Mime is = mimeOf(after);
        bool kept = is.lineZeroStart == was.lineZeroStart && is.body == was.body &&
                    is.headers.size() == was.headers.size();
        for (qsizetype i = 0; kept && i < was.headers.size(); ++i)
            kept = mayBecome(was.headers[i], is.headers[i]);
        if (!kept)
            require(typing && after == *typing && firstLine.startsWith('!'));
    }

    // A contact's message only ever gets something appended.
    static void checkIncoming(const QByteArray &before, const QByteArray &after)
    {
        const Mime was = mimeOf(before);
        const Mime is = mimeOf(after);
        require(is.lineZeroStart == was.lineZeroStart);
        require(Block(after).rest().startsWith(Block(before).rest()));
        // What is appended goes after the body, so no header changes; without one (no empty
        // line) the end of the block is the last header's.
        require(!was.body || is.headers == was.headers);
    }

    bool namesTheUser(const Block &block) const
    {
        const QByteArray &email = m_world.shared.email;
        const QByteArrayView word = block.word();
        const auto address = block.wholeField(word == "IRO" ? 4 : 1);
        return !email.isEmpty() && (word == "JOI" || word == "IRO" || word == "BYE") && address &&
               ByteText::removeCrLf(*address) == email;
    }

    ProtocolWatch &m_inner;
    const World &m_world;
    const Sink &m_sink;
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

    Sink io;
    CheckingWatch watch(world.watch, world, io);
    ElementState element;
    element.intFormID = 1;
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
