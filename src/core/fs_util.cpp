#include "core/fs_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#endif

#include "core/error.h"

namespace spindra {

UniqueFd::~UniqueFd() {
    if (fd_ < 0)
        return;
#ifdef Q_OS_WIN
    ::_close(fd_);
#else
    ::close(fd_);
#endif
}

Error file_error(const QString& what, const QString& path, int code) {
    return Error(
        QStringLiteral("%1 '%2': %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code))));
}

bool holds_nul(const QString& path) {
    return path.contains(QChar(u'\0'));
}

std::optional<FileStatus> stat_follow(const QString& path) {
    if (path.isEmpty() || holds_nul(path))
        return std::nullopt;
#ifdef Q_OS_WIN
    QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    FileStatus st;
    st.regular = info.isFile();
    st.directory = info.isDir();
    st.size = info.size();
    st.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
    st.ctime_ns = info.metadataChangeTime().toMSecsSinceEpoch() * 1000000;
    return st;
#else
    struct stat sb {};
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return std::nullopt;
    FileStatus st;
    st.regular = S_ISREG(sb.st_mode);
    st.directory = S_ISDIR(sb.st_mode);
    st.size = static_cast<qint64>(sb.st_size);
    st.mtime_ns = static_cast<qint64>(sb.st_mtim.tv_sec) * 1000000000LL + sb.st_mtim.tv_nsec;
    st.ctime_ns = static_cast<qint64>(sb.st_ctim.tv_sec) * 1000000000LL + sb.st_ctim.tv_nsec;
    return st;
#endif
}

std::optional<QString> changeable_by_others(const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return std::nullopt;
#else
    struct stat sb {};
    if (holds_nul(path) || ::stat(QFile::encodeName(path).constData(), &sb) != 0)
        return std::nullopt;
    if (sb.st_uid != ::geteuid() && sb.st_uid != 0)
        return QStringLiteral("it is owned by user %1, neither you nor root").arg(sb.st_uid);
    if (sb.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("it is writable by group or others");
    return std::nullopt;
#endif
}

namespace {

// Paths in the form the standard library's file system calls take, and back.
#ifdef Q_OS_WIN
std::filesystem::path to_fs_path(const QString& path) {
    return path.toStdWString();
}
QString from_fs_path(const std::filesystem::path& p) {
    return QString::fromStdWString(p.wstring());
}
#else
std::filesystem::path to_fs_path(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
QString from_fs_path(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}
#endif

QString system_reason(const std::error_code& ec) {
    return QString::fromLocal8Bit(ec.message().c_str());
}

// `home` followed by `rest` (empty or beginning with a separator), without a
// doubled separator when the home folder ends in one (the root).
QString join_home(const QString& home, QStringView rest) {
    QString joined = home;
    if (joined.endsWith(u'/') && (rest.startsWith(u'/') || rest.startsWith(u'\\')))
        joined.chop(1);
    joined.append(rest);
    return joined;
}

} // namespace

QString resolve_path(const QString& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(to_fs_path(path), ec);
    const auto resolved = ec ? absolute : std::filesystem::weakly_canonical(absolute, ec);
    if (ec)
        throw Error(system_reason(ec));
    return from_fs_path(resolved);
}

QString resolve_folder_of(const QString& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(to_fs_path(path), ec);
    if (ec)
        throw Error(system_reason(ec));
    const std::filesystem::path name = absolute.filename();
    if (name.empty() || name == "." || name == "..")
        return resolve_path(path);
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(absolute.parent_path(), ec);
    if (ec)
        throw Error(system_reason(ec));
    return from_fs_path(folder / name);
}

EntryKind entry_kind(const QString& path) {
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(to_fs_path(path), ec);
    if (status.type() == std::filesystem::file_type::not_found)
        return EntryKind::Missing;
    if (ec)
        throw Error(QStringLiteral("Cannot look at '%1': %2").arg(path, system_reason(ec)));
    switch (status.type()) {
    case std::filesystem::file_type::regular:
        return EntryKind::Regular;
    case std::filesystem::file_type::directory:
        return EntryKind::Directory;
    case std::filesystem::file_type::symlink:
        return EntryKind::SymbolicLink;
    default:
        return EntryKind::Other;
    }
}

bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(to_fs_path(a), to_fs_path(b), ec);
    return !ec && same;
}

std::optional<QString> open_new_file(QFile& file, const QString& folder, const QString& prefix,
                                     const QString& suffix) {
    static constexpr char16_t ALPHABET[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr int LETTERS = sizeof ALPHABET / sizeof ALPHABET[0] - 1;
    // Another file of the chosen name is rare; a hundred in a row means something else is wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 8; ++i)
            name += QChar(ALPHABET[QRandomGenerator::system()->bounded(LETTERS)]);
        name += suffix;
        file.setFileName(QDir(folder).filePath(name));
        if (holds_nul(file.fileName()))
            return QString::fromLocal8Bit(std::strerror(ENOENT));
        // O_CREAT | O_EXCL: neither a file nor a link of that name is opened.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::nullopt;
        if (entry_kind(file.fileName()) == EntryKind::Missing)
            return file.errorString();
    }
    return QStringLiteral("every name tried was taken");
}

QString create_new_file(const QString& folder, const QString& prefix, const QString& suffix) {
    QFile file;
    if (const std::optional<QString> failure = open_new_file(file, folder, prefix, suffix))
        throw Error(QStringLiteral("Cannot create '%1': %2").arg(file.fileName(), *failure));
    return file.fileName();
}

void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(to_fs_path(from), to_fs_path(to), ec);
    if (ec)
        throw Error(
            QStringLiteral("Cannot rename '%1' to '%2': %3").arg(from, to, system_reason(ec)));
}

std::optional<DescriptorKind> descriptor_kind(int fd) {
#ifdef Q_OS_WIN
    struct _stat64 sb {};
    if (::_fstat64(fd, &sb) != 0)
        return std::nullopt;
    switch (sb.st_mode & _S_IFMT) {
    case _S_IFREG:
        return DescriptorKind::Regular;
    case _S_IFDIR:
        return DescriptorKind::Directory;
    case _S_IFCHR:
        return DescriptorKind::CharacterDevice;
    case _S_IFIFO:
        return DescriptorKind::Fifo;
    default:
        return DescriptorKind::Other;
    }
#else
    struct stat sb {};
    if (::fstat(fd, &sb) != 0)
        return std::nullopt;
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
#endif
}

void make_directories(const QString& path) {
    std::error_code ec;
    std::filesystem::create_directories(to_fs_path(path), ec);
    if (ec)
        throw Error(QStringLiteral("Cannot create folder '%1': %2").arg(path, system_reason(ec)));
}

bool is_regular_file(const QString& path) {
    const std::optional<FileStatus> status = stat_follow(path);
    return status && status->regular;
}

bool is_regular_file_nofollow(const QString& path) {
    if (path.isEmpty() || holds_nul(path))
        return false;
    std::error_code ec;
    return std::filesystem::symlink_status(to_fs_path(path), ec).type() ==
           std::filesystem::file_type::regular;
}

namespace {

// Forces the written content to the disk, so that a crash after the rename
// cannot leave an empty file under the final name.
bool sync_to_disk(int fd) {
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace

ReplacingFile::~ReplacingFile() {
    if (!created_ || committed_)
        return;
    file_.close();
    QFile::remove(file_.fileName());
}

std::optional<QString> ReplacingFile::open() {
    const QFileInfo final_name(path_);
    if (auto failure = open_new_file(file_, final_name.path(),
                                     final_name.fileName() + QStringLiteral(".part-"), {}))
        return failure;
    created_ = true;
    return std::nullopt;
}

std::optional<QString> ReplacingFile::write(const char* data, qint64 size) {
    if (file_.write(data, size) != size)
        return file_.errorString();
    return std::nullopt;
}

std::optional<QString> ReplacingFile::close() {
    if (!file_.isOpen())
        return std::nullopt;
    if (!file_.flush())
        return file_.errorString();
    if (!sync_to_disk(file_.handle()))
        return QString::fromLocal8Bit(std::strerror(errno));
    file_.close();
    if (file_.error() != QFileDevice::NoError)
        return file_.errorString();
    return std::nullopt;
}

void ReplacingFile::commit() {
    if (!created_)
        throw Error(QStringLiteral("Cannot write '%1': nothing was opened").arg(path_));
    if (auto failure = close())
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(file_.fileName(), *failure));
    replace_file(file_.fileName(), path_);
    committed_ = true;
}

QString last_path_component(const QString& path) {
    QStringView rest(path);
#ifdef Q_OS_WIN
    // A drive ("C:") is a root, never a component.
    if (rest.size() >= 2 && rest[1] == u':' && rest[0].isLetter())
        rest = rest.mid(2);
    auto is_sep = [](QChar c) { return c == u'/' || c == u'\\'; };
#else
    auto is_sep = [](QChar c) { return c == u'/'; };
#endif
    qsizetype end = rest.size();
    while (end > 0) {
        while (end > 0 && is_sep(rest[end - 1]))
            --end;
        qsizetype start = end;
        while (start > 0 && !is_sep(rest[start - 1]))
            --start;
        QStringView component = rest.mid(start, end - start);
        if (!component.isEmpty() && component != u".")
            return component.toString();
        end = start;
    }
    return {};
}

namespace {

void refuse_nul_paths(const QString& src, const QString& dest) {
    if (holds_nul(src))
        throw file_error(QStringLiteral("Cannot read"), src, ENOENT);
    if (holds_nul(dest))
        throw file_error(QStringLiteral("Cannot write"), dest, ENOENT);
}

} // namespace

#ifdef Q_OS_WIN

QString expand_home(const QString& path) {
    // Only the current user's home: Windows has no "~user" convention.
    if (path == u"~" || path.startsWith(u"~/") || path.startsWith(u"~\\"))
        return join_home(QDir::homePath(), QStringView(path).mid(1));
    return path;
}

void copy_file_preserving(const QString& src, const QString& dest, SourceLinks links) {
    refuse_nul_paths(src, dest);
    if (links == SourceLinks::Refuse && !is_regular_file_nofollow(src))
        throw Error(QStringLiteral("Cannot read '%1': not a regular file").arg(src));
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read '%1': %2").arg(src, in.errorString()));
    QFile::remove(dest);
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));
    }
    if (in.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read '%1': %2").arg(src, in.errorString()));
    const QFileInfo info(src);
    out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime);
    out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime);
    out.close();
    QFile::setPermissions(dest, info.permissions());
}

QString private_temp_dir() {
    // The temporary folder lies in the user's own profile here, so the folder
    // only has to be a real one: a link or junction could lead elsewhere.
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("spindra"));
    if (!QDir().mkpath(path))
        throw Error(QStringLiteral("Cannot create the temporary folder '%1'.").arg(path));
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isDir())
        throw Error(QStringLiteral("Refusing to use '%1' for temporary files: it is not a real "
                                   "folder (a link or a file stands there). Remove it and try "
                                   "again.")
                        .arg(QDir::toNativeSeparators(path)));
    return path;
}

#else

namespace {

// The home folder of `user` from the user database; nothing when it is unknown.
std::optional<QString> home_of_user(const QString& user) {
    if (user.contains(QChar(0)))
        return std::nullopt;
    const QByteArray name = QFile::encodeName(user);
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        const int rc = ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
            return std::nullopt;
        return QFile::decodeName(found->pw_dir);
    }
}

// Copies the bytes in the kernel where it can (copy_file_range may share
// extents), falling back to plain reads and writes.
void copy_content(int in, int out, const QString& src, const QString& dest) {
    bool kernel_copy = true;
    std::vector<char> buffer;
    for (;;) {
        if (kernel_copy) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return;
            if (errno == EINTR)
                continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                throw file_error(QStringLiteral("Cannot copy to"), dest, errno);
            kernel_copy = false;
            buffer.resize(1 << 20);
        }
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw file_error(QStringLiteral("Cannot read"), src, errno);
        }
        if (got == 0)
            return;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                throw file_error(QStringLiteral("Cannot write"), dest, errno);
            }
            done += put;
        }
    }
}

} // namespace

QString expand_home(const QString& path) {
    if (!path.startsWith(u'~'))
        return path;
    qsizetype end = path.indexOf(u'/');
    if (end < 0)
        end = path.size();
    const QStringView rest = QStringView(path).mid(end);
    if (end == 1)
        return join_home(QDir::homePath(), rest);
    const std::optional<QString> home = home_of_user(path.mid(1, end - 1));
    return home ? join_home(*home, rest) : path;
}

QString private_temp_dir() {
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("spindra-%1").arg(::getuid()));
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        if (::chmod(name.constData(), 0700) != 0)
            throw file_error(QStringLiteral("Cannot make private"), path, errno);
    } else if (errno != EEXIST) {
        throw file_error(QStringLiteral("Cannot create the temporary folder"), path, errno);
    }
    // Whoever made it: it must be a folder of ours that no one else can enter.
    const auto refuse = [&path](const QString& why) {
        return Error(QStringLiteral("Refusing to use '%1' for temporary files: %2").arg(path, why));
    };
    struct stat sb {};
    if (::lstat(name.constData(), &sb) != 0)
        throw file_error(QStringLiteral("Cannot read"), path, errno);
    if (!S_ISDIR(sb.st_mode))
        throw refuse(QStringLiteral("it is not a real folder (a link or a file stands there). "
                                    "Remove it and try again."));
    if (sb.st_uid != ::getuid())
        throw refuse(QStringLiteral("it belongs to another user. Remove it and try again."));
    if ((sb.st_mode & 077) != 0)
        throw refuse(QStringLiteral("other users can access it. Remove it, or make it private "
                                    "with 'chmod 700', and try again."));
    return path;
}

void copy_file_preserving(const QString& src, const QString& dest, SourceLinks links) {
    refuse_nul_paths(src, dest);
    const QByteArray src_name = QFile::encodeName(src);
    const QByteArray dest_name = QFile::encodeName(dest);
    // Without following links, and without waiting for a writer should the
    // source be a FIFO: what is opened is checked before anything is read.
    const int refuse_flags = links == SourceLinks::Refuse ? O_NOFOLLOW | O_NONBLOCK : 0;
    UniqueFd in(::open(src_name.constData(), O_RDONLY | O_CLOEXEC | refuse_flags));
    if (in.get() < 0)
        throw file_error(QStringLiteral("Cannot read"), src, errno);
    struct stat src_status;
    if (::fstat(in.get(), &src_status) != 0)
        throw file_error(QStringLiteral("Cannot read"), src, errno);
    if (S_ISDIR(src_status.st_mode))
        throw file_error(QStringLiteral("Cannot read"), src, EISDIR);
    if (links == SourceLinks::Refuse && !S_ISREG(src_status.st_mode))
        throw Error(QStringLiteral("Cannot read '%1': not a regular file").arg(src));

    struct stat dest_status;
    if (::stat(dest_name.constData(), &dest_status) == 0) {
        // Replacing the destination would otherwise destroy the source itself.
        if (dest_status.st_dev == src_status.st_dev && dest_status.st_ino == src_status.st_ino)
            throw Error(QStringLiteral("Cannot copy '%1' onto itself").arg(src));
    }
    if (::unlink(dest_name.constData()) != 0 && errno != ENOENT)
        throw file_error(QStringLiteral("Cannot replace"), dest, errno);
    UniqueFd out(::open(dest_name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        throw file_error(QStringLiteral("Cannot write"), dest, errno);

    copy_content(in.get(), out.get(), src, dest);
    if (::fchmod(out.get(), src_status.st_mode & 07777) != 0)
        throw file_error(QStringLiteral("Cannot set the permissions of"), dest, errno);
    const struct timespec times[2] = {src_status.st_atim, src_status.st_mtim};
    if (::futimens(out.get(), times) != 0)
        throw file_error(QStringLiteral("Cannot set the times of"), dest, errno);
    if (::close(out.release()) != 0)
        throw file_error(QStringLiteral("Cannot write"), dest, errno);
}

#endif

} // namespace spindra
