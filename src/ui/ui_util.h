#pragma once

#include <QString>
#include <exception>

class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace spindra {

// The one user-facing message of a failure.
QString error_text(const std::exception& e);

// A read-only plain-text pane for tool output, in a monospaced font.
QPlainTextEdit* new_log_view(QWidget* parent);

// Shows a progress fraction: 0.0 to 1.0 as a percentage (truncated), a
// negative one as Qt's busy indicator.
void show_fraction(QProgressBar* bar, double fraction);

} // namespace spindra
