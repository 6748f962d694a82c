/*
 * Burns on macOS through hdiutil, which chooses the drive itself. The drive argument is therefore
 * not passed on, and list_drives only reports whether hdiutil lists any device.
 */
#include "core/burner_macos.h"

#include "core/process_util.h"
#include "core/tools.h"

namespace spindra {

const BurnerDescriptor& MacOSBurner::descriptor() {
    static const BurnerDescriptor type{QStringLiteral("macos"), QStringLiteral("macOS hdiutil"),
                                       &MacOSBurner::is_available,
                                       [] { return std::make_unique<MacOSBurner>(); }};
    return type;
}

bool MacOSBurner::is_available() {
    return is_available_on(current_platform(), QProcessEnvironment::systemEnvironment());
}

bool MacOSBurner::is_available_on(Platform platform, const QProcessEnvironment& env) {
    // Needs both the macOS platform and hdiutil on the search path of the given environment; tests
    // can pass any platform and environment.
    return platform == Platform::MACOS &&
           !find_executable_in(QStringLiteral("hdiutil"), env).isEmpty();
}

std::vector<OpticalDrive> MacOSBurner::list_drives() {
    CapturedRun run;
    try {
        run = run_captured(
            {QStringLiteral("hdiutil"), QStringLiteral("burn"), QStringLiteral("-list")}, -1);
    } catch (const ProgramNotFound&) {
        // When hdiutil cannot be started, no drive is offered.
        return {};
    }
    // hdiutil burns on the drive it picks, so one entry stands for it.
    if (QString::fromLocal8Bit(run.standard_output).trimmed().isEmpty())
        return {};
    return {OpticalDrive{QString(), QStringLiteral("Default optical drive"), std::nullopt}};
}

void MacOSBurner::burn(const QString& iso_path, const std::optional<OpticalDrive>&, bool verify,
                       bool eject, const ProgressCallback& progress_in, const LogCallback& log,
                       const std::stop_token& stop) {
    throw_if_stopped(stop);
    const ProgressCallback progress = or_ignore(progress_in);
    QStringList cmd{QStringLiteral("hdiutil"), QStringLiteral("burn"), iso_path};
    // Verification is turned off only when it is not wanted, while ejection is always stated one
    // way or the other.
    if (!verify)
        cmd << QStringLiteral("-noverifyburn");
    cmd << (eject ? QStringLiteral("-eject") : QStringLiteral("-noeject"));
    progress(QStringLiteral("Burning..."), -1.0);
    // No progress pattern is given, so the only progress reported is the "Burning..." start and
    // the completion.
    const int status = run_streaming(cmd, log, {}, std::nullopt, {}, stop);
    if (status != 0)
        throw Error(QStringLiteral("hdiutil burn failed (exit %1)").arg(status));
    progress(QStringLiteral("Burn complete."), 1.0);
}

} // namespace spindra
