/*
 * Runs a program directly with QProcess and blocks until it ends, applying the optional
 * environment, working folder and channel merging from CommandOptions. The exit code and both
 * output streams are gathered into a CommandRun.
 */
#include "support/command.h"

#include <QProcess>

namespace spindra::test {

CommandRun run_command(const QString& program, const QStringList& args,
                       const CommandOptions& options) {
    QProcess process;
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    if (!options.working_dir.isEmpty())
        process.setWorkingDirectory(options.working_dir);
    if (options.merge_output)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    CommandRun run;
    run.finished = process.waitForFinished(options.timeout_ms);
    // A timed-out program is killed and given up to 10 s to go, so it is not left running; output
    // written before the kill is still read.
    if (!run.finished && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
    // A crash, a kill or a failed start clears finished and leaves status at -1.
    if (run.finished && process.exitStatus() == QProcess::NormalExit)
        run.status = process.exitCode();
    else
        run.finished = false;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace spindra::test
