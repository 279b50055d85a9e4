#pragma once

#include <QByteArray>

// What one relay element knows of its own connection.
struct ElementState
{
    // "9", "10" or empty, from the client's VER.
    QByteArray strProtocolVersion;
    // The conversation partner, from JOI and IRO; the nick stays URL-encoded as on the wire.
    QByteArray strContactEmail;
    QByteArray strContactNick;
    int intFormID = 0;
    bool bStatusSet = false;
};
