#include "core/plugins.h"

#include "core/error.h"
#include "core/fs_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QSet>
#include <QtDebug>
#include <exception>

#ifndef SPINDRA_INSTALLED_PLUGIN_DIR
#error "SPINDRA_INSTALLED_PLUGIN_DIR must name the plug-in folder relative to the executable's"
#endif

namespace spindra::detail {

namespace {

const QString BOOTLOADER_GROUP = QStringLiteral("spindra.bootloaders");
const QString BURNER_GROUP = QStringLiteral("spindra.burners");

void warn_failure(const QString& name, const QString& error) {
    qWarning().noquote() << QStringLiteral("Failed to load plugin %1: %2").arg(name, error);
}

// A library whose metadata names our interface.
struct PluginLibrary {
    QString path;
    QJsonObject metadata; // what the library's Q_PLUGIN_METADATA file holds
};

// Loading runs the library's code with the user's rights, so it must be as
// safe from other users as the program itself: a library or folder that
// someone else could change is passed over, with one warning.
bool only_owner_can_change(const QString& what, const QString& path) {
    const std::optional<QString> reason = changeable_by_others(path);
    if (reason)
        qWarning().noquote()
            << QStringLiteral("Skipped plug-in %1 '%2': %3").arg(what, path, *reason);
    return !reason;
}

// Qt reads the metadata straight from the file, so nothing here runs any of
// the library's code.
std::vector<PluginLibrary> find_libraries(const QStringList& folders) {
    std::vector<PluginLibrary> libraries;
    QSet<QString> seen; // a library reached through a link or a second name is read once
    for (const QString& folder : folders) {
        if (!only_owner_can_change(QStringLiteral("folder"), folder))
            continue;
        const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            const QString canonical = file.canonicalFilePath();
            if (seen.contains(canonical))
                continue;
            seen.insert(canonical);
            if (!only_owner_can_change(QStringLiteral("library"), file.absoluteFilePath()))
                continue;
            const QPluginLoader loader(file.absoluteFilePath());
            const QJsonObject found = loader.metaData();
            // Anything in our folders that looks like a library but is not a
            // readable plug-in is most likely a broken installation.
            if (found.isEmpty()) {
                warn_failure(file.fileName(), loader.errorString());
                continue;
            }
            // Another program's plug-in is not ours to judge.
            if (found.value(QLatin1String("IID")).toString() != QLatin1String(SPINDRA_PLUGIN_IID))
                continue;
            libraries.push_back(
                {file.absoluteFilePath(), found.value(QLatin1String("MetaData")).toObject()});
        }
    }
    return libraries;
}

// Loads the library once and for the whole run: the registries keep
// pointers into it.
const PluginInterface& open_plugin(const QString& library) {
    QPluginLoader loader(library);
    // Resolving every symbol now turns a missing one into this load failure
    // instead of a crash in the middle of a build.
    loader.setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
    QObject* root = loader.instance();
    if (!root)
        throw Error(loader.errorString());
    const auto* plugin = qobject_cast<PluginInterface*>(root);
    if (!plugin)
        throw Error(QStringLiteral("%1 does not implement %2")
                        .arg(library, QLatin1String(SPINDRA_PLUGIN_IID)));
    return *plugin;
}

void load_entry(const PluginEntry& entry, BackendRegistry& bootloaders, BurnerRegistry& burners) {
    const PluginInterface& plugin = open_plugin(entry.library);
    if (entry.group == BOOTLOADER_GROUP) {
        const BootloaderDescriptor* type = plugin.bootloader_type(entry.type);
        if (!type)
            throw Error(
                QStringLiteral("%1 has no bootloader type '%2'").arg(entry.library, entry.type));
        bootloaders.add(*type);
    } else {
        const BurnerDescriptor* type = plugin.burner_type(entry.type);
        if (!type)
            throw Error(
                QStringLiteral("%1 has no burner type '%2'").arg(entry.library, entry.type));
        burners.add(type);
    }
}

} // namespace

QStringList plugin_folders() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QDir exe(QCoreApplication::applicationDirPath());
        candidates << exe.filePath(QStringLiteral("plugins"))
                   << exe.filePath(QStringLiteral(SPINDRA_INSTALLED_PLUGIN_DIR));
    }
    const QStringList listed = qEnvironmentVariable("SPINDRA_PLUGIN_PATH")
                                   .split(QDir::listSeparator(), Qt::SkipEmptyParts);
    for (const QString& folder : listed) {
        if (QDir::isAbsolutePath(folder))
            candidates << folder;
    }

    QStringList folders;
    QSet<QString> seen;
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        if (!info.isDir())
            continue;
        const QString canonical = info.canonicalFilePath();
        if (seen.contains(canonical))
            continue;
        seen.insert(canonical);
        folders << QDir::cleanPath(info.absoluteFilePath());
    }
    return folders;
}

std::vector<PluginEntry> plugin_entries(const QStringList& folders) {
    const std::vector<PluginLibrary> libraries = find_libraries(folders);
    std::vector<PluginEntry> entries;
    for (const QString& group : {BOOTLOADER_GROUP, BURNER_GROUP}) {
        for (const PluginLibrary& library : libraries) {
            // A group that is not a list, or an entry without a name, is not
            // something a warning could even name; it is passed over.
            const QJsonValue listed = library.metadata.value(group);
            if (!listed.isArray())
                continue;
            for (const QJsonValue& item : listed.toArray()) {
                const QJsonValue name = item.toObject().value(QLatin1String("name"));
                if (!name.isString())
                    continue;
                entries.push_back({group, name.toString(),
                                   item.toObject().value(QLatin1String("type")).toString(),
                                   library.path});
            }
        }
    }
    return entries;
}

void load_plugins_from(const QStringList& folders, BackendRegistry& bootloaders,
                       BurnerRegistry& burners) {
    for (const PluginEntry& entry : plugin_entries(folders)) {
        try {
            load_entry(entry, bootloaders, burners);
        } catch (const Error& e) {
            warn_failure(entry.name, e.message());
        } catch (const std::exception& e) {
            warn_failure(entry.name, QString::fromLocal8Bit(e.what()));
        } catch (...) {
            warn_failure(entry.name, QStringLiteral("unknown error"));
        }
    }
}

} // namespace spindra::detail

namespace spindra {

void load_plugins() {
    try {
        detail::load_plugins_from(detail::plugin_folders(), BUILTIN_BACKENDS, ALL_BURNERS);
    } catch (...) {
        // Discovery must never stop the program; the entries have reported
        // their own failures, and a failed enumeration reports nothing.
    }
}

} // namespace spindra
