/*
 * Spawns a child with posix_spawn, with its standard output and standard error both redirected
 * into one temporary file. It polls wait4 every 20 ms until the child is reaped, sending a single
 * SIGKILL once the timeout has passed, and then reads exit status, peak memory and output.
 */
#include "support/measured_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace spindra::test {

MeasuredRun run_measured(const QString& program, const QStringList& args, int timeout_ms) {
    QTemporaryFile output;
    if (!output.open())
        throw std::runtime_error("cannot create the output file");

    // words owns the bytes that argv points into, so it must outlive the spawn and must not grow
    // after the pointers are taken.
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& arg : args)
        words.push_back(QFile::encodeName(arg));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both descriptors share one file offset, so output from the two streams lands in the order it
    // was written.
    posix_spawn_file_actions_adddup2(&actions, output.handle(), 1);
    posix_spawn_file_actions_adddup2(&actions, output.handle(), 2);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path to the executable.
    const int started = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        throw std::runtime_error("cannot start " + program.toStdString());

    MeasuredRun run;
    int status = 0;
    struct rusage usage {};
    QElapsedTimer clock;
    clock.start();
    bool killed = false;
    for (;;) {
        // With WNOHANG, wait4 returns 0 while the child still runs, and it fills usage only when
        // it reaps the child.
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            throw std::runtime_error("wait4 failed");
        if (!killed && clock.elapsed() > timeout_ms) {
            ::kill(pid, SIGKILL);
            killed = true;
        }
        QThread::msleep(20);
    }
    // A child killed by SIGKILL reports -9.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.peak_rss_kib = usage.ru_maxrss; // kibibytes on Linux
    // The child's writes moved the shared offset, so reading must start from the beginning again.
    output.seek(0);
    run.output = output.readAll();
    return run;
}

} // namespace spindra::test
