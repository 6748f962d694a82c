#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace spindra::test {

// How run_command() runs a program.
struct CommandOptions {
    std::optional<QProcessEnvironment> environment; // nothing: this process's own
    QString working_dir;                            // empty: this process's own
    bool merge_output = false;                      // standard error into `out`
    int timeout_ms = 120000;                        // then the program is killed
};

// What a program that ran did.
struct CommandRun {
    bool finished = false; // it started and exited by itself, not by a crash, in time
    int status = -1;       // its exit status when it finished; -1 otherwise
    QByteArray out;        // standard output (and standard error when merged)
    QByteArray err;

    // Whether it finished with status 0.
    bool succeeded() const { return finished && status == 0; }
    // Everything it wrote, for a failure's message.
    QByteArray output() const { return out + err; }
};

// Runs `program` with `args` (no shell) and waits for it.
CommandRun run_command(const QString& program, const QStringList& args,
                       const CommandOptions& options = {});

} // namespace spindra::test
