#pragma once

#include "core/callbacks.h"
#include "core/error.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <optional>
#include <stop_token>

class QProcess;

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

// Runs `cmd` (program first, no shell) and streams what it says. Logs "$ "
// and the arguments joined by single spaces, unquoted, then every line of
// the merged standard output and error as it arrives (CR, LF and CR LF end
// lines; trailing white space removed). When both `progress` and
// `progress_re` are given, each line that `progress_re` matches reports
// progress as progress_fraction() reads it, with the line as the message.
// Runs in `working_dir`, or in the current folder when that is empty.
// Returns the exit status, minus the signal number for a child a signal
// ended. Throws Error with the system's reason when the program cannot be
// started (after the "$ " line). A stop requested through `stop` sends the
// child SIGTERM, then SIGKILL when it has not ended 3 s later, and throws
// Cancelled once it is gone; a stop requested before the call throws
// Cancelled without logging or starting anything.
int run_streaming(const QStringList& cmd, const LogCallback& log,
                  const ProgressCallback& progress = {},
                  const std::optional<QRegularExpression>& progress_re = std::nullopt,
                  const QString& working_dir = {}, const std::stop_token& stop = {});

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

namespace detail {

// The progress fraction that `line` gives under `pattern`, or nothing when
// it does not match or its numbers cannot be read: group 1 over group 2 when
// group 2 or a later one took part in the match (0.0 when group 2 is zero),
// otherwise group 1 as a percentage; clamped to 0.0..1.0.
std::optional<double> progress_fraction(const QRegularExpression& pattern, const QString& line);

// Makes the child that `process` starts end when spindra ends, even when
// spindra is killed without a chance to stop it, where the host can: one
// definition per host family (process_util_posix.cpp, process_util_win.cpp).
void tie_to_parent(QProcess& process);

} // namespace detail

} // namespace spindra
