#include "core/path_discovery.h"

#include "core/fs_util.h"
#include "core/image_prep.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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

#ifdef Q_OS_WIN
constexpr bool WINDOWS_HOST = true;
#else
constexpr bool WINDOWS_HOST = false;
#endif

QString child_path(const QString& dir, const QString& name) {
    return WINDOWS_HOST ? detail::child_path_windows(dir, name)
                        : detail::child_path_posix(dir, name);
}

// What the walk needs to know of an entry; Unknown until asked for where the
// listing does not tell.
enum class Kind : unsigned char { Unknown, Directory, File, Other };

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

#ifdef Q_OS_WIN

QString decode_name(const std::string& name) {
    return QString::fromStdString(name);
}

// A directory known by its path; the listing tells every entry's kind.
class Directory {
public:
    static std::optional<Directory> open(const QString& path) { return Directory(path); }

    // Every entry is read; nothing when the listing fails on the way.
    std::optional<std::vector<Entry>> retained_entries() const {
        const QString pattern = child_path(path_, QStringLiteral("*"));
        WIN32_FIND_DATAW data;
        const HANDLE find =
            FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()), FindExInfoBasic,
                             &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        SmallestNames retained;
        if (find == INVALID_HANDLE_VALUE) {
            // An empty drive root has not even "." and "..".
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                return retained.take_sorted();
            return std::nullopt;
        }
        do {
            const QString name = QString::fromWCharArray(data.cFileName);
            if (name == u"." || name == u"..")
                continue;
            // Symbolic links, junctions and other reparse points are never followed.
            Kind kind = Kind::File;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                kind = Kind::Other;
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                kind = Kind::Directory;
            retained.offer(name.toStdString(), kind);
        } while (FindNextFileW(find, &data));
        const bool complete = GetLastError() == ERROR_NO_MORE_FILES;
        FindClose(find);
        if (!complete)
            return std::nullopt;
        return retained.take_sorted();
    }

    Kind kind_of(const Entry& entry) const { return entry.kind; }

    std::optional<Directory> child(const Entry& entry) const {
        return Directory(child_path(path_, decode_name(entry.name)));
    }

private:
    explicit Directory(QString path) : path_(std::move(path)) {}
    QString path_;
};

#else

QString decode_name(const std::string& name) {
    return QFile::decodeName(name.c_str());
}

Kind kind_of_dirent(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return Kind::Directory;
    case DT_REG:
        return Kind::File;
    case DT_UNKNOWN:
        return Kind::Unknown;
    default:
        return Kind::Other;
    }
}

// An open directory stream. Children are opened relative to it, which saves
// resolving the whole path again at every level and lets O_NOFOLLOW refuse an
// entry that became a symbolic link after it was listed.
class Directory {
public:
    static std::optional<Directory> open(const QString& path) {
        return from_fd(
            ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    std::optional<std::vector<Entry>> retained_entries() const {
        SmallestNames retained;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(stream_.get());
            if (entry == nullptr)
                break;
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            retained.offer(name, kind_of_dirent(entry->d_type));
        }
        if (errno != 0)
            return std::nullopt;
        return retained.take_sorted();
    }

    // Some file systems leave the type out of the listing; ask them then.
    Kind kind_of(const Entry& entry) const {
        if (entry.kind != Kind::Unknown)
            return entry.kind;
        struct stat status {};
        if (::fstatat(::dirfd(stream_.get()), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
            0)
            return Kind::Other;
        if (S_ISDIR(status.st_mode))
            return Kind::Directory;
        return S_ISREG(status.st_mode) ? Kind::File : Kind::Other;
    }

    std::optional<Directory> child(const Entry& entry) const {
        return from_fd(::openat(::dirfd(stream_.get()), entry.name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }

private:
    struct CloseDir {
        void operator()(DIR* stream) const { ::closedir(stream); }
    };

    static std::optional<Directory> from_fd(int fd) {
        if (fd < 0)
            return std::nullopt;
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        return Directory(stream);
    }

    explicit Directory(DIR* stream) : stream_(stream) {}
    std::unique_ptr<DIR, CloseDir> stream_;
};

#endif

bool is_full(const QStringList& results) {
    return results.size() >= detail::DROP_FILE_LIMIT;
}

// Appends the images below `dir`, whose path for the results is `dir_path`
// (a plain form), depth first and in name order.
void walk_directory(const Directory& dir, const QString& dir_path, int level,
                    QStringList& results) {
    const std::optional<std::vector<Entry>> entries = dir.retained_entries();
    if (!entries)
        return;
    for (const Entry& entry : *entries) {
        if (entry.name.front() == '.')
            continue;
        switch (dir.kind_of(entry)) {
        case Kind::Directory: {
            // At the deepest listed level, subdirectories are not opened at all.
            if (level == detail::DROP_RECURSION_LIMIT || is_never_entered(entry.name))
                break;
            if (const std::optional<Directory> child = dir.child(entry))
                walk_directory(*child, child_path(dir_path, decode_name(entry.name)), level + 1,
                               results);
            if (is_full(results))
                return;
            break;
        }
        case Kind::File: {
            const QString name = decode_name(entry.name);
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
    return WINDOWS_HOST ? detail::plain_path_windows(path) : detail::plain_path_posix(path);
}

QString normalize_for_dedup(const QString& path) {
    return WINDOWS_HOST ? detail::normalize_for_dedup_windows(path)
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
    return dir.endsWith(u'/') ? dir + name : dir + u'/' + name;
}

QString child_path_windows(const QString& dir, const QString& name) {
    const bool bare_drive = dir.size() == 2 && dir[1] == u':' && is_ascii_letter(dir[0]);
    return dir.endsWith(u'\\') || bare_drive ? dir + name : dir + u'\\' + name;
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
