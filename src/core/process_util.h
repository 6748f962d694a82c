#pragma once

#include <QByteArray>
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

// Removes trailing white space.
QString strip_trailing_space(const QString& line);

// Runs `program` with `args` in `working_dir` (the current one when empty),
// standard error merged into standard output, and hands every output line,
// trailing white space removed, to `on_line` as it arrives. Returns the exit
// status, or minus the signal number for a child that a signal ended. Throws
// Error with the system's reason when the program cannot be started.
int run_streaming(const QString& program, const QStringList& args, const QString& working_dir,
                  const std::function<void(const QString&)>& on_line);

} // namespace spindra
