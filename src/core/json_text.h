#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace spindra {

// JSON values keep their members in document order.
using Json = nlohmann::ordered_json;

// The program's JSON text: two blanks per level, ": " after names, every
// character outside printable ASCII escaped, reals in their shortest
// round-trip form with a point or exponent. Lines end in LF, no final line end.
std::string write_json(const Json& value);

// LF line ends as the platform writes text files: CR LF on Windows.
std::string to_platform_line_ends(std::string text);

// `value` rounded to `decimals` places from its exact binary value, ties to even.
QString format_fixed(double value, int decimals);

// `value` rounded as format_fixed does, back as a double.
double round_to(double value, int decimals);

} // namespace spindra
