#pragma once

#include <QString>
#include <QStringList>

namespace spindra {

// The floppy images that `path` stands for: a file named directly, or the images
// found in a folder walked with the limits below. Never throws; reaching a limit
// is silent.
QStringList walk_floppy_images(const QString& path);

// The host's plain form of a path text: repeated separators collapsed, "."
// components and a trailing separator removed, ".." kept, "" as "."; on
// Windows "/" becomes "\" first.
QString plain_path(const QString& path);

// The key by which two path texts are recognised as naming the same image.
// Purely textual, so it works for paths that do not exist.
QString normalize_for_dedup(const QString& path);

namespace detail {

// Deepest directory level that is listed; the given directory is level 0.
inline constexpr int DROP_RECURSION_LIMIT = 5;
// Most results of one walk.
inline constexpr qsizetype DROP_FILE_LIMIT = 1024;
// Most entries of one directory retained for processing (the smallest names).
inline constexpr qsizetype DROP_DIR_SCAN_CAP = 8 * DROP_FILE_LIMIT;

// Both hosts' variants are plain functions so that either can be tested anywhere;
// the public functions pick the host's.

// Repeated separators collapsed, "." components and a trailing separator removed,
// ".." kept, "" as "."; a leading "//" stays.
QString plain_path_posix(const QString& path);
// As on POSIX after "/" becomes "\"; a drive, root or UNC prefix stays as written.
QString plain_path_windows(const QString& path);

// `dir` (a plain form) joined with an entry name, without doubling a separator
// that ends `dir`; on Windows a bare drive ("C:") stays drive-relative.
QString child_path_posix(const QString& dir, const QString& name);
QString child_path_windows(const QString& dir, const QString& name);

// Plain form with ".." resolved against the components before it; case kept.
QString normalize_for_dedup_posix(const QString& path);
// As above with "\" separators and prefixes, then lower-cased code point by code point.
QString normalize_for_dedup_windows(const QString& path);

} // namespace detail
} // namespace spindra
