#pragma once

#include "core/bootloader.h"
#include "core/burner.h"

#include <QString>
#include <QStringList>
#include <QtPlugin>
#include <vector>

namespace spindra {

// What a plug-in library's root object offers. Its metadata lists named
// entries in the groups "spindra.bootloaders" and "spindra.burners", each as
// {"name": ..., "type": ...}; loading an entry asks the root object for the
// descriptor of that type. The descriptors must live as long as the library.
class PluginInterface {
public:
    virtual ~PluginInterface() = default;
    // The bootloader type named `type`, or nullptr when the plug-in has none.
    virtual const BootloaderDescriptor* bootloader_type(const QString& type) const = 0;
    // The burner type named `type`, or nullptr when the plug-in has none.
    virtual const BurnerDescriptor* burner_type(const QString& type) const = 0;
};

// Discovers installed plug-ins and merges their backend types into
// BUILTIN_BACKENDS and ALL_BURNERS. Never throws; an entry that fails to load
// is reported on standard error and skipped. Call it on the main thread, after
// the application object exists and before anything reads the registries; a
// second call adds nothing new but repeats the warnings.
void load_plugins();

} // namespace spindra

// Raised whenever the interface or the backends' virtual functions change,
// so a library built against an older one is passed over instead of called.
#define SPINDRA_PLUGIN_IID "org.spindra.Plugin/2"
Q_DECLARE_INTERFACE(spindra::PluginInterface, SPINDRA_PLUGIN_IID)

namespace spindra::detail {

// The folders searched for plug-ins, in order: "plugins" beside the
// executable, the installed plug-in folder, then each absolute folder listed
// in SPINDRA_PLUGIN_PATH. Relative and empty entries are skipped so that
// nothing is ever loaded from the working directory; so are folders that do
// not exist and folders already listed under another name.
QStringList plugin_folders();

// One entry a plug-in library advertises in its metadata.
struct PluginEntry {
    QString group;   // "spindra.bootloaders" or "spindra.burners"
    QString name;    // what warnings call it
    QString type;    // handed to the root object when the entry is loaded
    QString library; // the library's absolute path
};

// The entries of every Spindra plug-in library in `folders`, read from the
// libraries' metadata without loading any of them: all bootloader entries
// first, then all burner entries, each group in folder order and, within a
// folder, in file name order. A library file whose metadata cannot be read
// is reported like an entry that fails to load, under its file name. A folder
// or library that anyone but the user or root owns, or that group or others
// may write, is skipped with the warning "Skipped plug-in folder '<path>':
// <reason>" (or "library").
std::vector<PluginEntry> plugin_entries(const QStringList& folders);

// load_plugins() over explicit folders and registries.
void load_plugins_from(const QStringList& folders, BackendRegistry& bootloaders,
                       BurnerRegistry& burners);

} // namespace spindra::detail
