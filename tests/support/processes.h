#pragma once

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace spindra::test {

// Whether process `pid` still runs: it exists and is not a zombie waiting
// for its parent.
inline bool process_alive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // "pid (name) state ...": the name may hold anything, so read after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}

// The number in the first line of `lines` that reads "pid <number>", which
// the stand-in tools print before they wait; 0 when there is none.
inline qint64 announced_pid(const QStringList& lines) {
    static const QRegularExpression PID_LINE(QStringLiteral("^pid (\\d+)$"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = PID_LINE.match(line);
        if (match.hasMatch())
            return match.captured(1).toLongLong();
    }
    return 0;
}

} // namespace spindra::test
