#pragma once

#include "core/bootloader.h"
#include "core/callbacks.h"
#include "core/project.h"
#include "core/stop.h"

#include <QStringList>
#include <optional>

namespace spindra {

// Images above this size still boot, but slowly enough to deserve a warning.
inline constexpr qint64 LARGE_IMAGE_BYTES = 50LL * 1048576;

// What stands between the project and a build, as user-facing texts in a
// fixed order; empty when it may be built. Never throws, never changes `project`.
QStringList validate_project(const Project& project);

struct BuildOptions {
    // Made absolute by the driver, its folder's links resolved; a link at the
    // path itself is replaced by the ISO, not followed.
    QString output_path;
    QString xorriso_override; // a xorriso chosen by the user; empty for none
    bool keep_staging = false;
    // The project's own file, which the ISO must never replace; empty for a
    // project that has none (never saved).
    QString project_path;
};

struct BuildResult {
    QString iso_path;                    // absolute
    std::optional<QString> staging_path; // only when the staging folder was kept
};

// Validates, stages the project's bootloader and images in a private
// temporary folder and masters the ISO with xorriso. Runs on the caller's
// thread and calls both callbacks there. Throws Error with the user-facing
// message; the staging folder is removed unless `keep_staging` is set. An
// output that is the project file, one of its images or its background is
// refused before anything is staged. xorriso writes a new file beside the
// output, which replaces the output only once xorriso has succeeded and the
// file holds the size xorriso reported; on any failure it is removed and the
// output stays as it was. A stop requested through `stop`, from any thread,
// ends the build as soon as the step under way allows (xorriso is stopped, a
// download aborted, staging ends between files) and throws Cancelled after
// the same clean-up.
BuildResult build(const Project& project, const BuildOptions& options,
                  const ProgressCallback& progress = {}, const LogCallback& log = {},
                  const std::stop_token& stop = {});

namespace detail {

// The longest start of the title that fits 32 bytes of UTF-8 without splitting
// a character, or "SPINDRA" for an empty title.
QString volume_identifier(const QString& title);

// The xorriso argument vector after the program itself; start-up files are
// not read, so no one's settings can change what a failure means.
QStringList xorriso_arguments(const QString& output_path, const QString& volume_id,
                              const StagingResult& staging);

} // namespace detail

} // namespace spindra
