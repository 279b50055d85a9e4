#pragma once

#include "Block.h"

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

class ElementIO;
struct ElementState;

// MSG blocks: line 0 is "MSG", then the transaction number (client) or the sender's address
// (server), the acknowledgement mode or the sender's encoded friendly name, and the payload
// length L, which counts the bytes after line 0's CR LF. L is the length the block announces
// (Block::length) standing as field 3, the last of line 0; a line 0 of more or fewer fields has
// no L. The payload is a MIME message: header lines ("Name: value"), an empty line, the body.
// Clients order and choose their headers as they like, so a header is found by its name and the
// body begins after the first empty line. An operation that finds a line, field or header
// missing, or no L, gives std::nullopt.
namespace MsgBlock {

struct Header
{
    QByteArrayView line;
    // Up to the colon.
    QByteArrayView name;
    // After the colon and the blanks or tabs that follow it.
    QByteArrayView value;
};

// The first header line of a payload (Block::rest) whose name is name, told without regard to
// case as MIME names are. The header lines run up to the first empty line, or to the end.
std::optional<Header> FindHeader(QByteArrayView payload, QByteArrayView name);
// What follows the empty line that ends the headers of a payload; none without that line.
std::optional<QByteArrayView> GetBody(QByteArrayView payload);

// The Content-Type begins with "text", in any case (typing notifications included). Fails
// without a Content-Type.
std::optional<bool> IsTextMessage(const Block &block);
// The body's first line.
std::optional<QByteArray> GetFirstBodyLine(const Block &block);
// Field 1 of line 0: the client's transaction number, or the server's sender address.
std::optional<QByteArray> GetTransactionID(const Block &block);
std::optional<QByteArray> GetMessageSender(const Block &block);
std::optional<qint32> GetPayloadLength(const Block &block);
// More follows the first message: Len(block) - Len(line 0) > L + 2.
std::optional<bool> HasExtraMessage(const Block &block);
// The body of the first message: what follows the headers within the first L bytes of the
// payload. Fails when those L bytes hold no empty line.
std::optional<QByteArray> GetMessageText(const Block &block);

// The block with L rewritten as newLength in decimal; nothing else changes.
std::optional<QByteArray> SetPayloadLength(const Block &block, qint64 newLength);
// L set to the length of everything after line 0's CR LF.
std::optional<QByteArray> FixPayloadLength(const Block &block);

// The typing notification sent in place of a client message: it carries the message's
// transaction number and a header the contact's client does not know ("TypingUserx"), so the
// contact sees nothing. Its mode is A when the message's is A, otherwise U; its length is
// 73 + Len(email).
std::optional<QByteArray> MakeDummyTyping(const Block &block, QByteArrayView email);

// A server-style text message from email with the (encoded) friendly name nick; its length is
// 120 + Len(effects) + Len(colour) + Len(text).
QByteArray BuildContactMessage(QByteArrayView nick, QByteArrayView email, QByteArrayView text,
                               QByteArrayView colour, QByteArrayView effects);

// Sends the client a message that seems to come from the element's conversation partner; an
// empty colour is sent as "0". False when the client could not be sent to.
bool InjectMessage(ElementIO &io, const ElementState &element, QByteArrayView text,
                   QByteArrayView colour, QByteArrayView effects);

} // namespace MsgBlock
