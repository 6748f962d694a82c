#pragma once

#include "core/callbacks.h"
#include "core/stop.h"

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
    // with the user-facing message when the burn cannot complete, and
    // Cancelled, with the tool ended, once a stop is requested through `stop`.
    virtual void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive,
                      bool verify, bool eject, const ProgressCallback& progress,
                      const LogCallback& log, const std::stop_token& stop = {}) = 0;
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

// The first type in `burners` that is available on this host, or nothing.
const BurnerDescriptor* native_burner_type(const BurnerRegistry& burners = ALL_BURNERS);

// A new instance of native_burner_type(burners), or nothing.
std::unique_ptr<BurnerBackend> get_native_burner(const BurnerRegistry& burners = ALL_BURNERS);

} // namespace spindra
