#pragma once

#include "core/error.h"

#include <stop_token>

namespace spindra {

// Work that was stopped on request. Callers tell it from a failure by type;
// its message is what the user sees when a stop must still be reported.
class Cancelled : public Error {
public:
    Cancelled() : Error(QStringLiteral("Cancelled.")) {}
};

// Throws Cancelled once a stop has been requested through `stop`. A default
// token never asks to stop.
inline void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw Cancelled();
}

} // namespace spindra
