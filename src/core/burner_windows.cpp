/*
 * Burns on Windows by starting isoburn.exe, whose own dialog does the work; drives come from a
 * PowerShell CIM query that prints one "<drive>|<name>" line per drive. list_drives never returns
 * an empty list: a failed query and an empty answer both give one entry with no device. burn then
 * leaves the device off the command line, so isoburn.exe asks for the drive itself.
 */
#include "core/burner_windows.h"

#include "core/process_util.h"
#include "core/tools.h"

#include <QDir>
#include <QFileInfo>

namespace spindra {

namespace {

const QString DRIVE_QUERY = QStringLiteral(
    "Get-CimInstance Win32_CDROMDrive | ForEach-Object { \"$($_.Drive)|$($_.Name)\" }");

} // namespace

WindowsBurner::WindowsBurner(int list_timeout_ms) : list_timeout_ms_(list_timeout_ms) {}

const BurnerDescriptor& WindowsBurner::descriptor() {
    static const BurnerDescriptor type{QStringLiteral("windows"), QStringLiteral("Windows isoburn"),
                                       &WindowsBurner::is_available,
                                       [] { return std::make_unique<WindowsBurner>(); }};
    return type;
}

bool WindowsBurner::is_available() {
    return is_available_on(current_platform(), QProcessEnvironment::systemEnvironment());
}

bool WindowsBurner::is_available_on(Platform platform, const QProcessEnvironment& env) {
    if (platform != Platform::WINDOWS)
        return false;
    // SystemRoot defaults to C:\Windows; separators are turned into "/", so "C:\Windows" yields
    // "C:/Windows/System32/isoburn.exe". A copy on the search path also counts.
    const QString root = env.value(QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows"));
    const QString system_copy =
        QDir(QDir::fromNativeSeparators(root)).filePath(QStringLiteral("System32/isoburn.exe"));
    return QFileInfo::exists(system_copy) ||
           !find_executable_in(QStringLiteral("isoburn.exe"), env).isEmpty();
}

std::vector<OpticalDrive> WindowsBurner::list_drives() {
    std::vector<OpticalDrive> drives;
    try {
        const CapturedRun run =
            run_captured({QStringLiteral("powershell"), QStringLiteral("-NoProfile"),
                          QStringLiteral("-Command"), DRIVE_QUERY},
                         list_timeout_ms_);
        for (const QString& raw : output_lines(run.standard_output)) {
            const QString line = raw.trimmed();
            // Splits at the first "|", so "E:|DVD RW Drive" gives device "E:" and name "DVD RW
            // Drive"; a name that itself contains "|" stays whole.
            const qsizetype bar = line.indexOf(u'|');
            // Blank lines, lines without "|" and lines with nothing before it are skipped.
            if (line.isEmpty() || bar < 0)
                continue;
            const QString letter = line.left(bar).trimmed();
            if (letter.isEmpty())
                continue;
            drives.push_back(OpticalDrive{letter, line.mid(bar + 1).trimmed(), std::nullopt});
        }
    } catch (const ProgramNotFound&) {
        // No PowerShell, or no answer in time: the drive is chosen at burn time.
    } catch (const ProgramTimedOut&) {
    }
    // isoburn.exe asks for the drive itself when it is given none.
    if (drives.empty())
        drives.push_back(
            OpticalDrive{QString(), QStringLiteral("Choose at burn time"), std::nullopt});
    return drives;
}

void WindowsBurner::burn(const QString& iso_path, const std::optional<OpticalDrive>& drive, bool,
                         bool, const ProgressCallback& progress_in, const LogCallback& log,
                         const std::stop_token& stop) {
    throw_if_stopped(stop);
    const ProgressCallback progress = or_ignore(progress_in);
    QStringList cmd{QStringLiteral("isoburn.exe")};
    // The drive letter goes before the ISO path; with no device only the path is passed.
    if (drive && !drive->device.isEmpty())
        cmd << drive->device;
    cmd << iso_path;
    progress(QStringLiteral("Launching Windows burner..."), -1.0);
    const int status = run_streaming(cmd, log, {}, std::nullopt, {}, stop);
    // The message names a cancelled dialog as one cause of a non-zero status.
    if (status != 0)
        throw Error(QStringLiteral("isoburn.exe exited with status %1. If the dialog was "
                                   "cancelled, try again.")
                        .arg(status));
    progress(QStringLiteral("Burn complete."), 1.0);
}

} // namespace spindra
