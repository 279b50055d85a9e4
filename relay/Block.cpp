#include "Block.h"

#include <cstring>

Block::Block(QByteArrayView bytes) : m_bytes(bytes)
{
    read();
}

qsizetype Block::lineEnd(QByteArrayView data, qsizetype from)
{
    const char *begin = data.data();
    const char *end = begin + data.size();
    for (const char *at = begin + from; at < end;) {
        const auto *cr = static_cast<const char *>(std::memchr(at, '\r', size_t(end - at)));
        // A CR in the last byte has no successor to test, so it counts as no line end.
        if (!cr || cr + 1 == end)
            return -1;
        if (cr[1] == '\n')
            return cr - begin;
        // Resuming one byte on finds the pair in CR CR LF at index 1.
        at = cr + 1;
    }
    return -1;
}

std::optional<qsizetype> Block::announcedLength(QByteArrayView lineZero)
{
    const qsizetype blank = lineZero.lastIndexOf(' ');
    if (blank < 0)
        return std::nullopt;
    const QByteArrayView digits = lineZero.sliced(blank + 1);
    if (digits.isEmpty() || digits.size() > MaxLengthDigits)
        return std::nullopt;
    qsizetype value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

void Block::read()
{
    const qsizetype end = lineEnd(m_bytes);
    m_lineZero = end < 0 ? m_bytes : m_bytes.first(end);
    m_rest = end < 0 ? QByteArrayView() : m_bytes.sliced(end + 2);
    m_fields.clear();
    qsizetype start = 0;
    // Two blanks in a row give an empty field, and even an empty line gives one field, which
    // wholeField relies on.
    for (qsizetype at = m_lineZero.indexOf(' '); at >= 0; at = m_lineZero.indexOf(' ', start)) {
        m_fields.append(m_lineZero.sliced(start, at - start));
        start = at + 1;
    }
    m_fields.append(m_lineZero.sliced(start));
    m_length = announcedLength(m_lineZero);
}

std::optional<QByteArrayView> Block::field(qsizetype n) const
{
    if (n < 0 || n >= m_fields.size())
        return std::nullopt;
    return m_fields[n];
}

std::optional<QByteArrayView> Block::fieldOf(QByteArrayView text, qsizetype n)
{
    for (; n > 0; --n) {
        const qsizetype blank = text.indexOf(' ');
        if (blank < 0)
            return std::nullopt;
        text = text.sliced(blank + 1);
    }
    const qsizetype blank = text.indexOf(' ');
    return blank < 0 ? text : text.first(blank);
}

std::optional<QByteArrayView> Block::wholeField(qsizetype n) const
{
    // With "MSG 5\r\nab cd", last is 1: field 1 is "5\r\nab" and field 2 is "cd".
    const qsizetype last = m_fields.size() - 1;
    if (n < last)
        return field(n);
    // From the last field of line 0 on, the fields run into the rest of the command.
    return fieldOf(m_bytes.sliced(m_fields[last].data() - m_bytes.data()), n - last);
}

void Block::rewrite(QByteArray bytes)
{
    // The bytes must be owned before they are viewed; views from an earlier rewrite may dangle
    // afterwards.
    m_owned = std::move(bytes);
    m_bytes = QByteArrayView(m_owned.constData(), m_owned.size());
    read();
}
