#pragma once

#include "core/callbacks.h"
#include "core/stop.h"

#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace spindra {

// The Syslinux BIOS files a disc needs, in the order they are copied.
inline const QStringList REQUIRED_BIOS_FILES{
    QStringLiteral("isolinux.bin"), QStringLiteral("memdisk"),      QStringLiteral("ldlinux.c32"),
    QStringLiteral("libcom32.c32"), QStringLiteral("libutil.c32"),  QStringLiteral("libmenu.c32"),
    QStringLiteral("menu.c32"),     QStringLiteral("vesamenu.c32"), QStringLiteral("libgpl.c32"),
    QStringLiteral("chain.c32"),    QStringLiteral("reboot.c32"),   QStringLiteral("poweroff.c32"),
};

// The cache folder of one Syslinux version, created with its parents.
// Throws Error for a version that is not one plain path component.
QString syslinux_cache_dir(const QString& version);

// Where the release archive of `version` is fetched from: the built-in mirror,
// or what SPINDRA_SYSLINUX_MIRROR names (an https:// origin, or an absolute
// folder laid out like the mirror, giving a local path). Throws Error for a bad
// version or a SPINDRA_SYSLINUX_MIRROR that is neither.
QString syslinux_tarball_url(const QString& version);

// Whether every required file is a regular file in the version's cache
// folder; a symbolic link counts as missing, whatever it points to.
bool have_syslinux_files(const QString& version);

// Makes sure the version's cache folder holds all required files, downloading
// and extracting the release archive when needed; returns the folder. The
// archive arrives under a temporary name and takes its place only when it is
// complete and readable; a cached archive that cannot be read is removed and
// fetched once more. A stop requested through `stop` aborts a download
// (removing the partial archive) or ends the extraction between files, and
// throws Cancelled.
QString fetch_syslinux(const QString& version, const ProgressCallback& progress = {},
                       const std::stop_token& stop = {});

// Deletes one version's cache folder, or the whole Syslinux cache; ignores errors.
void clear_cache(const std::optional<QString>& version = std::nullopt);

namespace detail {

// One streaming HTTPS GET of `url` into `dest`, or a chunked copy when `url`
// is an absolute local path, written under a temporary name and renamed to
// `dest` once complete. Throws Error with the underlying reason (without the
// "Failed to download" prefix), or Cancelled once a stop is requested through
// `stop`, and leaves nothing partial behind.
void download_to(const QString& url, const QString& dest, const QString& message,
                 const ProgressCallback& progress, const std::stop_token& stop = {});

// How long a download may go without receiving anything before it fails
// (60 seconds unless a test shortens it).
void set_download_stall_limit(std::chrono::milliseconds limit);
std::chrono::milliseconds download_stall_limit();

// Tests point the fetcher at their own server and CA; both win over
// SPINDRA_SYSLINUX_MIRROR. An empty origin and empty list restore the
// built-in mirror and the embedded bundle.
void set_download_overrides(const QString& origin, const QList<QSslCertificate>& ca);

// Writes the required BIOS files of the release archive at `archive_path`
// into `dir` (what a fetch does once the archive is there). Throws Error for
// an archive that cannot be read, is beyond the size limits or lacks a
// required file.
void extract_release_files(const QString& archive_path, const QString& dir,
                           const ProgressCallback& progress = {}, const std::stop_token& stop = {});

// The mirror origin fixed at build time.
QString built_in_origin();

// The root certificates embedded in the program, trusted for downloads.
QList<QSslCertificate> bundled_ca_certificates();

} // namespace detail

} // namespace spindra
