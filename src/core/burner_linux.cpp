/*
 * Burns an ISO on Linux with xorriso's cdrecord emulation, wodim or cdrecord, and can check the
 * result by hashing the ISO and the same number of bytes read back from the drive. All host access
 * goes through the Hooks given at construction, so find_tool, list_drives, eject_disc and verify
 * all use the same lookups. burn runs in order: stop check, drive check, tool lookup, burn,
 * verify, eject; a failed burn or verify throws and skips the steps after it.
 */
#include "core/burner_linux.h"

#include "core/fs_util.h"
#include "core/platform.h"
#include "core/process_util.h"
#include "core/tools.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <limits>

namespace spindra {

namespace {

constexpr qint64 SECTOR_BYTES = 2048;
// Reads go in pieces of 256 sectors, 524288 bytes.
constexpr qint64 PIECE_BYTES = 256 * SECTOR_BYTES;

// Also compared against find_tool's first result to decide whether the xorriso-only arguments are
// added.
const QString TOOL_XORRISO = QStringLiteral("xorriso");

// Refuses to read back anything but a disc drive (a block device) or an
// image file: a FIFO may never end, a character device may yield zeros forever.
void check_readable_device(const FileReader& device) {
    QString what;
    switch (device.kind()) {
    case DescriptorKind::Regular:
    case DescriptorKind::BlockDevice:
        return;
    case DescriptorKind::Directory:
        what = QStringLiteral("a folder");
        break;
    case DescriptorKind::CharacterDevice:
        what = QStringLiteral("a character device");
        break;
    case DescriptorKind::Fifo:
        what = QStringLiteral("a FIFO");
        break;
    case DescriptorKind::Socket:
        what = QStringLiteral("a socket");
        break;
    case DescriptorKind::Other:
        what = QStringLiteral("a special file");
        break;
    }
    // Reached for every kind but the two accepted above; a FIFO, for example, gives "... it is a
    // FIFO, not a disc drive ...".
    throw Error(QStringLiteral("Cannot read back '%1': it is %2, not a disc drive (block device) "
                               "or a regular file.")
                    .arg(device.path(), what));
}

struct Sha1Prefix {
    QByteArray digest;
    qint64 bytes = 0;
};

// SHA-1 of what `file` yields from its start, up to `wanted` bytes, read in
// pieces of 256 sectors so memory stays at one piece; end of data stops it
// early. Throws FileError when a read fails, and Cancelled between pieces
// once a stop is requested.
Sha1Prefix sha1_prefix(FileReader& file, qint64 wanted, const std::stop_token& stop) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray buffer(PIECE_BYTES, Qt::Uninitialized);
    Sha1Prefix result;
    while (result.bytes < wanted) {
        throw_if_stopped(stop);
        // Each pass asks for at most the bytes still wanted, so for wanted = 6144 a single read of
        // 6144 bytes is made rather than a full piece.
        const qint64 got = file.read(buffer.data(), std::min(PIECE_BYTES, wanted - result.bytes));
        // A read of zero bytes ends the loop, so a source shorter than `wanted` yields its whole
        // length and the digest of just that.
        if (got == 0)
            break;
        // Only the bytes actually read are hashed; the rest of the buffer may be uninitialised or
        // left over from an earlier piece.
        hash.addData(QByteArrayView(buffer.constData(), static_cast<qsizetype>(got)));
        result.bytes += got;
    }
    result.digest = hash.result();
    return result;
}

} // namespace

LinuxBurner::Hooks LinuxBurner::host_hooks() {
    Hooks hooks;
    hooks.find_xorriso = [] { return spindra::find_xorriso(); };
    hooks.find_executable = spindra::find_executable;
    // Opening a FIFO that no one writes must not wait for ever.
    hooks.open_device = [](const QString& device) {
        return FileReader(device, FileReader::Open::WithoutWaiting);
    };
    hooks.fallback_nodes = {QStringLiteral("/dev/sr0"), QStringLiteral("/dev/sr1"),
                            QStringLiteral("/dev/cdrom"), QStringLiteral("/dev/dvd")};
    const QString file_drive = qEnvironmentVariable("SPINDRA_FILE_DRIVE");
    // An unset, empty or relative value is ignored; only an absolute path adds a file drive.
    if (QDir::isAbsolutePath(file_drive))
        hooks.file_drives << file_drive;
    return hooks;
}

LinuxBurner::LinuxBurner(Hooks hooks) : hooks_(std::move(hooks)) {}

const BurnerDescriptor& LinuxBurner::descriptor() {
    static const BurnerDescriptor type{
        QStringLiteral("linux"), QStringLiteral("Linux xorriso/cdrecord"),
        &LinuxBurner::is_available, [] { return std::make_unique<LinuxBurner>(); }};
    return type;
}

bool LinuxBurner::is_available() {
    if (current_platform() != Platform::LINUX)
        return false;
    try {
        // Uses the host hooks, so this looks for the same tools a default-constructed burner
        // would; only the Error from find_tool counts as unavailable.
        LinuxBurner().find_tool();
        return true;
    } catch (const Error&) {
        return false;
    }
}

std::pair<QString, QString> LinuxBurner::find_tool() const {
    // Preference is xorriso, then wodim, then cdrecord; only xorriso comes from the build's
    // lookup, the other two from the search path.
    if (const std::optional<QString> xorriso = hooks_.find_xorriso())
        return {TOOL_XORRISO, *xorriso};
    for (const QString& name : {QStringLiteral("wodim"), QStringLiteral("cdrecord")}) {
        const QString found = hooks_.find_executable(name);
        if (!found.isEmpty())
            return {name, found};
    }
    throw Error(QStringLiteral("No burning tool found (need xorriso, wodim, or cdrecord)."));
}

std::vector<OpticalDrive> LinuxBurner::list_drives() {
    // Matches lines like dev='/dev/sr0' rwrw-- : 'VENDOR' 'MODEL', taking the device and joining
    // vendor and model with a blank; trimming stops an empty vendor or model from leaving a stray
    // blank.
    static const QRegularExpression DRIVE_LINE(
        QStringLiteral("dev='([^']+)'.*:\\s*'([^']*)'\\s*'([^']*)'"));
    std::vector<OpticalDrive> drives;
    const std::optional<QString> xorriso = hooks_.find_xorriso();
    try {
        // Without a located xorriso the bare name is run, so a missing program surfaces as
        // ProgramNotFound from run_captured.
        const CapturedRun run = run_captured(
            {xorriso ? resolve_path(*xorriso) : TOOL_XORRISO, QStringLiteral("-no_rc"),
             QStringLiteral("-as"), QStringLiteral("cdrecord"), QStringLiteral("--devices")},
            hooks_.list_timeout_ms);
        for (const QString& line : output_lines(run.standard_output)) {
            const QRegularExpressionMatch match = DRIVE_LINE.match(line);
            if (match.hasMatch())
                drives.push_back(OpticalDrive{
                    match.captured(1),
                    QString(match.captured(2) + u' ' + match.captured(3)).trimmed(), std::nullopt});
        }
    } catch (const ProgramNotFound&) {
        // No xorriso at all: the usual device nodes are the best guess.
    }
    // Fallback nodes are offered only when the listing yields nothing, and only those that exist
    // on this host.
    if (drives.empty()) {
        for (const QString& node : hooks_.fallback_nodes) {
            if (QFileInfo::exists(node))
                drives.push_back(OpticalDrive{node, QString(), std::nullopt});
        }
    }
    // File drives are appended in every case, after the real drives or the fallbacks.
    for (const QString& file : hooks_.file_drives)
        drives.push_back(OpticalDrive{file, QStringLiteral("Disc image file"), std::nullopt});
    return drives;
}

void LinuxBurner::burn(const QString& iso_path, const std::optional<OpticalDrive>& drive,
                       bool verify_after, bool eject, const ProgressCallback& progress_in,
                       const LogCallback& log_in, const std::stop_token& stop) {
    throw_if_stopped(stop);
    const ProgressCallback progress = or_ignore(progress_in);
    const LogCallback log = or_ignore(log_in);
    // Both a missing drive and one with an empty device are refused, because the command needs
    // dev=<device>.
    if (!drive || drive->device.isEmpty())
        throw Error(QStringLiteral("Select a drive before burning."));
    const auto [tool, program] = find_tool();

    // Reading the disc back needs it in the drive, so ejecting then waits.
    const bool eject_while_burning = eject && !verify_after;
    QStringList cmd{tool == TOOL_XORRISO ? resolve_path(program) : program};
    // No start-up file may change what xorriso does or what its status means.
    if (tool == TOOL_XORRISO)
        cmd << QStringLiteral("-no_rc") << QStringLiteral("-as") << QStringLiteral("cdrecord");
    // For xorriso the command becomes <path> -no_rc -as cdrecord -v dev=<device> -dao [-eject]
    // <iso>; -dao asks for disc-at-once writing.
    cmd << QStringLiteral("-v") << QStringLiteral("dev=") + drive->device << QStringLiteral("-dao");
    if (eject_while_burning)
        cmd << QStringLiteral("-eject");
    cmd << iso_path;

    // Captures the megabytes written and the total from lines like "Track 01: 120 of 700 MB"; the
    // pattern is handed to run_streaming along with the progress callback.
    static const QRegularExpression TRACK_PROGRESS(
        QStringLiteral("Track \\d+:\\s+(\\d+) of (\\d+) MB"));
    progress(QStringLiteral("Burning..."), -1.0);
    const int status = run_streaming(cmd, log, progress, TRACK_PROGRESS, {}, stop);
    // The status is reported with the tool's short name, for example "wodim exited with status
    // 255".
    if (status != 0)
        throw Error(QStringLiteral("%1 exited with status %2").arg(tool).arg(status));

    if (verify_after) {
        progress(QStringLiteral("Verifying burn..."), -1.0);
        log(QStringLiteral("Verifying burn (reading disc and comparing)..."));
        bool same = false;
        // Cancelled is caught ahead of Error so a stop is rethrown as it is, while any other Error
        // from the read-back, including the wrong-kind message, gets the "Verify error: " prefix.
        try {
            same = verify(iso_path, drive->device, log, stop);
        } catch (const Cancelled&) {
            throw; // a stop is no verification failure
        } catch (const Error& e) {
            throw Error(QStringLiteral("Verify error: ") + e.message());
        }
        // False covers both differing digests and a read-back refused for permissions; the latter
        // has already logged its own warning.
        if (!same)
            throw Error(
                QStringLiteral("Verify error: Verify failed: written disc does not match ISO."));
        log(QStringLiteral("Verify OK."));
        // Ejects only after a successful verify; with verify off, the tool was told to eject
        // during the burn.
        if (eject)
            eject_disc(drive->device, log);
    }
    progress(QStringLiteral("Burn complete."), 1.0);
}

void LinuxBurner::eject_disc(const QString& device, const LogCallback& log) const {
    // A missing eject program, or one that cannot be started or times out, only logs a warning,
    // and the burn still completes.
    const QString program = hooks_.find_executable(QStringLiteral("eject"));
    if (program.isEmpty()) {
        log(QStringLiteral("WARNING: 'eject' not found on PATH; leaving disc in drive."));
        return;
    }
    try {
        run_captured({program, device}, hooks_.eject_timeout_ms);
    } catch (const ProgramNotFound& e) {
        log(QStringLiteral("WARNING: eject failed: ") + e.message());
    } catch (const ProgramTimedOut& e) {
        log(QStringLiteral("WARNING: eject failed: ") + e.message());
    }
}

bool LinuxBurner::verify(const QString& iso_path, const QString& device, const LogCallback& log,
                         const std::stop_token& stop) const {
    FileReader iso(iso_path);
    // The ISO is read to its end; its byte count sets how much of the disc is read.
    const Sha1Prefix iso_sha1 = sha1_prefix(iso, std::numeric_limits<qint64>::max(), stop);
    // A disc holds whole sectors.
    const qint64 wanted = (iso_sha1.bytes + SECTOR_BYTES - 1) / SECTOR_BYTES * SECTOR_BYTES;

    Sha1Prefix disc_sha1;
    try {
        FileReader disc = hooks_.open_device(device);
        // Checked after opening and before any read, so a FIFO or character device is refused
        // rather than read.
        check_readable_device(disc);
        disc_sha1 = sha1_prefix(disc, wanted, stop);
    } catch (const FileError& e) {
        // Only permission errors become a logged warning and a false result; other FileErrors
        // propagate, and burn reports them as verify errors.
        if (e.code() != std::errc::permission_denied &&
            e.code() != std::errc::operation_not_permitted)
            throw;
        log(QStringLiteral("WARNING: cannot read ") + device +
            QStringLiteral(" for verify (permission denied). Try running with sudo or "
                           "adding your user to the cdrom group."));
        return false;
    }
    return iso_sha1.digest == disc_sha1.digest;
}

} // namespace spindra
