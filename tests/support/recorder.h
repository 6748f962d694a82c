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

// The fractions of the reports that carry `message`, in order.
inline QList<double> fractions_of(const QList<Report>& reports, const QString& message) {
    QList<double> fractions;
    for (const Report& report : reports) {
        if (report.message == message)
            fractions << report.fraction;
    }
    return fractions;
}

// Whether `fractions` holds something, never falls, stays within 0.0 and
// 1.0 and ends at 1.0: how a sized transfer reports its progress, whatever
// the size of its steps.
inline bool rises_to_one(const QList<double>& fractions) {
    for (qsizetype i = 0; i < fractions.size(); ++i) {
        if (fractions[i] < 0.0 || fractions[i] > 1.0 || (i > 0 && fractions[i] < fractions[i - 1]))
            return false;
    }
    return !fractions.isEmpty() && fractions.last() == 1.0;
}

} // namespace spindra::test

Q_DECLARE_METATYPE(spindra::test::Report)
