/*
 * Measures and checks UTF-8 text. utf8_prefix adds up the encoded size of each character of a
 * QString to cut it at a byte limit. sequence_length gives the length of one well-formed sequence,
 * and both is_valid_utf8 and escape_invalid_utf8 step through bytes with it.
 */
#include "core/utf8_text.h"

namespace spindra {

// Example: "aé€" with max_bytes 5 counts 1 and 2 bytes for "a" and "é". The euro sign's 3 bytes
// would make 6, so the result is "aé". A max_bytes of zero or less gives an empty string.
QString utf8_prefix(const QString& text, qsizetype max_bytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const QChar c = text.at(end);
        const bool pair =
            c.isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        // A lone surrogate is written as U+FFFD, which takes three bytes.
        const qsizetype size = pair ? 4 : c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
        if (bytes + size > max_bytes)
            break;
        bytes += size;
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

namespace {

// The length of the well-formed sequence at `at`, 0 when there is none
// (the ranges of the Unicode standard's table of well-formed UTF-8).
qsizetype sequence_length(QByteArrayView bytes, qsizetype at) {
    // Reading past the end yields 0, which no continuation range accepts, so a truncated sequence
    // counts as invalid.
    const auto byte = [&](qsizetype i) {
        return at + i < bytes.size() ? static_cast<quint8>(bytes[at + i]) : 0;
    };
    const auto continuation = [&](qsizetype i, quint8 low = 0x80, quint8 high = 0xbf) {
        return byte(i) >= low && byte(i) <= high;
    };
    const quint8 lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef) {
        // After E0 the second byte must be A0..BF, which rules out overlong forms. After ED it
        // must be 80..9F, which rules out surrogates.
        const quint8 low = lead == 0xe0 ? 0xa0 : 0x80;
        const quint8 high = lead == 0xed ? 0x9f : 0xbf;
        return continuation(1, low, high) && continuation(2) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4) {
        // F0 needs 90..BF to rule out overlong forms, and F4 needs 80..8F to stay at or below
        // U+10FFFF. Leads C0, C1 and F5..FF fall through to 0.
        const quint8 low = lead == 0xf0 ? 0x90 : 0x80;
        const quint8 high = lead == 0xf4 ? 0x8f : 0xbf;
        return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

} // namespace

bool is_valid_utf8(QByteArrayView bytes) {
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = sequence_length(bytes, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QString escape_invalid_utf8(QByteArrayView bytes) {
    QString text;
    for (qsizetype at = 0; at < bytes.size();) {
        if (const qsizetype length = sequence_length(bytes, at)) {
            text += QString::fromUtf8(bytes.sliced(at, length));
            at += length;
        } else {
            // Only the one offending byte is escaped, and decoding restarts at the next byte.
            // Example: bytes 41 FF 42 give "A\xffB".
            text += QStringLiteral("\\x%1").arg(static_cast<quint8>(bytes[at]), 2, 16, QChar(u'0'));
            ++at;
        }
    }
    return text;
}

} // namespace spindra
