// Registers its own type under the built-in bootloader's id.

#include "core/bootloader.h"
#include "core/plugins.h"

#include <QObject>

namespace {

// Shares the built-in ISOLINUX id but has its own display name, so a test can tell which
// descriptor was chosen; its third callable always returns true and the fourth builds a plain
// IsolinuxBackend.
const spindra::BootloaderDescriptor OVERRIDE_BOOTLOADER{
    QStringLiteral("isolinux"), QStringLiteral("ISOLINUX (override plug-in)"), [] { return true; },
    [] { return std::make_unique<spindra::IsolinuxBackend>(); }};

} // namespace

class OverridePlugin : public QObject, public spindra::PluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SPINDRA_PLUGIN_IID FILE "override_plugin.json")
    Q_INTERFACES(spindra::PluginInterface)

public:
    const spindra::BootloaderDescriptor* bootloader_type(const QString& type) const override {
        // Only "isolinux" gets the override; every other id gets nullptr.
        return type == u"isolinux" ? &OVERRIDE_BOOTLOADER : nullptr;
    }
    const spindra::BurnerDescriptor* burner_type(const QString&) const override { return nullptr; }
};

#include "override_plugin.moc"
