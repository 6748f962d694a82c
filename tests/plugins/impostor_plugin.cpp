// Claims the Spindra interface in its metadata, but its root object does
// not implement it.

#include "core/plugins.h"

#include <QObject>

class ImpostorPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SPINDRA_PLUGIN_IID FILE "impostor_plugin.json")
};

#include "impostor_plugin.moc"
