/*
 * Tests the floppy-to-ISO pipeline and its command line: project validation, full builds with the
 * real or a scripted xorriso, volume identifier cutting, progress formatting, refused output paths
 * and cancellation. Helpers in the anonymous namespaces write test images and projects.
 * BuildSandbox points the cache and temporary-folder variables at private folders, so each test
 * can count what a build leaves behind. Most build tests go through test::run_cli and read the log
 * back: the "Staging in: " line names the staging folder, and the "$ " line gives the mastering
 * command and the file xorriso wrote. Two tests start the built program itself, one under a
 * file-size limit and one with its memory measured; the stop test calls build in-process, with a
 * Stopper driving the cancellation.
 */
#include "core/image_prep.h"
#include "core/iso_builder.h"
#include "core/project.h"
#include "core/syslinux_fetcher.h"
#include "support/cli_run.h"
#include "support/command.h"
#include "support/errors.h"
#include "support/fake_tools.h"
#include "support/guards.h"
#include "support/https_server.h"
#include "support/measured_run.h"
#include "support/processes.h"
#include "support/recorder.h"
#include "support/stopper.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace spindra;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using spindra::test::ZipMember;

namespace {

// Bytes in one mebibyte, 1024 × 1024; sizes below are whole multiples of it, so the MiB figures in
// the expected messages come out exact.
constexpr qint64 MiB = 1048576;
// 52428800 bytes, the largest size the validator accepts without the "unusually large" warning; 14
// of these make the 700 MiB that passes the 692 MiB budget.
constexpr qint64 FIFTY_MIB = 50 * MiB;

// One image of a test project, written as "<kind>:<file name>[:<size>]":
//   raw        a raw image of <size> bytes (sparse)
//   imz        a container whose Deflate member holds <size> zero bytes
//   missing    nothing is created
//   text       a text file
//   crc        a container whose member's recorded CRC-32 is wrong
//   truncated  a container whose Deflate stream is cut in half
//   encrypted  a container whose member is marked encrypted
//   blank      a container whose member is recorded as 0 bytes
//   nofloppy   a container holding only a text member
//   runaway    a 12 KiB container recorded as 1474560 bytes whose Deflate stream
//              inflates to 12 MiB
// False for a description of no known kind.
bool make_image(const QString& dir, const QString& description) {
    // Splits on every colon: parts[0] is the kind, parts[1] the file name and parts[2] an optional
    // size, so a description needs at least a kind and a name; a size that isn't a number reads as
    // 0.
    const QStringList parts = description.split(u':');
    const QString kind = parts[0];
    const QString path = dir + u'/' + parts[1];
    const qint64 size = parts.size() > 2 ? parts[2].toLongLong() : 0;
    // 737280 bytes of 0x5a, the member used by the crc, truncated and encrypted kinds; it is built
    // on every call whether the kind uses it or not.
    const QByteArray floppy(737280, '\x5a');
    if (kind == u"raw") {
        test::write_raw_file(path, size);
    } else if (kind == u"imz") {
        // One Deflate member of zeros, so the validator judges the member's size, not the
        // compressed file's: 62914560 zero bytes are reported as 60 MiB.
        test::write_zip(path, {ZipMember::deflated("disk.ima", QByteArray(size, '\0'))});
    } else if (kind == u"text") {
        test::write_file(path, "not an archive\n");
    } else if (kind == u"crc") {
        ZipMember member = ZipMember::deflated("disk.ima", floppy);
        // Flipping bit 7 of the recorded CRC-32 leaves the data intact, so only the checksum
        // comparison can catch it.
        member.crc ^= 0x80;
        test::write_zip(path, {member});
    } else if (kind == u"truncated") {
        ZipMember member = ZipMember::deflated("disk.ima", floppy);
        // Halving the compressed bytes leaves the recorded CRC and sizes untouched; the validator
        // reports this as a CRC error as well.
        member.data.truncate(member.data.size() / 2);
        test::write_zip(path, {member});
    } else if (kind == u"encrypted") {
        test::write_zip(path, {ZipMember::stored("disk.ima", floppy, test::ZIP_FLAG_ENCRYPTED)});
    } else if (kind == u"blank") {
        test::write_zip(path, {ZipMember::stored("disk.ima", {})});
    } else if (kind == u"runaway") {
        // 12 × 1048576 = 12582912 zero bytes deflate to about 12 KiB, while the recorded size is
        // set to 1474560, so the stream yields far more than the header promises and the row
        // expects a size-mismatch failure.
        ZipMember member = ZipMember::deflated_zeros("disk.ima", 12 * 1048576);
        member.uncompressed_size = 1474560;
        test::write_zip(path, {member});
    } else if (kind == u"nofloppy") {
        test::write_zip(path, {ZipMember::stored("readme.txt", "hello\n")});
    } else {
        // Unknown kinds end here: "missing" returns true with no file written, so the project can
        // list a path that doesn't exist; any other kind returns false, and the caller's QVERIFY2
        // prints the description.
        return kind == u"missing";
    }
    return true;
}

// Builds count descriptions of one kind and size, with two-digit names counting from 01;
// repeated(2, "raw", 52428800) gives "raw:disk01.img:52428800" and "raw:disk02.img:52428800".
QStringList repeated(int count, const QString& kind, qint64 size) {
    QStringList descriptions;
    for (int i = 1; i <= count; ++i)
        descriptions
            << QStringLiteral("%1:disk%2.img:%3").arg(kind).arg(i, 2, 10, QChar(u'0')).arg(size);
    return descriptions;
}

// Expected text of the payload-size problem; the caller passes the total already formatted to one
// decimal, e.g. "700.0" for fourteen 50 MiB images.
QString payload_problem(const char* mib) {
    return QStringLiteral("Total floppy payload is %1 MiB which exceeds the 692 MiB usable on an "
                          "80-minute 700 MiB CD-R (after bootloader and ISO 9660 overhead). "
                          "Remove some images or burn to DVD media.")
        .arg(QLatin1String(mib));
}

// Shared tail of the container read-failure messages in the validation rows.
const QString RESAVE_ADVICE =
    u"Re-save it from WinImage as 'Compressed image file' or extract the .ima first."_s;

} // namespace

// Qt Test suite: each private slot is a test function, and a slot named <name>_data supplies the
// rows that <name> reads with QFETCH.
class TestIsoBuilder : public QObject {
    Q_OBJECT

private slots:
    void validate_project_data();
    void validate_project();
    void validation_leaves_project_unchanged();

    void build_prints_log_and_progress_in_order();
    void first_build_downloads_and_second_uses_cache();
    void volume_identifier_data();
    void volume_identifier();
    void non_ascii_title_builds();
    void failing_xorriso_data();
    void failing_xorriso();
    void keep_staging_data();
    void keep_staging();
    void refused_before_mastering_data();
    void refused_before_mastering();
    void relative_output_and_missing_override();
    void output_in_home_folder();
    void xorrisofs_link_resolves_to_its_program();
    void progress_lines_data();
    void progress_lines();
    void failed_build_keeps_previous_iso_data();
    void failed_build_keeps_previous_iso();
    void output_that_is_an_input_data();
    void output_that_is_an_input();
    void link_at_output_is_replaced();
    void size_check_data();
    void size_check();
    void stop_data();
    void stop();
    void oversized_boot_file_fails_in_bounded_memory();
};

namespace {

// Everything a build touches outside its project folder: a cache already
// holding the Syslinux files and a temporary folder of its own, so a test
// sees every staging folder the build leaves behind.
class BuildSandbox {
public:
    // Runs after every member is initialised, the three folders first and then the three guards,
    // so the environment already points at the private folders.
    BuildSandbox() { test::fill_syslinux_cache(cache_.path(), QStringLiteral("6.03")); }
    // Folder for the project, its images, the outputs and the scripted tools; the build's staging
    // folders go to temp_ instead.
    QString dir() const { return work_.path(); }
    // Restored with the other variables when the sandbox goes.
    void set_mirror(const QString& folder) { qputenv("SPINDRA_SYSLINUX_MIRROR", folder.toUtf8()); }
    // An absolute path inside the work folder, used for inputs, outputs and scripts alike.
    QString path(const QString& name) const { return work_.filePath(name); }
    // What the cache holds for one Syslinux version.
    QStringList cached(const QString& version) const {
        // Lists the folder under XDG_CACHE_HOME at Spindra/syslinux/<version>; a folder that
        // doesn't exist lists as empty, which the download-stop and refusal checks rely on.
        return QDir(cache_.filePath(u"Spindra/syslinux/"_s + version))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // Folders left in the temporary folder.
    QStringList leftovers() const {
        // TMPDIR points here, so any staging folder a build fails to remove shows up in this list;
        // the tests compare it with an empty list.
        return QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // A project of two small images, "a.img" raw and "b.imz" a container.
    QString write_project(const std::function<void(Project&)>& adjust = {}) const {
        // 1474560 bytes of 0x33: a.img is written raw, and b.imz holds the same bytes as a Deflate
        // member named B.IMA, which the build logs as staged b.ima.
        const QByteArray floppy(1474560, '\x33');
        test::write_file(path(u"a.img"_s), floppy);
        test::write_zip(path(u"b.imz"_s), {ZipMember::deflated("B.IMA", floppy)});
        Project project;
        project.title = QStringLiteral("Test Disc");
        project.images.emplace_back(path(u"a.img"_s));
        project.images.emplace_back(path(u"b.imz"_s));
        // adjust runs after the two images are listed, so any image it adds becomes image 3 or
        // later, as in the refusal and stop tests.
        if (adjust)
            adjust(project);
        const QString project_path = path(u"disc.spnd"_s);
        // Saved as disc.spnd in the work folder; files that adjust only names (such as gone.img or
        // c.img) may not exist yet.
        project.save(project_path);
        return project_path;
    }
    // An executable shell script standing in for xorriso.
    QString write_tool(const QString& name, const QByteArray& body) const {
        return test::write_script(path(name), body);
    }

private:
    // Declared before the guards, so the guards are built after the folders exist and destroyed
    // first, putting the environment back before the folders are deleted.
    QTemporaryDir cache_, temp_, work_;
    // Sends the build's cache to cache_, where fill_syslinux_cache seeded version 6.03.
    test::EnvGuard cache_home_{"XDG_CACHE_HOME", cache_.path().toUtf8()};
    // Sends TMPDIR to temp_, which QDir::tempPath follows on Unix, so staging folders land where
    // leftovers() can see them.
    test::EnvGuard temp_home_{"TMPDIR", temp_.path().toUtf8()};
    // Takes no value of its own; tests that need a local mirror call set_mirror after
    // construction.
    test::EnvGuard mirror_{"SPINDRA_SYSLINUX_MIRROR", std::nullopt};
};

// A run of the command line with its standard output as lines.
struct Run {
    // Exit status; run_program also sets -1 when the program timed out or crashed.
    int status = 0;
    // Standard output split into lines, with no empty entry left after a final newline.
    QStringList out;
    // Standard error whole, so each expected message ends in a newline.
    QString err;
};

// Adapts test::CliRun to Run, taking its output as lines.
Run run_cli(const QStringList& args) {
    const test::CliRun run = test::run_cli(args);
    return {run.status, run.out_lines(), run.err};
}

QString system_xorriso() {
    // Canonical path of the xorriso found on PATH, links resolved, to match the program the build
    // logs after "Using xorriso: "; empty when none is found.
    return QFileInfo(QStandardPaths::findExecutable(u"xorriso"_s)).canonicalFilePath();
}

// The folder named by the "Staging in: " line.
QString staging_folder(const QStringList& lines) {
    // Takes the first matching line; mid(12) skips the twelve characters of "Staging in: ". An
    // empty result tells the tests that nothing was staged.
    for (const QString& line : lines) {
        if (line.startsWith(u"Staging in: "))
            return line.mid(12);
    }
    return {};
}

const QString MASTERING_TAIL =
    u" -J -R -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 "
    "-boot-info-table iso"_s;

// The file that the logged mastering command told xorriso to write: the
// argument after "-o" (the sandbox's paths hold no blanks).
QString mastered_path(const QStringList& lines) {
    // Only the first "$ " line is examined. Word 0 is "$" itself, so o > 0 only rules out a
    // missing "-o", and a "-o" at the end of the line yields an empty string through value().
    for (const QString& line : lines) {
        if (!line.startsWith(u"$ "))
            continue;
        const QStringList words = line.split(u' ');
        const qsizetype o = words.indexOf(u"-o"_s);
        return o > 0 ? words.value(o + 1) : QString();
    }
    return {};
}

// The mastering command logged for `program` writing `written` with the
// volume id `volume`.
QString mastering_command(const QString& program, const QString& written, const QString& volume) {
    // E.g. program /usr/bin/xorriso, written /w/new.iso and volume Test Disc give "$
    // /usr/bin/xorriso -no_rc -as mkisofs -o /w/new.iso -V Test Disc -J -R …"; the volume is
    // spliced in unquoted, as the build logs it.
    return u"$ "_s + program + u" -no_rc -as mkisofs -o "_s + written + u" -V "_s + volume +
           MASTERING_TAIL;
}

// Everything a folder holds, hidden entries included.
QStringList entries(const QString& folder) {
    // QDir::System adds fifos, sockets and device files to the listing, so a leftover of any kind
    // is counted.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

// The contents of the regular files directly in `folder`, by name.
QMap<QString, QByteArray> file_contents(const QString& folder) {
    // Reads each file directly in the folder into memory; the output tests compare the map before
    // and after a refused build to show that no file changed.
    QMap<QString, QByteArray> contents;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        contents.insert(info.fileName(), test::read_file(info.filePath()));
    return contents;
}

// Sets a stand-in's "$out" to the path that follows "-o" on its command line.
const QByteArray FIND_OUTPUT =
    "out=\nprev=\nfor a; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n";

// The built program's own run, with its files (and its children's) limited
// to `file_limit` bytes when one is given. A write past the limit then fails
// as one on a full disk does: SIGXFSZ, blocked, stays pending (xorriso would
// catch it and end with another status than for a failed write).
Run run_program(const QStringList& args, std::optional<qint64> file_limit = std::nullopt) {
    // Starts SPINDRA_EXE itself, so the file limit applies to a real child process and, through
    // inheritance, to the xorriso it runs.
    QProcess program;
    if (file_limit) {
        const rlim_t limit = static_cast<rlim_t>(*file_limit);
        // The modifier runs in the child after fork and before exec, so the limit and the signal
        // mask carry over into the program and its own children.
        program.setChildProcessModifier([limit] {
            // Soft and hard limits are both set, so the program can't raise the soft one back.
            const struct rlimit bound { limit, limit };
            ::setrlimit(RLIMIT_FSIZE, &bound);
            sigset_t file_size_signal;
            ::sigemptyset(&file_size_signal);
            ::sigaddset(&file_size_signal, SIGXFSZ);
            ::sigprocmask(SIG_BLOCK, &file_size_signal, nullptr);
        });
    }
    program.start(QStringLiteral(SPINDRA_EXE), args);
    Run run;
    // Five minutes (300000 ms) at most; a hung build gives status -1 and no output lines rather
    // than blocking the suite.
    if (!program.waitForFinished(300000)) {
        run.status = -1;
        run.err = u"did not finish"_s;
        return run;
    }
    // A crash also folds into -1, so only a normal exit yields the program's own exit code.
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.out = QString::fromUtf8(program.readAllStandardOutput()).split(u'\n');
    // split leaves an empty piece after the final newline; dropping it keeps out.last() the last
    // real line, and empty output becomes an empty list.
    if (run.out.last().isEmpty())
        run.out.removeLast();
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

} // namespace

// Each row builds a project in a fresh folder and validates it. "%D" in the
// expected problems stands for that folder.
void TestIsoBuilder::validate_project_data() {
    // Each row lists image descriptions for make_image, the menu style, which background to
    // create, and the exact problems in order.
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("menu_style");
    QTest::addColumn<QString>("background"); // "", "missing" or a size in bytes
    QTest::addColumn<QStringList>("problems");

    // 52428801 bytes still prints as 50 MiB, so the one-byte-over row expects this same text.
    const QString large_50 = u"Image 1 (disk.img) is 50 MiB which is unusually large for a floppy "
                             "image. memdisk supports it but boot times may be very long."_s;

    // In text style a missing background is no problem; in vesa style it is, even with no images
    // listed.
    QTest::newRow("no entries") << QStringList{} << u"text"_s << u"missing"_s
                                << QStringList{u"No floppy images added."_s};
    QTest::newRow("no entries, vesa without background")
        << QStringList{} << u"vesa"_s << u"missing"_s
        << QStringList{u"No floppy images added."_s,
                       u"Background image not found: %D/background.png"_s};
    // A project with no problems: a raw floppy, a container whose member is 737280 bytes, and a
    // 4096-byte background in vesa style.
    QTest::newRow("sound") << QStringList{u"raw:dos.img:1474560"_s, u"imz:boot.imz:737280"_s}
                           << u"vesa"_s << u"4096"_s << QStringList{};
    QTest::newRow("exactly 50 MiB")
        << QStringList{u"raw:disk.img:52428800"_s} << u"text"_s << u""_s << QStringList{};
    QTest::newRow("one byte over 50 MiB")
        << QStringList{u"raw:disk.img:52428801"_s} << u"text"_s << u""_s << QStringList{large_50};
    // 62914560 zero bytes compress to a small file, yet the warning reports 60 MiB, the member's
    // size.
    QTest::newRow("container member counts, not the container")
        << QStringList{u"imz:big.imz:62914560"_s} << u"text"_s << u""_s
        << QStringList{u"Image 1 (big.imz) is 60 MiB which is unusually large for a "
                       "floppy image. memdisk supports it but boot times may be very long."_s};
    // Zero-byte files are reported per image, by number and name, whatever their extension: b.imz
    // is a raw file here.
    QTest::newRow("empty files") << QStringList{u"raw:a.img:0"_s, u"raw:b.imz:0"_s} << u"text"_s
                                 << u""_s
                                 << QStringList{u"Image 1 (a.img) is empty."_s,
                                                u"Image 2 (b.imz) is empty."_s};
    // Each container fault has its own message, one per image in listed order; a cut Deflate
    // stream reads as a CRC error, like a wrong checksum.
    QTest::newRow("unusable containers")
        << QStringList{u"nofloppy:notes.imz"_s, u"text:x.imz"_s,  u"encrypted:secret.imz"_s,
                       u"blank:blank.imz"_s,    u"crc:crc.imz"_s, u"truncated:cut.imz"_s}
        << u"text"_s << u""_s
        << QStringList{
               u"Image 1 (notes.imz): .imz archive contains no floppy image (.flp, .ima, .img, "
               ".vfd)."_s,
               u"Image 2 (x.imz): not a ZIP-format .imz. Re-save it from WinImage as 'Compressed "
               "image file' or extract the .ima first; legacy proprietary IMZ compression is not "
               "supported."_s,
               u"Image 3 (secret.imz): inner image is encrypted (password-protected). Re-save it "
               "from WinImage without a password, or extract the .ima first."_s,
               u"Image 4 (blank.imz): inner image is empty (0 bytes)."_s,
               u"Image 5 (crc.imz): failed to read .imz (CRC error). "_s + RESAVE_ADVICE,
               u"Image 6 (cut.imz): failed to read .imz (CRC error). "_s + RESAVE_ADVICE};
    QTest::newRow("container running past its recorded size")
        << QStringList{u"runaway:bomb.imz"_s} << u"text"_s << u""_s
        << QStringList{u"Image 1 (bomb.imz): failed to read .imz (uncompressed size does "
                       "not match the recorded size). "_s +
                       RESAVE_ADVICE};
    // Cut at the NUL, the second path would name the first image.
    QTest::newRow("path holding a NUL")
        << QStringList{u"raw:dos.img:1474560"_s,
                       u"missing:dos.img"_s + QString(QChar(u'\0')) + u"x.img"_s}
        << u"text"_s << u""_s
        << QStringList{u"Image 2 not found: %D/dos.img"_s + QString(QChar(u'\0')) + u"x.img"_s};
    // A missing background in text style adds no problem.
    QTest::newRow("missing background in text style")
        << QStringList{u"raw:dos.img:1474560"_s} << u"text"_s << u"missing"_s << QStringList{};
    QTest::newRow("missing image and background")
        << QStringList{u"raw:dos.img:1474560"_s, u"missing:gone.img"_s} << u"vesa"_s << u"missing"_s
        << QStringList{u"Image 2 not found: %D/gone.img"_s,
                       u"Background image not found: %D/background.png"_s};
    // 14 × 52428800 = 734003200 bytes, 700.0 MiB, over the 692 MiB budget.
    QTest::newRow("fourteen 50 MiB images") << repeated(14, u"raw"_s, FIFTY_MIB) << "text"
                                            << "" << QStringList{payload_problem("700.0")};
    // 13 × 50 MiB plus 44040192 bytes (42 MiB) is exactly 692 MiB, which passes, so the budget is
    // inclusive.
    QTest::newRow("exactly the budget")
        << repeated(13, u"raw"_s, FIFTY_MIB) + QStringList{u"raw:last.img:44040192"_s} << u"text"_s
        << u""_s << QStringList{};
    // One more byte, 725614593 bytes, is 692.000001 MiB: over the budget yet printed as 692.0.
    QTest::newRow("one byte over the budget")
        << repeated(13, u"raw"_s, FIFTY_MIB) + QStringList{u"raw:last.img:44040193"_s} << u"text"_s
        << u""_s << QStringList{payload_problem("692.0")};
    // 692.25 MiB lies exactly between 692.2 and 692.3; the tie goes to the even digit.
    QTest::newRow("payload rounding tie")
        << repeated(13, u"raw"_s, FIFTY_MIB) + QStringList{u"raw:last.img:44302336"_s} << u"text"_s
        << u""_s << QStringList{payload_problem("692.2")};
    // A missing image adds no bytes, so the total stays at 650 MiB; only the not-found problem
    // appears, numbered 14.
    QTest::newRow("missing entry adds nothing")
        << repeated(13, u"raw"_s, FIFTY_MIB) + QStringList{u"missing:gone.img"_s} << u"text"_s
        << u""_s << QStringList{u"Image 14 not found: %D/gone.img"_s};
    // 650 MiB of images and 42 MiB + 1 byte of background: over only when the background counts.
    QTest::newRow("background counts in vesa")
        << repeated(13, u"raw"_s, FIFTY_MIB) << "vesa"
        << "44040193" << QStringList{payload_problem("692.0")};
    // The same 44040193-byte background is not counted in text style, so 650 MiB passes.
    QTest::newRow("background ignored in text") << repeated(13, u"raw"_s, FIFTY_MIB) << "text"
                                                << "44040193" << QStringList{};
    // Problems come image by image, then the background, then the payload total; the missing first
    // entry leaves the total at 700.0 MiB.
    QTest::newRow("problem order")
        << QStringList{u"missing:gone.img"_s} + repeated(14, u"raw"_s, FIFTY_MIB) << u"vesa"_s
        << u"missing"_s
        << QStringList{u"Image 1 not found: %D/gone.img"_s,
                       u"Background image not found: %D/background.png"_s,
                       payload_problem("700.0")};
}

void TestIsoBuilder::validate_project() {
    QFETCH(QStringList, images);
    QFETCH(QString, menu_style);
    QFETCH(QString, background);
    QFETCH(QStringList, problems);

    // A fresh folder for each row, so %D differs from run to run and is filled in below.
    QTemporaryDir dir;
    Project project;
    project.menu_style = menu_style;
    for (const QString& description : images) {
        QVERIFY2(make_image(dir.path(), description), qPrintable(description));
        // section(u':', 1, 1) takes the name field, so the project lists a path even for missing
        // images; in the NUL row the name keeps the NUL and everything after it.
        project.images.emplace_back(dir.path() + u'/' + description.section(u':', 1, 1));
    }
    // An empty column leaves background_image unset; "missing" sets the path without creating the
    // file; a number writes a sparse file of that many bytes.
    if (!background.isEmpty()) {
        project.background_image = dir.filePath(u"background.png"_s);
        if (background != u"missing")
            test::write_raw_file(project.background_image, background.toLongLong());
    }
    for (QString& problem : problems)
        problem.replace(u"%D"_s, dir.path());
    // The whole list is compared, so both the wording and the order of problems count.
    QCOMPARE(spindra::validate_project(project), problems);
}

// Validation that finds problems must leave the project it inspects exactly as it was.
void TestIsoBuilder::validation_leaves_project_unchanged() {
    QTemporaryDir dir;
    QVERIFY(make_image(dir.path(), u"crc:crc.imz"_s));
    Project project;
    // The four-argument form also sets "Label", "Text" and "L", so the comparison covers more than
    // the path.
    project.images.emplace_back(dir.filePath(u"crc.imz"_s), u"Label"_s, u"Text"_s, u"L"_s);
    project.images.emplace_back(dir.filePath(u"gone.img"_s));
    const Project before = project;
    // Two problems: the CRC failure of crc.imz and the missing gone.img.
    QCOMPARE(spindra::validate_project(project).size(), 2);
    QCOMPARE(project, before);
}

// ---- build ---------------------------------------------------------------------

void TestIsoBuilder::build_prints_log_and_progress_in_order() {
    // A full build through the command line with the system xorriso, checking the exact start and
    // end of the log, the cut volume identifier and what the disc holds.
    BuildSandbox box;
    const QString project_path = box.write_project([](Project& p) {
        p.title = QStringLiteral("A Very Long Disc Title For Vintage PCs!"); // 39 characters
    });
    const QString iso = box.path(u"disks.iso"_s);
    const Run run = run_cli({u"build"_s, project_path, iso});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);

    const QString xorriso = system_xorriso();
    const QString staging = staging_folder(run.out);
    // The staging folder must be spindra_ followed by letters and digits, directly under the
    // sandbox's TMPDIR.
    QVERIFY2(QRegularExpression(u"^"_s + QRegularExpression::escape(QDir::tempPath()) +
                                u"/spindra_[A-Za-z0-9]+$"_s)
                 .match(staging)
                 .hasMatch(),
             qPrintable(staging));
    // Two images give two staging steps, at 50% and 100%; the cached 6.03 skips the download; the
    // volume id is the title's first 32 characters.
    const QStringList head{
        u"Using xorriso: "_s + xorriso,
        u"Staging in: "_s + staging,
        u"Bootloader: ISOLINUX (BIOS)"_s,
        u"Preparing bootloader..."_s,
        u"[100.0%] Using cached syslinux binaries."_s,
        u"[ 50.0%] Staged a.img"_s,
        u"[100.0%] Staged b.ima"_s,
        u"Building ISO..."_s,
        mastering_command(xorriso, mastered_path(run.out), u"A Very Long Disc Title For Vinta"_s),
    };
    QCOMPARE(run.out.mid(0, head.size()), head);
    // xorriso wrote a new file beside the output, which then took the output's name.
    const QString written = mastered_path(run.out);
    // The written file sits in the output's folder under another name and no longer exists once
    // the build has finished.
    QCOMPARE(QFileInfo(written).path(), box.dir());
    QVERIFY(written != iso);
    QVERIFY(!QFileInfo::exists(written));

    const qint64 size = QFileInfo(iso).size();
    QVERIFY(size > 2 * 1474560);
    // The size is the ISO's real size in MiB with one decimal, computed here the same way the
    // build prints it.
    const QStringList tail{
        QStringLiteral("Built %1 (%2 MiB)").arg(iso).arg(double(size) / 1048576, 0, 'f', 1),
        u"[100.0%] Build complete."_s,
        u"ISO created: "_s + iso,
    };
    QCOMPARE(run.out.mid(run.out.size() - tail.size()), tail);
    // xorriso's own output sits between the command and the result, with no line ends left.
    const QStringList tool_lines = run.out.mid(head.size(), run.out.size() - head.size() - 3);
    QVERIFY(!tool_lines.isEmpty());
    static const QRegularExpression line_end_or_trailing_space(u"[\\r\\n]|\\s$"_s);
    for (const QString& line : tool_lines)
        QVERIFY2(!line_end_or_trailing_space.match(line).hasMatch(), qPrintable(line));

    // Success removes the staging folder even without --keep-staging.
    QCOMPARE(box.leftovers(), QStringList());
    QVERIFY(!QFileInfo::exists(staging));

    // The disc carries the cut volume identifier and the staged tree.
    const test::CommandRun probe = test::run_command(
        u"xorriso"_s, {u"-indev"_s, iso, u"-pvd_info"_s, u"-find"_s, u"/"_s, u"-type"_s, u"f"_s,
                       u"--"_s, u"-report_el_torito"_s, u"plain"_s});
    // The probe reads the ISO back: -pvd_info prints the volume id, -find lists every file, and
    // -report_el_torito shows the boot catalogue and boot image.
    QVERIFY(probe.finished);
    const QString listing = QString::fromUtf8(probe.out);
    QVERIFY2(listing.contains(u"Volume Id    : A Very Long Disc Title For Vinta\n"_s),
             qPrintable(listing));
    // The quoted paths come from -find's listing; the El Torito lines come from the boot report.
    for (const char* file : {"'/images/a.img'", "'/images/b.ima'", "'/isolinux/isolinux.cfg'",
                             "'/isolinux/memdisk'", "El Torito cat path : /isolinux/boot.cat\n",
                             "El Torito img path :   1  /isolinux/isolinux.bin\n"})
        QVERIFY2(listing.contains(QLatin1String(file)), file);
}

void TestIsoBuilder::first_build_downloads_and_second_uses_cache() {
    // Version 6.03-fresh isn't in the seeded cache, so the first build downloads it over HTTPS
    // from a local server that trusts a test CA, and the second must use the cache.
    BuildSandbox box;
    const QString fresh_version = QStringLiteral("6.03-fresh"); // not in the sandbox's cache
    const QString project_path =
        box.write_project([&](Project& p) { p.syslinux_version = fresh_version; });
    const QString tarball = box.path(u"release.tar.gz"_s);
    test::write_tar_gz(tarball, test::syslinux_release_members(fresh_version));
    const QByteArray release = test::read_file(tarball);

    const test::TestPki pki = test::make_test_pki();
    test::HttpsServer server(pki);
    const QByteArray path = "/pub/linux/utils/boot/syslinux/syslinux-6.03-fresh.tar.gz";
    server.serve_body(path, release);
    // Sends downloads to the local server with its CA; the overrides are cleared before any
    // QCOMPARE, because a failed comparison returns from the test at once.
    detail::set_download_overrides(server.origin(), {pki.ca});
    const Run first = run_cli({u"build"_s, project_path, box.path(u"1.iso"_s)});
    const Run second = run_cli({u"build"_s, project_path, box.path(u"2.iso"_s)});
    detail::set_download_overrides({}, {});
    QCOMPARE(first.err, QString());
    QCOMPARE(second.err, QString());
    // Exactly one request: the second build never contacted the server.
    QCOMPARE(server.request_paths(), QByteArrayList{path});

    // The progress lines between the bootloader line and the staged images.
    const auto fetch_lines = [](const QStringList& out) {
        // indexOf returns -1 for a missing line, so from becomes 0 and the slice starts at the
        // first line.
        const qsizetype from = out.indexOf(u"Preparing bootloader..."_s) + 1;
        const qsizetype to = out.indexOf(u"[ 50.0%] Staged a.img"_s);
        return out.mid(from, to - from);
    };
    // The download's percentages come once per piece received; they rise to 100.
    static const QRegularExpression DOWNLOAD_LINE(
        u"^\\[ *([0-9.]+)%\\] Downloading syslinux 6\\.03-fresh\\.\\.\\.$"_s);
    // Percentage lines become fractions for rises_to_one; every other line must equal the expected
    // steps exactly.
    QList<double> fractions;
    QStringList steps;
    for (const QString& line : fetch_lines(first.out)) {
        const QRegularExpressionMatch match = DOWNLOAD_LINE.match(line);
        if (match.hasMatch())
            fractions << match.captured(1).toDouble() / 100.0;
        else
            steps << line;
    }
    QVERIFY(test::rises_to_one(fractions));
    QStringList expected{u"Downloading syslinux 6.03-fresh..."_s,
                         u"Extracting syslinux modules..."_s};
    // The stand-in release lists the BIOS files in this order.
    const QStringList archive_order{u"isolinux.bin"_s, u"memdisk"_s,      u"ldlinux.c32"_s,
                                    u"libcom32.c32"_s, u"libutil.c32"_s,  u"libmenu.c32"_s,
                                    u"menu.c32"_s,     u"vesamenu.c32"_s, u"libgpl.c32"_s,
                                    u"chain.c32"_s,    u"reboot.c32"_s,   u"poweroff.c32"_s};
    // Twelve files, so file i reports (i + 1)/12: the first prints as 8.3%, the sixth as 50.0%.
    for (int i = 0; i < archive_order.size(); ++i)
        expected << cli::progress_line(u"Extracted "_s + archive_order[i], (i + 1) / 12.0);
    expected << u"[100.0%] Syslinux ready."_s;
    QCOMPARE(steps, expected);
    // The second build prints only the cache line between the bootloader line and the first staged
    // image.
    QCOMPARE(fetch_lines(second.out), QStringList{u"[100.0%] Using cached syslinux binaries."_s});
    QCOMPARE(first.status, 0);
    QCOMPARE(second.status, 0);
}

void TestIsoBuilder::volume_identifier_data() {
    // Titles become ISO volume ids of at most 32 bytes of UTF-8, cut only between whole
    // characters; an empty title falls back to SPINDRA.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << ""
                           << "SPINDRA";
    QTest::newRow("32 kept") << QString(32, u'x') << QString(32, u'x');
    // Forty digits keep their first 32: three runs of ten, then "01".
    QTest::newRow("40 cut") << QString(u"0123456789"_s).repeated(4)
                            << QString(u"0123456789"_s).repeated(3) + u"01"_s;
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    // U+1D11E takes four bytes, so 8 copies fill 32 bytes and 33 are cut to 8; in a QString each
    // is a surrogate pair, so the cut must not split a pair.
    QTest::newRow("four-byte characters stay whole") << clef.repeated(33) << clef.repeated(8);
    // Each Cyrillic letter takes two bytes: "Дискеты " is 15 bytes and "загрузоч" 16 more, 31 in
    // all; the next letter would make 33.
    QTest::newRow("32 bytes of UTF-8")
        << QStringLiteral("Дискеты загрузочные") << QStringLiteral("Дискеты загрузоч");
    // 31 ASCII bytes plus the two-byte é would make 33, so the cut falls before é, and the "a"
    // after it is dropped as well.
    QTest::newRow("cut before a character that would pass 32 bytes")
        << QString(31, u'x') + QStringLiteral("éa") << QString(31, u'x');
}

void TestIsoBuilder::volume_identifier() {
    QFETCH(QString, title);
    QFETCH(QString, expected);
    // volume_identifier is called directly, without a build.
    QCOMPARE(detail::volume_identifier(title), expected);
}

// 19 Cyrillic characters take 37 bytes of UTF-8, more than xorriso takes for
// a volume identifier.
void TestIsoBuilder::non_ascii_title_builds() {
    // Checks both the -V argument in the logged command and the Volume Id that xorriso reads back
    // from the finished disc.
    BuildSandbox box;
    const QString title = QStringLiteral("Дискеты загрузочные");
    const QString project_path = box.write_project([&](Project& p) { p.title = title; });
    const QString iso = box.path(u"disks.iso"_s);
    const Run run = run_cli({u"build"_s, project_path, iso});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QVERIFY2(run.out.contains(mastering_command(system_xorriso(), mastered_path(run.out),
                                                u"Дискеты загрузоч"_s)),
             qPrintable(run.out.join(u'\n')));

    const test::CommandRun probe =
        test::run_command(u"xorriso"_s, {u"-indev"_s, iso, u"-pvd_info"_s});
    QVERIFY(probe.finished);
    QCOMPARE(probe.status, 0);
    const QString info = QString::fromUtf8(probe.out);
    QVERIFY2(info.contains(u"Volume Id    : Дискеты загрузоч\n"_s), qPrintable(info));
}

void TestIsoBuilder::failing_xorriso_data() {
    // Each row scripts a fake xorriso, the lines the log must show after the mastering command,
    // and the error the build ends with.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("tool_lines");
    QTest::addColumn<QString>("message");
    // Output on both streams, with CR-redrawn progress and a CR LF ending: each CR-separated piece
    // becomes its own log line, trailing blanks stripped, in the order printed.
    QTest::newRow("status 1, progress redrawn with CR")
        << QByteArray("printf 'xorriso 1.5.4 : RockRidge filesystem manipulator  \r\n'\n"
                      "printf 'Writing:  10%%   \rWriting:  60%%\r' >&2\n"
                      "printf 'FAILURE : out of space\n'\nexit 1\n")
        << QStringList{u"xorriso 1.5.4 : RockRidge filesystem manipulator"_s, u"Writing:  10%"_s,
                       u"Writing:  60%"_s, u"FAILURE : out of space"_s}
        << u"xorriso exited with status 1"_s;
    // A process killed by SIGKILL, signal 9, is reported as status -9.
    QTest::newRow("killed by a signal")
        << QByteArray("echo starting\nkill -KILL $$\n") << QStringList{u"starting"_s}
        << u"xorriso exited with status -9"_s;
}

void TestIsoBuilder::failing_xorriso() {
    QFETCH(QByteArray, script);
    QFETCH(QStringList, tool_lines);
    QFETCH(QString, message);
    BuildSandbox box;
    const QString project_path = box.write_project();
    const QString tool = box.write_tool(u"fake-xorriso"_s, script);
    const Run run = run_cli({u"build"_s, project_path, box.path(u"x.iso"_s), u"--xorriso"_s, tool});
    // The build exits with 1 whatever xorriso's own status was.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err, message + u'\n');
    // The logged "$ " command marks where xorriso's output starts; it must come after at least one
    // earlier line.
    const qsizetype command = run.out.indexOf(QRegularExpression(u"\\$ .*"_s));
    QVERIFY2(command > 0, qPrintable(run.out.join(u'\n') + run.err));
    QCOMPARE(run.out.mid(command + 1), tool_lines);
    // A failed build still removes its staging folder.
    QCOMPARE(box.leftovers(), QStringList());
}

void TestIsoBuilder::keep_staging_data() {
    QTest::addColumn<bool>("succeed");
    QTest::newRow("success") << true;
    QTest::newRow("failure") << false;
}

void TestIsoBuilder::keep_staging() {
    // --keep-staging must leave the staging folder in place both when the build succeeds and when
    // xorriso exits with status 2.
    QFETCH(bool, succeed);
    BuildSandbox box;
    const QString project_path = box.write_project();
    QStringList args{u"build"_s, project_path, box.path(u"x.iso"_s), u"--keep-staging"_s};
    if (!succeed)
        args << u"--xorriso"_s << box.write_tool(u"fake-xorriso"_s, "exit 2\n");
    const Run run = run_cli(args);
    const QString staging = staging_folder(run.out);
    QVERIFY(!staging.isEmpty());
    // The kept folder is the only entry in TMPDIR.
    QCOMPARE(box.leftovers(), QStringList{QFileInfo(staging).fileName()});
    QVERIFY(QFileInfo(staging + u"/iso/isolinux/isolinux.cfg"_s).isFile());
    QVERIFY(QFileInfo(staging + u"/iso/images/b.ima"_s).isFile());
    // stat on the encoded path reads the folder's own mode bits, not a link's.
    struct stat sb {};
    QCOMPARE(::stat(QFile::encodeName(staging).constData(), &sb), 0);
    QCOMPARE(sb.st_mode & 0777, 0700u); // private to its owner
    if (succeed) {
        QCOMPARE(run.status, 0);
        // On success the kept folder is announced after the ISO line, as the last line.
        QCOMPARE(run.out.mid(run.out.size() - 2),
                 (QStringList{u"ISO created: "_s + box.path(u"x.iso"_s),
                              u"Staging directory kept: "_s + staging}));
    } else {
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, QStringLiteral("xorriso exited with status 2\n"));
    }
    // The build leaves a kept folder behind, so the test removes it itself.
    QDir(staging).removeRecursively();
}

void TestIsoBuilder::refused_before_mastering_data() {
    QTest::addColumn<QString>("case_name");
    QTest::addColumn<QString>("message"); // "%D" is the project folder
    QTest::addColumn<bool>("staged");     // whether a staging folder was made (and removed)
    // Validation problems stop the build before a staging folder exists; the bootloader and
    // download failures come after one was made and removed.
    QTest::newRow("validation problems")
        << "problems"
        << "Project has problems:\n  \u2022 Image 3 not found: %D/gone.img\n"
           "  \u2022 Background image not found: %D/bg.png"
        << false;
    QTest::newRow("unknown bootloader") << "grub4dos"
                                        << "Unknown bootloader backend: grub4dos" << true;
    // With the mirror set to a local folder, the archive location is a file path, and the message
    // ends with the system's error for it.
    QTest::newRow("failed download")
        << "download"
        << "Failed to download syslinux 6.04 from "
           "%D/mirror/pub/linux/utils/boot/syslinux/syslinux-6.04.tar.gz: No such file or directory"
        << true;
}

void TestIsoBuilder::refused_before_mastering() {
    QFETCH(QString, case_name);
    QFETCH(QString, message);
    QFETCH(bool, staged);
    BuildSandbox box;
    // The extra image becomes image 3, after the two default images, hence "Image 3" in the
    // expected message.
    const QString project_path = box.write_project([&](Project& p) {
        if (case_name == u"problems") {
            p.images.emplace_back(box.path(u"gone.img"_s));
            p.menu_style = QStringLiteral("vesa");
            p.background_image = box.path(u"bg.png"_s);
        } else if (case_name == u"grub4dos") {
            p.bootloader = QStringLiteral("grub4dos");
        } else if (case_name == u"download") {
            p.syslinux_version = QStringLiteral("6.04"); // not in the cache
        }
    });
    // The mirror folder exists but is empty, so the download fails on the missing archive.
    if (case_name == u"download") {
        // A local mirror folder that lacks the release archive.
        QVERIFY(QDir().mkpath(box.path(u"mirror"_s)));
        box.set_mirror(box.path(u"mirror"_s));
    }
    const Run run = run_cli({u"build"_s, project_path, box.path(u"x.iso"_s)});
    QCOMPARE(run.status, 1);
    // %D is the sandbox's work folder, which holds both the project's files and the mirror.
    QCOMPARE(run.err, QString(message).replace(u"%D"_s, box.dir()) + u'\n');
    QCOMPARE(box.leftovers(), QStringList());
    // A "Staging in: " line shows that a staging folder was made; the empty leftovers above show
    // that it was removed again.
    QCOMPARE(!staging_folder(run.out).isEmpty(), staged);
    // None of these refusals writes an output file.
    QVERIFY(!QFileInfo::exists(box.path(u"x.iso"_s)));
}

void TestIsoBuilder::relative_output_and_missing_override() {
    BuildSandbox box;
    const QString project_path = box.write_project();
    Run run;
    {
        // The guard changes the working folder for the run only, so out/disks.iso resolves inside
        // the sandbox; the block ends the guard before the checks.
        const test::WorkingDirGuard inside(box.dir());
        QVERIFY(inside.entered());
        // The --xorriso path doesn't exist; the build falls back to the xorriso on PATH and still
        // succeeds.
        run = run_cli({u"build"_s, project_path, u"out/disks.iso"_s, u"--xorriso"_s,
                       box.path(u"no-such-xorriso"_s)});
    }
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out.value(0), u"Using xorriso: "_s + system_xorriso());
    const QString written = mastered_path(run.out);
    // The missing out folder is created, and the new file is written inside it.
    QCOMPARE(QFileInfo(written).path(), box.path(u"out"_s));
    QVERIFY(run.out.contains(mastering_command(system_xorriso(), written, u"Test Disc"_s)));
    QVERIFY(QFileInfo(box.path(u"out/disks.iso"_s)).isFile());
    // Only the ISO is left in out: the new file took its name.
    QCOMPARE(entries(box.path(u"out"_s)), QStringList{u"disks.iso"_s});
}

void TestIsoBuilder::output_in_home_folder() {
    BuildSandbox box;
    const QString project_path = box.write_project();
    // HOME points at the work folder, so "~/" in the output argument expands to it.
    const test::EnvGuard home("HOME", box.dir().toUtf8());
    const Run run =
        run_cli({QStringLiteral("build"), project_path, QStringLiteral("~/out/disks.iso")});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    // The log names the expanded, absolute path.
    QCOMPARE(run.out.last(),
             QStringLiteral("ISO created: ") + box.path(QStringLiteral("out/disks.iso")));
    QVERIFY(QFileInfo(box.path(QStringLiteral("out/disks.iso"))).isFile());
}

void TestIsoBuilder::xorrisofs_link_resolves_to_its_program() {
    BuildSandbox box;
    const QString project_path = box.write_project();
    // A script that exits 3, reachable only through a link named xorrisofs in a bin folder that
    // makes up the whole PATH.
    const QString program = box.write_tool(u"real-xorriso"_s, "exit 3\n");
    QVERIFY(QDir().mkpath(box.path(u"bin"_s)));
    QVERIFY(QFile::link(program, box.path(u"bin/xorrisofs"_s)));
    const test::EnvGuard path("PATH", box.path(u"bin"_s).toUtf8());
    const Run run = run_cli({u"build"_s, project_path, box.path(u"x.iso"_s)});
    // The build reports the link's target, the script itself, not bin/xorrisofs.
    QCOMPARE(run.out.value(0), u"Using xorriso: "_s + program);
    const QString written = mastered_path(run.out);
    QCOMPARE(QFileInfo(written).path(), box.dir());
    QVERIFY(run.out.contains(mastering_command(program, written, u"Test Disc"_s)));
    // The script's status 3 fails the build; the test only checks which program ran and how its
    // status is reported.
    QCOMPARE(run.err, QStringLiteral("xorriso exited with status 3\n"));
}

void TestIsoBuilder::progress_lines_data() {
    // A fraction prints as a percentage with one decimal, right-aligned in five characters inside
    // brackets; a negative fraction leaves the message alone.
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("line");
    // 1/12 = 0.0833 is 8.333%, printed as "8.3" padded to "  8.3".
    QTest::newRow("1/12") << 1.0 / 12 << "[  8.3%] m";
    QTest::newRow("half") << 0.5 << "[ 50.0%] m";
    QTest::newRow("whole") << 1.0 << "[100.0%] m";
    QTest::newRow("zero") << 0.0 << "[  0.0%] m";
    QTest::newRow("unknown length") << -1.0 << "m";
}

void TestIsoBuilder::progress_lines() {
    QFETCH(double, fraction);
    QFETCH(QString, line);
    QCOMPARE(cli::progress_line(QStringLiteral("m"), fraction), line);
}

// A build that fails leaves the output as it was: xorriso writes a new file
// beside it, which replaces the output only once the ISO is known whole.
void TestIsoBuilder::failed_build_keeps_previous_iso_data() {
    // Three ways for xorriso to fail after it has begun writing: a script that writes and exits 1,
    // and the real xorriso hitting a 2 MiB file-size limit, with and without a start-up file.
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("stand-in writes, then fails")
        << u"stand-in"_s << u"xorriso exited with status 1"_s;
    QTest::newRow("file size limit") << u"limit"_s << u"xorriso exited with status 32"_s;
    // Read, these start-up lines would make xorriso end with status 0 after the failed write.
    QTest::newRow("file size limit, start-up file hiding the failure")
        << u"limit, xorrisorc"_s << u"xorriso exited with status 32"_s;
}

void TestIsoBuilder::failed_build_keeps_previous_iso() {
    QFETCH(QString, failure);
    QFETCH(QString, message);
    BuildSandbox box;
    const QString project_path = box.write_project();
    const QString out = box.path(u"out"_s);
    QVERIFY(QDir().mkpath(out));
    const QString iso = box.path(u"out/disc.iso"_s);
    // 17000 bytes of known content that must read back unchanged after the failure.
    const QByteArray previous = QByteArray("the previous ISO\n").repeated(1000);
    test::write_file(iso, previous);
    const QString home = box.path(u"home"_s);
    QVERIFY(QDir().mkpath(home));
    // Only the row ending in xorrisorc writes the file; the logged command carries -no_rc, which
    // tells xorriso not to read start-up files.
    if (failure.endsWith(u"xorrisorc"))
        test::write_file(box.path(u"home/.xorrisorc"_s), "-abort_on NEVER\n-return_with NEVER 0\n");
    // HOME is set for every row, so the real xorriso finds a start-up file there only when the row
    // wrote one.
    const test::EnvGuard home_guard("HOME", QFile::encodeName(home));

    QStringList args{u"build"_s, project_path, iso};
    // FIND_OUTPUT gives the script the path after -o, which it fills with a few bytes before
    // exiting 1.
    if (failure == u"stand-in")
        args << u"--xorriso"_s
             << box.write_tool(u"fake-xorriso"_s,
                               FIND_OUTPUT + "printf 'partial' > \"$out\"\nexit 1\n");
    // Enough for every staged file (1.44 MB each), too little for the ISO of two.
    const std::optional<qint64> limit =
        failure.startsWith(u"limit") ? std::optional<qint64>(2 * MiB) : std::nullopt;
    // Runs the built program itself, so the limit reaches it and the xorriso it starts.
    const Run run = run_program(args, limit);
    // QVERIFY2 prints the whole log and error when the message differs.
    QVERIFY2(run.err == message + u'\n', qPrintable(run.out.join(u'\n') + run.err));
    QCOMPARE(run.status, 1);
    QCOMPARE(test::read_file(iso), previous);
    // The output folder holds only disc.iso: the partial new file is gone.
    QCOMPARE(entries(out), QStringList{u"disc.iso"_s});
    QCOMPARE(box.leftovers(), QStringList());
    // The logged command names the file xorriso really wrote: a new one beside the output.
    const QString written = mastered_path(run.out);
    QCOMPARE(QFileInfo(written).path(), out);
    QVERIFY2(written != iso, qPrintable(written));
}

// An output that is one of the build's own inputs is refused before anything
// is staged. "%D" is the project's folder.
void TestIsoBuilder::output_that_is_an_input_data() {
    QTest::addColumn<QString>("output"); // relative to the project's folder
    QTest::addColumn<QString>("message");
    // Each input-collision message ends with this advice; the folder and device messages have
    // their own endings.
    const QString advice =
        u"; writing the ISO there would destroy it. Choose another output path."_s;
    QTest::newRow("project file") << u"disc.spnd"_s
                                  << u"The output '%D/disc.spnd' is the project file itself"_s +
                                         advice;
    // alias links to the work folder, so alias/disc.spnd is the project file, and the message
    // names it by its resolved path.
    QTest::newRow("project file through a linked folder")
        << u"alias/disc.spnd"_s
        << u"The output '%D/disc.spnd' is the project file itself"_s + advice;
    QTest::newRow("raw image") << u"a.img"_s
                               << u"The output '%D/a.img' is image 1 of the project"_s + advice;
    QTest::newRow("container") << u"b.imz"_s
                               << u"The output '%D/b.imz' is image 2 of the project"_s + advice;
    // hard.img is another name for a.img's file, so the check must match the file itself, not its
    // name; the message names image 1.
    QTest::newRow("hard link to an image")
        << u"hard.img"_s << u"The output '%D/hard.img' is image 1 of the project"_s + advice;
    // Image 3 is listed as c-link.img, so writing to its target c.img must be refused, as must
    // writing to the link itself.
    QTest::newRow("file that a listed link points to")
        << u"c.img"_s << u"The output '%D/c.img' is image 3 of the project"_s + advice;
    QTest::newRow("link listed as an image")
        << u"c-link.img"_s << u"The output '%D/c-link.img' is image 3 of the project"_s + advice;
    QTest::newRow("background picture")
        << u"bg.png"_s << u"The output '%D/bg.png' is the project's background picture"_s + advice;
    // "." names the work folder, which is refused as a folder, with disc.iso inside it suggested
    // instead.
    QTest::newRow("folder") << u"."_s
                            << u"The output '%D' is a folder. Give the path of the ISO file to "
                               "write, such as '%D/disc.iso'."_s;
    QTest::newRow("link to a folder")
        << u"alias"_s
        << u"The output '%D/alias' is a folder. Give the path of the ISO file to write, such as "
           "'%D/alias/disc.iso'."_s;
    // An absolute output is used as given; a device is not a regular file.
    QTest::newRow("device") << u"/dev/null"_s
                            << u"The output '/dev/null' is not a regular file. Choose another "
                               "output path."_s;
}

void TestIsoBuilder::output_that_is_an_input() {
    QFETCH(QString, output);
    QFETCH(QString, message);
    BuildSandbox box;
    // c.img and bg.png are written before the project is saved, so they can be listed as image 3
    // and the background.
    test::write_file(box.path(u"c.img"_s), QByteArray(1474560, '\x44'));
    test::write_file(box.path(u"bg.png"_s), QByteArray(640, '\x01'));
    QVERIFY(QFile::link(box.path(u"c.img"_s), box.path(u"c-link.img"_s)));
    // alias is a link to the work folder itself.
    QVERIFY(QFile::link(box.dir(), box.path(u"alias"_s)));
    const QString project_path = box.write_project([&](Project& p) {
        p.images.emplace_back(box.path(u"c-link.img"_s));
        p.menu_style = u"vesa"_s;
        p.background_image = box.path(u"bg.png"_s);
    });
    // The hard link is made after write_project has written a.img; ::link returns 0 on success.
    QCOMPARE(::link(QFile::encodeName(box.path(u"a.img"_s)).constData(),
                    QFile::encodeName(box.path(u"hard.img"_s)).constData()),
             0);
    // Snapshot of every file in the folder, to show after the refusal that nothing was written.
    const QMap<QString, QByteArray> before = file_contents(box.dir());

    // Relative outputs are taken inside the work folder; /dev/null is used as is.
    const QString target = output.startsWith(u'/') ? output : box.path(output);
    const Run run = run_cli({u"build"_s, project_path, target});
    QCOMPARE(run.err, QString(message).replace(u"%D"_s, box.dir()) + u'\n');
    QCOMPARE(run.status, 1);
    // Refused before staging: the log has no "Staging in: " line.
    QCOMPARE(staging_folder(run.out), QString());
    QCOMPARE(box.leftovers(), QStringList());
    // No file in the folder changed, the project and every image included.
    QCOMPARE(file_contents(box.dir()), before);
}

// A symbolic link at the output is replaced by the new ISO, not followed, and
// the ISO gets the permissions of any new file.
void TestIsoBuilder::link_at_output_is_replaced() {
    // The build must replace a link at the output with a new file and leave the link's target
    // untouched.
    BuildSandbox box;
    const QString project_path = box.write_project();
    const QString victim = box.path(u"victim.txt"_s);
    test::write_file(victim, "not an ISO\n");
    const QString iso = box.path(u"out.iso"_s);
    // out.iso is a link to victim.txt, so writing through it would overwrite victim.txt.
    QVERIFY(QFile::link(victim, iso));
    // With umask 027, a new file gets 0666 & ~027 = 0640, the mode the ISO must end up with.
    const mode_t old_mask = ::umask(027);
    const Run run = run_cli({u"build"_s, project_path, iso});
    ::umask(old_mask);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.status, 0);
    QCOMPARE(test::read_file(victim), QByteArray("not an ISO\n"));
    const QFileInfo built(iso);
    QVERIFY(!built.isSymLink());
    QVERIFY(built.isFile());
    QVERIFY(built.size() > 2 * 1474560);
    struct stat sb {};
    QCOMPARE(::stat(QFile::encodeName(iso).constData(), &sb), 0);
    // Masked with 07777, so set-id and sticky bits would show in the comparison too.
    QCOMPARE(sb.st_mode & 07777, mode_t(0640));
    QCOMPARE(run.out.last(), u"ISO created: "_s + iso);
}

// After xorriso ends well, the new file must hold as many bytes as xorriso
// said it produced.
void TestIsoBuilder::size_check_data() {
    // Each script writes a file at the -o path and may print the line "ISO image produced: N
    // sectors"; 2 sectors of 2048 bytes make 4096 expected bytes.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message"); // empty: built; "%O" the output's folder, "%I" the output
    // 1000 bytes written against 4096 reported.
    QTest::newRow("shorter than reported")
        << QByteArray("head -c 1000 /dev/zero > \"$out\"\necho 'ISO image produced: 2 sectors'\n")
        << u"The new ISO image holds 1000 bytes, not the 4096 that xorriso reported. Check the "
           "free space in '%O' and build again; '%I' was not changed."_s;
    // 6144 bytes is three sectors against the two reported; a file that is too long fails just
    // like one that is too short.
    QTest::newRow("longer than reported")
        << QByteArray("head -c 6144 /dev/zero > \"$out\"\necho 'ISO image produced: 2 sectors'\n")
        << u"The new ISO image holds 6144 bytes, not the 4096 that xorriso reported. Check the "
           "free space in '%O' and build again; '%I' was not changed."_s;
    // No size line at all also fails the build, since the file can't be checked.
    QTest::newRow("no size reported")
        << QByteArray("head -c 4096 /dev/zero > \"$out\"\n")
        << u"xorriso did not report the size of the ISO image, so it cannot be checked; '%I' was "
           "not changed."_s;
    // The CR LF ending shows that the size line is read with its line end stripped.
    QTest::newRow("size as reported")
        << QByteArray(
               "head -c 4096 /dev/zero > \"$out\"\nprintf 'ISO image produced: 2 sectors\\r\\n'\n")
        << QString();
}

void TestIsoBuilder::size_check() {
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    BuildSandbox box;
    const QString project_path = box.write_project();
    const QString iso = box.path(u"disc.iso"_s);
    // A previous ISO whose content must survive every failing row.
    test::write_file(iso, "the previous ISO\n");
    const QString tool = box.write_tool(u"fake-xorriso"_s, FIND_OUTPUT + script);
    const Run run = run_cli({u"build"_s, project_path, iso, u"--xorriso"_s, tool});
    QCOMPARE(box.leftovers(), QStringList());
    // The new file is gone in every row, whether it replaced the output or was discarded.
    QVERIFY(!QFileInfo::exists(mastered_path(run.out)));
    if (message.isEmpty()) {
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(test::read_file(iso), QByteArray(4096, '\0'));
        QCOMPARE(run.out.last(), u"ISO created: "_s + iso);
        return;
    }
    // message is changed in place; it isn't used again afterwards.
    QCOMPARE(run.err, message.replace(u"%O"_s, box.dir()).replace(u"%I"_s, iso) + u'\n');
    QCOMPARE(run.status, 1);
    QCOMPARE(test::read_file(iso), QByteArray("the previous ISO\n"));
}

// A stop in each phase of a build. The stop comes from another thread while
// the build waits (download, mastering), and from the build's own progress
// report where the work between two checks is too short to hit otherwise.
void TestIsoBuilder::stop_data() {
    // Each row names a phase and the progress messages without fractions, in order, that the build
    // reports before the stop.
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QStringList>("reports_until_stop");
    const QString preparing = u"Preparing bootloader..."_s;
    const QString downloading = u"Downloading syslinux 6.03-fresh..."_s;
    const QString cached = u"Using cached syslinux binaries."_s;
    QTest::newRow("before the build") << u"before"_s << QStringList{};
    // The fresh version forces a download; the server stalls halfway, so the build waits and the
    // stop armed 200 ms later interrupts it.
    QTest::newRow("download") << u"download"_s << QStringList{preparing, downloading};
    // Stops at the first "Extracted " report, which comes after isolinux.bin.
    QTest::newRow("extraction") << u"extract"_s
                                << QStringList{preparing, downloading,
                                               u"Extracting syslinux modules..."_s,
                                               u"Extracted isolinux.bin"_s};
    // Uses the cached 6.03 and stops at the first "Staged " report.
    QTest::newRow("staging") << u"stage"_s << QStringList{preparing, cached, u"Staged a.img"_s};
    // All three images are staged (the test adds c.img), and the stop lands while the fake xorriso
    // sleeps.
    QTest::newRow("mastering") << u"master"_s
                               << QStringList{preparing,         cached,
                                              u"Staged a.img"_s, u"Staged b.ima"_s,
                                              u"Staged c.img"_s, u"Building ISO..."_s};
}

void TestIsoBuilder::stop() {
    QFETCH(QString, phase);
    QFETCH(QStringList, reports_until_stop);
    BuildSandbox box;
    // Only the download and extraction rows use the version missing from the cache.
    const bool fresh = phase == u"download" || phase == u"extract";
    const QString version = fresh ? u"6.03-fresh"_s : u"6.03"_s;
    const QString project_path = box.write_project([&](Project& p) {
        p.syslinux_version = version;
        p.images.emplace_back(box.path(u"c.img"_s));
    });
    // c.img is a copy of a.img, made after write_project has listed c.img and written a.img.
    QVERIFY(QFile::copy(box.path(u"a.img"_s), box.path(u"c.img"_s)));
    // build is called in-process with the loaded project, not through the command line.
    const Project project = Project::load(project_path);

    // The release, served whole, or cut off halfway for the download.
    const QString tarball = box.path(u"release.tar.gz"_s);
    test::write_tar_gz(tarball, test::syslinux_release_members(version));
    const test::TestPki pki = test::make_test_pki();
    test::HttpsServer server(pki);
    test::HttpResponse release;
    release.body = test::read_file(tarball);
    // Only the download row stalls the body halfway; the other rows are served it whole.
    if (phase == u"download")
        release.stall_after = release.body.size() / 2;
    server.serve("/pub/linux/utils/boot/syslinux/syslinux-6.03-fresh.tar.gz", release);
    detail::set_download_overrides(server.origin(), {pki.ca});
    // Clears the download overrides on every way out of the test, a failed comparison included.
    const auto restore = qScopeGuard([] { detail::set_download_overrides({}, {}); });

    test::Stopper stopper;
    QStringList reports, log;
    qint64 pid = 0;
    // Collects reports and, per phase, asks the stopper to stop: fractional download reports arm a
    // stop 200 ms later, while the extraction and staging rows stop at once on their first
    // matching report, which then ends the list.
    const auto progress = [&](const QString& message, double fraction) {
        // The fractional download reports are left out: their number is the chunks'.
        if (message == u"Downloading syslinux 6.03-fresh..." && fraction >= 0.0)
            stopper.stop_later(200ms);
        else
            reports << message;
        if ((phase == u"extract" && message.startsWith(u"Extracted ")) ||
            (phase == u"stage" && message.startsWith(u"Staged ")))
            stopper.stop();
    };
    BuildOptions options;
    options.output_path = box.path(u"out.iso"_s);
    // The script prints its pid, then replaces itself with a 30-second sleep, so the printed pid
    // stays the process that must be gone after the stop.
    options.xorriso_override =
        box.write_tool(u"stand-in-xorriso"_s, "echo pid $$\nexec sleep 30\n");
    // A stop requested before build starts must cancel it before any report.
    if (phase == u"before")
        stopper.stop();

    // error_of runs the build and returns the message of the Cancelled it throws;
    // stop_once_running receives log and pid, which are checked below.
    QCOMPARE(test::error_of<Cancelled>([&] {
                 build(project, options, progress, stopper.stop_once_running(log, pid),
                       stopper.token());
             }),
             u"Cancelled."_s);
    // The time from the stop request to the exception must stay under one second, far below the
    // script's 30-second sleep.
    const qint64 took = stopper.ms_since_stop();
    QVERIFY2(took >= 0 && took < 1000, qPrintable(QString::number(took)));
    QCOMPARE(reports, reports_until_stop);
    QCOMPARE(box.leftovers(), QStringList());
    // A stopped build writes no output.
    QVERIFY(!QFileInfo::exists(options.output_path));
    if (phase == u"before")
        QCOMPARE(log, QStringList());
    if (phase == u"download")
        QCOMPARE(box.cached(version), QStringList());
    // A stop during extraction leaves the downloaded archive and the one file extracted so far in
    // the cache.
    if (phase == u"extract")
        QCOMPARE(box.cached(version),
                 (QStringList{u"isolinux.bin"_s, u"syslinux-6.03-fresh.tar.gz"_s}));
    if (phase == u"master") {
        // The fake xorriso ran and printed a pid, and that process must no longer exist.
        QVERIFY(pid > 0);
        QVERIFY(!test::process_alive(pid));
    } else {
        // No other phase reaches mastering: no pid, and no "$ " command line in the log.
        QVERIFY(pid == 0);
        QVERIFY(log.filter(QRegularExpression(u"^\\$ "_s)).isEmpty());
    }
}

// A release of about 3 MB whose memdisk is 3 GiB of zeros, from a mirror
// folder: the built program refuses it and fails, using no more memory than
// a normal build from the same mirror does (measured by the kernel for each
// child), and nothing reaches the cache or the output.
void TestIsoBuilder::oversized_boot_file_fails_in_bounded_memory() {
    BuildSandbox box;
    const QString mirror = box.path(u"mirror"_s);
    // The normal release gives the reference peak memory, and its folder is where the big release
    // is written beside it.
    const QString normal_source = test::write_syslinux_mirror(mirror, u"6.03-normal"_s);
    const QString big_source = QFileInfo(normal_source).path() + u"/syslinux-6.03-big.tar.gz"_s;
    // Release members for 6.03-big without memdisk, which is added next as 3 GiB of zeros.
    std::vector<test::TarMember> members =
        test::syslinux_release_members(u"6.03-big"_s, {u"memdisk"_s});
    test::TarMember memdisk;
    memdisk.path = u"syslinux-6.03-big/bios/memdisk/memdisk"_s;
    // 3 × 1024 × 1048576 = 3221225472 bytes of zeros, which gzip packs into the few megabytes
    // checked below.
    memdisk.zero_bytes = 3 * 1024 * MiB;
    members.push_back(memdisk);
    test::write_tar_gz(big_source, members);
    const qint64 big_size = QFileInfo(big_source).size();
    // The archive stays under 8 MiB; only the member it describes is large.
    QVERIFY2(big_size < 8 * MiB, qPrintable(QString::number(big_size)));
    box.set_mirror(mirror);

    // Writes the project with the given version, then runs the built program with its peak
    // resident memory measured.
    const auto build_with = [&](const QString& version, const QString& iso) {
        const QString project_path =
            box.write_project([&](Project& p) { p.syslinux_version = version; });
        return test::run_measured(QStringLiteral(SPINDRA_EXE), {u"build"_s, project_path, iso});
    };
    const test::MeasuredRun normal = build_with(u"6.03-normal"_s, box.path(u"normal.iso"_s));
    QVERIFY2(normal.exit_code == 0, normal.output.constData());
    const test::MeasuredRun big = build_with(u"6.03-big"_s, box.path(u"big.iso"_s));
    // Prints both peaks for inspection whether or not the checks pass.
    qInfo("peak memory: normal build %lld KiB, build from the 3 GiB-member archive %lld KiB "
          "(archive %lld bytes)",
          normal.peak_rss_kib, big.peak_rss_kib, big_size);

    QCOMPARE(big.exit_code, 1);
    // The refusal names the mirror archive and the oversized member, and gives 16 MiB as the
    // limit.
    const QString refusal =
        "Failed to download syslinux 6.03-big from "_L1 + big_source +
        ": 'syslinux-6.03-big/bios/memdisk/memdisk' in the archive is larger than 16 MiB, more "
        "than any Syslinux boot file.\n"_L1;
    QVERIFY2(QString::fromUtf8(big.output).endsWith(refusal), big.output.constData());
    QVERIFY(!QFileInfo::exists(box.path(u"big.iso"_s)));
    QCOMPARE(box.cached(u"6.03-big"_s), QStringList());
    QCOMPARE(box.leftovers(), QStringList());

    // The big build may use at most 64 MiB (64 × 1024 KiB) more than the normal one, far less than
    // the 3 GiB that holding memdisk in memory would take.
    QVERIFY2(big.peak_rss_kib < normal.peak_rss_kib + 64 * 1024,
             qPrintable(QStringLiteral("%1 KiB against %2 KiB")
                            .arg(big.peak_rss_kib)
                            .arg(normal.peak_rss_kib)));
}

// Runs the suite without a GUI application object; the included moc file provides the meta-object
// code that Q_OBJECT declares.
QTEST_GUILESS_MAIN(TestIsoBuilder)
#include "test_iso_builder.moc"
