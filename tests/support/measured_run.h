#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Runs a program as a child and reads what the kernel counted for it.
namespace spindra::test {

struct MeasuredRun {
    int exit_code = -1;      // the exit status, or minus the signal that ended it
    QByteArray output;       // standard output and standard error, merged
    qint64 peak_rss_kib = 0; // largest resident set of the child and of what it waited for
};

// Runs `program` with `args` in the current environment and waits for it,
// killing it after `timeout_ms`. The peak memory comes from the child's own
// resource usage as wait4 reports it. Throws std::runtime_error when the
// child cannot be started.
MeasuredRun run_measured(const QString& program, const QStringList& args, int timeout_ms = 600000);

} // namespace spindra::test
