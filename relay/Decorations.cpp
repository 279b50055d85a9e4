#include "Decorations.h"

#include "Clock.h"
#include "ElementState.h"
#include "Library.h"
#include "MsgBlock.h"
#include "Options.h"
#include "SharedState.h"
#include "mdlFunctions.h"

#include <QRandomGenerator>
#include <cmath>
#include <limits>

namespace {

constexpr qint64 LargestColour = 16777215;

// r in [0, 1) to a colour: to the nearest whole number, an exact half to the even neighbour.
qint64 colourFor(double r)
{
    // For r = 0.5 this is 8388607.5; the lower neighbour is odd, so the result is 8388608, or
    // 800000 in hex.
    const double scaled = r * double(LargestColour);
    double whole = std::floor(scaled);
    const double rest = scaled - whole;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // Keeps the colour in range even if a supplied random source strays outside its own.
    return qBound<qint64>(0, qint64(whole), LargestColour);
}

} // namespace

Decorations::Decorations(const SettingsStore &settings, const Clock &clock, Library &library,
                         const SharedState &shared, RandomSource random)
    : m_settings(settings), m_clock(clock), m_library(library), m_shared(shared),
      m_random(random ? std::move(random)
                      : RandomSource([] { return QRandomGenerator::global()->generateDouble(); }))
{
}

std::optional<QByteArray> Decorations::RandomColor(const Block &block) const
{
    const auto format = MsgBlock::FindHeader(block.rest(), "X-MMS-IM-Format");
    const auto item = format ? Block::fieldOf(format->line, 3) : std::nullopt;
    const auto length = MsgBlock::GetPayloadLength(block);
    if (!item || !length)
        return std::nullopt;
    const qsizetype start = item->indexOf("CO=");
    if (start < 0)
        return std::nullopt;
    const qsizetype end = item->indexOf(';', start + 3);
    if (end < 0)
        return std::nullopt;

    // Hex without leading zeros, so the item's size varies: replacing "CO=0;" with colour 255
    // gives "CO=ff;" and L grows by one.
    const QByteArray colour = QByteArray::number(colourFor(m_random()), 16);
    const QByteArray replacement = "CO=" + colour + ';';
    QByteArray out = block.bytes().toByteArray();
    // The item is a view into the original block; its offset holds for out because out is still an
    // identical copy.
    out.replace(item->data() - block.bytes().data(), item->size(), replacement);
    // The whole item is replaced, so whatever it held besides the colour counts as well.
    return MsgBlock::SetPayloadLength(Block(out),
                                      qint64(*length) + replacement.size() - item->size());
}

std::optional<QByteArray> Decorations::AddTimestamp(const Block &block) const
{
    const QByteArray prefix = Options::text(m_settings, Options::TsPrefix);
    const QByteArray postfix = Options::text(m_settings, Options::TsPostfix);
    const QByteArray time = m_clock.timeText();
    // The 3 counts the blank and one character on each side of the time, so "12:34" adds 8.
    return appendTimestamp(block, ' ' + prefix + time + postfix, qint32(time.size()) + 3);
}

std::optional<QByteArray> Decorations::AddColorTimestamp(const Block &block) const
{
    QByteArray prefix = Options::text(m_settings, Options::TsPrefix);
    QByteArray postfix = Options::text(m_settings, Options::TsPostfix);
    if (prefix.isEmpty() || postfix.isEmpty()) {
        prefix = "[";
        postfix = "]";
    }
    QByteArray number = Options::text(m_settings, Options::TsColor);
    // Off gives 4 and a plain "on" value gives 1; any other text is used as the colour number
    // itself.
    if (!Options::isOn(m_settings, Options::TsColor))
        number = "4";
    else if (Options::holdsOn(m_settings, Options::TsColor))
        number = "1";
    const QByteArray time = m_clock.timeText();
    // The 7 is made up of two bytes 3, a one-digit number, byte 2, the blank and two one-character
    // brackets.
    return appendTimestamp(block, "\x03\x03" + number + "\x02 " + prefix + time + postfix,
                           qint32(time.size()) + 7);
}

std::optional<QByteArray> Decorations::appendTimestamp(const Block &block, QByteArrayView text,
                                                       qint32 lengthAdded) const
{
    constexpr qint32 Largest = std::numeric_limits<qint16>::max();
    const auto length = MsgBlock::GetPayloadLength(block);
    // The sum is taken in 64 bits, so it cannot wrap: 32760 plus 8 is 32768, one too many, and
    // fails.
    if (!length || *length > Largest || qint64(*length) + lengthAdded > Largest)
        return std::nullopt;
    auto out = MsgBlock::SetPayloadLength(block, *length + lengthAdded);
    if (!out)
        return std::nullopt;
    // Appending at the end is enough, because the payload is the last part of a MSG block.
    out->append(text);
    return out;
}

std::optional<QByteArray> Decorations::ReplaceConstants(const Block &block,
                                                        const ElementState &element) const
{
    if (!Options::isOn(m_settings, Options::Constants))
        return MsgBlock::FixPayloadLength(block);
    // Read once, so the limits apply to the length before any expansion. At 1630 all constants but
    // "<ut>" are expanded, even if an earlier value takes the text past 1640.
    const auto length = MsgBlock::GetPayloadLength(block);
    if (!length)
        return std::nullopt;

    struct Constant
    {
        const char *tag;
        qint32 limit;
        std::function<QByteArray()> value;
    };
    // The order shows in the result: each pass also searches the values put in before it. A
    // nickname holding "<t>" gets the time, but one holding "<ws>" keeps it, as that pass is over.
    const Constant constants[] = {
        {"<ws>", ConstantsLimit, [&] { return m_library.GetWinampSong(); }},
        {"<mn>", ConstantsLimit, [&] { return m_shared.nickname; }},
        {"<me>", ConstantsLimit, [&] { return m_shared.email; }},
        {"<cn>", ConstantsLimit, [&] { return mdlFunctions::URLDecode(element.strContactNick); }},
        {"<ce>", ConstantsLimit, [&] { return element.strContactEmail; }},
        {"<t>", ConstantsLimit, [&] { return m_clock.timeText(); }},
        {"<d>", ConstantsLimit, [&] { return m_clock.dateText(); }},
        {"<tr>", ConstantsLimit, [&] { return m_library.GetTotalRam(); }},
        {"<ur>", ConstantsLimit, [&] { return m_library.GetFreeRam(); }},
        {"<ru>", ConstantsLimit, [&] { return m_library.GetRamUsage(); }},
        {"<ut>", UptimeLimit, [&] { return m_library.GetUptime(); }},
    };
    QByteArray text = block.bytes().toByteArray();
    for (const Constant &constant : constants) {
        // No value can fail, so one is only worth reading (the player is asked over the bus)
        // when its constant is there.
        if (*length <= constant.limit && text.contains(constant.tag))
            text.replace(constant.tag, constant.value());
    }
    return MsgBlock::FixPayloadLength(Block(text));
}
