/*
 * Test burner backend whose instances all read and change one StandInBurnerState held jointly with
 * the test. Each call holds an InUse guard while it runs, so calls running at once set overlapped.
 * list_drives counts itself, sleeps list_delay_ms, then returns the set drives or throws the set
 * error; burn records its arguments, reports indeterminate progress, waits until released, reports
 * half done, then throws the set burn error or reports 1.0.
 */
#include "support/stand_in_burner.h"

#include "core/error.h"

#include <chrono>
#include <thread>

namespace spindra::test {

namespace {

// Counts the instances' calls in flight; more than one at once is recorded.
class InUse {
public:
    explicit InUse(StandInBurnerState& state) : state_(state) {
        // A second call entering while one is under way raises the count to 2 and sets overlapped;
        // the destructor lowers it again even when the call throws.
        if (++state_.in_use > 1)
            state_.overlapped = true;
    }
    ~InUse() { --state_.in_use; }

private:
    StandInBurnerState& state_;
};

} // namespace

StandInBurner::StandInBurner(std::shared_ptr<StandInBurnerState> state)
    : state_(std::move(state)) {}

std::vector<OpticalDrive> StandInBurner::list_drives() {
    const InUse busy(*state_);
    ++state_->listings;
    std::this_thread::sleep_for(std::chrono::milliseconds(state_->list_delay_ms));
    const std::lock_guard lock(state_->mutex);
    if (!state_->list_error.isEmpty())
        throw Error(state_->list_error);
    return state_->drives;
}

void StandInBurner::burn(const QString& iso_path, const std::optional<OpticalDrive>& drive,
                         bool verify, bool eject, const ProgressCallback& progress,
                         const LogCallback& log, const std::stop_token&) {
    const InUse busy(*state_);
    QString error;
    {
        const std::lock_guard lock(state_->mutex);
        state_->burns.push_back({iso_path, drive, verify, eject});
        // Copied before the wait, so changing burn_error while a burn is held does not change that
        // burn's outcome.
        error = state_->burn_error;
    }
    progress(QStringLiteral("Burning..."), -1.0);
    log(QStringLiteral("burning ") + iso_path);
    while (!state_->released)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    progress(QStringLiteral("Track 01: 1 of 2 MB written"), 0.5);
    log(QStringLiteral("Track 01: 1 of 2 MB written"));
    if (!error.isEmpty())
        throw Error(error);
    progress(QStringLiteral("Burn complete."), 1.0);
}

BurnerDescriptor stand_in_burner_type(std::shared_ptr<StandInBurnerState> state,
                                      const QString& label) {
    return BurnerDescriptor{QStringLiteral("stand-in"), label, [] { return true; },
                            [state] { return std::make_unique<StandInBurner>(state); }};
}

} // namespace spindra::test
