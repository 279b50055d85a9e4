#pragma once

#include "Fixture.h"

#include <QByteArray>
#include <QList>
#include <stdexcept>

// MSG blocks of the recorded sessions, found by the start of their first line.
namespace Recorded {

inline QList<QByteArray> msgBlocks()
{
    QList<QByteArray> blocks;
    for (const auto &arrival : Fixture::msnp9Arrivals() + Fixture::msnp10Lines()) {
        if (arrival.bytes.startsWith("MSG "))
            blocks.append(arrival.bytes);
    }
    return blocks;
}

inline QByteArray msg(const QByteArray &lineStart)
{
    for (const QByteArray &block : msgBlocks()) {
        if (block.startsWith(lineStart))
            return block;
    }
    throw std::runtime_error("no such recorded block");
}

// A client typing notification (MSNP9), a client and a server text message with a format line
// (MSNP10), and a text message without one (MSNP9).
inline QByteArray clientTyping()
{
    return msg("MSG 2 U 90\r\n");
}
inline QByteArray serverTyping()
{
    return msg("MSG alice@example.com Alice%20Ten 90\r\n");
}
inline QByteArray clientText()
{
    return msg("MSG 4 N 135\r\n");
}
inline QByteArray serverText()
{
    return msg("MSG alice@example.com Alice%20Ten 135\r\n");
}
inline QByteArray clientTextWithoutFormat()
{
    return msg("MSG 3 N 82\r\n");
}

} // namespace Recorded
