/*
 * Turns an outgoing message into what the server gets. The random colour comes first, then the
 * constants, and only then is the first word of the body tested, so a command sees expanded text.
 * A known command is run by parse and, once it has succeeded, the block is replaced by a typing
 * notification; when it fails, the text is relayed. An unknown word starting with "!" can be
 * answered locally in the same way. The colour and Winamp switches live in the shared state, so
 * they last from one message to the next.
 */
#include "Commands.h"

#include "ByteText.h"
#include "Decorations.h"
#include "Library.h"
#include "MediaPlayer.h"
#include "MsgBlock.h"
#include "Options.h"
#include "RelayWindows.h"
#include "SharedState.h"

#include <QList>

namespace {

enum class Word
{
    nick,
    note,
    notes,
    rancolor,
    rancolour,
    google,
    dictionary,
    forceexit,
    thesaurus,
    makemesay,
    preview,
    acronym,
    winamp,
};

// In the order they are tested; a word is known only when it matches exactly.
const QList<QPair<QByteArray, Word>> &ConversationCommands()
{
    static const QList<QPair<QByteArray, Word>> words = {
        {"!nick", Word::nick},
        {"!note", Word::note},
        {"!notes", Word::notes},
        {"!rancolor", Word::rancolor},
        {"!rancolour", Word::rancolour},
        {"!google", Word::google},
        {"!dictionary", Word::dictionary},
        {"!forceexit", Word::forceexit},
        {"!thesaurus", Word::thesaurus},
        {"!makemesay", Word::makemesay},
        {"!preview", Word::preview},
        {"!acronym", Word::acronym},
        {"!winamp", Word::winamp},
    };
    return words;
}

std::optional<Word> commandWord(const QByteArray &word)
{
    for (const auto &[text, command] : ConversationCommands()) {
        if (text == word)
            return command;
    }
    return std::nullopt;
}

QByteArray firstField(const QByteArray &text)
{
    // A text without a first field gives an empty word, which matches no command.
    return ByteText::field(text, 0).value_or(QByteArray());
}

// The command's source without its first "word " (the whole source when there is none).
QByteArray argumentOf(const QByteArray &source, const QByteArray &word)
{
    // With the word "!nick", the source "!nick Bob" gives "Bob".
    QByteArray argument = source;
    if (!ByteText::replaceFirst(argument, word + ' ', ""))
        return source;
    return argument;
}

} // namespace

Commands::Outcome Commands::ProcessOutgoingMessage(Block &block, ElementState &element,
                                                   ElementIO &io)
{
    // The framer hands out one message at a time; a block without a readable L goes on as it
    // came.
    if (MsgBlock::HasExtraMessage(block) != false)
        return Outcome::Relay;

    SharedState &shared = m_services.shared;
    if (shared.rancolorOn) {
        const auto text = MsgBlock::IsTextMessage(block);
        if (!text)
            return Outcome::Relay;
        // A message without a format line keeps its look: no header is ever added.
        if (*text && MsgBlock::FindHeader(block.rest(), "X-MMS-IM-Format")) {
            const auto coloured = m_services.decorations.RandomColor(block);
            // Returning here skips the constants and the command test too, so the message goes on
            // exactly as typed.
            if (!coloured)
                return Outcome::Relay;
            block.rewrite(*coloured);
        }
    }

    // Called with the option off as well, since it then still corrects the length field.
    const auto expanded = m_services.decorations.ReplaceConstants(block, element);
    if (!expanded)
        return Outcome::Relay;
    block.rewrite(*expanded);

    // Read after the rewrite: with constants on and the nickname Bob, "!note <mn>" stores the note
    // "Bob".
    const auto firstLine = MsgBlock::GetFirstBodyLine(block);
    if (!firstLine || firstLine->isEmpty())
        return Outcome::Relay;
    const QByteArray body =
        MsgBlock::GetBody(block.rest()).value_or(QByteArrayView()).toByteArray();
    const QByteArray word = firstField(*firstLine);

    // Tested ahead of the command table, so the program ends even when no typing notification
    // could be built from this block. Exit makes the client watch stop the arrival.
    if (word == "!forceexit") {
        m_services.forms.unloadTray();
        m_services.forms.endProgram();
        return Outcome::Exit;
    }

    if (const auto command = commandWord(word)) {
        // Built before the command runs: if the block cannot be replaced, the command must not
        // take effect and then be sent to the contact as well.
        const auto typing = MsgBlock::MakeDummyTyping(block, shared.email);
        if (!typing)
            return Outcome::Relay;
        // These two take text that may span several lines; the others work from the first line
        // alone and get an empty body.
        const bool takesBody = *command == Word::note || *command == Word::preview;
        if (parse(*firstLine, takesBody ? body : QByteArray(), element, io) == Parsed::Failed)
            return Outcome::Relay;
        block.rewrite(*typing);
        return Outcome::Relay;
    }

    // Only words outside the table get this far. The text is withheld only when both the
    // notification and the local reply worked, so the user is told whenever a message is held
    // back.
    if (firstLine->startsWith('!') && Options::isOn(m_services.settings, Options::PreventTypo)) {
        const auto typing = MsgBlock::MakeDummyTyping(block, shared.email);
        if (!typing || !typoReply(word, element, io))
            return Outcome::Relay;
        block.rewrite(*typing);
    }
    return Outcome::Relay;
}

bool Commands::typoReply(const QByteArray &word, ElementState &element, ElementIO &io)
{
    // Byte 2 on either side of the word is added only when the other add-on is installed.
    const QByteArray name =
        m_services.library.IsOtherAddOnInstalled() ? '\x02' + word + '\x02' : word;
    return MsgBlock::InjectMessage(io, element, name + " command not known.", "ff", "");
}

// Looks the word up itself, so it can be called with any line; an unknown word gives NotACommand
// and nothing is run. The result of the called service decides between Done and Failed. Without a
// known partner, makemesay and preview raise a popup and still count as Done, so their text is not
// sent either.
Commands::Parsed Commands::parse(const QByteArray &message, const QByteArray &fullmessage,
                                 ElementState &element, ElementIO &io)
{
    if (message.isEmpty())
        return Parsed::Failed;
    const QByteArray word = firstField(message);
    const auto command = commandWord(word);
    if (!command)
        return Parsed::NotACommand;

    SharedState &shared = m_services.shared;
    RelayWindows &forms = m_services.forms;
    Library &library = m_services.library;
    const QByteArray line = argumentOf(message, word);
    // An empty fullmessage simply gives an empty body, which only note and preview read.
    const QByteArray body = argumentOf(fullmessage, word);
    const auto partnerKnown = [&] {
        if (!element.strContactNick.isEmpty() && !element.strContactEmail.isEmpty())
            return true;
        io.raisePopup("No user in conversation.");
        return false;
    };

    bool ok = true;
    switch (*command) {
    case Word::nick: {
        // The call gets a copy, so that line still holds the typed name when the popup quotes it.
        QByteArray name = line;
        ok = m_services.setNickname(name);
        if (ok)
            io.raisePopup("Changed Nick Name To:\r\n" + line);
        break;
    }
    case Word::note:
        forms.appendNote(body);
        io.raisePopup("Note added.");
        ok = forms.savenotes();
        break;
    case Word::notes:
        forms.showNotes();
        break;
    case Word::rancolor:
    case Word::rancolour:
        // The message carrying this command has already passed the colour step, so the change
        // shows from the next message on.
        shared.rancolorOn = !shared.rancolorOn;
        io.raisePopup(shared.rancolorOn ? "Random Message Colors On."
                                        : "Random Message Colors Off.");
        break;
    case Word::google: {
        QByteArray term = line;
        ok = library.OpenWebSearch(term);
        break;
    }
    case Word::dictionary: {
        QByteArray term = line;
        ok = library.OpenDictionary(term);
        break;
    }
    // Reached only through a direct call of parse, because ProcessOutgoingMessage handles this
    // word before it calls here.
    case Word::forceexit:
        forms.unloadTray();
        forms.endProgram();
        break;
    case Word::thesaurus: {
        QByteArray term = line;
        ok = library.OpenThesaurus(term);
        break;
    }
    case Word::makemesay:
        if (partnerKnown())
            ok = MsgBlock::InjectMessage(io, element, line, "000000", "B");
        break;
    case Word::preview:
        if (partnerKnown())
            ok = MsgBlock::InjectMessage(io, element, "Message Preview: \r\n\r\n" + body, "000000",
                                         "B");
        break;
    case Word::acronym: {
        QByteArray term = line;
        ok = library.OpenAcronymSearch(term);
        break;
    }
    case Word::winamp:
        ok = winamp(message, line, io);
        break;
    }
    return ok ? Parsed::Done : Parsed::Failed;
}

// Either controls the player or switches the song nickname on and off. The end of the message
// decides: "!winamp next" ends in "next" and skips a track, while a message with none of the five
// endings flips the switch.
bool Commands::winamp(const QByteArray &message, const QByteArray &argument, ElementIO &io)
{
    SharedState &shared = m_services.shared;
    Library &library = m_services.library;
    const QByteArray trimmed = ByteText::trimBlanks(message);
    const QByteArray w4 = trimmed.right(4);
    // "pause" has five letters, so the four-letter ending cannot recognise it.
    const QByteArray w5 = trimmed.right(5);
    std::optional<int> id;
    if (w4 == "prev")
        id = MediaPlayer::Previous;
    else if (w4 == "next")
        id = MediaPlayer::Next;
    else if (w4 == "play")
        id = MediaPlayer::Play;
    else if (w4 == "stop")
        id = MediaPlayer::Stop;
    else if (w5 == "pause")
        id = MediaPlayer::Pause;
    // Player control leaves the nickname and its switch alone and counts as done whatever the
    // window lookup gives.
    if (id) {
        library.WinampCommand(library.GetWinampWindow(), *id);
        return true;
    }

    if (!shared.winampOn) {
        // Must be saved before the name is changed, since switching off puts this one back.
        shared.prewinampnickName = shared.nickname;
        shared.winampPrefix = argument;
        shared.winampOn = true;
        // "!winamp Hearing" with the song "Blue" gives the name "Hearing Blue".
        QByteArray name = shared.winampPrefix + ' ' + library.GetWinampSong();
        if (!m_services.setNickname(name))
            return false;
        io.raisePopup("Winamp Nick Name On.");
        return true;
    }
    shared.winampOn = false;
    // The argument is not used when switching off; only the saved name counts.
    QByteArray name = shared.prewinampnickName;
    if (!m_services.setNickname(name))
        return false;
    io.raisePopup("Winamp Nick Name Off.");
    return true;
}
