#pragma once

#include "ElementState.h"
#include "ProtocolWatch.h"
#include "WatchServices.h"

#include <QByteArray>
#include <optional>

// The user's outgoing messages: random colour, message constants, and the conversation commands
// typed as a message's first word, which never reach the contact.
class Commands
{
public:
    enum class Outcome
    {
        Relay,
        // "!forceexit": the program ends and nothing is sent.
        Exit,
    };
    enum class Parsed
    {
        NotACommand,
        Done,
        Failed
    };

    explicit Commands(WatchServices services) : m_services(std::move(services)) {}

    // Rewrites the client MSG block into what goes to the server.
    Outcome ProcessOutgoingMessage(Block &block, ElementState &element, ElementIO &io);

    // Runs a command: message is the first body line, fullmessage the body (or empty).
    Parsed parse(const QByteArray &message, const QByteArray &fullmessage, ElementState &element,
                 ElementIO &io);

private:
    bool winamp(const QByteArray &message, const QByteArray &argument, ElementIO &io);
    bool typoReply(const QByteArray &word, ElementState &element, ElementIO &io);

    WatchServices m_services;
};
