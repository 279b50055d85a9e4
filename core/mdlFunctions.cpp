/*
 * Converts between byte texts and values or readable figures: percent-encoding, three-byte
 * numbers, status codes, memory and uptime texts, and the song inside a player caption. The
 * functions keep no state and report no errors; input that does not fit gives a fallback such as
 * 0, "NLN" or the whole caption. Both memory functions start from tenths(), so they share its
 * rounding.
 */
#include "mdlFunctions.h"

#include <cmath>

namespace mdlFunctions {

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// The figure in tenths of a megabyte, halves up, computed in double precision like the text.
quint64 tenths(quint64 bytes)
{
    // 536870912 bytes are about 514.228 megabytes; 5142.28 plus 0.5, rounded down, gives 5142.
    return static_cast<quint64>(std::floor(double(bytes) / double(Megabyte) * 10.0 + 0.5));
}

// A figure given in tenths to the nearest whole number, an exact half to the even neighbour.
quint64 wholeHalfEven(quint64 figureTenths)
{
    const quint64 whole = figureTenths / 10;
    const quint64 rest = figureTenths % 10;
    // 5145 tenths stay at 514, which is even, while 5155 become 516.
    if (rest > 5 || (rest == 5 && whole % 2 == 1))
        return whole + 1;
    return whole;
}

// numerator / denominator to the nearest whole number, an exact half to the even neighbour.
quint64 divideHalfEven(quint64 numerator, quint64 denominator)
{
    // The denominator must not be 0. Comparing twice the remainder with it keeps the test in whole
    // numbers: 5 / 2 gives 2 and 7 / 2 gives 4.
    const quint64 quotient = numerator / denominator;
    const quint64 twiceRest = (numerator % denominator) * 2;
    if (twiceRest > denominator || (twiceRest == denominator && quotient % 2 == 1))
        return quotient + 1;
    return quotient;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

QByteArray URLDecode(const QByteArray &text)
{
    const qsizetype n = text.size();
    QByteArray out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '%') {
            out.append(c);
            continue;
        }
        // The next two characters are read as hexadecimal; blanks, tabs and line feeds among
        // them are skipped, and the first other character ends the number.
        int value = 0;
        for (qsizetype j = i + 1; j < qMin(i + 3, n); ++j) {
            const char d = text[j];
            if (d == ' ' || d == '\t' || d == '\n')
                continue;
            const int digit = hexValue(d);
            if (digit < 0)
                break;
            value = value * 16 + digit;
        }
        out.append(static_cast<char>(value & 0xff));
        // Both places after the "%" are passed over whatever they held: "%41" gives "A", and a
        // closing "%4" gives the byte 4.
        i += 2;
    }
    return out;
}

QByteArray URLEncode(const QByteArray &text)
{
    QByteArray out(text.size() * 3, Qt::Uninitialized);
    char *o = out.data();
    for (const char c : text) {
        // Made unsigned first, because a byte from 0x80 up can be a negative char and would index
        // before HexDigits; 0xE9 gives "%E9".
        const auto code = static_cast<unsigned char>(c);
        *o++ = '%';
        *o++ = HexDigits[code >> 4];
        *o++ = HexDigits[code & 15];
    }
    return out;
}

qint32 Base256ToInteger(const QByteArray &text)
{
    if (text.size() < 3)
        return 0;
    const auto byte = [&](int i) {
        return static_cast<qint32>(static_cast<unsigned char>(text[i]));
    };
    // The bytes 1, 2, 3 give 65536 + 512 + 3 = 66051; the largest result, 16777215, fits a qint32.
    return byte(0) * 65536 + byte(1) * 256 + byte(2);
}

QByteArray StatusToCode(const QByteArray &status)
{
    static constexpr struct
    {
        const char *name;
        const char *code;
    } Statuses[] = {
        {"Online", "NLN"},         {"Away", "AWY"},         {"Busy", "BSY"},
        {"Be Right Back", "BRB"},  {"On The Phone", "PHN"}, {"Out To Lunch", "LUN"},
        {"Appear Offline", "HDN"},
    };
    for (const auto &entry : Statuses) {
        // The match is exact, so "busy" falls through to "NLN".
        if (status == entry.name)
            return entry.code;
    }
    return "NLN";
}

QByteArray MegabyteFigure(quint64 bytes, const QLocale &locale)
{
    const quint64 figure = tenths(bytes);
    QByteArray text = QByteArray::number(figure / 10);
    if (figure % 10 != 0)
        text += locale.decimalPoint().toUtf8() + char('0' + figure % 10);
    return text + " Mb";
}

QByteArray RamUsageFigure(quint64 totalBytes, quint64 availableBytes)
{
    const quint64 total = wholeHalfEven(tenths(totalBytes));
    const quint64 available = wholeHalfEven(tenths(availableBytes));
    // The lower limit of 1 also keeps divideHalfEven from dividing by 0.
    return QByteArray::number(divideHalfEven(total, qMax<quint64>(available, 1))) + '%';
}

QByteArray UptimeText(quint64 milliseconds)
{
    // 93784000 milliseconds are 93784 seconds: 1 day leaves 7384, 2 hours leave 184, and those are
    // 3 minutes and 4 seconds.
    quint64 s = milliseconds / 1000;
    const quint64 days = s / 86400;
    s -= days * 86400;
    const quint64 hours = s / 3600;
    s -= hours * 3600;
    const quint64 minutes = s / 60;
    return QByteArray::number(days) + " days, " + QByteArray::number(hours) + " hours, " +
           QByteArray::number(minutes) + " minutes and " + QByteArray::number(s % 60) + " seconds.";
}

QByteArray SongFromCaption(const QByteArray &caption)
{
    QByteArray song = caption;
    const qsizetype winamp = caption.indexOf(" - Winamp"); // p - 1
    const qsizetype dot = caption.indexOf('.');            // q - 1
    // In "1. Song - Winamp" the marker is at 7 and the dot at 1, so 4 characters from position 3
    // give "Song". In "12. Song - Winamp" they are at 8 and 2, and 5 characters from position 4
    // give "Song ", whose blank is cut below.
    const qsizetype length = winamp + 1 - 4;
    if (length >= 0)
        song = caption.mid(dot + 2, length);
    // A caption that was kept whole loses one closing blank here too.
    if (song.endsWith(' '))
        song.chop(1);
    return song;
}

} // namespace mdlFunctions
