// Folder listing on Windows.

#include "core/directory.h"

#include "core/path_discovery.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace spindra::detail {

// A folder known by its path; the listing tells every entry's kind.
struct Directory::Impl {
    // The path is this folder's only state: list() and child() build every path from it, so no
    // handle stays open between calls.
    QString path;
};

Directory::Directory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::optional<Directory> Directory::open(const QString& path) {
    // Nothing is checked here, so open() always returns a folder; a path that cannot be listed
    // fails later, in list().
    return Directory(std::make_unique<Impl>(Impl{path}));
}

bool Directory::list(const std::function<void(std::string_view, EntryKind)>& visit) const {
    // The "*" pattern matches every entry of the folder.
    const QString pattern = child_path_windows(impl_->path, QStringLiteral("*"));
    WIN32_FIND_DATAW data;
    const HANDLE find =
        ::FindFirstFileExW(reinterpret_cast<const wchar_t*>(pattern.utf16()), FindExInfoBasic,
                           &data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // Any failure but ERROR_FILE_NOT_FOUND makes the listing fail.
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..".
        return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    do {
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name == u"." || name == u"..")
            continue;
        // Symbolic links, junctions and other reparse points are never followed.
        EntryKind kind = EntryKind::File;
        // The reparse point is tested first because a junction also carries the directory
        // attribute and must still come out Other.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            kind = EntryKind::Other;
        else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            kind = EntryKind::Directory;
        // toStdString gives UTF-8, which decode_name turns back with fromStdString.
        visit(name.toStdString(), kind);
    } while (::FindNextFileW(find, &data));
    // The error is read before FindClose can change it; any other error means the listing stopped
    // early.
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(find);
    return complete;
}

// The listing always gives a kind, so there is nothing to ask the file system.
EntryKind Directory::kind_of(const std::string&, EntryKind listed) const {
    return listed;
}

std::optional<Directory> Directory::child(const std::string& name) const {
    // Never fails and checks nothing; only the kind from the listing tells that this entry is a
    // folder and not a reparse point.
    return Directory(
        std::make_unique<Impl>(Impl{child_path_windows(impl_->path, decode_name(name))}));
}

QString Directory::decode_name(const std::string& name) {
    return QString::fromStdString(name);
}

} // namespace spindra::detail
