/*
 * Tests the command-line front end in process, through test::run_cli and cli::parse_arguments, and
 * as the built executable started by the command runner, QProcess or posix_spawn. initTestCase
 * saves empty projects in a temporary folder and makes that folder the working directory, so
 * relative names such as p.spnd and -p.spnd resolve there in every later test. Each data-driven
 * slot pairs a _data table with a runner that fetches the row's columns and runs once per row. The
 * tables cover routing, option spellings, inspect text and JSON with their rounding, UTF-8
 * argument checks, load failures, failed writes to standard output and signals that arrive during
 * a build.
 */
#include "cli.h"
#include "core/image_prep.h"
#include "core/project.h"
#include "support/cli_run.h"
#include "support/command.h"
#include "support/fake_tools.h"
#include "support/guards.h"
#include "support/processes.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <pwd.h>

using namespace spindra;
using namespace Qt::StringLiterals;

namespace {

using Run = test::CliRun;

// Shorthand for the in-process run. Its result carries the status, both output streams and, when
// the window route was taken, the arguments the window would have been started with.
Run run(const QStringList& args) {
    return test::run_cli(args);
}

// A file whose name is given as raw bytes, as any other program could make it.
bool write_named(const QByteArray& path, const QByteArray& content) {
    // O_TRUNC lets a rerun overwrite an earlier file of the same name, O_CLOEXEC keeps the
    // descriptor out of spawned children, and 0600 leaves the file readable only by the user.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as failure. close runs whether or not the write succeeded, so the
    // descriptor is released either way, and a failing close also fails the call.
    const bool written =
        ::write(fd, content.constData(), std::size_t(content.size())) == ssize_t(content.size());
    return ::close(fd) == 0 && written;
}

// What run_raw returns. status stays -1 when the spawn fails, the wait fails or the child does not
// exit normally, and out and err then stay empty.
struct RawRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the built program with arguments given as raw bytes, which QProcess
// cannot pass: it encodes every argument from text.
RawRun run_raw(const QList<QByteArray>& args) {
    // The child's standard output and error go to files in a private temporary folder. Both are
    // read back before the function returns and the folder goes away.
    QTemporaryDir capture;
    const QByteArray out_path = QFile::encodeName(capture.filePath(u"out"_s));
    const QByteArray err_path = QFile::encodeName(capture.filePath(u"err"_s));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are replaced in the child before the program starts. There is no
    // O_TRUNC, but the folder is fresh, so both files start empty.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.constData(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.constData(), O_WRONLY | O_CREAT, 0600);
    // SPINDRA_EXE names the built program, which serves as both the path spawned and argv[0].
    QByteArray program(SPINDRA_EXE);
    std::vector<char*> argv{program.data()};
    // posix_spawn takes non-const char pointers, so the arguments are copied and argv points into
    // the copies. The copies are locals and outlive the spawn.
    QList<QByteArray> copies = args;
    for (QByteArray& arg : copies)
        argv.push_back(arg.data());
    // argv must end with a null pointer.
    argv.push_back(nullptr);
    RawRun run;
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    // The file actions are needed only during the spawn itself.
    posix_spawn_file_actions_destroy(&actions);
    int wait_status = 0;
    // Short-circuit order matters: waitpid is called only if the spawn succeeded, and it blocks
    // until the child ends. A child ended by a signal leaves status at -1.
    if (spawned != 0 || ::waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status))
        return run;
    run.status = WEXITSTATUS(wait_status);
    run.out = test::read_file(capture.filePath(u"out"_s));
    run.err = test::read_file(capture.filePath(u"err"_s));
    return run;
}

} // namespace

// A Qt Test object in which each private slot is a test; a slot named X_data supplies the rows
// that slot X runs once each.
class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void routing_data();
    void routing();
    void option_conventions_data();
    void option_conventions();
    void inspect_text_vesa_with_background();
    void inspect_json();
    void inspect_empty_project();
    void inspect_rounding_data();
    void inspect_rounding();
    void load_failure_reports_absolute_path();
    void load_project_resolves_links();
    void executable_entry();
    void arguments_must_be_utf8_data();
    void arguments_must_be_utf8();
    void unreadable_numbers_and_deep_nesting_data();
    void unreadable_numbers_and_deep_nesting();
    void standard_output_failure_data();
    void standard_output_failure();
    void interrupted_build_data();
    void interrupted_build();
    void validate_output();

private:
    // Holds the projects made in initTestCase and is the working folder for the whole run.
    QTemporaryDir dir_;
    QString project_path_;
    // Held in an optional so the folder is entered only after dir_ has been checked as valid.
    std::optional<test::WorkingDirGuard> inside_; // dir_ is the working folder
};

void TestCli::initTestCase() {
    QVERIFY(dir_.isValid());
    // An empty project saved here; inspect on it prints the title "Spindra".
    project_path_ = dir_.filePath(u"p.spnd"_s);
    Project().save(project_path_);
    // From here on, every relative path in these tests resolves inside dir_.
    inside_.emplace(dir_.path());
    QVERIFY(inside_->entered());
    // A project whose name starts with a dash, used to check that after -- such a name is taken as
    // a positional rather than an option.
    Project().save(dir_.filePath(u"-p.spnd"_s));
}

// status -1: the window route with the given arguments (the launcher returns 7).
void TestCli::routing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("gui"); // "spindra" first; empty: window not started
    QTest::addColumn<QString>("out_starts");

    // Serves both as "no arguments" and, in the gui column, as the marker for "window not
    // started".
    const QStringList none;
    // With no command word, plain arguments go to the window unchanged and the launcher's status
    // is 7.
    QTest::newRow("no arguments") << none << 7 << QStringList{u"spindra"_s} << u""_s;
    QTest::newRow("paths") << QStringList{u"disk.img"_s, u"folder"_s} << 7
                           << QStringList{u"spindra"_s, u"disk.img"_s, u"folder"_s} << u""_s;
    // Without the gui command, a dash-led name after a path is not parsed and passes to the window
    // as it is.
    QTest::newRow("dash path unparsed")
        << QStringList{u"disk.img"_s, u"-x.img"_s} << 7
        << QStringList{u"spindra"_s, u"disk.img"_s, u"-x.img"_s} << u""_s;
    // A leading -- stops all parsing: --, -x.img and even the word gui reach the window verbatim.
    QTest::newRow("leading --") << QStringList{u"--"_s, u"-x.img"_s, u"gui"_s} << 7
                                << QStringList{u"spindra"_s, u"--"_s, u"-x.img"_s, u"gui"_s}
                                << u""_s;
    // Command words match case-sensitively, so Build is a path for the window.
    QTest::newRow("capitalised word")
        << QStringList{u"Build"_s} << 7 << QStringList{u"spindra"_s, u"Build"_s} << u""_s;
    QTest::newRow("help") << QStringList{u"help"_s} << 0 << none << u"usage: spindra"_s;
    QTest::newRow("help build") << QStringList{u"help"_s, u"build"_s} << 0 << none
                                << u"usage: spindra ["_s;
    QTest::newRow("-V") << QStringList{u"-V"_s} << 0 << none << u"spindra 0"_s;
    QTest::newRow("--vers") << QStringList{u"--vers"_s} << 0 << none << u"spindra 0"_s;
    // An unknown short option at top level is a usage error, status 2.
    QTest::newRow("-Z") << QStringList{u"-Z"_s} << 2 << none << u""_s;
    QTest::newRow("gui") << QStringList{u"gui"_s} << 7 << QStringList{u"spindra"_s} << u""_s;
    // Through gui, the window's arguments gain a -- before the first dash-led name so the window
    // reads it as a path. Plain paths before it keep their place, as in a.img, --, -b.img, c.img.
    QTest::newRow("gui -odd.img") << QStringList{u"gui"_s, u"-odd.img"_s} << 7
                                  << QStringList{u"spindra"_s, u"--"_s, u"-odd.img"_s} << u""_s;
    QTest::newRow("gui a -b c") << QStringList{u"gui"_s, u"a.img"_s, u"-b.img"_s, u"c.img"_s} << 7
                                << QStringList{u"spindra"_s, u"a.img"_s, u"--"_s, u"-b.img"_s,
                                               u"c.img"_s}
                                << u""_s;
    QTest::newRow("gui -- -b") << QStringList{u"gui"_s, u"--"_s, u"-b.img"_s} << 7
                               << QStringList{u"spindra"_s, u"--"_s, u"-b.img"_s} << u""_s;
    QTest::newRow("gui -- a -b") << QStringList{u"gui"_s, u"--"_s, u"a.img"_s, u"-b.img"_s} << 7
                                 << QStringList{u"spindra"_s, u"a.img"_s, u"--"_s, u"-b.img"_s}
                                 << u""_s;
    // A lone - counts as dash-led too, so it also gets a -- in front.
    QTest::newRow("gui -") << QStringList{u"gui"_s, u"-"_s} << 7
                           << QStringList{u"spindra"_s, u"--"_s, u"-"_s} << u""_s;
    // -h, --help and the prefix --he ask for gui's own help, even after a path.
    QTest::newRow("gui -h") << QStringList{u"gui"_s, u"-h"_s} << 0 << none
                            << u"usage: spindra gui"_s;
    QTest::newRow("gui a -h") << QStringList{u"gui"_s, u"a.img"_s, u"-h"_s} << 0 << none
                              << u"usage: spindra gui"_s;
    QTest::newRow("gui --help") << QStringList{u"gui"_s, u"--help"_s} << 0 << none
                                << u"usage: spindra gui"_s;
    QTest::newRow("gui --he") << QStringList{u"gui"_s, u"--he"_s} << 0 << none
                              << u"usage: spindra gui"_s;
    // Once a dash-led name has been taken as a path, a later -h is a path too.
    QTest::newRow("gui -x -h") << QStringList{u"gui"_s, u"-x.img"_s, u"-h"_s} << 7
                               << QStringList{u"spindra"_s, u"--"_s, u"-x.img"_s, u"-h"_s} << u""_s;
    QTest::newRow("gui -- -h") << QStringList{u"gui"_s, u"--"_s, u"-h"_s} << 7
                               << QStringList{u"spindra"_s, u"--"_s, u"-h"_s} << u""_s;
    // An unknown long option is a usage error, unlike a single-dash name, unless a -- comes before
    // it.
    QTest::newRow("gui --odd.img") << QStringList{u"gui"_s, u"--odd.img"_s} << 2 << none << u""_s;
    QTest::newRow("gui -- --odd.img")
        << QStringList{u"gui"_s, u"--"_s, u"--odd.img"_s} << 7
        << QStringList{u"spindra"_s, u"--"_s, u"--odd.img"_s} << u""_s;
    // -V is a top-level option only; after gui it is just a path.
    QTest::newRow("gui -V") << QStringList{u"gui"_s, u"-V"_s} << 7
                            << QStringList{u"spindra"_s, u"--"_s, u"-V"_s} << u""_s;
    QTest::newRow("validate without project") << QStringList{u"validate"_s} << 2 << none << u""_s;
    QTest::newRow("build -h without arguments")
        << QStringList{u"build"_s, u"-h"_s} << 0 << none << u"usage: spindra build"_s;
    // A -V followed by more letters still prints the version.
    QTest::newRow("-V with more letters") << QStringList{u"-V2"_s} << 0 << none << u"spindra 0"_s;
    QTest::newRow("version before command")
        << QStringList{u"-V"_s, u"build"_s} << 0 << none << u"spindra 0"_s;
    QTest::newRow("top-level help") << QStringList{u"--he"_s} << 0 << none << u"usage: spindra"_s;
    // Top-level options are not taken after a command, so -V here is a usage error.
    QTest::newRow("top-level option after command")
        << QStringList{u"validate"_s, u"p.spnd"_s, u"-V"_s} << 2 << none << u""_s;
    QTest::newRow("surplus positional")
        << QStringList{u"inspect"_s, u"p.spnd"_s, u"q.spnd"_s} << 2 << none << u""_s;
    QTest::newRow("inspect -- -p.spnd")
        << QStringList{u"inspect"_s, u"--"_s, u"-p.spnd"_s} << 0 << none << u"Title: Spindra"_s;
    // Long options accept a prefix, so --js means --json.
    QTest::newRow("--js prefix") << QStringList{u"inspect"_s, u"--js"_s, u"p.spnd"_s} << 0 << none
                                 << u"{"_s;
    QTest::newRow("flag after positional")
        << QStringList{u"inspect"_s, u"p.spnd"_s, u"--json"_s} << 0 << none << u"{"_s;
    // A flag does not take a value, so --json=1 is refused.
    QTest::newRow("flag with value")
        << QStringList{u"inspect"_s, u"--json=1"_s, u"p.spnd"_s} << 2 << none << u""_s;
    // --xorriso needs a value, and at the end of the arguments it has none.
    QTest::newRow("xorriso missing value")
        << QStringList{u"build"_s, u"p.spnd"_s, u"o.iso"_s, u"--xorriso"_s} << 2 << none << u""_s;
}

void TestCli::routing() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QStringList, gui);
    QFETCH(QString, out_starts);
    const Run r = run(args);
    QCOMPARE(r.status, status);
    // When no window is expected, gui_args must be unset.
    if (gui.isEmpty())
        QVERIFY(!r.gui_args);
    else
        QCOMPARE(r.gui_args.value_or(QStringList{u"(window not started)"_s}), gui);
    // A usage error prints nothing on standard output and, on standard error, the usage text
    // followed by an error line.
    if (status == 2) {
        QVERIFY(r.out.isEmpty());
        QVERIFY2(r.err.startsWith(u"usage: spindra"_s) && r.err.contains(u"error: "_s),
                 qPrintable(r.err));
    }
    if (!out_starts.isEmpty())
        QVERIFY2(r.out.startsWith(out_starts), qPrintable(r.out));
}

// Spellings that must parse alike; an empty project means a usage error or help.
void TestCli::option_conventions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status"); // -1: parsed
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("xorriso");
    QTest::addColumn<bool>("keep");
    // A flag may come before, between or after the positionals.
    QTest::newRow("flag first") << QStringList{u"build"_s, u"--keep-staging"_s, u"p.spnd"_s,
                                               u"out.iso"_s}
                                << -1 << u"build"_s << u"p.spnd"_s << u"out.iso"_s << u""_s << true;
    QTest::newRow("flag last, prefix")
        << QStringList{u"build"_s, u"p.spnd"_s, u"out.iso"_s, u"--keep"_s} << -1 << u"build"_s
        << u"p.spnd"_s << u"out.iso"_s << u""_s << true;
    // Repeating a flag is allowed, and its prefix and full spellings mix freely.
    QTest::newRow("flag repeated")
        << QStringList{u"build"_s, u"--keep"_s, u"p"_s, u"o"_s, u"--keep-staging"_s} << -1
        << u"build"_s << u"p"_s << u"o"_s << u""_s << true;
    QTest::newRow("value joined") << QStringList{u"build"_s, u"--xorriso=/opt/x"_s, u"p.spnd"_s,
                                                 u"o.iso"_s}
                                  << -1 << u"build"_s << u"p.spnd"_s << u"o.iso"_s << u"/opt/x"_s
                                  << false;
    // --xor is a prefix of --xorriso and takes the next argument as its value. The later --xorriso
    // y then replaces /opt/x.
    QTest::newRow("value next, prefix, last wins")
        << QStringList{u"build"_s, u"p.spnd"_s,    u"--xor"_s, u"/opt/x"_s,
                       u"o.iso"_s, u"--xorriso"_s, u"y"_s}
        << -1 << u"build"_s << u"p.spnd"_s << u"o.iso"_s << u"y"_s << false;
    // After --, --keep is the output name, so keep_staging stays false.
    QTest::newRow("-- ends options")
        << QStringList{u"build"_s, u"--"_s, u"-p.spnd"_s, u"--keep"_s} << -1 << u"build"_s
        << u"-p.spnd"_s << u"--keep"_s << u""_s << false;
    // Rows with a status stop at the status check; their other columns are not compared.
    QTest::newRow("missing output") << QStringList{u"build"_s, u"p.spnd"_s} << 2 << u"build"_s
                                    << u""_s << u""_s << u""_s << false;
    QTest::newRow("unknown option") << QStringList{u"build"_s, u"p.spnd"_s, u"o.iso"_s, u"--fast"_s}
                                    << 2 << u"build"_s << u""_s << u""_s << u""_s << false;
    QTest::newRow("validate -- -p.spnd")
        << QStringList{u"validate"_s, u"--"_s, u"-p.spnd"_s} << -1 << u"validate"_s << u"-p.spnd"_s
        << u""_s << u""_s << false;
    // An option before the command word is a usage error.
    QTest::newRow("option before command") << QStringList{u"--json"_s, u"inspect"_s, u"p.spnd"_s}
                                           << 2 << u""_s << u""_s << u""_s << u""_s << false;
    // Help is acted on even though an unknown option came before it: status 0, not 2.
    QTest::newRow("help acts at once") << QStringList{u"build"_s, u"--fast"_s, u"--he"_s} << 0
                                       << u"build"_s << u""_s << u""_s << u""_s << false;
}

void TestCli::option_conventions() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    std::ostringstream out, err;
    // Holds either an exit status, for help or a usage error already written to the streams, or
    // the parsed arguments.
    const auto parsed = cli::parse_arguments(args, out, err);
    if (status >= 0) {
        // std::get throws if the variant holds the other alternative, which fails the test.
        QCOMPARE(std::get<int>(parsed), status);
        return;
    }
    const auto& a = std::get<cli::ParsedArguments>(parsed);
    // QTEST compares each field against the row's column of that name.
    QTEST(a.command, "command");
    QTEST(a.project, "project");
    QTEST(a.output, "output");
    QTEST(a.xorriso, "xorriso");
    QTEST(a.keep_staging, "keep");
}

void TestCli::inspect_text_vesa_with_background() {
    Project p;
    p.title = u"Boot disks"_s;
    p.menu_style = u"vesa"_s;
    p.timeout_secs = 15;
    p.background_image = dir_.filePath(u"bg.png"_s);
    // A 524288-byte background, which is 0.5 MiB.
    test::write_raw_file(p.background_image, 524288);
    // A 1474560-byte image, which is 1.40625 MiB.
    test::write_raw_file(dir_.filePath(u"a.img"_s), 1474560);
    // gone.img is never written, so it counts as missing and adds no bytes.
    p.images = {FloppyImage(dir_.filePath(u"a.img"_s)), FloppyImage(dir_.filePath(u"gone.img"_s))};
    p.images[1].is_default = true;
    p.images[1].label = u"Gone"_s;
    p.save(dir_.filePath(u"vesa.spnd"_s));

    const Run r = run({u"inspect"_s, dir_.filePath(u"vesa.spnd"_s)});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    // Under vesa the payload is the existing image plus the background: 1474560 + 524288 = 1998848
    // bytes, or 1.90625 MiB, shown as 1.9. The default entry is shown by its label.
    QCOMPARE(r.out, QString(u"Title: Boot disks\n"
                            "Bootloader: isolinux\n"
                            "Menu style: vesa\n"
                            "Timeout: 15s\n"
                            "Images: 2 (1 existing, 1 missing)\n"
                            "Default entry: Gone\n"
                            "Payload: 1.9 MiB / 692.0 MiB usable CD budget\n"_s));

    // With the text menu the background does not count.
    p.menu_style = u"text"_s;
    p.save(dir_.filePath(u"text.spnd"_s));
    // Only the image is left: 1474560 / 1048576 = 1.40625, shown as 1.4.
    QVERIFY(run({u"inspect"_s, dir_.filePath(u"text.spnd"_s)})
                .out.contains(u"Payload: 1.4 MiB / 692.0 MiB"_s));
}

void TestCli::inspect_json() {
    Project p;
    p.title = QString::fromUtf8("Caf\u00e9");
    p.menu_style = u"vesa"_s;
    p.background_image = dir_.filePath(u"bg2.png"_s);
    test::write_raw_file(p.background_image, 1000);
    test::write_raw_file(dir_.filePath(u"b.img"_s), 2949120);
    p.images = {FloppyImage(dir_.filePath(u"b.img"_s))};
    p.save(dir_.filePath(u"json.spnd"_s));

    const Run r = run({u"inspect"_s, u"--json"_s, dir_.filePath(u"json.spnd"_s)});
    QCOMPARE(r.status, 0);
    // payload_bytes = 2949120 + 1000 = 2950120, which is about 2.81 MiB, printed as 2.8.
    // timeout_secs 30 and the empty default_entry come from fields the project leaves unset.
    QCOMPARE(r.out, QString(u"{\n"
                            "  \"title\": \"Caf\\u00e9\",\n"
                            "  \"bootloader\": \"isolinux\",\n"
                            "  \"menu_style\": \"vesa\",\n"
                            "  \"timeout_secs\": 30,\n"
                            "  \"image_count\": 1,\n"
                            "  \"default_entry\": \"\",\n"
                            "  \"existing_images\": 1,\n"
                            "  \"missing_images\": 0,\n"
                            "  \"payload_bytes\": 2950120,\n"
                            "  \"payload_mib\": 2.8,\n"
                            "  \"cd_usable_mib\": 692.0\n"
                            "}\n"_s));
}

void TestCli::inspect_empty_project() {
    const Run r = run({u"inspect"_s, project_path_});
    QCOMPARE(r.status, 0);
    // Each line is matched with its neighbouring newlines, so these checks cannot hit a partial
    // line.
    QVERIFY(r.out.contains(u"\nImages: 0 (0 existing, 0 missing)\n"_s));
    QVERIFY(r.out.contains(u"\nDefault entry: (none)\n"_s));
    QVERIFY(r.out.endsWith(u"\nPayload: 0.0 MiB / 692.0 MiB usable CD budget\n"_s));
    // Seven lines: title, bootloader, menu style, timeout, images, default entry and payload.
    QCOMPARE(r.out.count(u'\n'), 7);
}

void TestCli::inspect_rounding_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("mib");
    // 262144 bytes is exactly 0.25 MiB. At one decimal that is a tie, which goes to the even
    // digit, 0.2.
    QTest::newRow("0.25 ties to even") << qint64(262144) << "0.2";
    // 786432 bytes is exactly 0.75 MiB; the tie goes to the even digit, 0.8.
    QTest::newRow("0.75 ties to even") << qint64(786432) << "0.8";
    QTest::newRow("1.44 MB") << qint64(1474560) << "1.4";
    // CD_USABLE_BYTES itself prints as 692.0, the same figure as the budget shown beside the
    // payload.
    QTest::newRow("budget") << CD_USABLE_BYTES << "692.0";
}

void TestCli::inspect_rounding() {
    QFETCH(qint64, bytes);
    QFETCH(QString, mib);
    const QString image = dir_.filePath(u"round.img"_s);
    // The same file is rewritten with this row's size.
    test::write_raw_file(image, bytes);
    Project p;
    p.images = {FloppyImage(image)};
    p.save(dir_.filePath(u"round.spnd"_s));
    const Run text = run({u"inspect"_s, dir_.filePath(u"round.spnd"_s)});
    QVERIFY2(text.out.contains(u"Payload: "_s + mib + u" MiB"_s), qPrintable(text.out));
    const Run json = run({u"inspect"_s, u"--json"_s, dir_.filePath(u"round.spnd"_s)});
    // The text and the JSON output must round the same number alike.
    QVERIFY2(json.out.contains(u"\"payload_mib\": "_s + mib + u",\n"_s), qPrintable(json.out));
}

void TestCli::load_failure_reports_absolute_path() {
    const Run r = run({u"inspect"_s, u"missing.spnd"_s});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QString());
    // A relative name is reported as an absolute path in the working folder. The folder is made
    // canonical so a temporary folder reached through a symlink still matches.
    const QString expected =
        u"Failed to load project '"_s + QDir(dir_.path()).canonicalPath() + u"/missing.spnd': "_s;
    QVERIFY2(r.err.startsWith(expected) && r.err.endsWith(u'\n'), qPrintable(r.err));

    // loop_a and loop_b point at each other, so loop_a/p.spnd can never be resolved. This must
    // still be an ordinary load failure with status 1.
    QVERIFY(QFile::link(u"loop_b"_s, dir_.filePath(u"loop_a"_s)));
    QVERIFY(QFile::link(u"loop_a"_s, dir_.filePath(u"loop_b"_s)));
    const Run loop = run({u"inspect"_s, u"loop_a/p.spnd"_s});
    QCOMPARE(loop.status, 1);
    QVERIFY2(loop.err.startsWith(u"Failed to load project '"_s), qPrintable(loop.err));
}

void TestCli::load_project_resolves_links() {
    QVERIFY(QDir().mkpath(dir_.filePath(u"real"_s)));
    Project().save(dir_.filePath(u"real/x.spnd"_s));
    // alias is a symlink to real.
    QVERIFY(QFile::link(dir_.filePath(u"real"_s), dir_.filePath(u"alias"_s)));
    std::ostringstream err;
    // load_project succeeds through the link.
    QVERIFY(cli::load_project(u"alias/x.spnd"_s, err));
    // The error names the path with alias resolved to real/, even though not-there does not exist.
    const Run r = run({u"inspect"_s, u"alias/not-there/../y.spnd"_s});
    QVERIFY2(r.err.contains(QDir(dir_.path()).canonicalPath() + u"/real/"_s), qPrintable(r.err));

    Run tilde;
    {
        // HOME points at dir_ for this block only, so ~/p.spnd names the empty project saved
        // there.
        const test::EnvGuard home("HOME", dir_.path().toUtf8());
        tilde = run({u"inspect"_s, u"~/p.spnd"_s});
    }
    QCOMPARE(tilde.status, 0);

    // "~user" names that user's home folder as the user database knows it.
    const struct passwd* me = ::getpwuid(::getuid());
    QVERIFY(me && me->pw_name && me->pw_dir);
    const QString user = QFile::decodeName(me->pw_name);
    const QString raw_home = QFile::decodeName(me->pw_dir);
    const QString canonical_home = QDir(raw_home).canonicalPath();
    // canonicalPath is empty when the home folder does not exist, so the raw path is used instead.
    const QDir user_home(canonical_home.isEmpty() ? raw_home : canonical_home);
    const Run named =
        run({QStringLiteral("inspect"), u'~' + user + QStringLiteral("/no-such.spnd")});
    QCOMPARE(named.status, 1);
    const QString expected = QStringLiteral("Failed to load project '") +
                             user_home.filePath(QStringLiteral("no-such.spnd")) +
                             QStringLiteral("': ");
    // The error shows the resolved home folder followed by the name, not the ~user spelling.
    QVERIFY2(named.err.startsWith(expected), qPrintable(named.err));
}

// The built program: version, exit statuses and the window route.
void TestCli::executable_entry() {
    const test::CommandRun version =
        test::run_command(QStringLiteral(SPINDRA_EXE), {u"--version"_s});
    QVERIFY(version.finished);
    QCOMPARE(version.status, 0);
    // The version line is the program name, the build's SPINDRA_VERSION and a newline.
    QCOMPARE(QString::fromUtf8(version.out), QString(u"spindra "_s SPINDRA_VERSION u"\n"_s));

    // The window route opens the window; the test hook closes it again.
    test::CommandOptions window;
    window.environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window open without a display.
    window.environment->insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // The program quits by itself after 100 ms and prints the window title on standard error.
    window.environment->insert(u"SPINDRA_TEST_QUIT_AFTER_MS"_s, u"100"_s);
    const test::CommandRun opened =
        test::run_command(QStringLiteral(SPINDRA_EXE), {u"no-such-disk.img"_s}, window);
    QVERIFY(opened.finished);
    QCOMPARE(opened.status, 0);
    QVERIFY(opened.out.isEmpty());
    // The title shows an untitled project with no images, although an image path was given.
    QVERIFY2(opened.err.contains(
                 "spindra: quitting for a test: Spindra \xe2\x80\x94 Untitled (0 images)\n"),
             opened.err.constData());

    const test::CommandRun inspected =
        test::run_command(QStringLiteral(SPINDRA_EXE), {u"inspect"_s, project_path_});
    QVERIFY(inspected.finished);
    QCOMPARE(inspected.status, 0);
    QVERIFY(inspected.out.startsWith("Title: Spindra\n"));

    const test::CommandRun validated =
        test::run_command(QStringLiteral(SPINDRA_EXE), {u"validate"_s, project_path_});
    QVERIFY(validated.finished);
    // An empty project fails validation with status 2. The problem list goes to standard output,
    // and standard error stays empty.
    QCOMPARE(validated.status, 2);
    QCOMPARE(validated.out, QByteArray("Project validation failed:\n- No floppy images added.\n"));
    QVERIFY(validated.err.isEmpty());
}

// What `validate` prints around the problems the core finds, and its status.
void TestCli::validate_output() {
    QTemporaryDir dir;
    const QString floppy = dir.filePath(u"dos.img"_s);
    test::write_raw_file(floppy, 1474560);
    Project sound;
    sound.images.emplace_back(floppy);
    sound.save(dir.filePath(u"sound.spnd"_s));
    const Run passed = run({u"validate"_s, dir.filePath(u"sound.spnd"_s)});
    // One existing image is enough to pass, with status 0 and a single line of output.
    QCOMPARE(passed.status, 0);
    QCOMPARE(passed.out, QStringLiteral("Project validation passed.\n"));
    QCOMPARE(passed.err, QString());

    // Copies the passing project, adds a missing second image and a vesa background that was never
    // written. Both problems are listed, and images are numbered from 1.
    Project faulty = sound;
    faulty.images.emplace_back(dir.filePath(u"gone.img"_s));
    faulty.menu_style = QStringLiteral("vesa");
    faulty.background_image = dir.filePath(u"bg.png"_s);
    faulty.save(dir.filePath(u"faulty.spnd"_s));
    const Run failed = run({u"validate"_s, dir.filePath(u"faulty.spnd"_s)});
    QCOMPARE(failed.status, 2);
    QCOMPARE(failed.out, u"Project validation failed:\n- Image 2 not found: "_s +
                             dir.filePath(u"gone.img"_s) + u"\n- Background image not found: "_s +
                             dir.filePath(u"bg.png"_s) + u"\n"_s);
    QCOMPARE(failed.err, QString());

    // JSON that cannot be parsed is a load failure with status 1, not a validation failure.
    test::write_file(dir.filePath(u"broken.spnd"_s), "{ not json");
    const Run broken = run({u"validate"_s, dir.filePath(u"broken.spnd"_s)});
    QCOMPARE(broken.status, 1);
    QCOMPARE(broken.out, QString());
    QVERIFY2(broken.err.startsWith(u"Failed to load project '"_s + dir.filePath(u"broken.spnd"_s) +
                                   u"': "_s),
             qPrintable(broken.err));
}

// Qt would turn each byte that is not UTF-8 into U+FFFD, so the program
// would read or write a file whose name the user never gave. "{dir}" stands
// for a fresh folder, which must stay as the row leaves it.
void TestCli::arguments_must_be_utf8_data() {
    QTest::addColumn<QList<QByteArray>>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err");

    // %1 is replaced by the argument as the program echoes it, where each byte that is not valid
    // UTF-8 is written as a \x escape.
    const QByteArray refused = "spindra: error: argument '%1' is not valid UTF-8; names must be "
                               "given in UTF-8\n";
    QTest::newRow("output name in Latin-1")
        << QList<QByteArray>{"build", "{dir}/p.spnd", "{dir}/out\xe9.iso"} << 2
        << QByteArray(refused).replace("%1", "{dir}/out\\xe9.iso");
    QTest::newRow("existing project with a Latin-1 name")
        << QList<QByteArray>{"inspect", "{dir}/lat\xe9.spnd"} << 2
        << QByteArray(refused).replace("%1", "{dir}/lat\\xe9.spnd");
    // The byte sequence is well formed in shape, yet it is still refused as invalid UTF-8.
    QTest::newRow("UTF-16 surrogate encoded as UTF-8")
        << QList<QByteArray>{"validate", "{dir}/\xed\xa0\x80.spnd"} << 2
        << QByteArray(refused).replace("%1", "{dir}/\\xed\\xa0\\x80.spnd");
    // Even gui, which otherwise passes paths through, refuses it.
    QTest::newRow("overlong slash") << QList<QByteArray>{"gui", "\xc0\xaf"} << 2
                                    << QByteArray(refused).replace("%1", "\\xc0\\xaf");
    // Valid multibyte UTF-8 is accepted. The file holds {}, so inspect succeeds and prints nothing
    // on standard error.
    QTest::newRow("UTF-8 beyond ASCII is taken")
        << QList<QByteArray>{"inspect", "{dir}/caf\xc3\xa9.spnd"} << 0 << QByteArray();
}

void TestCli::arguments_must_be_utf8() {
    QFETCH(QList<QByteArray>, args);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // Qt cannot name a file whose name is not UTF-8, so it cannot remove it either.
    const QByteArray latin1_name = folder + "/lat\xe9.spnd";
    // The guard unlinks by raw bytes whenever the function returns, including early returns from a
    // failed QVERIFY.
    const auto remove_latin1_name = qScopeGuard([&] { ::unlink(latin1_name.constData()); });
    // Each file holds {}. They are written by raw byte name, since the Latin-1 one cannot be made
    // through QFile.
    for (const char* name : {"p.spnd", "lat\xe9.spnd", "caf\xc3\xa9.spnd"})
        QVERIFY(write_named(folder + '/' + name, "{}"));
    // The listing before and after must match, so a refused argument neither creates nor removes a
    // file.
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // {dir} becomes the folder's raw bytes in each argument.
    for (QByteArray& arg : args)
        arg.replace("{dir}", folder);

    const RawRun run = run_raw(args);
    QCOMPARE(run.status, status);
    // The expected message also has {dir} filled in, since the program echoes the argument.
    QCOMPARE(run.err, QByteArray(err).replace("{dir}", folder));
    if (status != 0)
        QCOMPARE(run.out, QByteArray());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// Once an uncaught exception (status 134) and a stack overflow (status 139)
// in the built program; now the usual load failure, for every command that
// loads a project.
void TestCli::unreadable_numbers_and_deep_nesting_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("reason");
    // Builds a key whose value is levels '[' followed by levels ']'. With 70000 levels this is far
    // deeper than the 512-level limit.
    const auto nested = [](const QByteArray& name, int levels) {
        return QByteArray("{\"" + name + "\": " + QByteArray(levels, '[') +
                          QByteArray(levels, ']') + "}");
    };
    const QString too_deep = u"JSON nested deeper than 512 levels"_s;
    // Pairs of file content and the reason the load failure must name. 1e400 and -1e309 are both
    // beyond the range of a double.
    const QList<std::pair<QByteArray, QString>> files{
        {R"({"notes": 1e400})", u"a value cannot be read: number overflow parsing '1e400'"_s},
        {R"({"images": [{"path": "a.img", "label": -1e309}]})",
         u"a value cannot be read: number overflow parsing '-1e309'"_s},
        {nested("notes", 70000), too_deep},
        {nested("title", 70000), too_deep},
        {nested("bootloader", 70000), too_deep},
        {QByteArray("{\"images\": [{\"path\": \"a.img\", \"label\": " + QByteArray(70000, '[') +
                    QByteArray(70000, ']') + "}]}"),
         too_deep},
    };
    const QList<QStringList> commands{
        {u"validate"_s}, {u"inspect"_s}, {u"inspect"_s, u"--json"_s}, {u"build"_s}};
    // Each of the 6 files runs under each of the 4 commands, which makes 24 rows.
    for (qsizetype i = 0; i < files.size(); ++i) {
        for (const QStringList& command : commands)
            QTest::addRow("file %d, %s", int(i + 1), qPrintable(command.join(u' ')))
                << files[i].first << command << files[i].second;
    }
}

void TestCli::unreadable_numbers_and_deep_nesting() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, command);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // A canonical path, so it matches the resolved path the failure message reports.
    const QString project = QDir(dir.path()).canonicalPath() + u"/bad.spnd"_s;
    test::write_file(project, content);
    QStringList args = command;
    args << project;
    // build also needs an output name; loading the project fails before it is used.
    if (args.front() == u"build")
        args << dir.filePath(u"out.iso"_s);

    const test::CommandRun run = test::run_command(QStringLiteral(SPINDRA_EXE), args);
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.err),
             u"Failed to load project '"_s + project + u"': "_s + reason + u"\n"_s);
    // A load failure prints nothing on standard output, whichever command was given.
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.status, 1);
}

// Output that cannot be written is a failure, whatever the command's own
// result; the command's own status is what it would be otherwise.
void TestCli::standard_output_failure_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status_when_written");
    QTest::newRow("inspect --json") << QStringList{u"inspect"_s, u"--json"_s, u"{project}"_s} << 0;
    QTest::newRow("inspect") << QStringList{u"inspect"_s, u"{project}"_s} << 0;
    // Validating the empty project finds problems, so the status is 2 when output can be written.
    QTest::newRow("validate with problems") << QStringList{u"validate"_s, u"{project}"_s} << 2;
    QTest::newRow("--version") << QStringList{u"--version"_s} << 0;
}

void TestCli::standard_output_failure() {
    QFETCH(QStringList, args);
    QFETCH(int, status_when_written);
    // {project} becomes the empty project saved in initTestCase.
    args.replaceInStrings(u"{project}"_s, project_path_);

    const test::CommandRun written = test::run_command(QStringLiteral(SPINDRA_EXE), args);
    QVERIFY(written.finished);
    QCOMPARE(written.status, status_when_written);
    // Each command prints something, so the redirected run has a write that can fail.
    QVERIFY(!written.out.isEmpty());

    // The command runner cannot send standard output to a file of our choice.
    QProcess full;
    // On Linux every write to /dev/full fails with ENOSPC, which is reported as "No space left on
    // device".
    full.setStandardOutputFile(QStringLiteral("/dev/full"));
    full.start(QStringLiteral(SPINDRA_EXE), args);
    QVERIFY(full.waitForFinished(30000));
    QCOMPARE(full.exitStatus(), QProcess::NormalExit);
    QCOMPARE(full.readAllStandardError(),
             QByteArray("Cannot write to standard output: No space left on device\n"));
    // Status 1, whether the command alone would have given 0 or 2.
    QCOMPARE(full.exitCode(), 1);
}

// A signal while xorriso runs: the built program stops it, removes the
// staging folder and the partly written ISO, says so in one line and ends
// with 128 + the signal's number. Killed outright, it cannot clean up, but
// xorriso still ends with it.
void TestCli::interrupted_build_data() {
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<bool>("to_group"); // as Ctrl+C in a terminal: xorriso gets it too
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>(
        "ignored"); // a signal ignored from the start (as under nohup), sent first
    QTest::newRow("SIGTERM") << int(SIGTERM) << false << u"SIGTERM"_s << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << false << u"SIGINT"_s << 0;
    QTest::newRow("SIGHUP") << int(SIGHUP) << false << u"SIGHUP"_s << 0;
    QTest::newRow("SIGINT to the process group") << int(SIGINT) << true << u"SIGINT"_s << 0;
    QTest::newRow("SIGHUP ignored, then SIGTERM")
        << int(SIGTERM) << false << u"SIGTERM"_s << int(SIGHUP);
    // The SIGKILL row has no name because no message is expected.
    QTest::newRow("SIGKILL, no chance to clean up") << int(SIGKILL) << false << QString() << 0;
}

void TestCli::interrupted_build() {
    QFETCH(int, signal_number);
    QFETCH(bool, to_group);
    QFETCH(QString, name);
    QFETCH(int, ignored);
    QTemporaryDir work, temp, cache;
    // Fills the folder that XDG_CACHE_HOME points the program at.
    test::fill_syslinux_cache(cache.path(), u"6.03"_s);
    test::write_file(work.filePath(u"a.img"_s), QByteArray(1474560, '\x33'));
    Project project;
    project.images.emplace_back(work.filePath(u"a.img"_s));
    project.save(work.filePath(u"p.spnd"_s));
    const QString out = work.filePath(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    const QString iso = work.filePath(u"out/disc.iso"_s);
    // A previous ISO at the target, which an interrupted build must leave exactly as it was.
    test::write_file(iso, "the previous ISO\n");
    // Writes part of an ISO where it is told to, says who it is, and waits.
    const QString tool = work.filePath(u"stand-in-xorriso"_s);
    // The script takes the argument after -o as its output, writes "partial" there and prints its
    // pid. It then execs sleep 30, which keeps the same pid, so the announced pid stays the one to
    // check.
    test::write_script(tool, "out=\nprev=\n"
                             "for a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                             "printf 'partial' > \"$out\"\necho pid $$\nexec sleep 30\n");

    QProcess spindra;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TMPDIR is a fresh folder, so any staging left behind shows up in it.
    env.insert(u"TMPDIR"_s, temp.path());
    env.insert(u"XDG_CACHE_HOME"_s, cache.path());
    env.remove(u"SPINDRA_SYSLINUX_MIRROR"_s);
    spindra.setProcessEnvironment(env);
    // Runs in the child before exec. For the group rows it gives the program a process group of
    // its own, so a negative pid reaches both the program and the script. For the ignored row, the
    // signal is set to SIG_IGN before the program starts.
    spindra.setChildProcessModifier([to_group, ignored] {
        if (to_group)
            ::setpgid(0, 0);
        if (ignored != 0)
            ::signal(ignored, SIG_IGN);
    });
    spindra.start(QStringLiteral(SPINDRA_EXE),
                  {u"build"_s, work.filePath(u"p.spnd"_s), iso, u"--xorriso"_s, tool});
    QByteArray output;
    qint64 pid = 0;
    const QDeadlineTimer deadline(60000);
    // Reads until the script's pid line appears, the program ends or 60 seconds pass.
    while (pid == 0 && !deadline.hasExpired() && spindra.state() != QProcess::NotRunning) {
        spindra.waitForReadyRead(100);
        output += spindra.readAllStandardOutput();
        QStringList lines = QString::fromUtf8(output).split(u'\n');
        lines.removeLast(); // not ended yet
        pid = test::announced_pid(lines);
    }
    QVERIFY2(pid > 0, output.constData());
    // The ignored signal must not end the build: half a second later the program is still running
    // and the script is alive.
    if (ignored != 0) {
        QCOMPARE(::kill(static_cast<pid_t>(spindra.processId()), ignored), 0);
        QVERIFY(!spindra.waitForFinished(500));
        QVERIFY(test::process_alive(pid));
    }
    // A negative pid sends the signal to the whole process group, as Ctrl+C in a terminal would.
    QCOMPARE(::kill(to_group ? -static_cast<pid_t>(spindra.processId())
                             : static_cast<pid_t>(spindra.processId()),
                    signal_number),
             0);
    QVERIFY(spindra.waitForFinished(10000));

    // Gives the script up to 5 seconds to go, checking every 20 ms, even when the program was
    // killed outright.
    const QDeadlineTimer reaped(5000);
    while (test::process_alive(pid) && !reaped.hasExpired())
        QThread::msleep(20);
    QVERIFY2(!test::process_alive(pid), "the stand-in xorriso outlived spindra");
    // In every row, including SIGKILL, the earlier ISO is left untouched.
    QCOMPARE(test::read_file(iso), QByteArray("the previous ISO\n"));
    if (signal_number == SIGKILL) {
        QCOMPARE(spindra.exitStatus(), QProcess::CrashExit);
        // For a crash exit, QProcess reports the signal's number as the exit code.
        QCOMPARE(spindra.exitCode(), int(SIGKILL));
        return;
    }
    QCOMPARE(QString::fromUtf8(spindra.readAllStandardError()),
             u"Build interrupted by "_s + name + u"; nothing was written.\n"_s);
    QCOMPARE(spindra.exitStatus(), QProcess::NormalExit);
    // For example, SIGTERM is 15, so the status is 143.
    QCOMPARE(spindra.exitCode(), 128 + signal_number);
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                      QDir::System);
    };
    // The staging folder is gone from TMPDIR, and out holds only disc.iso, with no partial file
    // beside it.
    QCOMPARE(entries(temp.path()), QStringList());
    QCOMPARE(entries(out), QStringList{u"disc.iso"_s});
}

// A test main with a core application and no GUI. The moc include provides TestCli's meta-object,
// which the slots need.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
