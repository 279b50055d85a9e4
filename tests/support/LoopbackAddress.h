#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <netinet/in.h>

// 127.0.0.1 on a port, for the tests' plain sockets.
inline sockaddr_in loopbackAddress(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A SOCKS4 connect request for port on 127.0.0.1.
inline QByteArray socks4Request(quint16 port, const QByteArray &userId = {})
{
    QByteArray request("\x04\x01", 2);
    request += char(port >> 8);
    request += char(port & 0xff);
    request += QByteArray("\x7f\x00\x00\x01", 4);
    request += userId;
    request += '\0';
    return request;
}
