#pragma once

// The model's JSON form, for the core's .cpp files only: it brings in the JSON
// library, which no header of the model, the backends or the plug-in interface
// may expose.

#include "core/json_text.h"
#include "core/project.h"

namespace spindra {

// The value a field is written as: its taken-over raw value while the field
// still holds what was read from that value, otherwise the field's own value.
Json field_json(const char* name, const QString& field, const TakenOverValues& taken);
Json field_json(const char* name, qint64 field, const TakenOverValues& taken);

} // namespace spindra
