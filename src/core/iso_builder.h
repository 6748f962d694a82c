#pragma once

#include "core/project.h"

#include <QStringList>

namespace spindra {

// Images above this size still boot, but slowly enough to deserve a warning.
inline constexpr qint64 LARGE_IMAGE_BYTES = 50LL * 1048576;

// What stands between the project and a build, as user-facing texts in a
// fixed order; empty when it may be built. Never throws, never changes `project`.
QStringList validate_project(const Project& project);

} // namespace spindra
