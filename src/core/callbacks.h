#pragma once

#include <QString>
#include <functional>

namespace spindra {

// Progress of long work: a message and a fraction from 0.0 to 1.0, or a
// negative fraction (-1.0) for work of unknown length. Called on the thread
// that does the work; an empty function means nobody listens.
using ProgressCallback = std::function<void(const QString& message, double fraction)>;

// One line of log text, called on the thread that does the work.
using LogCallback = std::function<void(const QString& line)>;

// `callback` itself, or one that ignores every call when it is empty, so
// long work can report without checking who listens.
inline ProgressCallback or_ignore(ProgressCallback callback) {
    return callback ? callback : [](const QString&, double) {};
}
inline LogCallback or_ignore(LogCallback callback) {
    return callback ? callback : [](const QString&) {};
}

} // namespace spindra
