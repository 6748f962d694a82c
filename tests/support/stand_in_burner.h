#pragma once

#include "core/burner.h"

#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A burner backend for the optical drives that cannot exist here: it lists
// what the test sets, and its burn reports like a real one, can be held
// until the test lets it go, and succeeds or fails as told.
namespace spindra::test {

struct StandInBurnerState {
    std::mutex mutex; // guards the members that are not atomic
    std::vector<OpticalDrive> drives;
    QString list_error; // when set, list_drives fails with it
    int list_delay_ms = 0;
    QString burn_error; // when set, burn fails with it
    // While false, a burn waits after its first report.
    std::atomic<bool> released{true};

    struct Burn {
        QString iso_path;
        std::optional<OpticalDrive> drive;
        bool verify = false;
        bool eject = false;
    };
    std::vector<Burn> burns;
    std::atomic<int> listings{0};
    std::atomic<int> in_use{0}; // listings and burns under way
    // Set when a listing and a burn, or two of either, ran at the same time.
    std::atomic<bool> overlapped{false};
};

class StandInBurner : public BurnerBackend {
public:
    explicit StandInBurner(std::shared_ptr<StandInBurnerState> state);
    std::vector<OpticalDrive> list_drives() override;
    void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive, bool verify,
              bool eject, const ProgressCallback& progress, const LogCallback& log,
              const std::stop_token& stop = {}) override;

private:
    std::shared_ptr<StandInBurnerState> state_;
};

// A burner type, always available, whose instances share `state`.
BurnerDescriptor stand_in_burner_type(std::shared_ptr<StandInBurnerState> state,
                                      const QString& label = QStringLiteral("Stand-in burner"));

} // namespace spindra::test
