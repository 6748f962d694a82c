/*
 * Tests the burner layer shared by all platforms: how an optical drive's display text is formed,
 * how the registry picks the native burner, how run_streaming turns a tool's output into log lines
 * and progress reports, and how the macOS hdiutil and Windows isoburn back ends run their tools,
 * list drives and react to stops. Each test writes fake tools into a temporary folder with
 * FakeTools and points PATH at them through an EnvGuard. It then compares the arguments each fake
 * tool received with what a Recorder captured from the log and progress callbacks. Data-driven
 * tests pair a "_data" slot that builds rows with a slot that fetches them by column name.
 */
#include "core/burner.h"
#include "core/burner_linux.h"
#include "core/burner_macos.h"
#include "core/burner_windows.h"
#include "core/error.h"
#include "core/process_util.h"
#include "support/errors.h"
#include "support/fake_tools.h"
#include "support/guards.h"
#include "support/processes.h"
#include "support/recorder.h"
#include "support/stopper.h"
#include "support/zip_fixture.h"

#include <QTest>

using namespace spindra;
using namespace Qt::StringLiterals;
using spindra::test::Recorder;
using spindra::test::Report;

namespace {

// A burner type for registry tests, available or not.
BurnerDescriptor fake_type(const QString& id, bool available) {
    // The id doubles as the label, and availability is fixed by the captured flag. The factory
    // builds a MacOSBurner whatever the id, because these tests only check whether an instance
    // comes back.
    return BurnerDescriptor{id, id, [available] { return available; },
                            [] { return std::make_unique<MacOSBurner>(); }};
}

} // namespace

// Registers the list type with Qt's meta-type system so QTest::addColumn can hold expected
// progress reports in a data row.
Q_DECLARE_METATYPE(QList<Report>)

class TestBurner : public QObject {
    Q_OBJECT
private slots:
    void drive_display_data();
    void drive_display();
    void built_in_order();
    void native_burner_choice();
    void streamed_progress_data();
    void streamed_progress();
    void streaming_program_that_cannot_start();

    void macos_availability();
    void macos_burn_arguments_data();
    void macos_burn_arguments();
    void macos_burn_failure();
    void macos_drive_listing_data();
    void macos_drive_listing();

    void windows_availability();
    void windows_drive_listing_data();
    void windows_drive_listing();
    void windows_burn_arguments_data();
    void windows_burn_arguments();
    void windows_burn_failure();

    void stop_data();
    void stop();
};

void TestBurner::drive_display_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("display");
    QTest::newRow("device and name")
        << "/dev/sr0"
        << "HL-DT-ST DVDRAM" << QString::fromUtf8("/dev/sr0 \u2014 HL-DT-ST DVDRAM");
    QTest::newRow("device alone") << "/dev/sr0"
                                  << ""
                                  << "/dev/sr0";
    QTest::newRow("name alone begins with the space")
        << ""
        << "Default optical drive" << QString::fromUtf8(" \u2014 Default optical drive");
    QTest::newRow("neither") << ""
                             << ""
                             << "";
}

void TestBurner::drive_display() {
    QFETCH(QString, device);
    QFETCH(QString, name);
    QFETCH(QString, display);
    // The third field is left empty, since the rows only vary device and name.
    QCOMPARE((OpticalDrive{device, name, std::nullopt}.display()), display);
}

// Checks the built-in registry order and, on the assumed Linux host, that the default native
// burner comes from the last entry because the first two report themselves unavailable.
void TestBurner::built_in_order() {
    QStringList ids, labels;
    for (const BurnerDescriptor* type : ALL_BURNERS.entries()) {
        ids << type->id;
        labels << type->label;
    }
    QCOMPARE(ids, (QStringList{u"macos"_s, u"windows"_s, u"linux"_s}));
    QCOMPARE(labels,
             (QStringList{u"macOS hdiutil"_s, u"Windows isoburn"_s, u"Linux xorriso/cdrecord"_s}));
    // This host is Linux with xorriso installed.
    QVERIFY(!MacOSBurner::is_available());
    QVERIFY(!WindowsBurner::is_available());
    QVERIFY(LinuxBurner::is_available());
    // The temporary unique_ptr lives until the end of the full expression, so the cast looks at a
    // live object.
    QVERIFY(dynamic_cast<LinuxBurner*>(get_native_burner().get()));
}

// Both a registry with only unavailable types and an empty registry give no burner and a null
// type.
void TestBurner::native_burner_choice() {
    const BurnerDescriptor off = fake_type(u"off"_s, false);
    const BurnerDescriptor built_in = fake_type(u"built-in"_s, true);
    const BurnerDescriptor plugin = fake_type(u"plugin"_s, true);
    QVERIFY(!get_native_burner(BurnerRegistry({&off})));
    QVERIFY(!get_native_burner(BurnerRegistry()));
    QCOMPARE(native_burner_type(BurnerRegistry({&off})), nullptr);

    // The first available type wins; later ones are not asked.
    int asked = 0;
    BurnerDescriptor counting = fake_type(u"counting"_s, true);
    // Replacing the probe lets the test count how often this type's availability is asked.
    counting.is_available = [&asked] {
        ++asked;
        return true;
    };
    BurnerRegistry registry({&off, &built_in});
    registry.add(&counting);
    // Adding the same pointer a second time leaves one entry, so the count is the two from the
    // constructor plus counting and plugin: 4.
    registry.add(&counting); // the very same type is listed once
    registry.add(&plugin);
    QCOMPARE(registry.entries().size(), size_t(4));
    QVERIFY(get_native_burner(registry));
    // built_in is available and listed before counting, so the search stops there and counting's
    // probe is never called.
    QCOMPARE(native_burner_type(registry), &built_in);
    QCOMPARE(asked, 0);
    // With off unavailable, counting is the first available type and is probed exactly once.
    QVERIFY(get_native_burner(BurnerRegistry({&off, &counting, &plugin})));
    QCOMPARE(asked, 1);
}

// Each row gives the bytes a fake tool prints, an optional progress pattern, the expected log with
// a placeholder command line, and the expected reports. With two groups the fraction is first over
// second, as in 350 of 700 giving 0.5, and a zero total gives 0.0. A single group is read as a
// percentage and clamped to 0..1.
void TestBurner::streamed_progress_data() {
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<Report>>("reports");
    const QString track = QStringLiteral("Track \\d+:\\s+(\\d+) of (\\d+) MB");
    QTest::newRow("Track count out of total")
        << QByteArray("Track 01: 350 of 700 MB written   \nTrack 01: 0 of 0 MB written\n") << track
        << QStringList{u"$ CMD"_s, u"Track 01: 350 of 700 MB written"_s,
                       u"Track 01: 0 of 0 MB written"_s}
        << QList<Report>{{u"Track 01: 350 of 700 MB written"_s, 0.5},
                         {u"Track 01: 0 of 0 MB written"_s, 0.0}};
    // A carriage return ends a line just as a newline does, so each overwritten progress line is
    // logged and matched on its own: 1/4, 2/4 and 4/4 give 0.25, 0.5 and 1.0.
    QTest::newRow("CR-only progress is one line per CR")
        << QByteArray("Track 01: 1 of 4 MB\rTrack 01: 2 of 4 MB\rTrack 01: 4 of 4 MB\r") << track
        << QStringList{u"$ CMD"_s, u"Track 01: 1 of 4 MB"_s, u"Track 01: 2 of 4 MB"_s,
                       u"Track 01: 4 of 4 MB"_s}
        << QList<Report>{{u"Track 01: 1 of 4 MB"_s, 0.25},
                         {u"Track 01: 2 of 4 MB"_s, 0.5},
                         {u"Track 01: 4 of 4 MB"_s, 1.0}};
    // 42% gives 0.42, while 150% and -5% are clamped to 1.0 and 0.0.
    QTest::newRow("one group is a percentage, clamped")
        << QByteArray("42%\n150%\n-5%\n") << QStringLiteral("(-?\\d+)%")
        << QStringList{u"$ CMD"_s, u"42%"_s, u"150%"_s, u"-5%"_s}
        << QList<Report>{{u"42%"_s, 0.42}, {u"150%"_s, 1.0}, {u"-5%"_s, 0.0}};
    // When the optional second group does not match, the first group counts as a percentage: "done
    // 30" gives 0.3, and "done 3/4" gives 0.75.
    QTest::newRow("second group not taking part makes a percentage")
        << QByteArray("done 30\ndone 3/4\n") << QStringLiteral("done (\\d+)(?:/(\\d+))?")
        << QStringList{u"$ CMD"_s, u"done 30"_s, u"done 3/4"_s}
        << QList<Report>{{u"done 30"_s, 0.3}, {u"done 3/4"_s, 0.75}};
    // The pattern's "$" only matches because spaces and tabs before the newline are stripped
    // first, so "at 7" yields 7% = 0.07.
    QTest::newRow("trailing spaces gone before the search")
        << QByteArray("at 7 \t \n") << QStringLiteral("at (\\d+)$")
        << QStringList{u"$ CMD"_s, u"at 7"_s} << QList<Report>{{u"at 7"_s, 0.07}};
    // "abc" matches the group but is not a number, so that line gives no report, while "x: 5"
    // gives 0.05.
    QTest::newRow("unreadable numbers and no group give nothing")
        << QByteArray("x: abc\nx: 5\n") << QStringLiteral("x: (\\w+)|y")
        << QStringList{u"$ CMD"_s, u"x: abc"_s, u"x: 5"_s} << QList<Report>{{u"x: 5"_s, 0.05}};
    QTest::newRow("a pattern without groups gives nothing")
        << QByteArray("50\n") << QStringLiteral("\\d+") << QStringList{u"$ CMD"_s, u"50"_s}
        << QList<Report>{};
    // Without a pattern only lines are logged: "\r\n" counts as one break, the blank line is kept,
    // and the last line is logged even without a terminating newline.
    QTest::newRow("no pattern, lines only")
        << QByteArray("a\r\n\nb") << QString() << QStringList{u"$ CMD"_s, u"a"_s, u""_s, u"b"_s}
        << QList<Report>{};
}

// The fake tool's name contains a space and it exits with status 3, which run_streaming returns as
// its result.
void TestBurner::streamed_progress() {
    QFETCH(QByteArray, output);
    QFETCH(QString, pattern);
    QFETCH(QStringList, log);
    QFETCH(QList<Report>, reports);
    test::FakeTools tools;
    const QString program = tools.add_printing(QStringLiteral("tool with space"), output, 3);
    Recorder got;
    // An empty pattern column means no regular expression is passed.
    const std::optional<QRegularExpression> re =
        pattern.isEmpty() ? std::nullopt : std::optional(QRegularExpression(pattern));
    const int status = run_streaming({program, QStringLiteral("-x"), QStringLiteral("a b")},
                                     got.log_callback(), got.progress_callback(), re);
    QCOMPARE(status, 3);
    // The command is logged unquoted, spaces and all.
    log.front() = u"$ "_s + program + QStringLiteral(" -x a b");
    QCOMPARE(got.log, log);
    QCOMPARE(got.progress, reports);
    // "a b" reaches the tool as one argument, even though the logged command line shows it
    // unquoted.
    QCOMPARE(tools.arguments(QStringLiteral("tool with space")), (QStringList{u"-x"_s, u"a b"_s}));
}

// Starting a program that does not exist throws an error carrying the system's reason, and the
// command line is still logged before the attempt.
void TestBurner::streaming_program_that_cannot_start() {
    Recorder got;
    const QString message = test::error_of([&] {
        run_streaming({QStringLiteral("/nonexistent/wodim"), QStringLiteral("-v")},
                      got.log_callback());
    });
    QVERIFY2(message.startsWith(u"Cannot run '/nonexistent/wodim': "_s) &&
                 message.contains(u"No such file or directory"_s),
             qPrintable(message));
    QCOMPARE(got.log, QStringList{u"$ /nonexistent/wodim -v"_s});
}

// Availability needs both the macOS platform and an hdiutil on the PATH of the given environment,
// and that environment is passed explicitly rather than read from the process.
void TestBurner::macos_availability() {
    test::FakeTools tools;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), tools.dir());
    QVERIFY(!MacOSBurner::is_available_on(Platform::MACOS, env));
    tools.add_printing(QStringLiteral("hdiutil"), "");
    QVERIFY(MacOSBurner::is_available_on(Platform::MACOS, env));
    // The same environment with hdiutil present still fails on another platform.
    QVERIFY(!MacOSBurner::is_available_on(Platform::LINUX, env));
    QCOMPARE(MacOSBurner::descriptor().id, QStringLiteral("macos"));
}

// Verification adds nothing when on and "-noverifyburn" when off, and that flag always comes
// before the eject choice, "-eject" or "-noeject".
void TestBurner::macos_burn_arguments_data() {
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("eject");
    QTest::addColumn<QStringList>("tail");
    QTest::newRow("verify, eject") << true << true << QStringList{u"-eject"_s};
    QTest::newRow("verify, keep") << true << false << QStringList{u"-noeject"_s};
    QTest::newRow("no verify, eject")
        << false << true << QStringList{u"-noverifyburn"_s, u"-eject"_s};
    QTest::newRow("no verify, keep")
        << false << false << QStringList{u"-noverifyburn"_s, u"-noeject"_s};
}

void TestBurner::macos_burn_arguments() {
    QFETCH(bool, verify);
    QFETCH(bool, eject);
    QFETCH(QStringList, tail);
    test::FakeTools tools;
    // The fake hdiutil prints one CR-ended and one LF-ended line, and both reach the log as
    // separate lines.
    tools.add_printing(QStringLiteral("hdiutil"), "Preparing data for burn\rOpening session\n");
    const test::EnvGuard path("PATH", tools.search_path());
    Recorder got;
    // The drive has no device, and the arguments checked below show that hdiutil is given no drive
    // argument at all.
    const OpticalDrive ignored{QString(), QStringLiteral("Default optical drive"), std::nullopt};
    MacOSBurner().burn(QStringLiteral("/tmp/my disc.iso"), ignored, verify, eject,
                       got.progress_callback(), got.log_callback());
    // The ISO path with a space is passed as a single argument after "burn".
    const QStringList args = QStringList{u"burn"_s, u"/tmp/my disc.iso"_s} + tail;
    QCOMPARE(tools.arguments(QStringLiteral("hdiutil")), args);
    QCOMPARE(got.log, (QStringList{u"$ hdiutil "_s + args.join(u' '), u"Preparing data for burn"_s,
                                   u"Opening session"_s}));
    // The burn reports an indeterminate "Burning..." (-1.0) and then completion; hdiutil's own
    // lines appear only in the log.
    QCOMPARE(got.progress, (QList<Report>{{u"Burning..."_s, -1.0}, {u"Burn complete."_s, 1.0}}));
}

void TestBurner::macos_burn_failure() {
    test::FakeTools tools;
    // The fake hdiutil fails with status 1 after printing a reason.
    tools.add_printing(QStringLiteral("hdiutil"), "hdiutil: burn failed - No media\n", 1);
    const test::EnvGuard path("PATH", tools.search_path());
    Recorder got;
    QCOMPARE(test::error_of([&] {
                 MacOSBurner().burn(QStringLiteral("/tmp/x.iso"), std::nullopt, true, true,
                                    got.progress_callback(), got.log_callback());
             }),
             QStringLiteral("hdiutil burn failed (exit 1)"));
    // Only the start report is made; no completion follows a failure.
    QCOMPARE(got.progress, (QList<Report>{{u"Burning..."_s, -1.0}}));
    QCOMPARE(got.log.last(), QStringLiteral("hdiutil: burn failed - No media"));

    // Without hdiutil the failure to start passes through after the command line.
    const test::EnvGuard empty_path("PATH",
                                    QFile::encodeName(QDir(tools.dir()).filePath(u"none"_s)));
    // Resets the recorder so the second burn's log is checked on its own.
    got = {};
    QVERIFY_THROWS_EXCEPTION(Error, MacOSBurner().burn(QStringLiteral("/tmp/x.iso"), std::nullopt,
                                                       false, false, {}, got.log_callback()));
    // With verify and eject both off, the logged command shows "-noverifyburn -noeject" even
    // though the tool never started.
    QCOMPARE(got.log, QStringList{u"$ hdiutil burn /tmp/x.iso -noverifyburn -noeject"_s});
}

// Any non-blank standard output from "hdiutil burn -list" yields one unnamed-device drive with the
// default name, whatever the exit status. Output that is only whitespace yields none and standard
// error is ignored, and a missing hdiutil also yields none without an error.
void TestBurner::macos_drive_listing_data() {
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("drives");
    const QString single = QString::fromUtf8(" \u2014 Default optical drive");
    QTest::newRow("a drive listed")
        << true << QByteArray("IOService:/AppleARMPE/arm-io/PIONEER BD-RW BDR-XD05\n")
        << QByteArray() << 0 << QStringList{single};
    QTest::newRow("exit status ignored") << true << QByteArray("MATSHITA DVD-R UJ-898\n")
                                         << QByteArray() << 1 << QStringList{single};
    QTest::newRow("only white space on standard output")
        << true << QByteArray(" \n\t\n") << QByteArray("hdiutil: burn: no burners found\n") << 0
        << QStringList{};
    QTest::newRow("hdiutil not installed")
        << false << QByteArray() << QByteArray() << 0 << QStringList{};
}

void TestBurner::macos_drive_listing() {
    QFETCH(bool, installed);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, status);
    QFETCH(QStringList, drives);
    test::FakeTools tools;
    if (installed)
        tools.add_printing(QStringLiteral("hdiutil"), out, status, err);
    const test::EnvGuard path("PATH", tools.search_path());
    QStringList got;
    for (const OpticalDrive& drive : MacOSBurner().list_drives()) {
        // Every listed macOS drive has an empty device, so only the display text tells them apart.
        QVERIFY(drive.device.isEmpty());
        got << drive.display();
    }
    QCOMPARE(got, drives);
    if (installed)
        QCOMPARE(tools.arguments(QStringLiteral("hdiutil")), (QStringList{u"burn"_s, u"-list"_s}));
}

// isoburn.exe counts as available when it is under SystemRoot's System32 folder or on PATH, and
// only for the Windows platform.
void TestBurner::windows_availability() {
    test::FakeTools tools;
    QTemporaryDir root;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), tools.dir());
    env.insert(QStringLiteral("SystemRoot"), root.path());
    QVERIFY(!WindowsBurner::is_available_on(Platform::WINDOWS, env));
    // The copy in System32 counts without being on the search path.
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("System32")));
    // A two-byte file in System32 is enough for the check to pass.
    test::write_file(root.filePath(QStringLiteral("System32/isoburn.exe")), "MZ");
    QVERIFY(WindowsBurner::is_available_on(Platform::WINDOWS, env));
    QVERIFY(!WindowsBurner::is_available_on(Platform::MACOS, env));
    // So does one on the search path.
    env.insert(QStringLiteral("SystemRoot"), tools.dir());
    QVERIFY(!WindowsBurner::is_available_on(Platform::WINDOWS, env));
    tools.add_printing(QStringLiteral("isoburn.exe"), "");
    QVERIFY(WindowsBurner::is_available_on(Platform::WINDOWS, env));
}

// Each fake powershell prints "device|name" lines. They are split at the first bar and trimmed,
// and lines with no bar or no device are skipped, while an empty name is kept. Standard error and
// the exit status are ignored. When nothing is found, the query times out or powershell is
// missing, one drive with an empty device named "Choose at burn time" stands in.
void TestBurner::windows_drive_listing_data() {
    QTest::addColumn<QByteArray>("script");  // empty: powershell is not installed
    QTest::addColumn<QStringList>("drives"); // device then name
    QTest::addColumn<bool>("times_out");     // only then is the query given a short time
    QTest::newRow("drives in output order")
        << QByteArray("printf 'E:|HL-DT-ST DVDRAM GH24NSD1 ATA Device\\r\\n"
                      "  D: | PIONEER BD-RW   \\r\\n'")
        << QStringList{u"E:"_s, u"HL-DT-ST DVDRAM GH24NSD1 ATA Device"_s, u"D:"_s,
                       u"PIONEER BD-RW"_s}
        << false;
    QTest::newRow("odd lines skipped, split at the first bar")
        << QByteArray("printf '\\n|Nameless\\nno bar here\\nF:|A|B\\nG:|\\n'; "
                      "echo 'Get-CimInstance : access denied' >&2; exit 1")
        << QStringList{u"F:"_s, u"A|B"_s, u"G:"_s, u""_s} << false;
    QTest::newRow("no drive listed")
        << QByteArray("exit 0") << QStringList{u""_s, u"Choose at burn time"_s} << false;
    QTest::newRow("no answer in time") << QByteArray("printf 'E:|Late drive\\n'; exec sleep 5")
                                       << QStringList{u""_s, u"Choose at burn time"_s} << true;
    QTest::newRow("powershell not installed")
        << QByteArray() << QStringList{u""_s, u"Choose at burn time"_s} << false;
}

void TestBurner::windows_drive_listing() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, drives);
    QFETCH(bool, times_out);
    test::FakeTools tools;
    if (!script.isEmpty())
        tools.add(QStringLiteral("powershell"), script);
    const test::EnvGuard path("PATH", tools.search_path());
    QStringList got;
    // Only the timeout row gets the short limit, so the other rows are not failed by a slow start
    // of the fake tool.
    const std::unique_ptr<WindowsBurner> burner =
        times_out ? std::make_unique<WindowsBurner>(500) : std::make_unique<WindowsBurner>();
    for (const OpticalDrive& drive : burner->list_drives())
        got << drive.device << drive.name;
    QCOMPARE(got, drives);
    // powershell is run without a profile, and the command prints each drive's letter and name
    // separated by a bar.
    if (!script.isEmpty())
        QCOMPARE(tools.arguments(QStringLiteral("powershell")),
                 (QStringList{u"-NoProfile"_s, u"-Command"_s,
                              u"Get-CimInstance Win32_CDROMDrive | ForEach-Object { "
                              "\"$($_.Drive)|$($_.Name)\" }"_s}));
}

// A drive letter goes before the ISO path; with no device only the path is passed, and the drive
// is chosen when the burn starts.
void TestBurner::windows_burn_arguments_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("drive letter") << "E:" << QStringList{u"E:"_s, u"C:/Users/me/disc.iso"_s};
    QTest::newRow("chosen at burn time") << "" << QStringList{u"C:/Users/me/disc.iso"_s};
}

void TestBurner::windows_burn_arguments() {
    QFETCH(QString, device);
    QFETCH(QStringList, args);
    test::FakeTools tools;
    tools.add_printing(QStringLiteral("isoburn.exe"), "");
    const test::EnvGuard path("PATH", tools.search_path());
    Recorder got;
    WindowsBurner().burn(QStringLiteral("C:/Users/me/disc.iso"),
                         OpticalDrive{device, QStringLiteral("drive"), std::nullopt}, true, true,
                         got.progress_callback(), got.log_callback());
    QCOMPARE(tools.arguments(QStringLiteral("isoburn.exe")), args);
    QCOMPARE(got.log, QStringList{u"$ isoburn.exe "_s + args.join(u' ')});
    // The Windows back end reports "Launching Windows burner..." instead of "Burning...", and then
    // completion.
    QCOMPARE(got.progress,
             (QList<Report>{{u"Launching Windows burner..."_s, -1.0}, {u"Burn complete."_s, 1.0}}));
}

void TestBurner::windows_burn_failure() {
    test::FakeTools tools;
    tools.add_printing(QStringLiteral("isoburn.exe"), "", 2);
    const test::EnvGuard path("PATH", tools.search_path());
    // Exit status 2 becomes an error that also suggests the dialog may have been cancelled. Empty
    // callbacks are passed, and the tool still receives the path.
    QCOMPARE(test::error_of([] {
                 WindowsBurner().burn(QStringLiteral("/tmp/x.iso"), std::nullopt, false, false, {},
                                      {});
             }),
             QStringLiteral("isoburn.exe exited with status 2. If the dialog was cancelled, try "
                            "again."));
    QCOMPARE(tools.arguments(QStringLiteral("isoburn.exe")), QStringList{u"/tmp/x.iso"_s});
}

// The burning tool waits until a stop, requested from another thread, ends it.
void TestBurner::stop_data() {
    QTest::addColumn<QString>("tool");
    // The column's rows run each tool both with the stop requested before the burn and while it
    // runs.
    QTest::addColumn<bool>("before"); // stopped before the burn starts
    QTest::newRow("hdiutil") << u"hdiutil"_s << false;
    QTest::newRow("isoburn.exe") << u"isoburn.exe"_s << false;
    QTest::newRow("hdiutil, stopped before") << u"hdiutil"_s << true;
    QTest::newRow("isoburn.exe, stopped before") << u"isoburn.exe"_s << true;
}

void TestBurner::stop() {
    QFETCH(QString, tool);
    QFETCH(bool, before);
    test::FakeTools tools;
    // The fake tool prints its PID and then replaces itself with a long sleep, so that PID is the
    // process a stop must end.
    tools.add(tool, "echo pid $$\nexec sleep 30");
    const test::EnvGuard path("PATH", tools.search_path());
    test::Stopper stopper;
    // When stopped beforehand, the tool must never be started.
    if (before)
        stopper.stop();
    Recorder got;
    qint64 pid = 0;
    const std::unique_ptr<BurnerBackend> burner =
        tool == u"hdiutil" ? std::unique_ptr<BurnerBackend>(std::make_unique<MacOSBurner>())
                           : std::make_unique<WindowsBurner>();
    // The Stopper's callback is the log callback and fills got.log and pid, and its token is
    // passed so the burn can see the stop.
    QCOMPARE(test::error_of<Cancelled>([&] {
                 burner->burn(u"/tmp/x.iso"_s, std::nullopt, false, false, got.progress_callback(),
                              stopper.stop_once_running(got.log, pid), stopper.token());
             }),
             u"Cancelled."_s);
    // Less than a second between the stop and the Cancelled error shows the 30-second sleep was
    // cut short rather than waited for.
    const qint64 took = stopper.ms_since_stop();
    QVERIFY2(took >= 0 && took < 1000, qPrintable(QString::number(took)));
    // A running tool leaves two log lines, the command and its "pid" line, and one start report; a
    // stop beforehand leaves none, and the tool records no arguments.
    QCOMPARE(got.log.size(), before ? 0 : 2);
    QCOMPARE(got.progress.size(), before ? 0 : 1);
    QCOMPARE(tools.arguments(tool).has_value(), !before);
    if (!before)
        QVERIFY(pid > 0 && !test::process_alive(pid));
}

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_GUILESS_MAIN(TestBurner)
#include "test_burner.moc"
