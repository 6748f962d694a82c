// File-system calls on POSIX hosts (Linux, macOS, the BSDs).

#include "core/fs_util.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace spindra {

namespace {

FileError errno_error(const QString& what, const QString& path) {
    // Reads errno at the moment of the call, so it must come straight after the failing call,
    // before anything else can change errno.
    return file_error(what, path, errno);
}

// Copies the bytes in the kernel where it can (copy_file_range may share
// extents), falling back to plain reads and writes.
void copy_content(int in, int out, const QString& src, const QString& dest) {
#ifdef __linux__
    for (;;) {
        // Copies up to 1 GiB per call from both descriptors' current offsets, until 0 marks the
        // end of the source.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return;
        if (errno == EINTR)
            continue;
        // These errors mean the kernel copy cannot work here (another file system, no such call,
        // an unsupported file), so the plain loop takes over; any other error fails the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw errno_error(QStringLiteral("Cannot copy to"), dest);
        // With null offsets the kernel advances both file offsets, so the plain loop continues
        // where the kernel copy stopped.
        break;
    }
#endif
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw errno_error(QStringLiteral("Cannot read"), src);
        }
        if (got == 0)
            return;
        // write may take fewer bytes than asked, so it is repeated until every byte read has been
        // put.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                // An interrupted write is retried with the same remaining bytes.
                if (errno == EINTR)
                    continue;
                throw errno_error(QStringLiteral("Cannot write"), dest);
            }
            done += put;
        }
    }
}

qint64 nanoseconds(const struct timespec& when) {
    // For example 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<qint64>(when.tv_sec) * 1000000000LL + when.tv_nsec;
}

// A status's access, modification and status-change times; macOS names
// the fields differently.
struct Times {
    struct timespec access, modification, change;
};

Times times_of(const struct stat& status) {
#ifdef __APPLE__
    return {status.st_atimespec, status.st_mtimespec, status.st_ctimespec};
#else
    return {status.st_atim, status.st_mtim, status.st_ctim};
#endif
}

} // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::close(fd_);
}

FileReader::FileReader(const QString& path, Open how)
    : path_(path),
      fd_(::open(QFile::encodeName(path).constData(),
                 O_RDONLY | O_CLOEXEC | (how == Open::WithoutWaiting ? O_NONBLOCK : 0))) {
    if (fd_.get() < 0)
        throw errno_error(QStringLiteral("Cannot open"), path_);
    if (how == Open::WithoutWaiting) {
        const int flags = ::fcntl(fd_.get(), F_GETFL);
        // The flag is cleared right away so that reads wait as usual; failing to clear it fails
        // the open.
        if (flags < 0 || ::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            throw errno_error(QStringLiteral("Cannot open"), path_);
    }
}

DescriptorKind FileReader::kind() const {
    struct stat sb {};
    if (::fstat(fd_.get(), &sb) != 0)
        throw errno_error(QStringLiteral("Cannot read"), path_);
    if (S_ISREG(sb.st_mode))
        return DescriptorKind::Regular;
    if (S_ISDIR(sb.st_mode))
        return DescriptorKind::Directory;
    if (S_ISBLK(sb.st_mode))
        return DescriptorKind::BlockDevice;
    if (S_ISCHR(sb.st_mode))
        return DescriptorKind::CharacterDevice;
    if (S_ISFIFO(sb.st_mode))
        return DescriptorKind::Fifo;
    if (S_ISSOCK(sb.st_mode))
        return DescriptorKind::Socket;
    return DescriptorKind::Other;
}

qint64 FileReader::read(char* buffer, qint64 size) {
    for (;;) {
        // An interrupted read is retried; 0 at the end of the data is returned as is.
        const ssize_t got = ::read(fd_.get(), buffer, static_cast<size_t>(size));
        if (got >= 0)
            return got;
        if (errno != EINTR)
            throw errno_error(QStringLiteral("Cannot read"), path_);
    }
}

std::optional<QString> changeable_by_others(const QString& path) {
    struct stat sb {};
    // stat follows links, so what is judged is the file a link points to.
    if (holds_nul(path) || ::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return std::nullopt;
    // Ownership is checked before the mode bits, so a file owned by another user is reported as
    // such even when it is also writable by others.
    if (sb.st_uid != ::geteuid() && sb.st_uid != 0)
        return QStringLiteral("it is owned by user %1, neither you nor root").arg(sb.st_uid);
    // Only the group and other write bits count; read and execute bits for them are not judged.
    if (sb.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others");
    return std::nullopt;
}

QString private_temp_dir() {
    // The name carries the real user id, as "spindra-" plus that number, inside the system's
    // temporary folder.
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("spindra-%1").arg(::getuid()));
    const QByteArray name = QFile::encodeName(path);
    // EEXIST leaves what already stands there to the checks below.
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        if (::chmod(name.constData(), 0700) != 0)
            throw errno_error(QStringLiteral("Cannot make private"), path);
    } else if (errno != EEXIST) {
        throw errno_error(QStringLiteral("Cannot create the temporary folder"), path);
    }
    // Whoever made it: it must be a folder of ours that no one else can enter.
    const auto refuse = [&path](const QString& why) {
        return Error(QStringLiteral("Refusing to use '%1' for temporary files: %2").arg(path, why));
    };
    struct stat sb {};
    // lstat does not follow a link, so a link standing in the folder's place is refused instead of
    // being used.
    if (::lstat(name.constData(), &sb) != 0)
        throw errno_error(QStringLiteral("Cannot read"), path);
    if (!S_ISDIR(sb.st_mode))
        throw refuse(QStringLiteral("it is not a real folder (a link or a file stands there). "
                                    "Remove it and try again."));
    // Compared with the real user id, the same id that is in the name.
    if (sb.st_uid != ::getuid())
        throw refuse(QStringLiteral("it belongs to another user. Remove it and try again."));
    // Any group or other bit (read, write or enter) is refused.
    if ((sb.st_mode & 077) != 0)
        throw refuse(QStringLiteral("other users can access it. Remove it, or make it private "
                                    "with 'chmod 700', and try again."));
    return path;
}

namespace detail {

std::optional<FileStatus> host_status(const QString& path, std::error_code& reason) {
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0) {
        reason = std::error_code(errno, std::generic_category());
        return std::nullopt;
    }
    // The reason is cleared on success, so a value from an earlier call does not stay behind.
    reason.clear();
    FileStatus st;
    st.regular = S_ISREG(sb.st_mode);
    st.directory = S_ISDIR(sb.st_mode);
    st.size = static_cast<qint64>(sb.st_size);
    const Times times = times_of(sb);
    st.mtime_ns = nanoseconds(times.modification);
    st.ctime_ns = nanoseconds(times.change);
    return st;
}

void host_copy(const QString& src, const QString& dest, SourceLinks links) {
    const QByteArray src_name = QFile::encodeName(src);
    const QByteArray dest_name = QFile::encodeName(dest);
    // Without following links, and without waiting for a writer should the
    // source be a FIFO: what is opened is checked before anything is read.
    const int refuse_flags = links == SourceLinks::Refuse ? O_NOFOLLOW | O_NONBLOCK : 0;
    UniqueFd in(::open(src_name.constData(), O_RDONLY | O_CLOEXEC | refuse_flags));
    if (in.get() < 0)
        throw errno_error(QStringLiteral("Cannot read"), src);
    struct stat src_status;
    // fstat judges the descriptor itself, so the checks apply to what was opened, not to whatever
    // the path names by now.
    if (::fstat(in.get(), &src_status) != 0)
        throw errno_error(QStringLiteral("Cannot read"), src);
    // A folder is refused in both modes, with EISDIR as the reason.
    if (S_ISDIR(src_status.st_mode))
        throw file_error(QStringLiteral("Cannot read"), src, EISDIR);
    if (links == SourceLinks::Refuse && !S_ISREG(src_status.st_mode))
        throw Error(QStringLiteral("Cannot read '%1': not a regular file").arg(src));

    struct stat dest_status;
    // This stat follows links, so a destination that is a link to the source is refused too.
    if (::stat(dest_name.constData(), &dest_status) == 0) {
        // Replacing the destination would otherwise destroy the source itself.
        if (dest_status.st_dev == src_status.st_dev && dest_status.st_ino == src_status.st_ino)
            throw Error(QStringLiteral("Cannot copy '%1' onto itself").arg(src));
    }
    // Removing first replaces a link at the destination rather than writing through it; a missing
    // destination is fine.
    if (::unlink(dest_name.constData()) != 0 && errno != ENOENT)
        throw errno_error(QStringLiteral("Cannot replace"), dest);
    // Mode 0600 keeps the copy owner-only while it is written; the source's bits are applied after
    // the content.
    UniqueFd out(::open(dest_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw errno_error(QStringLiteral("Cannot write"), dest);

    copy_content(in.get(), out.get(), src, dest);
    // 07777 carries the setuid, setgid and sticky bits along with the permissions.
    if (::fchmod(out.get(), src_status.st_mode & 07777) != 0)
        throw errno_error(QStringLiteral("Cannot set the permissions of"), dest);
    const Times source_times = times_of(src_status);
    // futimens sets only the access and modification times; the status-change time cannot be set.
    const struct timespec times[2] = {source_times.access, source_times.modification};
    if (::futimens(out.get(), times) != 0)
        throw errno_error(QStringLiteral("Cannot set the times of"), dest);
    // release() keeps UniqueFd from closing the descriptor a second time, so an error from close
    // is reported.
    if (::close(out.release()) != 0)
        throw errno_error(QStringLiteral("Cannot write"), dest);
}

bool sync_to_disk(int fd) {
    return ::fsync(fd) == 0;
}

std::filesystem::path to_fs_path(const QString& path) {
    // encodeName gives the path in the local 8-bit encoding the system calls take.
    return QFile::encodeName(path).toStdString();
}

QString from_fs_path(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::optional<QString> home_of_user(const QString& user) {
    if (user.contains(QChar(0)))
        return std::nullopt;
    const QByteArray name = QFile::encodeName(user);
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no suggestion; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE doubles the buffer while it is below 1 MiB; after that the ERANGE falls through
        // and gives nothing.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown user gives rc 0 with found null; an empty home folder also gives nothing.
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return std::nullopt;
        return QFile::decodeName(found->pw_dir);
    }
}

} // namespace detail

} // namespace spindra
