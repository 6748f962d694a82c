#pragma once

#include "core/callbacks.h"
#include "core/project.h"
#include "core/stop.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace spindra {

// What a backend tells the build driver after staging.
struct StagingResult {
    QString boot_image_relpath;     // El Torito boot image, relative to the ISO root, "/" separated
    QString boot_catalog_relpath;   // where the mastering program writes the boot catalog
    QStringList extra_xorriso_args; // placed directly after the boot catalog argument
};

// Lays out one boot loader, its configuration and the images below an ISO root.
class BootloaderBackend {
public:
    virtual ~BootloaderBackend() = default;
    // Fills `iso_root` for `project`; throws Error, leaving a partial tree to
    // the caller, and Cancelled between files once a stop is requested
    // through `stop`.
    virtual StagingResult stage(const Project& project, const QString& iso_root,
                                const ProgressCallback& progress,
                                const std::stop_token& stop = {}) = 0;
};

// One backend type: what is known without an instance, and how to make one.
struct BootloaderDescriptor {
    QString id;
    QString label;
    std::function<bool()> is_available;
    std::function<std::unique_ptr<BootloaderBackend>()> create;
};

// Backend types by id, in the order they were first registered.
class BackendRegistry {
public:
    explicit BackendRegistry(std::vector<BootloaderDescriptor> entries = {});
    // A known id keeps its place and gets the new type; a new id goes to the end.
    void add(BootloaderDescriptor descriptor);
    const BootloaderDescriptor* find(const QString& id) const;
    const std::vector<BootloaderDescriptor>& entries() const { return entries_; }

private:
    std::vector<BootloaderDescriptor> entries_;
};

// Filled at start-up (built-in types, then plug-ins) and only read afterwards.
// A plug-in type's functions live in its library, which is therefore never
// unloaded.
extern BackendRegistry BUILTIN_BACKENDS;

// The type registered under `id`; throws "Unknown bootloader backend: <id>"
// when there is none.
const BootloaderDescriptor& backend_descriptor(const QString& id);

// A new instance of the type registered under `id`; throws
// "Unknown bootloader backend: <id>" when there is none.
std::unique_ptr<BootloaderBackend> get_backend(const QString& id);

// The registered types in registry order.
std::vector<BootloaderDescriptor> available_backends();

// ISOLINUX with MEMDISK from Syslinux 6.x, booting each image as a floppy.
class IsolinuxBackend : public BootloaderBackend {
public:
    static BootloaderDescriptor descriptor();
    StagingResult stage(const Project& project, const QString& iso_root,
                        const ProgressCallback& progress,
                        const std::stop_token& stop = {}) override;
    // The isolinux.cfg text for the project and its staged names, in project order.
    QString write_config(const Project& project, const QStringList& staged_names) const;
};

} // namespace spindra

namespace spindra::detail {

// `candidate`, or stem + "_" + n + extension for the first n = 1, 2, ... whose
// lower-case form is not in `taken`; the result's lower-case form is added.
QString take_unique_name(const QString& candidate, QSet<QString>& taken);

// The ISOLINUX label for a staged file name: letters and numbers (any script,
// any plane) stay, every other character becomes "_"; an empty name gives
// "entry". Different names may give the same label.
QString safe_label(const QString& name);

// The entry labels for the staged names, in order: safe_label of each, and
// where that label is already taken (by an earlier entry or a fixed one:
// "__disc_title__", "local", "reboot", "shutdown") the first of label + "_2",
// "_3", ... that is neither taken nor any entry's own label.
QStringList entry_labels(const QStringList& staged_names);

// The complete text of isolinux.cfg for `project`. `staged_names[i]` is the
// file name under which image i was placed in the disc's "images" directory;
// there must be exactly one per image, otherwise Error is thrown. Text from
// the project cannot add directives: line breaks in the title, labels and
// hotkeys are written as blanks, a help line that would end the help block
// gets a "." before its first word, and no line is longer than ISOLINUX
// reads as one (longer titles and labels are cut, longer help lines
// continue on the next line). Lines end
// with "\n"; the caller converts line ends when it writes the file. Touches
// no file.
QString write_isolinux_config(const Project& project, const QStringList& staged_names,
                              const QString& version);

} // namespace spindra::detail
