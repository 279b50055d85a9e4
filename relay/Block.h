#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QVarLengthArray>
#include <optional>
#include <type_traits>

// One protocol command, read once: its word, the fields of line 0 and, after line 0's CR LF, the
// rest (for a payload command, its payload). The framer hands these out as views into the bytes
// it cut; a watch that rewrites the command gives the value bytes of its own, read anew.
class Block
{
public:
    // Digits a payload length may have: a length field is at most 999999999.
    static constexpr qsizetype MaxLengthDigits = 9;

    explicit Block(QByteArrayView bytes);
    // Any bytes read as one command; the value views them, so they must outlive it.
    template <typename Bytes>
    requires std::is_constructible_v<QByteArrayView, const Bytes &> Block(const Bytes &bytes)
        : Block(QByteArrayView(bytes))
    {
    }

    // The first CR LF at or after from, or -1. Qt's own search goes byte by byte, and raw traffic
    // is scanned in full, so this one lets memchr find each CR.
    static qsizetype lineEnd(QByteArrayView data, qsizetype from = 0);
    // The payload length line 0 announces: its last field, 1 to 9 decimal digits and nothing
    // else; nullopt when that field is no such number or line 0 has a single field.
    static std::optional<qsizetype> announcedLength(QByteArrayView lineZero);
    // Field n of a text cut at every blank.
    static std::optional<QByteArrayView> fieldOf(QByteArrayView text, qsizetype n);

    QByteArrayView bytes() const { return m_bytes; }
    // The first three characters (all of them for a shorter command).
    QByteArrayView word() const { return m_bytes.first(qMin<qsizetype>(3, m_bytes.size())); }
    QByteArrayView lineZero() const { return m_lineZero; }
    // Everything after line 0's CR LF; empty when line 0 has none.
    QByteArrayView rest() const { return m_rest; }
    std::optional<qsizetype> length() const { return m_length; }

    qsizetype fieldCount() const { return m_fields.size(); }
    // Field n of line 0.
    std::optional<QByteArrayView> field(qsizetype n) const;
    // Field n cut from the whole command: the last field of line 0 keeps its CR LF and what
    // follows up to the next blank.
    std::optional<QByteArrayView> wholeField(qsizetype n) const;

    // The value of the rewritten command; it owns the bytes.
    void rewrite(QByteArray bytes);

private:
    void read();

    QByteArray m_owned;
    QByteArrayView m_bytes;
    QByteArrayView m_lineZero;
    QByteArrayView m_rest;
    QVarLengthArray<QByteArrayView, 8> m_fields;
    std::optional<qsizetype> m_length;
};
