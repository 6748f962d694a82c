/*
 * Tests LinuxBurner on Linux. It covers the command line it builds for xorriso in cdrecord mode,
 * wodim or cdrecord, the order in which it picks them, and the refusals made before any tool runs.
 * It also covers how tool failures, read-back verification and the later eject are reported, how
 * drives are listed from xorriso's device scan with fallback device nodes and a SPINDRA_FILE_DRIVE
 * entry, and how stops end a burn. LinuxBurner takes a Hooks struct. fake_hooks starts from the
 * host hooks and narrows tool lookup to a FakeTools folder, and tests then replace open_device to
 * choose what verification reads back. Results are checked through the tools' recorded arguments,
 * a Recorder's log and progress, and thrown error messages.
 */
#include "core/burner_linux.h"
#include "core/error.h"
#include "core/fs_util.h"
#include "support/errors.h"
#include "support/fake_tools.h"
#include "support/guards.h"
#include "support/iso_fixture.h"
#include "support/processes.h"
#include "support/recorder.h"
#include "support/stopper.h"
#include "support/zip_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace spindra;
using namespace Qt::StringLiterals;
using spindra::test::Recorder;
using spindra::test::Report;

namespace {

// Messages that several tests expect verbatim.
const QString NO_DRIVE = QStringLiteral("Select a drive before burning.");
const QString MISMATCH =
    QStringLiteral("Verify error: Verify failed: written disc does not match ISO.");
// Logged when eject is wanted after verification but no eject program is found.
const QString NO_EJECT =
    QStringLiteral("WARNING: 'eject' not found on PATH; leaving disc in drive.");

// Hooks that see only the fake tools: no xorriso unless `xorriso` names one.
LinuxBurner::Hooks fake_hooks(const test::FakeTools& tools, const QString& xorriso = {}) {
    LinuxBurner::Hooks hooks = LinuxBurner::host_hooks();
    // An empty path means no xorriso, so these burns fall through to wodim or cdrecord.
    hooks.find_xorriso = [xorriso]() -> std::optional<QString> {
        if (xorriso.isEmpty())
            return std::nullopt;
        return xorriso;
    };
    const QString dir = tools.dir();
    // Executables are searched only in the fake tools folder, ignoring the real PATH.
    hooks.find_executable = [dir](const QString& name) {
        return QStandardPaths::findExecutable(name, {dir});
    };
    // Clearing the fallback nodes keeps the host's own device nodes out of drive listings;
    // open_device is left as the host's, so unreplaced hooks read real files.
    hooks.fallback_nodes = {};
    return hooks;
}

} // namespace

class TestBurnerLinux : public QObject {
    Q_OBJECT
private slots:
    void descriptor();
    void burn_arguments_data();
    void burn_arguments();
    void tool_choice();
    void refusals();
    void failing_tool_data();
    void failing_tool();
    void real_burn_and_verify();
    void verify_failures_data();
    void verify_failures();
    void permission_refused();
    void verify_reads_only_drives_and_files_data();
    void verify_reads_only_drives_and_files();
    void eject_after_verify();
    void eject_problems_data();
    void eject_problems();
    void drive_listing_data();
    void drive_listing();
    void drive_listing_failures_data();
    void drive_listing_failures();
    void file_drive_data();
    void file_drive();
    void stop_data();
    void stop();
};

void TestBurnerLinux::descriptor() {
    const BurnerDescriptor& type = LinuxBurner::descriptor();
    QCOMPARE(type.id, QStringLiteral("linux"));
    QCOMPARE(type.label, QStringLiteral("Linux xorriso/cdrecord"));
    // The descriptor's factory builds a LinuxBurner.
    QVERIFY(dynamic_cast<LinuxBurner*>(type.create().get()));
}

// Builds 12 rows, four flag combinations for each of the three tools. Only xorriso gets the
// "-no_rc -as cdrecord" prefix before the shared "-v dev=... -dao". The tool gets "-eject" only
// when ejecting without verification. With verification the disc is ejected afterwards by the
// eject program, so ejected_after is true only for verify plus eject.
void TestBurnerLinux::burn_arguments_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("verify");
    QTest::addColumn<bool>("eject");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ejected_after");
    const QStringList cdrecord{u"-no_rc"_s, u"-as"_s, u"cdrecord"_s};
    const QStringList common{u"-v"_s, u"dev=/dev/sr1"_s, u"-dao"_s};
    for (const QString& tool : {u"xorriso"_s, u"wodim"_s, u"cdrecord"_s}) {
        const QStringList head = (tool == u"xorriso"_s ? cdrecord : QStringList()) + common;
        // addRow takes a printf-style format, so the name is converted to UTF-8 bytes that stay
        // alive for the call.
        const QByteArray t = tool.toUtf8();
        QTest::addRow("%s, no verify, no eject", t.constData())
            << tool << false << false << head + QStringList{u"/iso/my disc.iso"_s} << false;
        QTest::addRow("%s, no verify, eject", t.constData())
            << tool << false << true << head + QStringList{u"-eject"_s, u"/iso/my disc.iso"_s}
            << false;
        QTest::addRow("%s, verify, no eject", t.constData())
            << tool << true << false << head + QStringList{u"/iso/my disc.iso"_s} << false;
        QTest::addRow("%s, verify, eject", t.constData())
            << tool << true << true << head + QStringList{u"/iso/my disc.iso"_s} << true;
    }
}

void TestBurnerLinux::burn_arguments() {
    QFETCH(QString, tool);
    QFETCH(bool, verify);
    QFETCH(bool, eject);
    QFETCH(QStringList, args);
    QFETCH(bool, ejected_after);
    test::FakeTools tools;
    // Output in the cdrecord style: carriage returns separate progress updates and one line has
    // trailing spaces.
    const QString program =
        tools.add_printing(tool, "Starting new track at sector: 0\r"
                                 "Track 01:   0 of 120 MB written (fifo 100%)\r"
                                 "Track 01:  60 of 120 MB written (fifo  98%)  \r"
                                 "Track 01: 120 of 120 MB written (fifo 100%)\n"
                                 "Fixating...\n");
    tools.add_printing(QStringLiteral("eject"), "");
    // Only the xorriso rows hand the program to find_xorriso; wodim and cdrecord are found through
    // find_executable in the tools folder.
    LinuxBurner::Hooks hooks = fake_hooks(tools, tool == u"xorriso"_s ? program : QString());
    // The disc reads back equal to the ISO: both are the same file here.
    test::write_file(QDir(tools.dir()).filePath(u"iso"_s), QByteArray(4096, 'x'));
    hooks.open_device = [&](const QString&) {
        return FileReader(QDir(tools.dir()).filePath(u"iso"_s));
    };
    // Without verification nothing reads the ISO, so a path that does not exist is enough; with
    // verification the real file replaces the expected last argument.
    const QString iso =
        verify ? QDir(tools.dir()).filePath(u"iso"_s) : QStringLiteral("/iso/my disc.iso");
    if (verify)
        args.last() = iso;
    Recorder got;
    LinuxBurner(hooks).burn(iso, OpticalDrive{u"/dev/sr1"_s, u"Drive"_s, std::nullopt}, verify,
                            eject, got.progress_callback(), got.log_callback());

    QCOMPARE(tools.arguments(tool), args);
    // The log starts with the full command line and then each output line with trailing spaces
    // removed; the "Starting new track" line is logged but gives no progress.
    QStringList log{u"$ "_s + program + u' ' + args.join(u' '),
                    u"Starting new track at sector: 0"_s,
                    u"Track 01:   0 of 120 MB written (fifo 100%)"_s,
                    u"Track 01:  60 of 120 MB written (fifo  98%)"_s,
                    u"Track 01: 120 of 120 MB written (fifo 100%)"_s,
                    u"Fixating..."_s};
    if (verify)
        log << u"Verifying burn (reading disc and comparing)..."_s << u"Verify OK."_s;
    QCOMPARE(got.log, log);
    // The "of ... MB" lines give 0/120 = 0.0, 60/120 = 0.5 and 120/120 = 1.0; verification adds an
    // indeterminate report before completion.
    QList<Report> progress{{u"Burning..."_s, -1.0},
                           {u"Track 01:   0 of 120 MB written (fifo 100%)"_s, 0.0},
                           {u"Track 01:  60 of 120 MB written (fifo  98%)"_s, 0.5},
                           {u"Track 01: 120 of 120 MB written (fifo 100%)"_s, 1.0}};
    if (verify)
        progress << Report{u"Verifying burn..."_s, -1.0};
    progress << Report{u"Burn complete."_s, 1.0};
    QCOMPARE(got.progress, progress);
    // eject receives only the device, and only after a verified burn with eject requested.
    QCOMPARE(tools.arguments(QStringLiteral("eject")),
             ejected_after ? std::optional(QStringList{u"/dev/sr1"_s}) : std::nullopt);
}

void TestBurnerLinux::tool_choice() {
    // xorriso first, then wodim, then cdrecord.
    test::FakeTools tools;
    const QString cdrecord = tools.add_printing(QStringLiteral("cdrecord"), "");
    const OpticalDrive drive{u"/dev/sr0"_s, {}, std::nullopt};
    // With cdrecord alone it is used.
    LinuxBurner(fake_hooks(tools)).burn(u"/x.iso"_s, drive, false, false, {}, {});
    QVERIFY(tools.arguments(u"cdrecord"_s));
    // Adding wodim makes it preferred over cdrecord, and it gets no "-as cdrecord" prefix.
    const QString wodim = tools.add_printing(QStringLiteral("wodim"), "");
    LinuxBurner(fake_hooks(tools)).burn(u"/y.iso"_s, drive, false, false, {}, {});
    QCOMPARE(tools.arguments(u"wodim"_s),
             (QStringList{u"-v"_s, u"dev=/dev/sr0"_s, u"-dao"_s, u"/y.iso"_s}));
    const QString xorriso = tools.add_printing(QStringLiteral("xorriso"), "");
    // An xorriso found through find_xorriso beats both others.
    LinuxBurner(fake_hooks(tools, xorriso)).burn(u"/z.iso"_s, drive, false, false, {}, {});
    QCOMPARE(tools.arguments(u"xorriso"_s),
             (QStringList{u"-no_rc"_s, u"-as"_s, u"cdrecord"_s, u"-v"_s, u"dev=/dev/sr0"_s,
                          u"-dao"_s, u"/z.iso"_s}));
    // wodim's last call is still the /y.iso burn, so the /z.iso burn did not run it.
    QCOMPARE(tools.arguments(u"wodim"_s)->last(), QStringLiteral("/y.iso"));

    // A xorrisofs link runs as the xorriso it points to, which knows "-as cdrecord".
    const QString link = QDir(tools.dir()).filePath(u"xorrisofs"_s);
    QVERIFY(QFile::link(xorriso, link));
    Recorder got;
    LinuxBurner(fake_hooks(tools, link))
        .burn(u"/l.iso"_s, drive, false, false, {}, got.log_callback());
    // The logged program is the link's target, not the link, so the link is resolved before
    // running.
    QCOMPARE(got.log.front(),
             u"$ "_s + xorriso + u" -no_rc -as cdrecord -v dev=/dev/sr0 -dao /l.iso"_s);
}

// A missing drive or one with an empty device is refused before any tool lookup, which the
// looked_up flag shows.
void TestBurnerLinux::refusals() {
    test::FakeTools tools;
    LinuxBurner::Hooks hooks = fake_hooks(tools);
    bool looked_up = false;
    hooks.find_xorriso = [&looked_up]() -> std::optional<QString> {
        looked_up = true;
        return std::nullopt;
    };
    for (const std::optional<OpticalDrive>& drive :
         {std::optional<OpticalDrive>(),
          std::optional(OpticalDrive{u""_s, u"Drive"_s, std::nullopt})}) {
        QCOMPARE(test::error_of(
                     [&] { LinuxBurner(hooks).burn(u"/x.iso"_s, drive, true, true, {}, {}); }),
                 NO_DRIVE);
    }
    QVERIFY(!looked_up);

    Recorder got;
    QCOMPARE(test::error_of([&] {
                 LinuxBurner(hooks).burn(u"/x.iso"_s, OpticalDrive{u"/dev/sr0"_s, {}, std::nullopt},
                                         true, true, got.progress_callback(), got.log_callback());
             }),
             QStringLiteral("No burning tool found (need xorriso, wodim, or cdrecord)."));
    // With no burning tool the refusal comes before anything is logged or reported.
    QVERIFY(got.log.isEmpty());
    QVERIFY(got.progress.isEmpty());
}

// A nonzero exit gives "<tool> exited with status N", and a process killed by a signal shows that
// signal negated, here -9. The empty body makes a file that exists but cannot run.
void TestBurnerLinux::failing_tool_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // empty: the system's own failure to start
    QTest::newRow("wodim status 255")
        << "wodim" << QByteArray("echo 'wodim: No disk / Wrong disk!' >&2; exit 255")
        << u"wodim exited with status 255"_s;
    QTest::newRow("xorriso killed")
        << "xorriso" << QByteArray("kill -9 $$") << "xorriso exited with status -9";
    QTest::newRow("cdrecord status 1")
        << "cdrecord" << QByteArray("exit 1") << "cdrecord exited with status 1";
    QTest::newRow("xorriso cannot start") << "xorriso" << QByteArray() << "";
}

void TestBurnerLinux::failing_tool() {
    QFETCH(QString, tool);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    test::FakeTools tools;
    QString program = tools.add(tool, body);
    // Removing the execute permission makes starting fail with the system's "Permission denied".
    if (body.isEmpty()) // there, but not a program
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
    tools.add_printing(QStringLiteral("eject"), "");
    LinuxBurner::Hooks hooks = fake_hooks(tools, tool == u"xorriso"_s ? program : QString());
    bool opened = false;
    // Throws if called; the checks below require that a failed burn never reaches verification.
    hooks.open_device = [&opened](const QString& device) -> FileReader {
        opened = true;
        throw file_error(QStringLiteral("Cannot open"), device, ENOENT);
    };
    Recorder got;
    const QString error = test::error_of([&] {
        LinuxBurner(hooks).burn(u"/x.iso"_s, OpticalDrive{u"/dev/sr0"_s, {}, std::nullopt}, true,
                                true, got.progress_callback(), got.log_callback());
    });
    if (message.isEmpty()) // the system's reason, passed on unchanged
        QVERIFY2(error.startsWith(u"Cannot run '"_s + program + u"': "_s) &&
                     error.contains(u"Permission denied"_s),
                 qPrintable(error));
    else
        QCOMPARE(error, message);
    // The command line is logged before the failure; there is no verification, no eject and no
    // completion report after "Burning...".
    QVERIFY(got.log.front().startsWith(u"$ "_s + program + u' '));
    QVERIFY(!opened);
    QVERIFY(!tools.arguments(u"eject"_s));
    QCOMPARE(got.progress.last(), (Report{u"Burning..."_s, -1.0}));
}

// Runs the host's real xorriso, writing to a regular file as the drive, and verifies it through
// the host's open_device.
void TestBurnerLinux::real_burn_and_verify() {
    // xorriso burns onto a regular file as if it were a drive.
    QTemporaryDir dir;
    const QString iso = dir.filePath(QStringLiteral("disc image.iso"));
    test::master_small_iso(iso);
    const QString disc = dir.filePath(QStringLiteral("disc.bin"));
    test::FakeTools tools;
    LinuxBurner::Hooks hooks = LinuxBurner::host_hooks();
    // No executables are found, so no eject program is available.
    hooks.find_executable = [](const QString&) { return QString(); };
    Recorder got;
    LinuxBurner(hooks).burn(iso, OpticalDrive{disc, {}, std::nullopt}, true, false,
                            got.progress_callback(), got.log_callback());
    const QByteArray image = test::read_file(iso);
    // The mastered image fills whole 2048-byte blocks.
    QVERIFY(image.size() % 2048 == 0);
    // Only the image's length is compared, because the written file may be longer.
    QCOMPARE(test::read_file(disc).left(image.size()), image);
    QVERIFY(got.log.front().endsWith(u" -no_rc -as cdrecord -v dev="_s + disc + u" -dao "_s + iso));
    QCOMPARE(got.log.mid(got.log.size() - 2),
             (QStringList{u"Verifying burn (reading disc and comparing)..."_s, u"Verify OK."_s}));
    QCOMPARE(got.progress.last(), (Report{u"Burn complete."_s, 1.0}));

    // The same burn with one byte of the written disc changed before it is read.
    hooks.open_device = [](const QString& device) {
        QFile file(device);
        // Flips the lowest bit of the byte at offset 40000, so that byte always differs; the
        // expected mismatch shows it lies inside the compared range.
        if (!file.open(QIODevice::ReadWrite) || !file.seek(40000))
            throw std::runtime_error("cannot change the written disc");
        char byte = 0;
        file.getChar(&byte);
        file.seek(40000);
        file.putChar(char(byte ^ 0x01));
        file.close();
        return FileReader(device);
    };
    got = {};
    QCOMPARE(test::error_of([&] {
                 LinuxBurner(hooks).burn(iso, OpticalDrive{disc, {}, std::nullopt}, true, true,
                                         got.progress_callback(), got.log_callback());
             }),
             MISMATCH);
    // A failed verification leaves the disc where it is.
    QVERIFY(!got.log.contains(NO_EJECT));
    QCOMPARE(got.log.last(), QStringLiteral("Verifying burn (reading disc and comparing)..."));
}

// A read-back shorter than the ISO is a mismatch, and a longer one is compared only up to the
// ISO's size and passes, shown by the empty message. A missing device or an ISO removed during the
// burn gives an open error. %1 stands for the disc path and %2 for the ISO path.
void TestBurnerLinux::verify_failures_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("message");
    QTest::newRow("read-back shorter") << "short" << MISMATCH;
    QTest::newRow("read-back longer is cut at the ISO's size") << "long" << QString();
    QTest::newRow("device missing") << "missing"
                                    << "Verify error: Cannot open '%1': No such file or directory";
    QTest::newRow("ISO gone") << "no iso"
                              << "Verify error: Cannot open '%2': No such file or directory";
}

void TestBurnerLinux::verify_failures() {
    QFETCH(QString, case_name);
    QFETCH(QString, message);
    test::FakeTools tools;
    const QString xorriso = tools.add(QStringLiteral("xorriso"), "");
    const QString iso = QDir(tools.dir()).filePath(u"a.iso"_s);
    const QString disc = QDir(tools.dir()).filePath(u"disc"_s);
    // 300 blocks of varying bytes rather than zeros, so a truncated copy cannot match by chance.
    QByteArray data(2048 * 300, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);
    test::write_file(iso, data);
    if (case_name == u"short"_s)
        test::write_file(disc, data.left(data.size() - 2048));
    else if (case_name == u"long"_s)
        test::write_file(disc, data + QByteArray(4096, '\x7f'));
    else if (case_name == u"no iso"_s) {
        test::write_file(disc, data);
        // Replaces the fake xorriso with one that deletes its last argument, the ISO path, so
        // verification cannot open it. The "missing" case writes no disc at all.
        tools.add(QStringLiteral("xorriso"), "for a; do last=$a; done; rm \"$last\"");
    }
    Recorder got;
    QCOMPARE(test::error_of([&] {
                 LinuxBurner(fake_hooks(tools, xorriso))
                     .burn(iso, OpticalDrive{disc, {}, std::nullopt}, true, false, {},
                           got.log_callback());
             }),
             QString(message).replace(u"%1"_s, disc).replace(u"%2"_s, iso));
    if (message.isEmpty())
        QCOMPARE(got.log.last(), QStringLiteral("Verify OK."));
}

// When the device cannot be opened for lack of permission, a warning with advice is logged, the
// burn still fails as a mismatch and nothing is ejected.
void TestBurnerLinux::permission_refused() {
    test::FakeTools tools;
    const QString xorriso = tools.add(QStringLiteral("xorriso"), "");
    tools.add_printing(QStringLiteral("eject"), "");
    const QString iso = QDir(tools.dir()).filePath(u"a.iso"_s);
    test::write_file(iso, QByteArray(2048 * 3, 'i'));
    LinuxBurner::Hooks hooks = fake_hooks(tools, xorriso);
    QString asked;
    hooks.open_device = [&asked](const QString& device) -> FileReader {
        asked = device;
        throw file_error(QStringLiteral("Cannot open"), device, EACCES);
    };
    Recorder got;
    QCOMPARE(test::error_of([&] {
                 LinuxBurner(hooks).burn(iso, OpticalDrive{u"/dev/sr0"_s, {}, std::nullopt}, true,
                                         true, {}, got.log_callback());
             }),
             MISMATCH);
    QCOMPARE(asked, QStringLiteral("/dev/sr0"));
    QCOMPARE(got.log.mid(got.log.size() - 2),
             (QStringList{u"Verifying burn (reading disc and comparing)..."_s,
                          u"WARNING: cannot read /dev/sr0 for verify (permission denied). Try "
                          "running with sudo or adding your user to the cdrom group."_s}));
    QVERIFY(!tools.arguments(u"eject"_s));
}

// Reading back anything but a drive or a file could wait forever (a FIFO
// without a writer) or compare endless zeros; such a device is named instead.
void TestBurnerLinux::verify_reads_only_drives_and_files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("what");
    QTest::newRow("FIFO") << u"fifo"_s << u"a FIFO"_s;
    QTest::newRow("folder") << u"folder"_s << u"a folder"_s;
    QTest::newRow("character device") << u"char"_s << u"a character device"_s;
}

// /dev/null is the character device; the other kinds are made inside the tools folder.
void TestBurnerLinux::verify_reads_only_drives_and_files() {
    QFETCH(QString, kind);
    QFETCH(QString, what);
    test::FakeTools tools;
    const QString xorriso = tools.add(u"xorriso"_s, "");
    tools.add_printing(u"eject"_s, "");
    const QString iso = QDir(tools.dir()).filePath(u"a.iso"_s);
    test::write_file(iso, QByteArray(2048 * 3, 'i'));
    QString device = u"/dev/null"_s;
    if (kind == u"fifo") {
        device = QDir(tools.dir()).filePath(u"fifo"_s);
        // A FIFO readable and writable by the owner only.
        QCOMPARE(::mkfifo(QFile::encodeName(device).constData(), 0600), 0);
    } else if (kind == u"folder") {
        device = QDir(tools.dir()).filePath(u"folder"_s);
        QVERIFY(QDir().mkpath(device));
    }

    // Should the read-back wait on the FIFO after all, a writer that comes
    // and goes releases it, so the test fails instead of hanging.
    std::atomic<bool> done{false};
    // Waits up to three seconds for the burn to end, then keeps opening and closing the FIFO's
    // write end. A non-blocking write open succeeds only while a reader waits, so this only
    // releases a stuck read-back.
    std::jthread release([&done, &kind, device] {
        const QDeadlineTimer grace(3000);
        while (!done && !grace.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        while (!done && kind == u"fifo") {
            const int fd = ::open(QFile::encodeName(device).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // Declared after the thread so it is destroyed first: done is set before the jthread's
    // destructor joins, otherwise the join would wait on a loop that never ends.
    const auto finished = qScopeGuard([&done] { done = true; });

    Recorder got;
    QCOMPARE(test::error_of([&] {
                 LinuxBurner(fake_hooks(tools, xorriso))
                     .burn(iso, OpticalDrive{device, {}, std::nullopt}, true, true, {},
                           got.log_callback());
             }),
             u"Verify error: Cannot read back '"_s + device + u"': it is "_s + what +
                 u", not a disc drive (block device) or a regular file."_s);
    QCOMPARE(got.log.last(), u"Verifying burn (reading disc and comparing)..."_s);
    QVERIFY(!tools.arguments(u"eject"_s));
}

void TestBurnerLinux::eject_after_verify() {
    // The eject program gets the device after "Verify OK."; its output,
    // status and command line stay out of the log.
    test::FakeTools tools;
    const QString xorriso = tools.add(QStringLiteral("xorriso"), "");
    const QString stamp = QDir(tools.dir()).filePath(u"verified"_s);
    // This eject prints a complaint and exits 1; the test expects neither to reach the log and the
    // burn still completes.
    tools.add(QStringLiteral("eject"), "echo 'eject: unable to eject' ; exit 1");
    const QString iso = QDir(tools.dir()).filePath(u"a.iso"_s);
    test::write_file(iso, QByteArray(2048, 'i'));
    LinuxBurner::Hooks hooks = fake_hooks(tools, xorriso);
    bool ejected_before_reading = false;
    // Records whether eject had already run when verification opened the device.
    hooks.open_device = [&](const QString&) {
        ejected_before_reading = tools.arguments(u"eject"_s).has_value();
        return FileReader(iso);
    };
    Recorder got;
    LinuxBurner(hooks).burn(iso, OpticalDrive{u"/dev/sr0"_s, {}, std::nullopt}, true, true,
                            got.progress_callback(), got.log_callback());
    QVERIFY(!ejected_before_reading);
    QCOMPARE(tools.arguments(u"eject"_s), QStringList{u"/dev/sr0"_s});
    QCOMPARE(got.log.last(), QStringLiteral("Verify OK."));
    QCOMPARE(got.progress.last(), (Report{u"Burn complete."_s, 1.0}));
}

void TestBurnerLinux::eject_problems_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("warning"); // %1: the eject program's path
    // "none" adds no eject program, so the search finds nothing.
    QTest::newRow("not on the search path") << "none" << NO_EJECT;
    // The search names an eject path that was never written, so starting it fails.
    QTest::newRow("gone when started")
        << "vanished"
        << "WARNING: eject failed: Cannot run '%1': No such file or directory";
    // With a 300 ms limit the message reads 0.3 seconds.
    QTest::newRow("no answer in time")
        << "hangs"
        << "WARNING: eject failed: '%1' did not finish within 0.3 seconds";
}

void TestBurnerLinux::eject_problems() {
    QFETCH(QString, setup);
    QFETCH(QString, warning);
    test::FakeTools tools;
    const QString xorriso = tools.add(QStringLiteral("xorriso"), "");
    const QString iso = QDir(tools.dir()).filePath(u"a.iso"_s);
    test::write_file(iso, QByteArray(2048, 'i'));
    const QString eject = QDir(tools.dir()).filePath(u"eject"_s);
    LinuxBurner::Hooks hooks = fake_hooks(tools, xorriso);
    hooks.eject_timeout_ms = 300;
    hooks.open_device = [&](const QString&) { return FileReader(iso); };
    // Overrides the search so only "eject" resolves, to a file that does not exist.
    if (setup == u"vanished"_s)
        hooks.find_executable = [&](const QString& name) {
            return name == u"eject"_s ? eject : QString();
        };
    else if (setup == u"hangs"_s)
        tools.add(QStringLiteral("eject"), "exec sleep 10");
    Recorder got;
    LinuxBurner(hooks).burn(iso, OpticalDrive{u"/dev/sr0"_s, {}, std::nullopt}, true, true,
                            got.progress_callback(), got.log_callback());
    // The warning follows "Verify OK." and the burn still counts as complete.
    QCOMPARE(got.log.mid(got.log.size() - 2),
             (QStringList{u"Verify OK."_s, QString(warning).replace(u"%1"_s, eject)}));
    QCOMPARE(got.progress.last(), (Report{u"Burn complete."_s, 1.0}));
}

void TestBurnerLinux::drive_listing_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QStringList>("drives"); // device then name
    // Recorded from "xorriso -as cdrecord --devices" on hosts with drives.
    QTest::newRow("two drives")
        << QByteArray(
               "xorriso 1.5.4 : RockRidge filesystem manipulator, libburnia project.\n\n"
               "cdrskin: Overview of accessible drives (2 found) :\n"
               "-----------------------------------------------------------------------------\n"
               "0  dev='/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'\n"
               "1  dev='/dev/sr1' rwrw-- :  'ASUS    ' 'BW-16D1HT  '\n"
               "-----------------------------------------------------------------------------\n")
        << QStringList{u"/dev/sr0"_s, u"HL-DT-ST DVDRAM GH24NSD1"_s, u"/dev/sr1"_s,
                       u"ASUS     BW-16D1HT"_s};
    // An empty vendor leaves just the model with no leading space, and a CRLF line ending is
    // accepted.
    QTest::newRow("empty vendor") << QByteArray("0  dev='/dev/sr0' rwrw-- :  '' 'QEMU DVD-ROM'\r\n")
                                  << QStringList{u"/dev/sr0"_s, u"QEMU DVD-ROM"_s};
    // Output with no drive lines falls back to the nodes that exist, with empty names; %1 stands
    // for the temporary device folder.
    QTest::newRow("no drive: the device nodes")
        << QByteArray("cdrskin: NOTE : No drives found\n")
        << QStringList{u"%1/sr0"_s, u""_s, u"%1/cdrom"_s, u""_s, u"%1/dvd"_s, u""_s};
}

void TestBurnerLinux::drive_listing() {
    QFETCH(QByteArray, out);
    QFETCH(QStringList, drives);
    test::FakeTools tools;
    // Standard error and the exit status do not matter.
    const QString xorriso = tools.add_printing(QStringLiteral("xorriso"), out, 32,
                                               "0  dev='/dev/sr9' rwrw-- :  'FROM' 'STDERR'\n");
    QTemporaryDir dev;
    // A plain file, a link to it and a folder count as existing nodes, and a dangling link does
    // not; the kept nodes appear in the hooks' order.
    test::write_file(dev.filePath(u"sr0"_s), {});
    QVERIFY(
        QFile::link(dev.filePath(u"sr0"_s), dev.filePath(u"cdrom"_s))); // a link to a node counts
    QVERIFY(
        QFile::link(dev.filePath(u"gone"_s), dev.filePath(u"sr1"_s))); // a dangling one does not
    QVERIFY(QDir(dev.path()).mkdir(u"dvd"_s));
    LinuxBurner::Hooks hooks = fake_hooks(tools, xorriso);
    for (const char* node : {"sr0", "sr1", "cdrom", "dvd"})
        hooks.fallback_nodes << dev.filePath(QLatin1StringView(node));
    QStringList got;
    for (const OpticalDrive& drive : LinuxBurner(hooks).list_drives())
        got << drive.device << drive.name;
    for (QString& expected : drives)
        expected.replace(u"%1"_s, dev.path());
    QCOMPARE(got, drives);
    // The listing runs xorriso in cdrecord mode with "--devices".
    QCOMPARE(tools.arguments(u"xorriso"_s),
             (QStringList{u"-no_rc"_s, u"-as"_s, u"cdrecord"_s, u"--devices"_s}));
}

// Without xorriso the fallback nodes are listed without error, even though wodim is installed. A
// listing that outlasts the 200 ms limit is an error, even though it printed a drive line first.
// So is an xorriso that cannot run.
void TestBurnerLinux::drive_listing_failures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message"); // empty: the fallback nodes, no error
    QTest::newRow("xorriso not installed, wodim is") << "none"
                                                     << "";
    QTest::newRow("no answer in time") << "hangs"
                                       << "'%1' did not finish within 0.2 seconds";
    QTest::newRow("there but not a program") << "unrunnable"
                                             << "Cannot run '%1': ";
}

void TestBurnerLinux::drive_listing_failures() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    test::FakeTools tools;
    tools.add_printing(QStringLiteral("wodim"), "");
    QString xorriso;
    if (setup == u"hangs"_s) {
        xorriso = tools.add(QStringLiteral("xorriso"),
                            "echo \"0  dev='/dev/sr5' rwrw-- :  'A' 'B'\"; exec /bin/sleep 10");
    } else if (setup == u"unrunnable"_s) {
        xorriso = tools.add(QStringLiteral("xorriso"), "");
        // Without the execute permission the program exists but cannot be started.
        QFile::setPermissions(xorriso, QFile::ReadOwner | QFile::WriteOwner);
    }
    QTemporaryDir dev;
    test::write_file(dev.filePath(u"sr0"_s), {});
    LinuxBurner::Hooks hooks = fake_hooks(tools, xorriso);
    hooks.fallback_nodes = {dev.filePath(u"sr0"_s)};
    hooks.list_timeout_ms = 200;
    // Only the fake tools are on the search path, so a bare "xorriso" is not found.
    const test::EnvGuard path("PATH", QFile::encodeName(tools.dir()));
    std::vector<OpticalDrive> drives;
    // drives is only assigned when list_drives returns normally.
    const QString error = test::error_of([&] { drives = LinuxBurner(hooks).list_drives(); });
    if (message.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Only the one fallback node exists, so exactly one drive is listed.
        QCOMPARE(drives.size(), size_t(1));
        QCOMPARE(drives.front().device, dev.filePath(u"sr0"_s));
    } else {
        QVERIFY2(error.startsWith(QString(message).replace(u"%1"_s, xorriso)),
                 error.isEmpty() ? "no error" : qPrintable(error));
    }
}

// A stop before the burn, while the tool burns (requested from another
// thread), and while the disc is read back: the burn ends with "Cancelled."
// and neither verifies nor ejects afterwards.
void TestBurnerLinux::stop_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QStringList>("log_until_stop"); // "%P" is the tool's PID
    QTest::newRow("before the burn") << u"before"_s << QStringList{};
    QTest::newRow("while burning")
        << u"burn"_s << QStringList{u"$ %W -v dev=/dev/sr1 -dao %I"_s, u"pid %P"_s};
    QTest::newRow("while verifying")
        << u"verify"_s
        << QStringList{u"$ %W -v dev=/dev/sr1 -dao %I"_s, u"burnt"_s,
                       u"Verifying burn (reading disc and comparing)..."_s};
}

void TestBurnerLinux::stop() {
    QFETCH(QString, phase);
    QFETCH(QStringList, log_until_stop);
    test::FakeTools tools;
    const QString wodim =
        tools.add(u"wodim"_s, phase == u"burn" ? "echo pid $$\nexec sleep 30" : "echo burnt");
    tools.add_printing(u"eject"_s, "");
    LinuxBurner::Hooks hooks = fake_hooks(tools);
    const QString iso = QDir(tools.dir()).filePath(u"iso"_s);
    test::write_file(iso, QByteArray(4 * 2048, 'x'));
    hooks.open_device = [&](const QString&) { return FileReader(iso); };

    test::Stopper stopper;
    QStringList log;
    qint64 pid = 0;
    // The Stopper's callback records lines and the PID; on_log also requests the stop as soon as
    // verification is announced.
    const LogCallback record = stopper.stop_once_running(log, pid);
    const auto on_log = [&](const QString& line) {
        record(line);
        if (line.startsWith(u"Verifying"))
            stopper.stop();
    };
    if (phase == u"before")
        stopper.stop();
    // No progress callback is passed; the token carries the stop into the burn.
    QCOMPARE(test::error_of<Cancelled>([&] {
                 LinuxBurner(hooks).burn(iso, OpticalDrive{u"/dev/sr1"_s, u"Drive"_s, std::nullopt},
                                         true, true, {}, on_log, stopper.token());
             }),
             u"Cancelled."_s);
    const qint64 took = stopper.ms_since_stop();
    QVERIFY2(took >= 0 && took < 1000, qPrintable(QString::number(took)));
    log_until_stop.replaceInStrings(u"%W"_s, wodim)
        .replaceInStrings(u"%I"_s, iso)
        .replaceInStrings(u"%P"_s, QString::number(pid));
    QCOMPARE(log, log_until_stop);
    if (phase == u"burn")
        QVERIFY(pid > 0 && !test::process_alive(pid));
    // wodim runs unless the stop came first, and eject never runs in any phase.
    QCOMPARE(tools.arguments(u"wodim"_s).has_value(), phase != u"before");
    QCOMPARE(tools.arguments(u"eject"_s), std::nullopt);
}

// SPINDRA_FILE_DRIVE offers a file after the drives that were found, or
// after the device nodes when none was.
void TestBurnerLinux::file_drive_data() {
    // The optional separates an unset variable from an empty one. Only an absolute path adds a
    // drive, named "Disc image file", after the listed drives or the fallback nodes; empty, unset
    // or relative values add nothing.
    QTest::addColumn<std::optional<QByteArray>>("variable"); // "%1": the test's folder
    QTest::addColumn<QByteArray>("listed");
    QTest::addColumn<QStringList>("drives"); // device then name
    const QByteArray one_drive = "0  dev='/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM'\n";
    const QString file_name = QStringLiteral("Disc image file");
    QTest::newRow("after a drive")
        << std::optional<QByteArray>("%1/disc.bin") << one_drive
        << QStringList{u"/dev/sr0"_s, u"HL-DT-ST DVDRAM"_s, u"%1/disc.bin"_s, file_name};
    QTest::newRow("after the device nodes")
        << std::optional<QByteArray>("%1/disc.bin") << QByteArray()
        << QStringList{u"%1/sr0"_s, u""_s, u"%1/disc.bin"_s, file_name};
    QTest::newRow("relative path ignored") << std::optional<QByteArray>("disc.bin") << one_drive
                                           << QStringList{u"/dev/sr0"_s, u"HL-DT-ST DVDRAM"_s};
    QTest::newRow("empty") << std::optional<QByteArray>("") << one_drive
                           << QStringList{u"/dev/sr0"_s, u"HL-DT-ST DVDRAM"_s};
    QTest::newRow("unset") << std::optional<QByteArray>() << one_drive
                           << QStringList{u"/dev/sr0"_s, u"HL-DT-ST DVDRAM"_s};
}

void TestBurnerLinux::file_drive() {
    QFETCH(std::optional<QByteArray>, variable);
    QFETCH(QByteArray, listed);
    QFETCH(QStringList, drives);
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    // The test folder is only known at run time.
    if (variable)
        variable->replace("%1", folder);
    const test::EnvGuard guard("SPINDRA_FILE_DRIVE", variable);
    test::FakeTools tools;
    const QString xorriso = tools.add_printing(QStringLiteral("xorriso"), listed);
    // Keeps the host's executable search and open_device, taking only the fake xorriso lookup; the
    // fallback nodes are narrowed to one file in the test folder.
    LinuxBurner::Hooks hooks = LinuxBurner::host_hooks();
    const LinuxBurner::Hooks fakes = fake_hooks(tools, xorriso);
    hooks.find_xorriso = fakes.find_xorriso;
    test::write_file(dir.filePath(u"sr0"_s), {});
    hooks.fallback_nodes = {dir.filePath(u"sr0"_s)};
    QStringList got;
    for (const OpticalDrive& drive : LinuxBurner(hooks).list_drives())
        got << drive.device << drive.name;
    for (QString& expected : drives)
        expected.replace(u"%1"_s, dir.path());
    QCOMPARE(got, drives);
}

// Runs the tests without a GUI application; the moc include is needed for the Q_OBJECT class
// defined here.
QTEST_GUILESS_MAIN(TestBurnerLinux)
#include "test_burner_linux.moc"
