#include "mdlFunctions.h"

namespace mdlFunctions {

namespace {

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
        i += 2;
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
    return byte(0) * 65536 + byte(1) * 256 + byte(2);
}

} // namespace mdlFunctions
