#pragma once

#include "core/callbacks.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace spindra {

// A drive as a burning tool addresses it.
struct OpticalDrive {
    QString device; // "/dev/sr0", "E:", or empty when the tool picks the drive itself
    QString name;   // vendor and model, or a description
    std::optional<bool> blank;

    // The device, then " — " and the name when there is one.
    QString display() const;
};

// Hands a finished ISO to a burning tool of the host.
class BurnerBackend {
public:
    virtual ~BurnerBackend() = default;
    // The drives to offer; may be empty. Throws Error when the query fails.
    virtual std::vector<OpticalDrive> list_drives() = 0;
    // Burns `iso_path` and returns once the tool has finished. Throws Error
    // with the user-facing message when the burn cannot complete.
    virtual void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive,
                      bool verify, bool eject, const ProgressCallback& progress,
                      const LogCallback& log) = 0;
};

// One burner type: what is known without an instance, and how to make one.
// A type is identified by the address of its descriptor.
struct BurnerDescriptor {
    QString id;
    QString label;
    std::function<bool()> is_available;
    std::function<std::unique_ptr<BurnerBackend>()> create;
};

// Burner types in the order they are preferred.
class BurnerRegistry {
public:
    explicit BurnerRegistry(std::vector<const BurnerDescriptor*> entries = {});
    // Appends `descriptor` unless that very type is already listed.
    void add(const BurnerDescriptor* descriptor);
    const std::vector<const BurnerDescriptor*>& entries() const { return entries_; }

private:
    std::vector<const BurnerDescriptor*> entries_;
};

// The built-in types (macOS, Windows, Linux) first, plug-in types behind them.
// Filled at start-up and only read afterwards.
extern BurnerRegistry ALL_BURNERS;

// A new instance of the first type in `burners` that is available on this
// host, or nothing.
std::unique_ptr<BurnerBackend> get_native_burner(const BurnerRegistry& burners = ALL_BURNERS);

} // namespace spindra

namespace spindra::detail {

// Runs `cmd` (program first) with standard error merged, logging "$ " and the
// command, then every output line as it arrives with trailing white space
// removed. When both `progress` and `progress_re` are given, each line that
// matches reports progress: group 1 over group 2 when group 2 or a later one
// took part in the match, otherwise group 1 as a percentage; clamped to
// 0.0..1.0. Returns the exit status (minus the signal number for a killed
// program). Throws Error when the program cannot be started.
int run_streaming(const QStringList& cmd, const LogCallback& log,
                  const ProgressCallback& progress = {},
                  const std::optional<QRegularExpression>& progress_re = std::nullopt);

// The progress fraction that `line` gives under `pattern`, or nothing when
// it does not match or its numbers cannot be read.
std::optional<double> progress_fraction(const QRegularExpression& pattern, const QString& line);

} // namespace spindra::detail
