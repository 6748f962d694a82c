#pragma once

#include "core/bootloader.h"
#include "core/callbacks.h"
#include "core/project.h"

#include <QStringList>
#include <optional>

namespace spindra {

// Images above this size still boot, but slowly enough to deserve a warning.
inline constexpr qint64 LARGE_IMAGE_BYTES = 50LL * 1048576;

// What stands between the project and a build, as user-facing texts in a
// fixed order; empty when it may be built. Never throws, never changes `project`.
QStringList validate_project(const Project& project);

struct BuildOptions {
    QString output_path;      // made absolute by the driver
    QString xorriso_override; // a xorriso chosen by the user; empty for none
    bool keep_staging = false;
};

struct BuildResult {
    QString iso_path;                    // absolute
    std::optional<QString> staging_path; // only when the staging folder was kept
};

// A xorriso executable: the override when it names a regular file, the copy
// shipped with a packaged build, "xorriso" then "xorrisofs" on the search
// path, then the usual install places. Nothing when none is found.
std::optional<QString> find_xorriso(const QString& override_path = {});

// How to install xorriso, for every host.
QString install_hint();

// Validates, stages the project's bootloader and images in a private
// temporary folder and masters the ISO with xorriso. Runs on the caller's
// thread and calls both callbacks there. Throws Error with the user-facing
// message; the staging folder is removed unless `keep_staging` is set.
BuildResult build(const Project& project, const BuildOptions& options,
                  const ProgressCallback& progress = {}, const LogCallback& log = {});

namespace detail {

// The folders below which a packaged build keeps its own "bin/xorriso", in
// the order they are searched: the package's data folder (when it has one),
// the executable's folder, its "_internal", and inside a macOS bundle
// "Contents/Resources" then "Contents/Frameworks".
QStringList shipped_xorriso_roots(const QString& data_dir, const QString& executable_dir);

// The first 32 code points of the title, or "SPINDRA" for an empty title.
QString volume_identifier(const QString& title);

// The xorriso argument vector after the program itself.
QStringList xorriso_arguments(const QString& output_path, const QString& volume_id,
                              const StagingResult& staging);

} // namespace detail

} // namespace spindra
