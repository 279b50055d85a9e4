/*
 * Turns bytes into Base64 text and back. Encoding splits three bytes into four 6-bit values that
 * index Alphabet; decoding looks each character up in a table built from the same Alphabet at
 * compile time and joins the values again. Both handle whole groups in a loop and the remainder
 * after it. Both also size the result beforehand and write it through a raw pointer, so the size
 * formula and the number of bytes written must agree.
 */
#include "mdlEncode.h"

#include <array>

namespace mdlEncode {

namespace {

constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every character outside the alphabet decodes as 0, like "A".
constexpr std::array<quint8, 256> Base64DecodeValues = [] {
    std::array<quint8, 256> values{};
    // The limit is 64 and not sizeof(Alphabet), which also counts the closing zero byte.
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(Alphabet[i])] = static_cast<quint8>(i);
    return values;
}();

} // namespace

// "Man" (77, 97, 110) gives the values 19, 22, 5 and 46, so "TWFu"; "M" alone gives 19 and 16, so
// "TQ==".
QByteArray Base64Encode(const QByteArray &text)
{
    const qsizetype n = text.size();
    if (n == 0)
        return {};
    // Rounded up to whole groups: 4 bytes need 8 characters.
    QByteArray out(((n + 2) / 3) * 4, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(text.constData());
    char *o = out.data();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3) {
        const unsigned a = in[i];
        const unsigned b = in[i + 1];
        const unsigned c = in[i + 2];
        *o++ = Alphabet[a >> 2];
        *o++ = Alphabet[((a & 3) << 4) | (b >> 4)];
        *o++ = Alphabet[((b & 15) << 2) | (c >> 6)];
        *o++ = Alphabet[c & 63];
    }
    if (n - i == 1) {
        const unsigned a = in[i];
        *o++ = Alphabet[a >> 2];
        *o++ = Alphabet[(a & 3) << 4];
        *o++ = '=';
        *o++ = '=';
    } else if (n - i == 2) {
        const unsigned a = in[i];
        const unsigned b = in[i + 1];
        *o++ = Alphabet[a >> 2];
        *o++ = Alphabet[((a & 3) << 4) | (b >> 4)];
        *o++ = Alphabet[(b & 15) << 2];
        *o++ = '=';
    }
    return out;
}

std::optional<QByteArray> Base64Decode(const QByteArray &text)
{
    qsizetype n = text.size();
    if (n == 0)
        return QByteArray();
    if (text[n - 1] == '=') {
        --n;
        // A lone "=" leaves nothing to look at for a second one.
        if (n == 0)
            return std::nullopt;
        if (text[n - 1] == '=')
            --n;
    }
    // With the padding gone this is exact: 2 characters give 1 byte, 3 give 2, and a lone one adds
    // none.
    QByteArray out((n * 3) / 4, Qt::Uninitialized);
    const auto *in = reinterpret_cast<const unsigned char *>(text.constData());
    const auto value = [&](qsizetype at) -> unsigned { return Base64DecodeValues[in[at]]; };
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const unsigned d1 = value(i);
        const unsigned d2 = value(i + 1);
        const unsigned d3 = value(i + 2);
        const unsigned d4 = value(i + 3);
        *o++ = static_cast<unsigned char>((d1 << 2) | (d2 >> 4));
        *o++ = static_cast<unsigned char>(((d2 & 15) << 4) | (d3 >> 2));
        *o++ = static_cast<unsigned char>(((d3 & 3) << 6) | d4);
    }
    // Three left over give two bytes, two give one; the bits that fill no byte are dropped.
    const qsizetype left = n - i;
    if (left >= 2) {
        // "TQ==" arrives here as 19 and 16: 19 << 2 is 76, and 16 >> 4 adds 1, which makes 77,
        // "M".
        const unsigned d1 = value(i);
        const unsigned d2 = value(i + 1);
        *o++ = static_cast<unsigned char>((d1 << 2) | (d2 >> 4));
        if (left == 3) {
            const unsigned d3 = value(i + 2);
            *o++ = static_cast<unsigned char>(((d2 & 15) << 4) | (d3 >> 2));
        }
    }
    return out;
}

} // namespace mdlEncode
