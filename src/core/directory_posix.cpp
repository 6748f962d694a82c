// Folder listing on POSIX hosts.

#include "core/directory.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace spindra::detail {

namespace {

EntryKind kind_of_dirent(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryKind::Directory;
    case DT_REG:
        return EntryKind::File;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

struct CloseDir {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

} // namespace

// An open directory stream. Children are opened relative to it, which saves
// resolving the whole path again at every level and lets O_NOFOLLOW refuse an
// entry that became a symbolic link after it was listed.
struct Directory::Impl {
    std::unique_ptr<DIR, CloseDir> stream;

    static std::optional<Directory> from_fd(int fd) {
        if (fd < 0)
            return std::nullopt;
        DIR* stream = ::fdopendir(fd);
        if (stream == nullptr) {
            ::close(fd);
            return std::nullopt;
        }
        return Directory(std::make_unique<Impl>(Impl{std::unique_ptr<DIR, CloseDir>(stream)}));
    }
};

Directory::Directory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Directory::Directory(Directory&&) noexcept = default;
Directory& Directory::operator=(Directory&&) noexcept = default;
Directory::~Directory() = default;

std::optional<Directory> Directory::open(const QString& path) {
    return Impl::from_fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool Directory::list(const std::function<void(std::string_view, EntryKind)>& visit) const {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(impl_->stream.get());
        if (entry == nullptr)
            return errno == 0;
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            visit(name, kind_of_dirent(entry->d_type));
    }
}

// Some file systems leave the type out of the listing; ask them then.
EntryKind Directory::kind_of(const std::string& name, EntryKind listed) const {
    if (listed != EntryKind::Unknown)
        return listed;
    struct stat status {};
    if (::fstatat(::dirfd(impl_->stream.get()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Other;
    if (S_ISDIR(status.st_mode))
        return EntryKind::Directory;
    return S_ISREG(status.st_mode) ? EntryKind::File : EntryKind::Other;
}

std::optional<Directory> Directory::child(const std::string& name) const {
    return Impl::from_fd(::openat(::dirfd(impl_->stream.get()), name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

QString Directory::decode_name(const std::string& name) {
    return QFile::decodeName(name.c_str());
}

} // namespace spindra::detail
