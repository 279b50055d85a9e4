#pragma once

#include <QByteArray>
#include <QLocale>

// The shared functions over byte texts (one character per byte).
namespace mdlFunctions {

// The megabyte of the memory figures.
inline constexpr quint64 Megabyte = 1044032;

// Undoes the percent-encoding of friendly names; "+" stays "+".
QByteArray URLDecode(const QByteArray &text);

// Every character as "%" and two upper-case hexadecimal digits, letters and digits included.
QByteArray URLEncode(const QByteArray &text);

// Big-endian number from the first three characters; 0 for a shorter text.
qint32 Base256ToInteger(const QByteArray &text);

// The protocol code of a status name ("Busy" -> "BSY"); "NLN" for any name not in the table.
QByteArray StatusToCode(const QByteArray &status);

// A byte count in megabytes, to one decimal (halves up) in its shortest form, with the locale's
// decimal separator: "512 Mb", "514.2 Mb".
QByteArray MegabyteFigure(quint64 bytes, const QLocale &locale = QLocale::system());

// Total over available memory: both megabyte figures to whole numbers, then their ratio, each
// step with halves to the even neighbour: "2%". When the available figure rounds to 0 it counts
// as 1, so the text is the whole total figure.
QByteArray RamUsageFigure(quint64 totalBytes, quint64 availableBytes);

// "1 days, 2 hours, 3 minutes and 4 seconds."; the part below a second is dropped.
QByteArray UptimeText(quint64 milliseconds);

// The song in a player caption "place. song - Winamp...": the piece from two characters after
// the first "." with the length of the text before " - Winamp" less three, less one trailing
// blank. A caption without " - Winamp" (or with it in its first three characters) stays whole.
QByteArray SongFromCaption(const QByteArray &caption);

} // namespace mdlFunctions
