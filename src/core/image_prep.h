#pragma once

#include "core/error.h"
#include "core/fs_util.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

struct zip; // libzip's archive handle

namespace spindra {

// Raw floppy images; also the accepted extensions of a container's member.
inline const QSet<QString> FLOPPY_EXTS{QStringLiteral(".flp"), QStringLiteral(".img"),
                                       QStringLiteral(".vfd"), QStringLiteral(".ima")};
// Compressed containers, extracted when the disc is staged.
inline const QSet<QString> COMPRESSED_EXTS{QStringLiteral(".imz")};
inline const QSet<QString> ALL_ACCEPTED_EXTS = FLOPPY_EXTS + COMPRESSED_EXTS;

inline constexpr qint64 CD_R_CAPACITY_BYTES = 700LL * 1048576;
inline constexpr qint64 CD_OVERHEAD_BYTES = 8LL * 1048576;
inline constexpr qint64 CD_USABLE_BYTES = CD_R_CAPACITY_BYTES - CD_OVERHEAD_BYTES;

// The extension of the path's last component, lower-cased, dot included;
// "" when the last "." is the component's first or last character or absent.
QString path_extension(const QString& path);

// The members of `exts` sorted by code point and joined with ", ".
QString format_extension_list(const QSet<QString>& exts);

bool is_compressed(const QString& path);

// The file is not a ZIP-format container, or holds no floppy image.
class BadContainerError : public Error {
public:
    using Error::Error;
};

// The ZIP reader failed on a file that was recognised as a ZIP archive.
class ArchiveReadError : public Error {
public:
    using Error::Error;
};

// An open .imz container; closes the archive when destroyed.
class ImzArchive {
public:
    explicit ImzArchive(zip* handle);
    ImzArchive(ImzArchive&&) noexcept;
    ImzArchive& operator=(ImzArchive&&) noexcept;
    ~ImzArchive();
    zip* handle() const { return handle_; }

private:
    zip* handle_ = nullptr;
};

// One member's central-directory entry.
struct ImzMember {
    qint64 index = -1;
    QString name;
    quint16 flags = 0; // general-purpose flags as far as the reader exposes them (bit 0: encrypted)
    quint16 method = 0;
    qint64 uncompressed_size = 0;
    quint32 crc = 0; // of the uncompressed data, as recorded
    bool encrypted() const { return (flags & 0x1) != 0; }
};

// How many bytes the image at `path` occupies on the disc; 0 when it cannot be sized.
qint64 probe_uncompressed_size(const QString& path);
// The same for a path whose status was just read (nothing when it could not be).
qint64 probe_uncompressed_size(const QString& path, const std::optional<FileStatus>& status);

qint64 total_payload_size(const QStringList& paths);

// The outcome of reading a container end to end: an error text (never
// prefixed with the container's name) or the floppy member's size.
struct VerificationResult {
    std::optional<QString> error;
    qint64 inner_size = 0;
};

// Decompresses the floppy member of an .imz container to its end and checks
// its CRC-32, so a container that would fail while the disc is staged is
// caught beforehand. Never throws.
VerificationResult verify_imz_readable(const QString& path);

// verify_imz_readable, remembered for the rest of the run while the file
// keeps the `status` (read just before) it had when it was read: an unchanged
// container is read once however often it is validated, from any thread. A
// file changed within two seconds before it is read is read again next time,
// since its times may not show a change that follows at once.
VerificationResult verify_imz_remembered(const QString& path, const FileStatus& status);

// Places the raw image of `src` at `dest_dir`/`dest_name`, replacing what is
// there: containers are extracted, raw images copied with their permission
// bits and access and modification times. Returns the destination path.
// Throws BadContainerError, or Error for a failed extraction or copy.
QString stage_image(const QString& src, const QString& dest_dir, const QString& dest_name);

// The name under which an image is placed on the disc: a stem that the boot
// menu reads as one file name, and ".ima" for containers.
QString staged_filename(const QString& name);

// The images plus the background picture when one is given and names a regular file.
qint64 total_disc_payload(const QStringList& image_paths,
                          const std::optional<QString>& vesa_background = std::nullopt);
// The same for images whose statuses were just read, one per path in order.
qint64 total_disc_payload(const QStringList& image_paths,
                          const std::vector<std::optional<FileStatus>>& statuses,
                          const std::optional<QString>& vesa_background = std::nullopt);

namespace detail {

// Opens a container; throws BadContainerError ("not a ZIP-format") or ArchiveReadError.
ImzArchive open_imz(const QString& path);

// The floppy member: the largest candidate, the first of equals.
// Throws BadContainerError ("contains no floppy image").
ImzMember pick_inner_member(const ImzArchive& archive, const QString& src_name);

// `stem` without white space, "#", ";" or ",", and without stray "_".
QString sanitize_iso_filename(const QString& stem);

// How many container sizings the cache keeps; the least recently used goes first.
inline constexpr std::size_t SIZE_CACHE_CAPACITY = 512;

// The cached sizing of a container, keyed by path, modification time and size.
qint64 imz_inner_size_cached(const QString& path_str, qint64 mtime_ns, qint64 size);

// How many times a container has been opened for sizing (cache misses); for tests.
quint64 imz_sizing_open_count();

// How many times a container has been read end to end by verify_imz_readable; for tests.
quint64 imz_verification_count();

} // namespace detail
} // namespace spindra
