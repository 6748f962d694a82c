#pragma once

#include "core/burner.h"
#include "core/platform.h"

#include <QProcessEnvironment>

namespace spindra {

// Starts isoburn.exe, the Windows disc image burner, which shows its own
// dialog; verification and ejection are left to it.
class WindowsBurner : public BurnerBackend {
public:
    explicit WindowsBurner(int list_timeout_ms = 10000);

    static const BurnerDescriptor& descriptor();
    static bool is_available();
    // The availability rule for a given host and environment.
    static bool is_available_on(Platform platform, const QProcessEnvironment& env);

    std::vector<OpticalDrive> list_drives() override;
    void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive, bool verify,
              bool eject, const ProgressCallback& progress, const LogCallback& log,
              const std::stop_token& stop = {}) override;

private:
    int list_timeout_ms_;
};

} // namespace spindra
