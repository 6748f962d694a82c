#pragma once

#include <QString>
#include <stdexcept>

namespace spindra {

// An operation that cannot complete. Carries the one message the user sees;
// front ends catch it at their boundary.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const noexcept { return message_; }

private:
    QString message_;
};

} // namespace spindra
