#pragma once

#include "core/callbacks.h"

#include <QList>
#include <QStringList>
#include <QTest>

namespace spindra::test {

// One progress report.
struct Report {
    QString message;
    double fraction;
    bool operator==(const Report&) const = default;
};

inline char* toString(const Report& r) {
    return QTest::toString(QStringLiteral("(%1, %2)").arg(r.message).arg(r.fraction));
}

// Everything a long operation logged and reported, in order.
struct Recorder {
    QStringList log;
    QList<Report> progress;
    LogCallback log_callback() {
        return [this](const QString& line) { log << line; };
    }
    ProgressCallback progress_callback() {
        return [this](const QString& message, double fraction) {
            progress << Report{message, fraction};
        };
    }
};

} // namespace spindra::test

Q_DECLARE_METATYPE(spindra::test::Report)
