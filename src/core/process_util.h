#pragma once

#include "core/error.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <functional>

namespace spindra {

// Splits a child's output into lines as it arrives: a CR, an LF or a CR LF
// ends a line, so progress that a tool redraws in place comes out line by
// line. A CR at the end of one chunk may be the first half of a CR LF, so it
// is held until the next chunk shows. Bytes are decoded in the system's
// locale encoding; a character split across chunks is kept whole.
class LineSplitter {
public:
    LineSplitter();
    // The lines completed by `chunk`, without their line ends.
    QStringList feed(const QByteArray& chunk);
    // The unfinished last line, if any, once the output has ended.
    QStringList finish();

private:
    QStringDecoder decoder_;
    QString pending_;
    bool after_cr_ = false;
};

// All lines of a finished program's output, split as LineSplitter does.
QStringList output_lines(const QByteArray& output);

// Removes trailing white space.
QString strip_trailing_space(const QString& line);

// Runs `program` with `args` in `working_dir` (the current one when empty),
// standard error merged into standard output, and hands every output line,
// trailing white space removed, to `on_line` as it arrives. Returns the exit
// status, or minus the signal number for a child that a signal ended. Throws
// Error with the system's reason when the program cannot be started.
int run_streaming(const QString& program, const QStringList& args, const QString& working_dir,
                  const std::function<void(const QString&)>& on_line);

// The executable `name` found along the PATH of `env`; empty when none is.
QString find_executable_in(const QString& name, const QProcessEnvironment& env);

// A program that is not there: no such path, or no such name on the search path.
class ProgramNotFound : public Error {
public:
    using Error::Error;
};

// A program that did not finish in the time it was given; it has been ended.
class ProgramTimedOut : public Error {
public:
    using Error::Error;
};

struct CapturedRun {
    QByteArray standard_output; // standard error is read and dropped
    int status = 0;             // minus the signal number for a killed program
};

// Runs `cmd` (program first) without a shell and waits for it, for at most
// `timeout_ms` (no limit when negative). Throws ProgramNotFound when the
// program does not exist, ProgramTimedOut after ending a child that ran too
// long, and Error with the system's reason for any other failure to run it.
CapturedRun run_captured(const QStringList& cmd, int timeout_ms);

} // namespace spindra
