#pragma once

#include "core/burner.h"
#include "core/fs_util.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace spindra {

// Burns with xorriso's cdrecord emulation (never reading xorriso's start-up
// files), wodim or cdrecord; reads the disc back to verify it and ejects it
// with the eject program.
class LinuxBurner : public BurnerBackend {
public:
    // What the backend asks of the host. Tests replace single members.
    struct Hooks {
        std::function<std::optional<QString>()> find_xorriso; // the build's xorriso lookup
        std::function<QString(const QString& name)>
            find_executable; // search path; empty when absent
        // Opens a device for reading, without waiting for a writer when it is a
        // FIFO; throws FileError when it cannot. Verification reads back only
        // what turns out to be a block device or a regular file.
        std::function<FileReader(const QString& device)> open_device;
        QStringList fallback_nodes; // offered when the listing finds no drive
        // Regular files offered after the drives: xorriso writes a disc to a
        // file as if it were a drive, so a burn can be tried without one.
        QStringList file_drives;
        int list_timeout_ms = 10000;  // the drive query
        int eject_timeout_ms = 15000; // the eject program
    };

    // The host's own lookups, device nodes and time-outs, and the file that
    // SPINDRA_FILE_DRIVE names (an absolute path), if any, as a file drive.
    static Hooks host_hooks();

    explicit LinuxBurner(Hooks hooks = host_hooks());

    static const BurnerDescriptor& descriptor();
    static bool is_available();

    std::vector<OpticalDrive> list_drives() override;
    void burn(const QString& iso_path, const std::optional<OpticalDrive>& drive, bool verify,
              bool eject, const ProgressCallback& progress, const LogCallback& log,
              const std::stop_token& stop = {}) override;

private:
    std::pair<QString, QString> find_tool() const; // (tool name, program path)
    void eject_disc(const QString& device, const LogCallback& log) const;
    bool verify(const QString& iso_path, const QString& device, const LogCallback& log,
                const std::stop_token& stop) const;

    Hooks hooks_;
};

} // namespace spindra
