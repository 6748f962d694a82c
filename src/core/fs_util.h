#pragma once

#include <QString>
#include <optional>

namespace spindra {

// What a status query (symbolic links followed) tells about a path.
struct FileStatus {
    bool regular = false;
    bool directory = false;
    qint64 size = 0;
    qint64 mtime_ns = 0;
};

// Status of `path` with links followed; nothing when it cannot be read
// (missing, broken link, no permission).
std::optional<FileStatus> stat_follow(const QString& path);

// Whether `path` names a regular file, links followed.
bool is_regular_file(const QString& path);

// The last non-empty, non-"." component of `path`; "" for a bare root or drive.
// Components are separated by "/" and, on Windows, also by "\".
QString last_path_component(const QString& path);

// `path` made absolute against the working directory, with symbolic links
// resolved as far as the path exists. Throws Error with the system's reason.
QString resolve_path(const QString& path);

// Creates `path` with any missing parents; an existing folder is no error.
// Throws Error with the system's reason.
void make_directories(const QString& path);

// Copies `src` to `dest`, replacing what is there, and gives the copy the
// source's permission bits and access and modification times. Links are
// followed. Throws Error naming the path and the system's reason; refuses to
// copy a file onto itself.
void copy_file_preserving(const QString& src, const QString& dest);

} // namespace spindra
