/*
 * Locates the external programs the rest of the code runs. find_xorriso tries, in order, an
 * override path, a copy shipped inside a packaged build, the names "xorriso" and "xorrisofs" on
 * the search path, and a fixed list of install places, and returns the first regular file it
 * finds. The shipped copy is sought as "bin/" plus the platform's file name below each root from
 * detail::shipped_xorriso_roots. The other lookups split a PATH value into folders and hand them
 * to QStandardPaths. program_exists also accepts a PATH entry that is not executable.
 */
#include "core/tools.h"

#include "core/fs_util.h"
#include "core/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>

namespace spindra {

namespace detail {

// An empty data_dir adds no root. Example: executable_dir "/A.app/Contents/MacOS" gives
// "/A.app/Contents/MacOS", ".../MacOS/_internal", "/A.app/Contents/Resources" and
// "/A.app/Contents/Frameworks".
QStringList shipped_xorriso_roots(const QString& data_dir, const QString& executable_dir) {
    QStringList roots;
    if (!data_dir.isEmpty())
        roots << data_dir;
    const QDir exe(executable_dir);
    roots << exe.path() << exe.filePath(QStringLiteral("_internal"));
    // contents is the executable folder's parent. The bundle roots are added only when that folder
    // is named MacOS and its parent Contents.
    const QDir contents(QFileInfo(exe.path()).path());
    if (exe.dirName() == u"MacOS" && contents.dirName() == u"Contents")
        roots << contents.filePath(QStringLiteral("Resources"))
              << contents.filePath(QStringLiteral("Frameworks"));
    return roots;
}

} // namespace detail

namespace {

QStringList search_folders(const QString& path_value) {
    // SkipEmptyParts drops empty entries, such as the one in "a::b" or after a trailing separator,
    // so an empty PATH gives an empty list.
    return path_value.split(QDir::listSeparator(), Qt::SkipEmptyParts);
}

// Only a packaged build carries its own xorriso; a development tree never does.
std::optional<QString> shipped_xorriso() {
#ifdef SPINDRA_PACKAGED_BUILD
    // Without an application object there is no executable folder to start from, so no search is
    // made.
    if (!QCoreApplication::instance())
        return std::nullopt;
    const QString file_name = current_platform() == Platform::WINDOWS
                                  ? QStringLiteral("xorriso.exe")
                                  : QStringLiteral("xorriso");
    // AppImage-style packages announce where they unpacked their files.
    const QString data_dir = qEnvironmentVariable("APPDIR");
    for (const QString& root :
         detail::shipped_xorriso_roots(data_dir, QCoreApplication::applicationDirPath())) {
        const QString candidate = QDir(root).filePath(QStringLiteral("bin/") + file_name);
        if (is_regular_file(candidate))
            return candidate;
    }
#endif
    return std::nullopt;
}

} // namespace

std::optional<QString> find_xorriso(const QString& override_path) {
    // An override that is not a regular file is passed over silently, and the search goes on as if
    // none had been given.
    if (!override_path.isEmpty() && is_regular_file(override_path))
        return override_path;
    if (auto shipped = shipped_xorriso())
        return shipped;
    for (const QString& name : {QStringLiteral("xorriso"), QStringLiteral("xorrisofs")}) {
        const QString found = find_executable(name);
        if (!found.isEmpty())
            return found;
    }
    // Every host checks every place in this order; the paths of other hosts simply fail the
    // regular-file test.
    static const QStringList fixed_places{
        QStringLiteral("/opt/homebrew/bin/xorriso"),
        QStringLiteral("/usr/local/bin/xorriso"),
        QStringLiteral("C:\\Program Files\\xorriso\\xorriso.exe"),
        QStringLiteral("C:\\xorriso\\xorriso.exe"),
        QStringLiteral("C:\\msys64\\usr\\bin\\xorriso.exe"),
        QStringLiteral("/usr/bin/xorriso"),
    };
    for (const QString& place : fixed_places) {
        if (is_regular_file(place))
            return place;
    }
    return std::nullopt;
}

QString install_hint() {
    return QStringLiteral(
        "xorriso is required to build ISOs. Install it:\n"
        "  \u2022 macOS:    brew install xorriso\n"
        "  \u2022 Linux:    sudo apt install xorriso   (or your distro's equivalent)\n"
        "  \u2022 Windows:  https://www.gnu.org/software/xorriso/  (or scoop install xorriso)");
}

QString find_executable(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

QString find_executable_in(const QString& name, const QProcessEnvironment& env) {
    const QStringList folders = search_folders(env.value(QStringLiteral("PATH")));
    // An empty list would make Qt search the default path instead.
    if (folders.isEmpty())
        return {};
    return QStandardPaths::findExecutable(name, folders);
}

bool program_exists(const QString& program) {
    // A name holding a separator is checked only for existence, whatever kind of entry it is.
    if (program.contains(u'/') || program.contains(QDir::separator()))
        return QFileInfo::exists(program);
    if (!find_executable(program).isEmpty())
        return true;
    // This second pass catches entries that findExecutable rejects, for example files without
    // execute permission.
    const QStringList folders = search_folders(qEnvironmentVariable("PATH"));
    return std::any_of(folders.begin(), folders.end(), [&](const QString& folder) {
        return QFileInfo(QDir(folder).filePath(program)).isFile();
    });
}

} // namespace spindra
