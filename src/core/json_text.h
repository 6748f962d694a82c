#pragma once

// The JSON library and the program's JSON writer, for the core's .cpp files
// only: no header of the model, the backends or the plug-in interface names them.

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

} // namespace spindra
