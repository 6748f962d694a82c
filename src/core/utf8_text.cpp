#include "core/utf8_text.h"

#include <QByteArray>

namespace spindra {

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

bool is_valid_utf8(QByteArrayView bytes) {
    // Every ill-formed sequence decodes to U+FFFD, which encodes differently.
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

} // namespace spindra
