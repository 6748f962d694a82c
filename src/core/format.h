#pragma once

#include <QString>

namespace spindra {

// `value` rounded to `decimals` places from its exact binary value, ties to even.
QString format_fixed(double value, int decimals);

// `value` rounded as format_fixed does, back as a double.
double round_to(double value, int decimals);

// A byte count in MiB (2^20 bytes) with `decimals` places, as format_fixed writes it.
QString format_mib(qint64 bytes, int decimals);

} // namespace spindra
