// A plug-in as a third party would write one: a bootloader that stages like
// ISOLINUX and leaves a mark on the disc, and a burner that "burns" by
// copying the ISO to the file its drive names.

#include "core/bootloader.h"
#include "core/burner.h"
#include "core/error.h"
#include "core/plugins.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Tells the tests that the library was loaded, not merely read: static
// initialisation runs only when the library is mapped for use.
[[maybe_unused]] const bool announced = [] {
    const char* marker = std::getenv("SPINDRA_SAMPLE_PLUGIN_MARKER");
    if (marker && *marker) {
        if (std::FILE* file = std::fopen(marker, "a")) {
            std::fputs("sample plug-in loaded\n", file);
            std::fclose(file);
        }
    }
    return true;
}();

class SampleBackend : public spindra::BootloaderBackend {
public:
    spindra::StagingResult stage(const spindra::Project& project, const QString& iso_root,
                                 const spindra::ProgressCallback& progress,
                                 const std::stop_token& stop = {}) override {
        spindra::StagingResult result =
            spindra::IsolinuxBackend().stage(project, iso_root, progress, stop);
        QFile mark(QDir(iso_root).filePath(QStringLiteral("SAMPLE.TXT")));
        if (!mark.open(QIODevice::WriteOnly) || mark.write("Staged by the sample plug-in.\n") < 0)
            throw spindra::Error(mark.errorString());
        return result;
    }
};

class SampleBurner : public spindra::BurnerBackend {
public:
    // The one drive is the file named by SPINDRA_SAMPLE_DISC, when set.
    std::vector<spindra::OpticalDrive> list_drives() override {
        const QString disc = qEnvironmentVariable("SPINDRA_SAMPLE_DISC");
        if (disc.isEmpty())
            return {};
        return {spindra::OpticalDrive{disc, QStringLiteral("Sample drive"), std::nullopt}};
    }

    void burn(const QString& iso_path, const std::optional<spindra::OpticalDrive>& drive, bool,
              bool, const spindra::ProgressCallback& progress, const spindra::LogCallback& log,
              const std::stop_token& stop = {}) override {
        spindra::throw_if_stopped(stop);
        if (!drive)
            throw spindra::Error(QStringLiteral("The sample burner needs a drive."));
        if (log)
            log(u"Copying "_s + iso_path + u" to "_s + drive->device);
        QFile::remove(drive->device);
        QFile iso(iso_path);
        if (!iso.copy(drive->device))
            throw spindra::Error(iso.errorString());
        if (progress)
            progress(QStringLiteral("Burned."), 1.0);
    }
};

const spindra::BootloaderDescriptor SAMPLE_BOOTLOADER{
    QStringLiteral("sample"), QStringLiteral("Sample loader"), [] { return true; },
    [] { return std::make_unique<SampleBackend>(); }};

const spindra::BurnerDescriptor SAMPLE_BURNER{QStringLiteral("sample"),
                                              QStringLiteral("Sample burner"), [] { return true; },
                                              [] { return std::make_unique<SampleBurner>(); }};

} // namespace

class SamplePlugin : public QObject, public spindra::PluginInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SPINDRA_PLUGIN_IID FILE "sample_plugin.json")
    Q_INTERFACES(spindra::PluginInterface)

public:
    const spindra::BootloaderDescriptor* bootloader_type(const QString& type) const override {
        return type == u"sample" ? &SAMPLE_BOOTLOADER : nullptr;
    }
    const spindra::BurnerDescriptor* burner_type(const QString& type) const override {
        return type == u"sample" ? &SAMPLE_BURNER : nullptr;
    }
};

#include "sample_plugin.moc"
