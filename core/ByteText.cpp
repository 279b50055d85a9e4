/*
 * Cuts byte text into lines and blank-separated fields, and makes small edits to it. Indexes start
 * at 0, and a piece that does not exist gives nullopt, which differs from an empty piece. Results
 * are copies, so they outlive the text passed in; replaceFirst alone changes its argument.
 */
#include "ByteText.h"

namespace ByteText {

namespace {

std::optional<QByteArray> piece(QByteArrayView text, QByteArrayView separator, qsizetype n)
{
    if (n < 0)
        return std::nullopt;
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype at = text.indexOf(separator, start);
        if (at < 0)
            return std::nullopt;
        // For "USR 1 OK" and n = 2, start moves from 0 to 4 to 6, which leaves "OK". Two
        // separators in a row enclose an empty piece.
        start = at + separator.size();
    }
    const qsizetype end = text.indexOf(separator, start);
    return (end < 0 ? text.sliced(start) : text.sliced(start, end - start)).toByteArray();
}

qsizetype pieceCount(QByteArrayView text, QByteArrayView separator)
{
    // Text without a separator is one piece, even when empty, so piece finds each index below the
    // count.
    qsizetype count = 1;
    for (qsizetype at = text.indexOf(separator); at >= 0;
         at = text.indexOf(separator, at + separator.size()))
        ++count;
    return count;
}

} // namespace

std::optional<QByteArray> field(QByteArrayView block, qsizetype n)
{
    return piece(block, " ", n);
}

std::optional<QByteArray> line(QByteArrayView block, qsizetype n)
{
    return piece(block, CrLf, n);
}

std::optional<QByteArray> lineField(QByteArrayView block, qsizetype lineIndex, qsizetype n)
{
    const auto l = line(block, lineIndex);
    if (!l)
        return std::nullopt;
    return field(*l, n);
}

qsizetype lineCount(QByteArrayView block)
{
    return pieceCount(block, CrLf);
}

qsizetype fieldCount(QByteArrayView block)
{
    return pieceCount(block, " ");
}

QByteArray commandWord(QByteArrayView block)
{
    // first() must not be asked for more than the block holds, so shorter text comes back whole.
    return block.first(qMin<qsizetype>(3, block.size())).toByteArray();
}

bool replaceFirst(QByteArray &block, QByteArrayView what, QByteArrayView with)
{
    const qsizetype at = block.indexOf(what);
    if (at < 0)
        return false;
    block.replace(at, what.size(), with.data(), with.size());
    return true;
}

QByteArray removeCrLf(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype at = text.indexOf(CrLf); at >= 0; at = text.indexOf(CrLf, start)) {
        out.append(text.sliced(start, at - start));
        // The scan goes on behind the removed pair, so a CR and LF that meet through the removal
        // stay.
        start = at + 2;
    }
    out.append(text.sliced(start));
    return out;
}

QByteArray trimBlanks(QByteArrayView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Only blanks go; tabs and line ends stay. In all-blank text begin reaches end and the result
    // is empty.
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

} // namespace ByteText
