#include "core/platform.h"

#include "core/fs_util.h"

#include <QDir>

namespace spindra {

namespace {

// `base` + "/" + `name`, without doubling a separator that `base` ends with.
QString join(const QString& base, const QString& name) {
    return base.endsWith(u'/') ? QString(base + name) : QString(base + u'/' + name);
}

} // namespace

QString platform_value(Platform platform) {
    switch (platform) {
    case Platform::MACOS:
        return QStringLiteral("macos");
    case Platform::WINDOWS:
        return QStringLiteral("windows");
    case Platform::LINUX:
        break;
    }
    return QStringLiteral("linux");
}

Platform current_platform() {
#if defined(Q_OS_DARWIN)
    return Platform::MACOS;
#elif defined(Q_OS_WIN)
    return Platform::WINDOWS;
#else
    return Platform::LINUX;
#endif
}

namespace detail {

QString cache_dir_path(Platform platform, const QProcessEnvironment& env, const QString& home,
                       const QString& app_name) {
    QString base;
    switch (platform) {
    case Platform::MACOS:
        base = join(join(home, QStringLiteral("Library")), QStringLiteral("Caches"));
        break;
    case Platform::WINDOWS: {
        // An empty value cannot name a folder (Windows has no empty variables
        // anyway), so it counts as unset. Backslashes become Qt's "/" here so
        // the rule gives the same text on every host.
        const QString local = env.value(QStringLiteral("LOCALAPPDATA"));
        base = local.isEmpty()
                   ? join(join(home, QStringLiteral("AppData")), QStringLiteral("Local"))
                   : local;
        base.replace(u'\\', u'/');
        break;
    }
    case Platform::LINUX: {
        // A relative XDG_CACHE_HOME is invalid by the XDG rules and ignored.
        const QString xdg = env.value(QStringLiteral("XDG_CACHE_HOME"));
        base = xdg.startsWith(u'/') ? xdg : join(home, QStringLiteral(".cache"));
        break;
    }
    }
    return join(base, app_name);
}

} // namespace detail

QString cache_dir(const QString& app_name) {
    // Read afresh on every call so a changed environment takes effect.
    const QString path = detail::cache_dir_path(
        current_platform(), QProcessEnvironment::systemEnvironment(), QDir::homePath(), app_name);
    make_directories(path);
    return path;
}

} // namespace spindra
