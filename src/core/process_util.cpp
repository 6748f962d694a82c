#include "core/process_util.h"

#include "core/error.h"
#include "core/stop.h"
#include "core/tools.h"

#include <QProcess>
#include <algorithm>
#include <cmath>

namespace spindra {

LineSplitter::LineSplitter() : decoder_(QStringDecoder::System) {}

QStringList LineSplitter::feed(const QByteArray& chunk) {
    QStringList lines;
    const QString text = decoder_.decode(chunk);
    for (const QChar c : text) {
        if (after_cr_) {
            after_cr_ = false;
            if (c == u'\n')
                continue; // the LF of a CR LF already ended its line
        }
        if (c == u'\r' || c == u'\n') {
            lines << pending_;
            pending_.clear();
            after_cr_ = c == u'\r';
        } else {
            pending_ += c;
        }
    }
    return lines;
}

QStringList LineSplitter::finish() {
    QString rest = pending_ + QString(decoder_.decode(QByteArray()));
    pending_.clear();
    after_cr_ = false;
    if (rest.isEmpty())
        return {};
    return {rest};
}

namespace {

// How often a wait looks at the stop token; output still goes out as soon
// as it arrives.
constexpr int POLL_MS = 50;
// How long a child asked to stop with SIGTERM has before SIGKILL.
constexpr int TERMINATE_GRACE_MS = 3000;
// The wait for a killed child to be reaped.
constexpr int REAP_MS = 10000;

QString start_failure(const QString& program, const QProcess& process) {
    return QStringLiteral("Cannot run '%1': %2").arg(program, process.errorString());
}

int exit_status(const QProcess& process) {
    return process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
}

// SIGTERM lets the tool tidy up; one that ignores it gets SIGKILL.
[[noreturn]] void stop_child(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(TERMINATE_GRACE_MS)) {
        process.kill();
        process.waitForFinished(REAP_MS);
    }
    throw Cancelled();
}

} // namespace

QStringList output_lines(const QByteArray& output) {
    LineSplitter splitter;
    return splitter.feed(output) + splitter.finish();
}

QString strip_trailing_space(const QString& line) {
    qsizetype end = line.size();
    while (end > 0 && line[end - 1].isSpace())
        --end;
    return line.left(end);
}

int run_streaming(const QStringList& cmd, const LogCallback& log_in,
                  const ProgressCallback& progress,
                  const std::optional<QRegularExpression>& progress_re, const QString& working_dir,
                  const std::stop_token& stop) {
    throw_if_stopped(stop);
    const LogCallback log = or_ignore(log_in);
    log(QStringLiteral("$ ") + cmd.join(u' '));
    if (cmd.isEmpty())
        throw Error(QStringLiteral("No program to run"));

    QProcess process;
    process.setProgram(cmd.front());
    process.setArguments(cmd.mid(1));
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    detail::tie_to_parent(process);
    process.start(QIODevice::ReadOnly);
    while (!process.waitForStarted(POLL_MS)) {
        if (process.state() == QProcess::NotRunning)
            throw Error(start_failure(cmd.front(), process));
        if (stop.stop_requested())
            stop_child(process);
    }

    LineSplitter splitter;
    const auto deliver = [&](const QStringList& lines) {
        for (const QString& raw : lines) {
            const QString line = strip_trailing_space(raw);
            log(line);
            if (progress && progress_re) {
                if (const std::optional<double> fraction =
                        detail::progress_fraction(*progress_re, line))
                    progress(line, *fraction);
            }
        }
    };
    // A tool may close its output and go on running; waiting for output
    // then would return at once, so wait for its end instead.
    bool output_open = true;
    QObject::connect(&process, &QProcess::readChannelFinished,
                     [&output_open] { output_open = false; });
    // Short waits, so a stop is seen soon while lines still go out as soon
    // as the tool writes them; the wait that sees the child end leaves it
    // NotRunning with its last output buffered.
    while (process.state() != QProcess::NotRunning) {
        if (stop.stop_requested())
            stop_child(process);
        if (output_open)
            process.waitForReadyRead(POLL_MS);
        else
            process.waitForFinished(POLL_MS);
        deliver(splitter.feed(process.readAll()));
    }
    deliver(splitter.finish());
    return exit_status(process);
}

CapturedRun run_captured(const QStringList& cmd, int timeout_ms) {
    if (cmd.isEmpty())
        throw Error(QStringLiteral("No program to run"));
    const QString& program = cmd.front();
    if (!program_exists(program))
        throw ProgramNotFound(
            QStringLiteral("Cannot run '%1': No such file or directory").arg(program));

    QProcess process;
    process.setProgram(program);
    process.setArguments(cmd.mid(1));
    detail::tie_to_parent(process);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw Error(start_failure(program, process));
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms) &&
        process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(REAP_MS);
        throw ProgramTimedOut(QStringLiteral("'%1' did not finish within %2 seconds")
                                  .arg(program, QString::number(timeout_ms / 1000.0)));
    }
    CapturedRun result;
    result.standard_output = process.readAllStandardOutput();
    result.status = exit_status(process);
    return result;
}

} // namespace spindra

namespace spindra::detail {

namespace {

// A group's text as a finite decimal number.
std::optional<double> number(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> progress_fraction(const QRegularExpression& pattern, const QString& line) {
    if (pattern.captureCount() < 1)
        return std::nullopt;
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<double> first = number(match.captured(1));
    if (!first)
        return std::nullopt;
    double fraction = 0.0;
    // The highest group that took part decides: a second group makes the
    // first a count out of it, otherwise the first is a percentage.
    if (match.lastCapturedIndex() >= 2) {
        const std::optional<double> second = number(match.captured(2));
        if (!second)
            return std::nullopt;
        fraction = *second == 0.0 ? 0.0 : *first / *second;
    } else {
        fraction = *first / 100.0;
    }
    return std::clamp(fraction, 0.0, 1.0);
}

} // namespace spindra::detail
