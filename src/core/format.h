#pragma once

#include <QString>

namespace spindra {

// `value` rounded to `decimals` places from its exact binary value, ties to even.
QString format_fixed(double value, int decimals);

// `value` rounded as format_fixed does, back as a double.
double round_to(double value, int decimals);

} // namespace spindra
