#pragma once

// For the tests that link the command line: runs it in this process.

#include "cli.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <sstream>

namespace spindra::test {

// What one run of the command line did.
struct CliRun {
    int status = -1;
    QString out;
    QString err;
    std::optional<QStringList> gui_args; // what the desktop start-up received

    // Standard output as lines, without the line end after the last one.
    QStringList out_lines() const {
        QStringList lines = out.split(u'\n');
        if (lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }
};

// Runs the command line with `args` (after the program name). The desktop
// start-up is not started: the run records what it would have received and
// takes 7 for its status.
inline CliRun run_cli(const QStringList& args) {
    CliRun run;
    cli::set_gui_launcher([&run](const QStringList& gui_args) {
        run.gui_args = gui_args;
        return 7;
    });
    std::ostringstream out, err;
    run.status = cli::main(args, out, err);
    cli::set_gui_launcher({});
    run.out = QString::fromStdString(out.str());
    run.err = QString::fromStdString(err.str());
    return run;
}

} // namespace spindra::test
