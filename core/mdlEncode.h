#pragma once

#include <QByteArray>
#include <optional>

// Base64 over byte texts (one character per byte): the standard alphabet, "=" padding, no line
// breaks. The decoder is lenient: it skips nothing and rejects nothing, so a character outside
// the alphabet counts as "A" and takes its place in the grouping.
namespace mdlEncode {

QByteArray Base64Encode(const QByteArray &text);

// At most two closing "=" are dropped; a lone left-over character is never read. Only a text of a
// single "=" has no value (std::nullopt).
std::optional<QByteArray> Base64Decode(const QByteArray &text);

} // namespace mdlEncode
