#pragma once

#include "core/app_info.h"

#include <QProcessEnvironment>
#include <QString>

namespace spindra {

// The host families the program tells apart. BSDs and other Unix-like hosts
// count as LINUX.
enum class Platform { MACOS, WINDOWS, LINUX };

// "macos", "windows" or "linux".
QString platform_value(Platform platform);

// The running host's family.
Platform current_platform();

// The per-user cache directory of `app_name`, created with its parents on
// every call. Throws Error with the system's reason when it cannot be created.
QString cache_dir(const QString& app_name = APP_NAME);

namespace detail {

// The path cache_dir() uses on `platform`, given that host's environment and
// the user's home folder; creates nothing. Separators are "/" on every host.
QString cache_dir_path(Platform platform, const QProcessEnvironment& env, const QString& home,
                       const QString& app_name = APP_NAME);

} // namespace detail

} // namespace spindra
