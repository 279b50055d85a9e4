#include "ClientWatch.h"

#include "MsgBlock.h"
#include "Options.h"
#include "RelayWindows.h"
#include "SharedState.h"
#include "mdlFunctions.h"

ClientWatch::ClientWatch(WatchServices services)
    : m_services(services), m_commands(std::move(services))
{
}

ProtocolWatch::Result ClientWatch::inspect(Block &block, ElementState &element, ElementIO &io)
{
    // Taken from line 0 alone, so the number never carries a line end into a line of our own.
    if (const auto number = block.field(1))
        m_services.shared.tranID = number->toByteArray();

    const QByteArrayView word = block.word();
    if (word == "VER") {
        const auto version = block.wholeField(2);
        if (version == QByteArrayView("MSNP9"))
            element.strProtocolVersion = "9";
        else if (version == QByteArrayView("MSNP10"))
            element.strProtocolVersion = "10";
    } else if (word == "CHG") {
        CHG(block, element);
    } else if (word == "MSG") {
        const auto type = MsgBlock::FindHeader(block.rest(), "Content-Type");
        if (type && type->value == QByteArrayView("application/x-msnmsgrp2p"))
            return ProtocolWatch::Result::Relay;
        if (m_commands.ProcessOutgoingMessage(block, element, io) == Commands::Outcome::Exit)
            return ProtocolWatch::Result::Stop;
        if (Options::isOn(m_services.settings, Options::UserIsTyping))
            hideTyping(block);
    }
    return ProtocolWatch::Result::Relay;
}

void ClientWatch::hideTyping(Block &block)
{
    // The header alone: the same word typed in a message's text, or anywhere in line 0, is the
    // user's and goes as it is. Its colon becomes an x, so the length stays.
    const auto header = MsgBlock::FindHeader(block.rest(), "TypingUser");
    if (!header)
        return;
    const qsizetype colon = header->name.end() - block.bytes().data();
    QByteArray hidden = block.bytes().toByteArray();
    hidden[colon] = 'x';
    block.rewrite(std::move(hidden));
}

void ClientWatch::CHG(Block &block, ElementState &element)
{
    SharedState &shared = m_services.shared;
    shared.serverID = element.intFormID;
    if (element.bStatusSet)
        return;
    element.bStatusSet = true;
    shared.loggedin = true;
    m_services.forms.changetraycaption("Project Quorvex - Logged In");
    if (const auto postfix = block.wholeField(3))
        shared.statusPostfix = postfix->toByteArray();
    // The status field alone: a display-picture object later in the line may hold the same
    // three letters.
    const auto status = block.field(2);
    if (status != QByteArrayView("NLN") && status != QByteArrayView("FLN"))
        return;
    const QByteArray initial = Options::text(m_services.settings, Options::InitialStatus);
    QByteArray changed = block.bytes().toByteArray();
    changed.replace(status->data() - block.bytes().data(), status->size(),
                    mdlFunctions::StatusToCode(initial));
    block.rewrite(std::move(changed));
}
