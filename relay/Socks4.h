#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The SOCKS4 connect request as the client sends it: version 4, command 1, port and IPv4
// address (most significant byte first), a user ID ended by a byte 0.
struct Socks4Request
{
    enum class Status
    {
        Incomplete,
        Complete,
        // Version 4 and its address, but a command other than connect (BIND).
        NotConnect,
        Invalid
    };

    static constexpr qsizetype MaxUserId = 1024;

    quint16 port = 0;
    quint32 address = 0;
    // Bytes 2 to 7 as sent; the reply echoes them.
    QByteArray addressBytes;
    QByteArray userId;

    // Reads a request from the start of data; consumed is the request's length when complete.
    static Status parse(QByteArrayView data, Socks4Request &request, qsizetype &consumed);

    // The address as four decimal numbers joined by ".".
    QString host() const;
    // 0.0.0.x with x not 0: the client asks the proxy to look up a host name it sends after
    // the user ID (SOCKS4a), which this relay does not do.
    bool namesAHost() const { return address != 0 && address <= 0xff; }
};

struct Socks4Reply
{
    static constexpr quint8 Granted = 90;
    static constexpr quint8 Rejected = 91;

    quint8 result = Granted;
    QByteArray addressBytes;

    QByteArray encode() const;
};
