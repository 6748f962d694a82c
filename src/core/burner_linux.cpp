#include "core/burner_linux.h"

#include "core/fs_util.h"
#include "core/iso_builder.h"
#include "core/platform.h"
#include "core/process_util.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace spindra {

namespace {

constexpr qint64 SECTOR_BYTES = 2048;
constexpr qint64 PIECE_BYTES = 256 * SECTOR_BYTES;

const QString TOOL_XORRISO = QStringLiteral("xorriso");

QString system_reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

int open_for_reading(const QString& device) {
    const QByteArray path = QFile::encodeName(device);
#ifdef _WIN32
    return ::_open(path.constData(), _O_RDONLY | _O_BINARY);
#else
    return ::open(path.constData(), O_RDONLY | O_CLOEXEC);
#endif
}

// Closes a descriptor when it goes out of scope.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
#ifdef _WIN32
        ::_close(fd_);
#else
        ::close(fd_);
#endif
    }
    int get() const {
        return fd_;
    }

private:
    int fd_;
};

long long read_some(int fd, char* buffer, qint64 size) {
    for (;;) {
#ifdef _WIN32
        const long long got = ::_read(fd, buffer, static_cast<unsigned>(size));
#else
        const long long got = ::read(fd, buffer, static_cast<size_t>(size));
#endif
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool permission_refused(int error) {
    return error == EACCES || error == EPERM;
}

} // namespace

LinuxBurner::Hooks LinuxBurner::host_hooks() {
    Hooks hooks;
    hooks.find_xorriso = [] { return spindra::find_xorriso(); };
    hooks.find_executable = [](const QString& name) {
        return QStandardPaths::findExecutable(name);
    };
    hooks.open_device = open_for_reading;
    hooks.fallback_nodes = {QStringLiteral("/dev/sr0"), QStringLiteral("/dev/sr1"),
                            QStringLiteral("/dev/cdrom"), QStringLiteral("/dev/dvd")};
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
        LinuxBurner().find_tool();
        return true;
    } catch (const Error&) {
        return false;
    }
}

std::pair<QString, QString> LinuxBurner::find_tool() const {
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
    static const QRegularExpression DRIVE_LINE(
        QStringLiteral("dev='([^']+)'.*:\\s*'([^']*)'\\s*'([^']*)'"));
    std::vector<OpticalDrive> drives;
    const std::optional<QString> xorriso = hooks_.find_xorriso();
    try {
        const CapturedRun run =
            run_captured({xorriso ? resolve_path(*xorriso) : TOOL_XORRISO, QStringLiteral("-as"),
                          QStringLiteral("cdrecord"), QStringLiteral("--devices")},
                         hooks_.list_timeout_ms);
        const QStringList lines =
            QString::fromLocal8Bit(run.standard_output).split(QRegularExpression("\r\n|\r|\n"));
        for (const QString& line : lines) {
            const QRegularExpressionMatch match = DRIVE_LINE.match(line);
            if (match.hasMatch())
                drives.push_back(OpticalDrive{
                    match.captured(1), (match.captured(2) + u' ' + match.captured(3)).trimmed(),
                    std::nullopt});
        }
    } catch (const ProgramNotFound&) {
        // No xorriso at all: the usual device nodes are the best guess.
    }
    if (drives.empty()) {
        for (const QString& node : hooks_.fallback_nodes) {
            if (QFileInfo::exists(node))
                drives.push_back(OpticalDrive{node, QString(), std::nullopt});
        }
    }
    return drives;
}

void LinuxBurner::burn(const QString& iso_path, const std::optional<OpticalDrive>& drive,
                       bool verify_after, bool eject, const ProgressCallback& progress_in,
                       const LogCallback& log_in) {
    const ProgressCallback progress = progress_in ? progress_in : [](const QString&, double) {};
    const LogCallback log = log_in ? log_in : [](const QString&) {};
    if (!drive || drive->device.isEmpty())
        throw Error(QStringLiteral("Select a drive before burning."));
    const auto [tool, program] = find_tool();

    // Reading the disc back needs it in the drive, so ejecting then waits.
    const bool eject_while_burning = eject && !verify_after;
    QStringList cmd{tool == TOOL_XORRISO ? resolve_path(program) : program};
    if (tool == TOOL_XORRISO)
        cmd << QStringLiteral("-as") << QStringLiteral("cdrecord");
    cmd << QStringLiteral("-v") << QStringLiteral("dev=") + drive->device << QStringLiteral("-dao");
    if (eject_while_burning)
        cmd << QStringLiteral("-eject");
    cmd << iso_path;

    static const QRegularExpression TRACK_PROGRESS(
        QStringLiteral("Track \\d+:\\s+(\\d+) of (\\d+) MB"));
    progress(QStringLiteral("Burning..."), -1.0);
    const int status = detail::run_streaming(cmd, log, progress, TRACK_PROGRESS);
    if (status != 0)
        throw Error(QStringLiteral("%1 exited with status %2").arg(tool).arg(status));

    if (verify_after) {
        progress(QStringLiteral("Verifying burn..."), -1.0);
        log(QStringLiteral("Verifying burn (reading disc and comparing)..."));
        bool same = false;
        try {
            same = verify(iso_path, drive->device, log);
        } catch (const Error& e) {
            throw Error(QStringLiteral("Verify error: ") + e.message());
        }
        if (!same)
            throw Error(
                QStringLiteral("Verify error: Verify failed: written disc does not match ISO."));
        log(QStringLiteral("Verify OK."));
        if (eject)
            eject_disc(drive->device, log);
    }
    progress(QStringLiteral("Burn complete."), 1.0);
}

void LinuxBurner::eject_disc(const QString& device, const LogCallback& log) const {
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

bool LinuxBurner::verify(const QString& iso_path, const QString& device,
                         const LogCallback& log) const {
    QFile iso(iso_path);
    if (!iso.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open '%1': %2").arg(iso_path, iso.errorString()));
    const qint64 sectors = (iso.size() + SECTOR_BYTES - 1) / SECTOR_BYTES;
    QCryptographicHash iso_hash(QCryptographicHash::Sha1);
    QByteArray buffer(PIECE_BYTES, Qt::Uninitialized);
    for (;;) {
        const qint64 got = iso.read(buffer.data(), PIECE_BYTES);
        if (got < 0)
            throw Error(QStringLiteral("Cannot read '%1': %2").arg(iso_path, iso.errorString()));
        if (got == 0)
            break;
        iso_hash.addData(QByteArrayView(buffer.constData(), got));
    }

    const auto refused = [&] {
        log(QStringLiteral("WARNING: cannot read ") + device +
            QStringLiteral(" for verify (permission denied). Try running with sudo or adding "
                           "your user to the cdrom group."));
        return false;
    };
    const int fd = hooks_.open_device(device);
    if (fd < 0) {
        const int error = errno;
        if (permission_refused(error))
            return refused();
        throw Error(QStringLiteral("Cannot open '%1': %2").arg(device, system_reason(error)));
    }
    const FdGuard guard(fd);
    QCryptographicHash disc_hash(QCryptographicHash::Sha1);
    qint64 wanted = sectors * SECTOR_BYTES;
    while (wanted > 0) {
        const long long got = read_some(fd, buffer.data(), std::min(PIECE_BYTES, wanted));
        if (got < 0) {
            const int error = errno;
            if (permission_refused(error))
                return refused();
            throw Error(QStringLiteral("Cannot read '%1': %2").arg(device, system_reason(error)));
        }
        if (got == 0)
            break;
        disc_hash.addData(QByteArrayView(buffer.constData(), static_cast<qsizetype>(got)));
        wanted -= got;
    }
    return iso_hash.result() == disc_hash.result();
}

} // namespace spindra
