#include "core/format.h"

#include <charconv>

namespace spindra {

QString format_fixed(double value, int decimals) {
    // to_chars with a precision rounds the exact binary value, ties to even.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, res.ptr - buf);
}

double round_to(double value, int decimals) {
    return format_fixed(value, decimals).toDouble();
}

QString format_mib(qint64 bytes, int decimals) {
    return format_fixed(static_cast<double>(bytes) / 1048576.0, decimals);
}

} // namespace spindra
