#pragma once

#include "Commands.h"
#include "ElementState.h"
#include "ProtocolWatch.h"
#include "WatchServices.h"

// Every command from the client: the transaction number and protocol version, the sign-in and
// the initial status, the outgoing messages with their commands, and the hidden typing
// notification.
class ClientWatch
{
public:
    explicit ClientWatch(WatchServices services);

    ProtocolWatch::Result inspect(Block &block, ElementState &element, ElementIO &io);

private:
    void CHG(Block &block, ElementState &element);
    static void hideTyping(Block &block);

    WatchServices m_services;
    Commands m_commands;
};
