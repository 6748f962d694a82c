#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

// Release-shaped Syslinux archives built at run time from the distribution's
// own BIOS files.
namespace spindra::test {

// One tar member. A regular file unless `symlink_target` or
// `hardlink_target` is set or it is a directory. A regular file with
// `zero_bytes` holds that many zero bytes instead of `content`, written
// piece by piece, never held in memory.
struct TarMember {
    QString path;
    QByteArray content;
    QString symlink_target;
    bool directory = false;
    QString hardlink_target = {};
    qint64 zero_bytes = 0;
};

// Writes a gzip-compressed tar archive. Every whole MiB of zeros in the tar
// stream becomes a gzip member of its own, compressed once and repeated, so
// gigabytes of zeros take seconds and a few MB. Throws std::runtime_error on
// failure.
void write_tar_gz(const QString& path, const std::vector<TarMember>& members);

// The same without compression: a plain tar archive.
void write_tar(const QString& path, const std::vector<TarMember>& members);

// What libarchive says when it reads every header and all data of a
// gzip-compressed tar archive; empty when it reads cleanly.
QString tar_gz_read_error(const QString& path);

// The members of a Syslinux release: a top folder "syslinux-<version>/",
// EFI decoys ("efi64/...") of some required names before the BIOS members
// ("bios/core/isolinux.bin", "bios/memdisk/memdisk",
// "bios/com32/.../<name>.c32"), whose content is the distribution's real
// file from /usr/lib/ISOLINUX and /usr/lib/syslinux. Names listed in `omit`
// are left out.
std::vector<TarMember> syslinux_release_members(const QString& version,
                                                const QStringList& omit = {});

// Writes "<mirror_root>/pub/linux/utils/boot/syslinux/syslinux-<version>.tar.gz"
// with syslinux_release_members(version); returns its path.
QString write_syslinux_mirror(const QString& mirror_root, const QString& version);

// The distribution's copy of one required BIOS file.
QString distribution_bios_file(const QString& name);

// Puts the distribution's twelve BIOS files where the program's cache keeps
// `version` when XDG_CACHE_HOME is `cache_home`, so a build needs no download.
void fill_syslinux_cache(const QString& cache_home, const QString& version);

} // namespace spindra::test
