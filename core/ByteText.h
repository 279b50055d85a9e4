#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// A protocol block held as bytes, one character per byte. Fields are cut at every blank over the
// whole block (so a line's last field keeps its CR LF and the start of the next line); lines are
// cut at every CR LF pair. A missing field or line is std::nullopt.
namespace ByteText {

inline constexpr QByteArrayView CrLf{"\r\n"};

std::optional<QByteArray> field(QByteArrayView block, qsizetype n);
std::optional<QByteArray> line(QByteArrayView block, qsizetype n);
std::optional<QByteArray> lineField(QByteArrayView block, qsizetype lineIndex, qsizetype n);
qsizetype lineCount(QByteArrayView block);
qsizetype fieldCount(QByteArrayView block);

// The first three characters (all of them for a shorter block).
QByteArray commandWord(QByteArrayView block);

// Replaces the first occurrence of what; false when there is none.
bool replaceFirst(QByteArray &block, QByteArrayView what, QByteArrayView with);

// Every CR LF pair removed; a lone CR or LF stays.
QByteArray removeCrLf(QByteArrayView text);

// Leading and trailing blanks (code 32 only) removed.
QByteArray trimBlanks(QByteArrayView text);

} // namespace ByteText
