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

// The last non-empty, non-"." component of `path`; "" for a bare root or drive.
// Components are separated by "/" and, on Windows, also by "\".
QString last_path_component(const QString& path);

} // namespace spindra
