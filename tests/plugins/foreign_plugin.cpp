// Another program's plug-in that happens to share a folder with Spindra's
// and even uses a group name of ours.

#include <QObject>

class ForeignPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.example.Other/1" FILE "foreign_plugin.json")
};

#include "foreign_plugin.moc"
