#include "core/path_discovery.h"

#include "core/directory.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/platform.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace spindra {
namespace {

// A path text taken apart: what stands before the first component ("", "/",
// "//", "C:", "C:\", "\", "\\server\share\") and the components, without
// empty and "." ones.
struct PathParts {
    QString prefix;
    bool rooted = false;
    QStringList components;
};

QStringList components_of(QStringView rest, QChar separator) {
    QStringList components;
    for (QStringView component : rest.tokenize(separator, Qt::SkipEmptyParts)) {
        if (component != u".")
            components << component.toString();
    }
    return components;
}

PathParts split_posix(const QString& path) {
    qsizetype slashes = 0;
    while (slashes < path.size() && path[slashes] == u'/')
        ++slashes;
    PathParts parts;
    // POSIX leaves the meaning of exactly two leading slashes to the system.
    if (slashes == 2)
        parts.prefix = QStringLiteral("//");
    else if (slashes > 0)
        parts.prefix = QStringLiteral("/");
    parts.rooted = slashes > 0;
    parts.components = components_of(QStringView(path).mid(slashes), u'/');
    return parts;
}

bool is_ascii_letter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

PathParts split_windows(const QString& path) {
    QString text = path;
    text.replace(u'/', u'\\');
    qsizetype end = 0;
    if (text.startsWith(u"\\\\")) {
        // "\\server\share\", and device paths such as "\\?\C:\" and "\\.\device\".
        const qsizetype first = text.indexOf(u'\\', 2);
        const qsizetype second = first < 0 ? -1 : text.indexOf(u'\\', first + 1);
        end = second < 0 ? text.size() : second + 1;
    } else if (text.size() >= 2 && text[1] == u':' && is_ascii_letter(text[0])) {
        end = text.size() > 2 && text[2] == u'\\' ? 3 : 2;
    } else if (text.startsWith(u'\\')) {
        end = 1;
    }
    PathParts parts;
    parts.prefix = text.left(end);
    parts.rooted = parts.prefix.endsWith(u'\\');
    parts.components = components_of(QStringView(text).mid(end), u'\\');
    return parts;
}

// ".." removes the component kept before it; with none to remove it cannot
// climb above a root, but stays in a relative path.
QStringList resolve_parents(const QStringList& components, bool rooted) {
    QStringList kept;
    for (const QString& component : components) {
        if (component != u"..")
            kept << component;
        else if (!kept.isEmpty() && kept.last() != u"..")
            kept.removeLast();
        else if (!rooted)
            kept << component;
    }
    return kept;
}

QString join_parts(const QString& prefix, const QStringList& components, QChar separator) {
    if (prefix.isEmpty() && components.isEmpty())
        return QStringLiteral(".");
    return prefix + components.join(separator);
}

using detail::Directory;
using Kind = detail::EntryKind;

bool windows_host() {
    return current_platform() == Platform::WINDOWS;
}

QString child_path(const QString& dir, const QString& name) {
    return windows_host() ? detail::child_path_windows(dir, name)
                          : detail::child_path_posix(dir, name);
}

struct Entry {
    // The file system's bytes (UTF-8 on Windows). Comparing UTF-8 byte by byte
    // orders names by code point, which UTF-16 code units would not.
    std::string name;
    Kind kind = Kind::Unknown;
};

// Keeps the DROP_DIR_SCAN_CAP smallest names offered. A max-heap lets a
// smaller name replace the largest retained one in place, so memory stays
// bounded by the cap however large the directory is.
class SmallestNames {
public:
    void offer(std::string_view name, Kind kind) {
        if (std::ssize(heap_) < detail::DROP_DIR_SCAN_CAP) {
            heap_.push_back({std::string(name), kind});
            std::push_heap(heap_.begin(), heap_.end(), by_name);
            return;
        }
        if (!(name < heap_.front().name))
            return;
        std::pop_heap(heap_.begin(), heap_.end(), by_name);
        heap_.back().name.assign(name);
        heap_.back().kind = kind;
        std::push_heap(heap_.begin(), heap_.end(), by_name);
    }

    std::vector<Entry> take_sorted() {
        std::sort_heap(heap_.begin(), heap_.end(), by_name);
        return std::move(heap_);
    }

private:
    static bool by_name(const Entry& a, const Entry& b) { return a.name < b.name; }
    std::vector<Entry> heap_;
};

constexpr std::array<std::string_view, 3> NEVER_ENTERED{"$RECYCLE.BIN", ".AppleDouble",
                                                        "System Volume Information"};

bool is_never_entered(std::string_view name) {
    return std::find(NEVER_ENTERED.begin(), NEVER_ENTERED.end(), name) != NEVER_ENTERED.end();
}

// The DROP_DIR_SCAN_CAP smallest entries of `dir`, by name; nothing when the
// listing fails on the way.
std::optional<std::vector<Entry>> retained_entries(const Directory& dir) {
    SmallestNames retained;
    if (!dir.list([&retained](std::string_view name, Kind kind) { retained.offer(name, kind); }))
        return std::nullopt;
    return retained.take_sorted();
}

bool is_full(const QStringList& results) {
    return results.size() >= detail::DROP_FILE_LIMIT;
}

// Appends the images below `dir`, whose path for the results is `dir_path`
// (a plain form), depth first and in name order.
void walk_directory(const Directory& dir, const QString& dir_path, int level,
                    QStringList& results) {
    const std::optional<std::vector<Entry>> entries = retained_entries(dir);
    if (!entries)
        return;
    for (const Entry& entry : *entries) {
        if (entry.name.front() == '.')
            continue;
        switch (dir.kind_of(entry.name, entry.kind)) {
        case Kind::Directory: {
            // At the deepest listed level, subdirectories are not opened at all.
            if (level == detail::DROP_RECURSION_LIMIT || is_never_entered(entry.name))
                break;
            if (const std::optional<Directory> child = dir.child(entry.name))
                walk_directory(*child, child_path(dir_path, Directory::decode_name(entry.name)),
                               level + 1, results);
            if (is_full(results))
                return;
            break;
        }
        case Kind::File: {
            const QString name = Directory::decode_name(entry.name);
            if (!ALL_ACCEPTED_EXTS.contains(path_extension(name)))
                break;
            results << child_path(dir_path, name);
            if (is_full(results))
                return;
            break;
        }
        case Kind::Unknown:
        case Kind::Other:
            break;
        }
    }
}

} // namespace

QStringList walk_floppy_images(const QString& path) {
    const QString given = path.isEmpty() ? QStringLiteral(".") : path;
    const std::optional<FileStatus> status = stat_follow(given);
    if (!status)
        return {};
    const QString plain = plain_path(given);
    if (status->regular) {
        if (ALL_ACCEPTED_EXTS.contains(path_extension(plain)))
            return {plain};
        return {};
    }
    if (!status->directory)
        return {};
    QStringList results;
    if (const std::optional<Directory> dir = Directory::open(plain))
        walk_directory(*dir, plain, 0, results);
    return results;
}

QString plain_path(const QString& path) {
    return windows_host() ? detail::plain_path_windows(path) : detail::plain_path_posix(path);
}

QString normalize_for_dedup(const QString& path) {
    return windows_host() ? detail::normalize_for_dedup_windows(path)
                          : detail::normalize_for_dedup_posix(path);
}

namespace detail {

QString plain_path_posix(const QString& path) {
    const PathParts parts = split_posix(path);
    return join_parts(parts.prefix, parts.components, u'/');
}

QString plain_path_windows(const QString& path) {
    const PathParts parts = split_windows(path);
    return join_parts(parts.prefix, parts.components, u'\\');
}

QString child_path_posix(const QString& dir, const QString& name) {
    return dir.endsWith(u'/') ? QString(dir + name) : QString(dir + u'/' + name);
}

QString child_path_windows(const QString& dir, const QString& name) {
    const bool bare_drive = dir.size() == 2 && dir[1] == u':' && is_ascii_letter(dir[0]);
    return dir.endsWith(u'\\') || bare_drive ? QString(dir + name) : QString(dir + u'\\' + name);
}

QString normalize_for_dedup_posix(const QString& path) {
    const PathParts parts = split_posix(path);
    return join_parts(parts.prefix, resolve_parents(parts.components, parts.rooted), u'/');
}

QString normalize_for_dedup_windows(const QString& path) {
    const PathParts parts = split_windows(path);
    // QString::toLower() maps the same whatever the user's language.
    return join_parts(parts.prefix, resolve_parents(parts.components, parts.rooted), u'\\')
        .toLower();
}

} // namespace detail
} // namespace spindra
