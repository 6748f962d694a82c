// Valid metadata over a library that cannot be loaded: it needs a data
// symbol that nothing defines, which even lazy binding must resolve at once.

#include "core/plugins.h"

#include <QObject>

extern "C" int spindra_undefined_test_symbol;

class BrokenPlugin : public QObject, public spindra::PluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SPINDRA_PLUGIN_IID FILE "broken_plugin.json")
    Q_INTERFACES(spindra::PluginInterface)

public:
    const spindra::BootloaderDescriptor* bootloader_type(const QString&) const override {
        return spindra_undefined_test_symbol ? &descriptor_ : nullptr;
    }
    const spindra::BurnerDescriptor* burner_type(const QString&) const override { return nullptr; }

private:
    spindra::BootloaderDescriptor descriptor_;
};

#include "broken_plugin.moc"
