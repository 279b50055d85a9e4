#include "ServerWatch.h"

#include "ByteText.h"
#include "Clock.h"
#include "Decorations.h"
#include "Library.h"
#include "MsgBlock.h"
#include "SettingsStore.h"
#include "SharedState.h"
#include "mdlEncode.h"
#include "mdlFunctions.h"

using ByteText::field;
using ByteText::lineField;
using ByteText::removeCrLf;

namespace {

// Exactly one message, with all of its payload.
bool isWhole(const QByteArray &block)
{
    return MsgBlock::FirstMessageSize(block) == block.size();
}

} // namespace

void ServerWatch::inspect(QByteArray &block, ElementState &element, ElementIO &io)
{
    const QByteArray word = ByteText::commandWord(block);
    if (word == "USR") {
        USR(block, element);
    } else if (word == "REA") {
        REA(block);
    } else if (word == "PRP") {
        PRP(block);
    } else if (word == "JOI") {
        JOI(block, element, io);
    } else if (word == "IRO") {
        IRO(block, element);
    } else if (word == "FLN") {
        FLN(block, io);
    } else if (word == "RNG") {
        RNG(block, io);
    } else if (word == "MSG") {
        MSG(block);
    } else if (word == "BYE") {
        BYE(block, element, io);
    }
}

bool ServerWatch::optionOn(Options::Key key) const
{
    return Options::isOn(m_services.settings, key);
}

bool ServerWatch::byFriendlyName() const
{
    return optionOn(Options::CallBy);
}

QByteArray ServerWatch::bold(const QByteArray &name) const
{
    if (!m_services.library.IsOtherAddOnInstalled())
        return name;
    return '\x02' + name + '\x02';
}

void ServerWatch::USR(const QByteArray &block, const ElementState &element)
{
    SharedState &shared = m_services.shared;
    if (const auto address = field(block, 3))
        shared.email = *address;
    // MSNP9 names the user only here and in REA; in MSNP10 this place holds a flag and the name
    // comes in PRP.
    if (element.strProtocolVersion != "9" || lineField(block, 0, 2) != "OK")
        return;
    if (const auto name = lineField(block, 0, 4))
        shared.nickname = mdlFunctions::URLDecode(*name);
}

void ServerWatch::REA(const QByteArray &block)
{
    // "REA trid version address name": the server's confirmation of a name change, which names
    // a contact as well as the user.
    SharedState &shared = m_services.shared;
    if (shared.email.isEmpty() || lineField(block, 0, 3) != shared.email)
        return;
    if (const auto name = lineField(block, 0, 4))
        shared.nickname = mdlFunctions::URLDecode(*name);
}

void ServerWatch::PRP(const QByteArray &block)
{
    // The name comes as "PRP MFN name" in the contact list and as "PRP trid MFN name" when the
    // server confirms a change; other PRP items (phone numbers) are no name.
    const auto first = lineField(block, 0, 1);
    const auto second = lineField(block, 0, 2);
    if (first == "MFN" && second)
        m_services.shared.nickname = mdlFunctions::URLDecode(*second);
    else if (second == "MFN")
        if (const auto name = lineField(block, 0, 3))
            m_services.shared.nickname = mdlFunctions::URLDecode(*name);
}

void ServerWatch::JOI(const QByteArray &block, ElementState &element, ElementIO &io)
{
    if (const auto address = field(block, 1))
        element.strContactEmail = removeCrLf(*address);
    if (const auto nick = field(block, 2))
        element.strContactNick = removeCrLf(*nick);

    if (optionOn(Options::AlertJoinWindow) && optionOn(Options::AlertOpenWindow)) {
        const QByteArray name = byFriendlyName() ? mdlFunctions::URLDecode(element.strContactNick)
                                                 : element.strContactEmail;
        MsgBlock::InjectMessage(io, element, bold(name) + " has joined the conversation window.",
                                "ff", "");
    }

    const QByteArray stored =
        m_services.settings.ReadSetting(Settings::LastThingUsersSaid, element.strContactEmail);
    if (stored.isEmpty() || !optionOn(Options::LastThing))
        return;
    // A value that cannot be decoded is shown as it is stored.
    const QByteArray said = mdlEncode::Base64Decode(stored).value_or(stored);
    MsgBlock::InjectMessage(io, element,
                            "Last thing " + bold(element.strContactEmail) + " said:\r\n\r\n" + said,
                            "", "");
}

void ServerWatch::IRO(const QByteArray &block, ElementState &element)
{
    if (const auto address = field(block, 4))
        element.strContactEmail = removeCrLf(*address);
    if (const auto nick = lineField(block, 0, 5))
        element.strContactNick = removeCrLf(*nick);
}

void ServerWatch::FLN(const QByteArray &block, ElementIO &io)
{
    if (!optionOn(Options::AlertOffline))
        return;
    if (const auto address = lineField(block, 0, 1))
        io.raisePopup(*address + " is now offline.");
    if (const auto address = field(block, 1))
        io.raiseLog(*address + " is now offline.");
}

void ServerWatch::RNG(const QByteArray &block, ElementIO &io)
{
    if (!optionOn(Options::AlertOpenWindow))
        return;
    std::optional<QByteArray> name;
    if (byFriendlyName()) {
        if (const auto nick = field(block, 6))
            name = mdlFunctions::URLDecode(removeCrLf(*nick));
    } else {
        name = field(block, 5);
    }
    if (!name)
        return;
    const QByteArray text = *name + " has opened a conversation window.";
    io.raisePopup(text);
    io.raiseLog(text);
}

void ServerWatch::MSG(QByteArray &block)
{
    if (MsgBlock::HasExtraMessage(block).value_or(true))
        return;
    if (field(block, 1) == "Hotmail")
        return;
    if (!MsgBlock::IsTextMessage(block).value_or(false))
        return;

    const auto sender = MsgBlock::GetMessageSender(block);
    const auto text = MsgBlock::GetMessageText(block);
    if (sender && text) {
        const QByteArray trimmed = ByteText::trimBlanks(*text);
        if (!trimmed.isEmpty() && trimmed != "\r\n" && trimmed != "\r\n\r\n") {
            // The store keeps working for the next message even when this write fails.
            (void)m_services.settings.WriteSetting(Settings::LastThingUsersSaid, *sender,
                                                   mdlEncode::Base64Encode(*text));
        }
    }

    // Only a whole message gets the time, so a length field is never rewritten from part of one.
    if (!optionOn(Options::Timestamp) || !isWhole(block))
        return;
    const Decorations &decorations = m_services.decorations;
    const auto stamped = m_services.library.IsOtherAddOnInstalled()
                             ? decorations.AddColorTimestamp(block)
                             : decorations.AddTimestamp(block);
    if (!stamped)
        return;
    if (const auto fixed = MsgBlock::FixPayloadLength(*stamped))
        block = *fixed;
}

void ServerWatch::BYE(const QByteArray &block, ElementState &element, ElementIO &io)
{
    if (!optionOn(Options::AlertCloseWindow))
        return;
    if (ByteText::fieldCount(block) >= 3)
        return;
    const auto address = field(block, 1);
    if (!address)
        return;
    const QByteArray name = removeCrLf(*address);
    if (name == element.strContactEmail)
        MsgBlock::InjectMessage(io, element, "I have left your conversation window.", "ff", "");
    else
        MsgBlock::InjectMessage(io, element, bold(name) + " has left your conversation window.",
                                "ff", "");
    io.raiseLog(name + " has left your conversation window.");
}
