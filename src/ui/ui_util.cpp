/*
 * Helpers shared by the window's widgets. They give the message to show for an exception, build a
 * read-only log pane in a monospaced font, and switch a progress bar between a percentage and Qt's
 * busy indicator.
 */
#include "ui/ui_util.h"

#include "core/error.h"

#include <QPlainTextEdit>
#include <QProgressBar>

namespace spindra {

QString error_text(const std::exception& e) {
    // An Error supplies its own message; any other exception falls back to what(), read as UTF-8.
    if (const auto* error = dynamic_cast<const Error*>(&e))
        return error->message();
    return QString::fromUtf8(e.what());
}

QPlainTextEdit* new_log_view(QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QStringLiteral("log_view"));
    view->setReadOnly(true);
    QFont mono = view->font();
    mono.setFamilies(
        {QStringLiteral("Menlo"), QStringLiteral("Consolas"), QStringLiteral("monospace")});
    view->setFont(mono);
    return view;
}

void show_fraction(QProgressBar* bar, double fraction) {
    if (fraction < 0.0) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, 100);
    // A fraction of 0.456 gives 45.6, and the int conversion truncates it to 45.
    bar->setValue(int(fraction * 100.0));
}

} // namespace spindra
