#pragma once

#include <QByteArray>

// The shared functions over byte texts (one character per byte).
namespace mdlFunctions {

// Undoes the percent-encoding of friendly names; "+" stays "+".
QByteArray URLDecode(const QByteArray &text);

// Big-endian number from the first three characters; 0 for a shorter text.
qint32 Base256ToInteger(const QByteArray &text);

} // namespace mdlFunctions
