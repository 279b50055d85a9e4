#pragma once

#include "ClientWatch.h"
#include "ProtocolWatch.h"
#include "ServerWatch.h"

// The watches of a run: every command from the client and from the server passes them.
class MessengerWatch : public ProtocolWatch
{
public:
    explicit MessengerWatch(const WatchServices &services) : m_client(services), m_server(services)
    {
    }

    Result clientBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        return m_client.inspect(block, element, io);
    }
    Result serverBlock(Block &block, ElementState &element, ElementIO &io) override
    {
        m_server.inspect(block, element, io);
        return Result::Relay;
    }

private:
    ClientWatch m_client;
    ServerWatch m_server;
};
