// A Spindra plug-in built against the previous plug-in interface, whose
// backends' functions had other signatures: its library must be passed over,
// never loaded and called.

#include <QObject>
#include <cstdio>
#include <cstdlib>

namespace {

// Tells the tests if the library was ever loaded.
[[maybe_unused]] const bool announced = [] {
    const char* marker = std::getenv("SPINDRA_SAMPLE_PLUGIN_MARKER");
    if (marker && *marker) {
        if (std::FILE* file = std::fopen(marker, "a")) {
            std::fputs("outdated plug-in loaded\n", file);
            std::fclose(file);
        }
    }
    return true;
}();

} // namespace

class OutdatedPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.spindra.Plugin/1" FILE "outdated_plugin.json")
};

#include "outdated_plugin.moc"
