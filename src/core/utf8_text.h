#pragma once

#include <QByteArrayView>
#include <QString>

namespace spindra {

// The longest start of `text` whose UTF-8 form takes at most `max_bytes`
// bytes, cut between characters (code points), never inside one.
QString utf8_prefix(const QString& text, qsizetype max_bytes);

// Whether `bytes` is well-formed UTF-8 (no stray, overlong or surrogate
// sequences), so that text made from it names the very same bytes again.
bool is_valid_utf8(QByteArrayView bytes);

} // namespace spindra
