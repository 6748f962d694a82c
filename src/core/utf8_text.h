#pragma once

#include <QByteArrayView>
#include <QString>

namespace spindra {

// The longest start of `text` whose UTF-8 form takes at most `max_bytes`
// bytes, cut between characters (code points), never inside one.
QString utf8_prefix(const QString& text, qsizetype max_bytes);

// Whether `bytes` is well-formed UTF-8 (no stray, overlong, surrogate or
// out-of-range sequences), so that text made from it gives back the very
// same bytes.
bool is_valid_utf8(QByteArrayView bytes);

// `bytes` as text for a message: well-formed UTF-8 decoded, every other byte
// written as "\x" and two lower-case hexadecimal digits.
QString escape_invalid_utf8(QByteArrayView bytes);

} // namespace spindra
