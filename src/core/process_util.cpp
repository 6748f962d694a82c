#include "core/process_util.h"

#include "core/error.h"

#include <QProcess>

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
        throw Error(process.errorString());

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
