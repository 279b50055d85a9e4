#include "ClientWatch.h"

#include "ByteText.h"
#include "Options.h"
#include "RelayWindows.h"
#include "SharedState.h"
#include "mdlFunctions.h"

using ByteText::field;

ClientWatch::ClientWatch(WatchServices services)
    : m_services(services), m_commands(std::move(services))
{
}

ProtocolWatch::Result ClientWatch::inspect(QByteArray &block, ElementState &element, ElementIO &io)
{
    // Taken from line 0 alone, so the number never carries a line end into a line of our own.
    if (const auto number = ByteText::lineField(block, 0, 1))
        m_services.shared.tranID = *number;

    const QByteArray word = ByteText::commandWord(block);
    if (word == "VER") {
        const auto version = field(block, 2);
        if (version == "MSNP9")
            element.strProtocolVersion = "9";
        else if (version == "MSNP10")
            element.strProtocolVersion = "10";
    } else if (word == "CHG") {
        CHG(block, element);
    } else if (word == "MSG") {
        if (ByteText::line(block, 2) == "Content-Type: application/x-msnmsgrp2p")
            return ProtocolWatch::Result::Relay;
        if (m_commands.ProcessOutgoingMessage(block, element, io) == Commands::Outcome::Exit)
            return ProtocolWatch::Result::Stop;
        if (Options::isOn(m_services.settings, Options::UserIsTyping))
            hideTyping(block);
    }
    return ProtocolWatch::Result::Relay;
}

void ClientWatch::hideTyping(QByteArray &block)
{
    // The header alone: the same word typed in a message's text, or anywhere in line 0, is the
    // user's and goes as it is.
    static constexpr QByteArrayView Header("\r\nTypingUser:");
    const qsizetype headersEnd = block.indexOf("\r\n\r\n");
    const qsizetype at = block.indexOf(Header);
    if (at >= 0 && (headersEnd < 0 || at < headersEnd))
        block[at + Header.size() - 1] = 'x';
}

void ClientWatch::CHG(QByteArray &block, ElementState &element)
{
    SharedState &shared = m_services.shared;
    shared.serverID = element.intFormID;
    if (element.bStatusSet)
        return;
    element.bStatusSet = true;
    shared.loggedin = true;
    m_services.forms.changetraycaption("Project Quorvex - Logged In");
    if (const auto postfix = field(block, 3))
        shared.statusPostfix = *postfix;
    // The status field alone: a display-picture object later in the line may hold the same
    // three letters.
    const auto status = ByteText::lineField(block, 0, 2);
    if (status != "NLN" && status != "FLN")
        return;
    const QByteArray initial = Options::text(m_services.settings, Options::InitialStatus);
    const qsizetype at = block.indexOf(' ', block.indexOf(' ') + 1) + 1;
    block.replace(at, status->size(), mdlFunctions::StatusToCode(initial));
}
