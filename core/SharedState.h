#pragma once

#include <QByteArray>

// What the relay elements, the commands and the nickname function learn about the signed-in user;
// owned by the start-up form and nothing of it is stored between runs.
struct SharedState
{
    // Index of the element that carries the sign-in; 0 when none. Element indexes are 32-bit so
    // that a long run never runs out of them.
    int serverID = 0;
    QByteArray email;
    // Transaction number of the client's latest command, on any connection.
    QByteArray tranID;
    QByteArray nickname;
    QByteArray prewinampnickName;
    QByteArray statusPostfix;
    bool rancolorOn = false;
    bool winampOn = false;
    QByteArray winampPrefix;
    bool loggedin = false;
};
