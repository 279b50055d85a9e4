#pragma once

#include "Block.h"

#include <QByteArray>
#include <QByteArrayView>

// Cuts a byte stream into whole protocol commands. A command line ends at CR LF; the payload
// commands carry as many bytes after their first line as that line's last field says. Bytes that
// do not begin like a command (three capital letters or digits, then a blank or CR LF) are no
// protocol traffic and pass at once; so do an over-long line or payload. The payload length is
// the one that Block reads from line 0. A trailing incomplete
// command is held for the next arrival. Each command held gets a number of its own, so that a
// caller can time how long that command, and not an earlier one, has been held.
class Framer
{
public:
    static constexpr qsizetype MaxLine = 8 * 1024;
    static constexpr qsizetype MaxPayload = 64 * 1024;

    // Feeds arrived bytes; sink(bytes, command) receives every piece that is ready, in order:
    // command is the value of a whole command, which the sink may rewrite, null for bytes that
    // are none.
    template <typename Sink> void feed(QByteArrayView data, Sink &&sink)
    {
        if (m_held.isEmpty()) {
            const qsizetype used = cut(data, sink);
            if (used < data.size()) {
                m_held = data.sliced(used).toByteArray();
                ++m_holdId;
            }
            return;
        }
        m_held.append(data);
        const QByteArray pending = std::exchange(m_held, QByteArray());
        const qsizetype used = cut(pending, sink);
        if (used < pending.size()) {
            m_held = pending.mid(used);
            if (used > 0)
                ++m_holdId;
        }
    }

    bool holding() const { return !m_held.isEmpty(); }
    qsizetype heldSize() const { return m_held.size(); }
    // The held command's first line is whole: what is missing is its payload, which is within
    // the limit and worth waiting for.
    bool holdingPayload() const { return m_held.contains("\r\n"); }
    // Changes whenever a new command begins to be held.
    quint64 holdId() const { return m_holdId; }
    // The held bytes, to be relayed as they are (nothing completed them in time).
    QByteArray takeHeld() { return std::exchange(m_held, QByteArray()); }

    enum class Kind
    {
        Command,
        Raw,
        NeedMore
    };
    struct Unit
    {
        Kind kind;
        qsizetype length;
    };
    // What the bytes at the start of data are.
    static Unit next(QByteArrayView data);

private:
    template <typename Sink> static qsizetype cut(QByteArrayView data, Sink &sink)
    {
        qsizetype pos = 0;
        while (pos < data.size()) {
            const Unit unit = next(data.sliced(pos));
            if (unit.kind == Kind::NeedMore)
                break;
            const QByteArrayView piece = data.sliced(pos, unit.length);
            if (unit.kind == Kind::Command) {
                Block command(piece);
                sink(piece, &command);
            } else {
                sink(piece, nullptr);
            }
            pos += unit.length;
        }
        return pos;
    }

    QByteArray m_held;
    quint64 m_holdId = 0;
};
