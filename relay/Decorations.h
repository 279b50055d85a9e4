#pragma once

#include "Block.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <optional>

class Clock;
class Library;
class SettingsStore;
struct ElementState;
struct SharedState;

// What the relay does to the text of MSG blocks on their way: a random colour and the message
// constants for outgoing messages, a timestamp for incoming ones. Each gives the whole changed
// block or std::nullopt, never a part.
class Decorations
{
public:
    // Draws r with 0 <= r < 1.
    using RandomSource = std::function<double()>;

    // Payload lengths up to which the constants are expanded.
    static constexpr qint32 ConstantsLimit = 1640;
    static constexpr qint32 UptimeLimit = 1600;

    // The random source defaults to the system's generator.
    Decorations(const SettingsStore &settings, const Clock &clock, Library &library,
                const SharedState &shared, RandomSource random = {});

    // The colour item ("CO=...;", field 3 of the X-MMS-IM-Format header line) set to a random
    // colour, the length adjusted. Fails for a block without that item, typing notifications and
    // messages without a format line included.
    std::optional<QByteArray> RandomColor(const Block &block) const;

    // Appends a blank, the first character of tsprefix, the time and the first character of
    // tspostfix. The length field grows by the time's length + 3, so callers follow with
    // MsgBlock::FixPayloadLength. Fails when L or that length exceeds 32767.
    std::optional<QByteArray> AddTimestamp(const Block &block) const;

    // Appends the time in the other add-on's codes: 3, 3, the colour number of tscolor, 2, a
    // blank and the bracketed time ("[" and "]" unless both tsprefix and tspostfix are set).
    // The length field grows by the time's length + 7; limits as AddTimestamp.
    std::optional<QByteArray> AddColorTimestamp(const Block &block) const;

    // Expands "<ws>", "<mn>", "<me>", "<cn>", "<ce>", "<t>", "<d>", "<tr>", "<ur>", "<ru>" (while
    // the block's L is at most 1640) and "<ut>" (at most 1600) over the whole block, in that
    // order, unless the option constants is "False"; then sets the length field.
    std::optional<QByteArray> ReplaceConstants(const Block &block,
                                               const ElementState &element) const;

private:
    std::optional<QByteArray> appendTimestamp(const Block &block, QByteArrayView text,
                                              qint32 lengthAdded) const;

    const SettingsStore &m_settings;
    const Clock &m_clock;
    Library &m_library;
    const SharedState &m_shared;
    RandomSource m_random;
};
