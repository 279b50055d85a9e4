/*
 * Judges what the bytes at the front of a buffer are and how many belong together. Framer's
 * cutting loop calls next again after each unit, and NeedMore ends the loop so that the rest is
 * held. Nothing is remembered between calls: held bytes are judged afresh with the next arrival.
 */
#include "Framer.h"

#include "Block.h"

namespace {

enum class Start
{
    Yes,
    No,
    Maybe
};

bool isCommandChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Maybe means that every byte so far fits: "MS" is Maybe, "Ms" is No.
Start startsCommand(QByteArrayView data)
{
    for (qsizetype i = 0; i < 3; ++i) {
        if (i >= data.size())
            return Start::Maybe;
        if (!isCommandChar(data[i]))
            return Start::No;
    }
    if (data.size() < 4)
        return Start::Maybe;
    if (data[3] == ' ')
        return Start::Yes;
    if (data[3] != '\r')
        return Start::No;
    if (data.size() < 5)
        return Start::Maybe;
    return data[4] == '\n' ? Start::Yes : Start::No;
}

bool isPayloadCommand(QByteArrayView word)
{
    static constexpr const char *Words[] = {"MSG", "NOT", "QRY", "IPG", "UBX", "UUX", "GCF"};
    for (const char *w : Words) {
        if (word == QByteArrayView(w))
            return true;
    }
    return false;
}

// Raw bytes run up to a CR LF that is followed by what may be a command, or to the end.
qsizetype rawLength(QByteArrayView data)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = Block::lineEnd(data, from);
        if (at < 0)
            return data.size();
        const qsizetype after = at + 2;
        // Maybe ends the run too, so the beginning of a split command is held and not sent off as
        // raw bytes.
        if (after >= data.size() || startsCommand(data.sliced(after)) != Start::No)
            return after;
        from = after;
    }
}

} // namespace

Framer::Unit Framer::next(QByteArrayView data)
{
    switch (startsCommand(data)) {
    case Start::Maybe:
        return {Kind::NeedMore, 0};
    case Start::No:
        return {Kind::Raw, rawLength(data)};
    case Start::Yes:
        break;
    }
    // The window fits the longest line and its CR LF. With 8193 bytes the last may still be the
    // CR; with 8194 and no line end, the line is too long.
    const qsizetype end = Block::lineEnd(data.first(qMin(data.size(), MaxLine + 2)));
    if (end < 0)
        return data.size() > MaxLine + 1 ? Unit{Kind::Raw, rawLength(data)}
                                         : Unit{Kind::NeedMore, 0};
    if (end > MaxLine)
        return {Kind::Raw, rawLength(data)};
    const QByteArrayView line = data.first(end);
    if (!isPayloadCommand(line.first(3)))
        return {Kind::Command, end + 2};
    const auto announced = Block::announcedLength(line);
    if (!announced)
        return {Kind::Command, end + 2};
    const qsizetype length = *announced;
    // Only the line goes raw; what follows it is judged on its own.
    if (length > MaxPayload)
        return {Kind::Raw, end + 2};
    // "MSG 1 N 5" takes 9 + 2 + 5 = 16 bytes, and with fewer the whole command waits.
    const qsizetype total = end + 2 + length;
    return data.size() < total ? Unit{Kind::NeedMore, 0} : Unit{Kind::Command, total};
}
