#include "core/process_util.h"

#include "core/error.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>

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
    QString rest = pending_ + decoder_.decode(QByteArray());
    pending_.clear();
    after_cr_ = false;
    if (rest.isEmpty())
        return {};
    return {rest};
}

namespace {

QString start_failure(const QString& program, const QProcess& process) {
    return QStringLiteral("Cannot run '%1': %2").arg(program, process.errorString());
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

int run_streaming(const QString& program, const QStringList& args, const QString& working_dir,
                  const std::function<void(const QString&)>& on_line) {
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    if (!working_dir.isEmpty())
        process.setWorkingDirectory(working_dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw Error(start_failure(program, process));

    LineSplitter splitter;
    const auto deliver = [&](const QStringList& lines) {
        for (const QString& line : lines)
            on_line(strip_trailing_space(line));
    };
    // Lines are handed over as soon as the tool writes them; the wait ends
    // false once the tool has finished.
    while (process.waitForReadyRead(-1))
        deliver(splitter.feed(process.readAll()));
    process.waitForFinished(-1);
    deliver(splitter.feed(process.readAll()));
    deliver(splitter.finish());

    if (process.exitStatus() == QProcess::CrashExit)
        return -process.exitCode();
    return process.exitCode();
}

} // namespace spindra

namespace spindra {

namespace {

QStringList search_folders(const QString& path_value) {
    return path_value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

// Whether `program` names something that exists: the path itself, or for a
// bare name an entry of that name in a folder of the search path (an entry
// that is not executable exists too, and fails later when started; the
// lookup by Qt covers Windows' implied ".exe").
bool program_exists(const QString& program) {
    if (program.contains(u'/') || program.contains(QDir::separator()))
        return QFileInfo::exists(program);
    if (!QStandardPaths::findExecutable(program).isEmpty())
        return true;
    const QStringList folders = search_folders(qEnvironmentVariable("PATH"));
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
        return QFileInfo(QDir(folder).filePath(program)).isFile();
    });
}

} // namespace

QString find_executable_in(const QString& name, const QProcessEnvironment& env) {
    const QStringList folders = search_folders(env.value(QStringLiteral("PATH")));
    // An empty list would make Qt search the default path instead.
    if (folders.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, folders);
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
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1))
        throw Error(start_failure(program, process));
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms) &&
        process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        throw ProgramTimedOut(QStringLiteral("'%1' did not finish within %2 seconds")
                                  .arg(program, QString::number(timeout_ms / 1000.0)));
    }
    CapturedRun result;
    result.standard_output = process.readAllStandardOutput();
    result.status =
        process.exitStatus() == QProcess::CrashExit ? -process.exitCode() : process.exitCode();
    return result;
}

} // namespace spindra
