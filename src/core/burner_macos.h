#pragma once

#include "core/burner.h"
#include "core/platform.h"

#include <QProcessEnvironment>

namespace spindra {

// Hands the ISO to hdiutil's burn verb, which picks the drive, verifies and
// ejects by itself.
class MacOSBurner : public BurnerBackend {
public:
    static const BurnerDescriptor& descriptor();
    static bool is_available();
    // The availability rule for a given host and environment.
    static bool is_available_on(Platform platform, const QProcessEnvironment& env);

    std::vector<OpticalDrive> list_drives() override;
    void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive, bool verify,
              bool eject, const ProgressCallback& progress, const LogCallback& log,
              const std::stop_token& stop = {}) override;
};

} // namespace spindra
