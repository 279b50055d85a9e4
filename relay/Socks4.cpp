/*
 * Turns the client's bytes into a connect request and a result into the eight reply bytes. Parsing
 * keeps no state between calls: while it gives Incomplete, the caller calls again with the longer
 * data from the start.
 */
#include "Socks4.h"

#include "mdlFunctions.h"

Socks4Request::Status Socks4Request::parse(QByteArrayView data, Socks4Request &request,
                                           qsizetype &consumed)
{
    if (data.size() >= 1 && data[0] != 4)
        return Status::Invalid;
    if (data.size() >= 2 && data[1] != 1) {
        // The refusal echoes the port and address, so it waits for them however the request
        // arrives; a client that never sends them meets the request time limit.
        if (data.size() < 8)
            return Status::Incomplete;
        request.addressBytes = data.sliced(2, 6).toByteArray();
        return Status::NotConnect;
    }
    const qsizetype end = data.size() > 8 ? data.indexOf('\0', 8) : -1;
    // Up to eight bytes the difference is zero or negative, hence Incomplete. Without an ending 0,
    // 1033 bytes already hold 1025 of user ID and are refused, which bounds what a client can make
    // the relay gather.
    if (end < 0)
        return data.size() - 8 > MaxUserId ? Status::Invalid : Status::Incomplete;
    if (end - 8 > MaxUserId)
        return Status::Invalid;

    request.addressBytes = data.sliced(2, 6).toByteArray();
    // Most significant byte first: 0x07 0x47 gives 7 * 256 + 71 = 1863.
    request.port = quint16(
        mdlFunctions::Base256ToInteger(QByteArray(1, '\0') + data.sliced(2, 2).toByteArray()));
    request.address = 0;
    for (int i = 4; i < 8; ++i)
        request.address = (request.address << 8) | static_cast<unsigned char>(data[i]);
    request.userId = data.sliced(8, end - 8).toByteArray();
    // Past the ending 0: with user ID "ann" end is 11 and the request takes 12 bytes.
    consumed = end + 1;
    return Status::Complete;
}

QString Socks4Request::host() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xff)
        .arg((address >> 8) & 0xff)
        .arg(address & 0xff);
}

QByteArray Socks4Reply::encode() const
{
    QByteArray reply(2, '\0');
    reply[1] = static_cast<char>(result);
    // Padded or cut to six bytes, so the reply has eight even when no address was read.
    reply += addressBytes.leftJustified(6, '\0', true);
    return reply;
}
