/*
 * Tests LineSplitter and run_streaming: how chunked child output becomes lines, the echoed command
 * line that precedes the output, exit status and signals, the working folder, cancellation through
 * a std::stop_token, and that children die when the program itself is killed. LineSplitter is fed
 * chunks and then finished, and run_streaming reports the "$ " command line before any output. The
 * last test starts this very program again with DYING_PARENT set; main then bypasses QtTest and
 * runs run_dying_parent. That copy starts a child, and the child writes its PID to the file named
 * by PID_FILE for the test to watch.
 */
#include "core/error.h"
#include "core/process_util.h"
#include "core/stop.h"
#include "support/errors.h"
#include "support/processes.h"
#include "support/stopper.h"
#include "support/zip_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace spindra;

namespace {

// Set in a copy of this test program that runs a child and is then killed.
constexpr const char* DYING_PARENT = "SPINDRA_TEST_DYING_PARENT";
// Names the file where the child of the dying copy writes its PID.
constexpr const char* PID_FILE = "SPINDRA_TEST_PID_FILE";

// Announces its PID, then waits far longer than any test; `exec` keeps the PID.
const QString SLEEPER = QStringLiteral("echo pid $$; exec sleep 30");

// Program first, then its arguments, as run_streaming takes them.
QStringList shell(const QString& script) {
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script};
}

} // namespace

class TestProcessUtil : public QObject {
    Q_OBJECT
private slots:
    void line_splitting_data();
    void line_splitting();
    void streaming_a_real_child_data();
    void streaming_a_real_child();
    void program_that_cannot_start();
    void runs_in_the_working_directory();

    void stop_ends_the_child_data();
    void stop_ends_the_child();
    void stop_before_the_call();
    void unstopped_token_changes_nothing_data();
    void unstopped_token_changes_nothing();
    void children_die_with_spindra_data();
    void children_die_with_spindra();
};

void TestProcessUtil::line_splitting_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("LF") << QList<QByteArray>{"a\nb\n"} << QStringList{u"a"_s, u"b"_s};
    QTest::newRow("CR alone ends a line")
        << QList<QByteArray>{"10%\r20%\rdone\n"} << QStringList{u"10%"_s, u"20%"_s, u"done"_s};
    QTest::newRow("CR LF is one line end")
        << QList<QByteArray>{"a\r\nb\r\n"} << QStringList{u"a"_s, u"b"_s};
    // A CR at the end of a chunk must be held until the next chunk shows whether an LF follows, or
    // "a\r" + "\n" would give an extra empty line.
    QTest::newRow("CR LF split across chunks")
        << QList<QByteArray>{"a\r", "\nb\r", "c\n"} << QStringList{u"a"_s, u"b"_s, u"c"_s};
    QTest::newRow("empty lines kept")
        << QList<QByteArray>{"a\n\n\r\r\nb\n"} << QStringList{u"a"_s, u""_s, u""_s, u""_s, u"b"_s};
    QTest::newRow("unfinished last line")
        << QList<QByteArray>{"a\nlast"} << QStringList{u"a"_s, u"last"_s};
    QTest::newRow("line spread over chunks")
        << QList<QByteArray>{"hel", "lo", " world\n"} << QStringList{u"hello world"_s};
    // The bytes of a split UTF-8 character are kept until the character is complete, so no
    // replacement character appears.
    QTest::newRow("UTF-8 character split across chunks")
        << QList<QByteArray>{"caf\xc3", "\xa9\n"} << QStringList{QString::fromUtf8("caf\xc3\xa9")};
    // finish() emits the pending text; the held CR adds no further empty line.
    QTest::newRow("trailing CR at the end") << QList<QByteArray>{"a\r"} << QStringList{u"a"_s};
}

void TestProcessUtil::line_splitting() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray& chunk : chunks)
        got << splitter.feed(chunk);
    got << splitter.finish();
    QCOMPARE(got, lines);
}

void TestProcessUtil::streaming_a_real_child_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("status");
    QTest::newRow("merged output, trailing blanks removed")
        << "printf 'out  \\t\\n'; printf 'err\\n' >&2; printf 'a\\rb\\r\\nc'; exit 0"
        << QStringList{u"out"_s, u"err"_s, u"a"_s, u"b"_s, u"c"_s} << 0;
    QTest::newRow("exit status") << "echo failing; exit 3" << QStringList{u"failing"_s} << 3;
    // A child killed by a signal gives minus the signal number as its status, here -9.
    QTest::newRow("signal gives minus its number")
        << "echo dying; kill -9 $$" << QStringList{u"dying"_s} << -9;
}

void TestProcessUtil::streaming_a_real_child() {
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QFETCH(int, status);
    QStringList got;
    const int result = run_streaming({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script},
                                     [&](const QString& line) { got << line; });
    // The first line passed on is "$ " followed by the program and its arguments, joined by
    // spaces.
    QCOMPARE(got, QStringList{QStringLiteral("$ /bin/sh -c ") + script} + lines);
    QCOMPARE(result, status);
}

void TestProcessUtil::program_that_cannot_start() {
    // The call throws, and error_of returns the thrown message, expected to be non-empty.
    QVERIFY2(!test::error_of([] {
                  run_streaming({QStringLiteral("/nonexistent/xorriso")}, {});
              }).isEmpty(),
             "the system's reason is passed on");
}

void TestProcessUtil::runs_in_the_working_directory() {
    QTemporaryDir dir;
    QStringList got;
    QCOMPARE(run_streaming(
                 shell(QStringLiteral("pwd -P")), [&](const QString& l) { got << l; }, {},
                 std::nullopt, dir.path()),
             0);
    // Index 1 skips the echoed command line; the canonical path is compared because pwd -P prints
    // the physical path, without symbolic links.
    QCOMPARE(got.value(1), QFileInfo(dir.path()).canonicalFilePath());
}

// A stop requested from another thread while the child waits.
void TestProcessUtil::stop_ends_the_child_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<qint64>("min_ms"); // from the request to the end of the call
    QTest::addColumn<qint64>("max_ms");
    QTest::newRow("child ends on SIGTERM") << SLEEPER << qint64(0) << qint64(1000);
    // An ignored signal stays ignored across exec, so sleep itself ignores it.
    QTest::newRow("child ignoring SIGTERM is killed 3 s later")
        << QStringLiteral("trap '' TERM; ") + SLEEPER << qint64(2900) << qint64(4500);
}

void TestProcessUtil::stop_ends_the_child() {
    QFETCH(QString, script);
    QFETCH(qint64, min_ms);
    QFETCH(qint64, max_ms);
    test::Stopper stopper;
    QStringList log;
    qint64 pid = 0;
    QCOMPARE(test::error_of<Cancelled>([&] {
                 run_streaming(shell(script), stopper.stop_once_running(log, pid), {}, std::nullopt,
                               {}, stopper.token());
             }),
             QStringLiteral("Cancelled."));
    const qint64 took = stopper.ms_since_stop();
    // Elapsed time is measured from the stop request to the end of the call.
    QVERIFY2(took >= min_ms && took < max_ms, qPrintable(QString::number(took)));
    QVERIFY(pid > 0);
    // By the time the call returns, the child is already gone.
    QVERIFY(!test::process_alive(pid));
    // Nothing after the PID line was logged, since the child only slept.
    QCOMPARE(log, (QStringList{QStringLiteral("$ /bin/sh -c ") + script,
                               QStringLiteral("pid %1").arg(pid)}));
}

void TestProcessUtil::stop_before_the_call() {
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("ran"));
    test::Stopper stopper;
    // The token is stopped before run_streaming starts.
    stopper.stop();
    QStringList log;
    QCOMPARE(test::error_of<Cancelled>([&] {
                 run_streaming(
                     QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                 QStringLiteral("touch \"$1\""), QStringLiteral("sh"), marker},
                     [&](const QString& line) { log << line; }, {}, std::nullopt, {},
                     stopper.token());
             }),
             QStringLiteral("Cancelled."));
    QVERIFY(stopper.ms_since_stop() < 1000);
    // No command line was logged and the marker file is missing, so the child was never started.
    QCOMPARE(log, QStringList());
    QVERIFY(!QFileInfo::exists(marker));
}

// Output that arrives over several of the runner's waits for a stop.
void TestProcessUtil::unstopped_token_changes_nothing_data() {
    QTest::addColumn<bool>("live");
    QTest::newRow("default token") << false;
    QTest::newRow("token that is never stopped") << true;
}

void TestProcessUtil::unstopped_token_changes_nothing() {
    QFETCH(bool, live);
    const std::stop_source never;
    // A default std::stop_token has no stop source, so stop_possible() is false; the live row has
    // a source that is never used.
    const std::stop_token token = live ? never.get_token() : std::stop_token();
    QCOMPARE(token.stop_possible(), live);
    // The sleeps spread the output over several waits; "b \r" ends in a lone CR, and the trailing
    // blank is removed.
    const QString script = QStringLiteral("echo a; sleep 0.3; printf 'b \\r'; sleep 0.2; exit 4");
    QStringList log;
    const int status = run_streaming(
        shell(script), [&](const QString& line) { log << line; }, {}, std::nullopt, {}, token);
    QCOMPARE(status, 4);
    QCOMPARE(log, (QStringList{QStringLiteral("$ /bin/sh -c ") + script, QStringLiteral("a"),
                               QStringLiteral("b")}));
}

// A copy of this program runs a child, then is killed with no chance to stop it.
void TestProcessUtil::children_die_with_spindra_data() {
    QTest::addColumn<QString>("runner");
    QTest::newRow("streamed") << "streamed";
    QTest::newRow("captured") << "captured";
}

void TestProcessUtil::children_die_with_spindra() {
    QFETCH(QString, runner);
    QTemporaryDir dir;
    const QString pid_file = dir.filePath(QStringLiteral("pid"));
    QProcess parent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(DYING_PARENT), runner);
    env.insert(QLatin1String(PID_FILE), pid_file);
    parent.setProcessEnvironment(env);
    // Starts this same program; main sees DYING_PARENT and runs the child without QtTest.
    parent.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(parent.waitForStarted(10000));
    qint64 pid = 0;
    QElapsedTimer waited;
    waited.start();
    // Polls for up to 20 s; the child writes the file under a temporary name and renames it, so a
    // partial PID is never read.
    while (pid == 0 && waited.elapsed() < 20000) {
        pid = test::read_file(pid_file).trimmed().toLongLong();
        if (pid == 0)
            QTest::qWait(20);
    }
    QVERIFY2(pid > 0, "the child did not start");
    QVERIFY(test::process_alive(pid));
    // SIGKILL gives the copy no chance to end its child itself.
    parent.kill();
    QVERIFY(parent.waitForFinished(10000));
    // The child must be gone within a second of the copy's death.
    QTRY_VERIFY_WITH_TIMEOUT(!test::process_alive(pid), 1000);
}

namespace {

// What the copy started by children_die_with_spindra does: run a child that
// writes its PID and sleeps, and wait to be killed.
int run_dying_parent() {
    // "$1" is the PID file path; writing to "$1.new" and then renaming makes the file appear
    // whole, and exec keeps the shell's PID for sleep.
    const QStringList cmd{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                          QStringLiteral("echo $$ > \"$1.new\"; mv \"$1.new\" \"$1\"; "
                                         "exec sleep 30"),
                          QStringLiteral("sh"), qEnvironmentVariable(PID_FILE)};
    if (qEnvironmentVariable(DYING_PARENT) == u"streamed")
        return run_streaming(cmd, {});
    // The captured runner gets a 60000 ms limit, far longer than the test waits.
    return run_captured(cmd, 60000).status;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before QCoreApplication exists, so the copy never starts QtTest.
    if (qEnvironmentVariableIsSet(DYING_PARENT))
        return run_dying_parent();
    QCoreApplication app(argc, argv);
    TestProcessUtil test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_process_util.moc"
