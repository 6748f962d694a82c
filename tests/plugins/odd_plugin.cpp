// Metadata a careless author might write: groups and entries of the wrong
// shape, and entries naming types the plug-in does not have.

#include "core/plugins.h"

#include <QObject>

class OddPlugin : public QObject, public spindra::PluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SPINDRA_PLUGIN_IID FILE "odd_plugin.json")
    Q_INTERFACES(spindra::PluginInterface)

public:
    const spindra::BootloaderDescriptor* bootloader_type(const QString&) const override {
        return nullptr;
    }
    const spindra::BurnerDescriptor* burner_type(const QString&) const override { return nullptr; }
};

#include "odd_plugin.moc"
