/*
 * Each command the server sends is told by its first word and handed to one handler, which reads
 * its fields and updates state or raises alerts. The sign-in and rename commands keep the user's
 * own address and name in the shared state; those about joining keep the partner in the element.
 * The stored address must come first, for without it no echo of the user's own joining or leaving
 * is recognised. Injected messages take their sender from the element, so the partner is stored
 * before they are sent. Only a text message is ever rewritten here, and only to stamp it.
 */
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

using ByteText::removeCrLf;

namespace {

// Copies the bytes, so that a stored name or address does not depend on the block it was read
// from.
QByteArray owned(QByteArrayView field)
{
    return field.toByteArray();
}

} // namespace

// The comparison heeds case, and a word without a branch leaves the block and all state as they
// were.
void ServerWatch::inspect(Block &block, ElementState &element, ElementIO &io)
{
    const QByteArrayView word = block.word();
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

void ServerWatch::USR(const Block &block, const ElementState &element)
{
    SharedState &shared = m_services.shared;
    if (const auto address = block.wholeField(3))
        shared.email = owned(*address);
    // MSNP9 names the user only here and in REA; in MSNP10 this place holds a flag and the name
    // comes in PRP.
    if (element.strProtocolVersion != "9" || block.field(2) != QByteArrayView("OK"))
        return;
    // The name is stored decoded, unlike strContactNick, which keeps the encoded form and is
    // decoded where it is shown.
    if (const auto name = block.field(4))
        shared.nickname = mdlFunctions::URLDecode(owned(*name));
}

void ServerWatch::REA(const Block &block)
{
    // "REA trid version address name": the server's confirmation of a name change, which names
    // a contact as well as the user.
    SharedState &shared = m_services.shared;
    // The renaming of a contact carries that contact's address and must leave the user's name
    // alone. While no address is known, nothing can be matched, so the command is passed over.
    if (shared.email.isEmpty() || block.field(3) != QByteArrayView(shared.email))
        return;
    if (const auto name = block.field(4))
        shared.nickname = mdlFunctions::URLDecode(owned(*name));
}

void ServerWatch::PRP(const Block &block)
{
    // The name comes as "PRP MFN name" in the contact list and as "PRP trid MFN name" when the
    // server confirms a change; other PRP items (phone numbers) are no name.
    const auto first = block.field(1);
    const auto second = block.field(2);
    // "PRP MFN Ann%20B" stores field 2, "PRP 12 MFN Ann%20B" field 3. Testing field 1 first
    // matters for a user whose name is itself MFN: "PRP MFN MFN" must take field 2 as the name.
    if (first == QByteArrayView("MFN") && second)
        m_services.shared.nickname = mdlFunctions::URLDecode(owned(*second));
    else if (second == QByteArrayView("MFN"))
        if (const auto name = block.field(3))
            m_services.shared.nickname = mdlFunctions::URLDecode(owned(*name));
}

bool ServerWatch::isUser(QByteArrayView address) const
{
    const QByteArray &email = m_services.shared.email;
    // False for every address until the user's own is known. The address may be the last field of
    // its line, so its line end is taken off before comparing.
    return !email.isEmpty() && removeCrLf(address) == email;
}

void ServerWatch::JOI(const Block &block, ElementState &element, ElementIO &io)
{
    const auto address = block.wholeField(1);
    // Some servers echo the user's own joining to the user: no one else came.
    if (address && isUser(*address))
        return;
    if (address)
        element.strContactEmail = removeCrLf(*address);
    if (const auto nick = block.wholeField(2))
        element.strContactNick = removeCrLf(*nick);

    // The alert needs both options, the one for joining and the one for opening.
    if (optionOn(Options::AlertJoinWindow) && optionOn(Options::AlertOpenWindow)) {
        const QByteArray name = byFriendlyName() ? mdlFunctions::URLDecode(element.strContactNick)
                                                 : element.strContactEmail;
        MsgBlock::InjectMessage(io, element, bold(name) + " has joined the conversation window.",
                                "ff", "");
    }

    // Looked up under the address just stored, the same key MSG writes under. A JOI without an
    // address falls back on the partner the element already has.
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

void ServerWatch::IRO(const Block &block, ElementState &element)
{
    const auto address = block.wholeField(4);
    if (address && isUser(*address))
        return;
    // One IRO comes for each person already in the conversation, so with several of them the last
    // one listed stays as the partner.
    if (address)
        element.strContactEmail = removeCrLf(*address);
    if (const auto nick = block.field(5))
        element.strContactNick = removeCrLf(*nick);
}

void ServerWatch::FLN(const Block &block, ElementIO &io)
{
    if (!optionOn(Options::AlertOffline))
        return;
    if (const auto address = block.field(1))
        io.raisePopup(owned(*address) + " is now offline.");
    if (const auto address = block.wholeField(1))
        io.raiseLog(owned(*address) + " is now offline.");
}

void ServerWatch::RNG(const Block &block, ElementIO &io)
{
    if (!optionOn(Options::AlertOpenWindow))
        return;
    std::optional<QByteArray> name;
    // With the friendly name chosen, a RNG that lacks field 6 raises no alert at all; it does not
    // fall back on the address in field 5.
    if (byFriendlyName()) {
        if (const auto nick = block.wholeField(6))
            name = mdlFunctions::URLDecode(removeCrLf(*nick));
    } else if (const auto address = block.wholeField(5)) {
        name = owned(*address);
    }
    if (!name)
        return;
    const QByteArray text = *name + " has opened a conversation window.";
    io.raisePopup(text);
    io.raiseLog(text);
}

void ServerWatch::MSG(Block &block)
{
    if (MsgBlock::HasExtraMessage(block).value_or(true))
        return;
    if (block.wholeField(1) == QByteArrayView("Hotmail"))
        return;
    if (!MsgBlock::IsTextMessage(block).value_or(false))
        return;

    // Text is kept before the stamp is added, so the stored words never carry a timestamp.
    const auto sender = MsgBlock::GetMessageSender(block);
    const auto text = MsgBlock::GetMessageText(block);
    if (sender && text) {
        const QByteArray trimmed = ByteText::trimBlanks(*text);
        // Typing notifications also count as text and get this far. A body that is blank or only
        // one or two line breaks is not stored, so it cannot replace the contact's last real
        // words. The test uses the trimmed copy; the text is stored untrimmed.
        if (!trimmed.isEmpty() && trimmed != "\r\n" && trimmed != "\r\n\r\n") {
            // The store keeps working for the next message even when this write fails.
            (void)m_services.settings.WriteSetting(Settings::LastThingUsersSaid, *sender,
                                                   mdlEncode::Base64Encode(*text));
        }
    }

    if (!optionOn(Options::Timestamp))
        return;
    const Decorations &decorations = m_services.decorations;
    const auto stamped = m_services.library.IsOtherAddOnInstalled()
                             ? decorations.AddColorTimestamp(block)
                             : decorations.AddTimestamp(block);
    if (!stamped)
        return;
    // The stamp lengthens the payload, so L must be counted again or the client would cut the
    // message short: ten bytes added to a payload of 120 need an L of 130. The block is replaced
    // only when both steps succeed; otherwise it goes on unstamped.
    if (const auto fixed = MsgBlock::FixPayloadLength(Block(*stamped)))
        block.rewrite(*fixed);
}

void ServerWatch::BYE(const Block &block, ElementState &element, ElementIO &io)
{
    if (!optionOn(Options::AlertCloseWindow))
        return;
    // Two fields at most, over the whole block.
    const auto address = block.wholeField(1);
    if (!address || block.wholeField(2))
        return;
    if (isUser(*address))
        return;
    const QByteArray name = removeCrLf(*address);
    // The injected line appears as the partner's own, so the partner speaks as "I"; anyone else in
    // the conversation has to be named.
    if (name == element.strContactEmail)
        MsgBlock::InjectMessage(io, element, "I have left your conversation window.", "ff", "");
    else
        MsgBlock::InjectMessage(io, element, bold(name) + " has left your conversation window.",
                                "ff", "");
    io.raiseLog(name + " has left your conversation window.");
}
