// File-system calls on Windows.

#include "core/fs_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace spindra {

namespace {

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

std::error_code last_error() {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
}

// What the file at `path` (links followed) tells through an open handle:
// attributes, size, times and its identity on its volume. Opening asks for
// no access rights, and backup semantics let it open folders too.
std::optional<BY_HANDLE_FILE_INFORMATION> query(const QString& path, std::error_code& reason) {
    const HANDLE handle = ::CreateFileW(
        native(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = last_error();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool queried = ::GetFileInformationByHandle(handle, &info) != 0;
    if (!queried)
        reason = last_error(); // before CloseHandle can change it
    ::CloseHandle(handle);
    if (!queried)
        return std::nullopt;
    reason.clear();
    return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// Nanoseconds since 1970 of a FILETIME, which counts 100 ns steps since 1601.
qint64 unix_ns(const FILETIME& time) {
    constexpr qint64 STEPS_1601_TO_1970 = 116444736000000000LL;
    const quint64 steps = (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<qint64>(steps) - STEPS_1601_TO_1970) * 100;
}

} // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0)
        ::_close(fd_);
}

// Windows has no FIFOs in the file system, so opening never waits for a writer.
FileReader::FileReader(const QString& path, Open)
    : path_(path), fd_(::_wopen(native(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)) {
    if (fd_.get() < 0)
        throw file_error(QStringLiteral("Cannot open"), path_, errno);
}

DescriptorKind FileReader::kind() const {
    struct _stat64 sb {};
    if (::_fstat64(fd_.get(), &sb) != 0)
        throw file_error(QStringLiteral("Cannot read"), path_, errno);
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
}

qint64 FileReader::read(char* buffer, qint64 size) {
    const int got =
        ::_read(fd_.get(), buffer, static_cast<unsigned>(std::min<qint64>(size, INT_MAX)));
    if (got < 0)
        throw file_error(QStringLiteral("Cannot read"), path_, errno);
    return got;
}

std::optional<QString> changeable_by_others(const QString&) {
    return std::nullopt; // access lists, which this does not judge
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

namespace detail {

std::optional<FileStatus> host_status(const QString& path, std::error_code& reason) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = query(path, reason);
    if (!info)
        return std::nullopt;
    FileStatus st;
    st.directory = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    st.regular = !st.directory && (info->dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    st.size = static_cast<qint64>((quint64(info->nFileSizeHigh) << 32) | info->nFileSizeLow);
    st.mtime_ns = unix_ns(info->ftLastWriteTime);
    // The handle query has no change time; the later of creation and
    // modification stands in for it.
    st.ctime_ns = std::max(st.mtime_ns, unix_ns(info->ftCreationTime));
    return st;
}

void host_copy(const QString& src, const QString& dest, SourceLinks links) {
    if (links == SourceLinks::Refuse && !is_regular_file_nofollow(src))
        throw Error(QStringLiteral("Cannot read '%1': not a regular file").arg(src));
    std::error_code reason;
    const std::optional<BY_HANDLE_FILE_INFORMATION> source = query(src, reason);
    if (!source)
        throw file_error(QStringLiteral("Cannot read"), src, reason);
    // Replacing the destination would otherwise destroy the source itself.
    const std::optional<BY_HANDLE_FILE_INFORMATION> existing = query(dest, reason);
    if (existing && same_file(*source, *existing))
        throw Error(QStringLiteral("Cannot copy '%1' onto itself").arg(src));

    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read '%1': %2").arg(src, in.errorString()));
    QFile out(dest);
    if (existing && !out.remove())
        throw Error(QStringLiteral("Cannot replace '%1': %2").arg(dest, out.errorString()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));
    QByteArray chunk;
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size())
            throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));
    }
    if (in.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot read '%1': %2").arg(src, in.errorString()));
    if (!out.flush())
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));

    const QFileInfo info(src);
    if (!out.setFileTime(info.lastRead(), QFileDevice::FileAccessTime) ||
        !out.setFileTime(info.lastModified(), QFileDevice::FileModificationTime))
        throw Error(
            QStringLiteral("Cannot set the times of '%1': %2").arg(dest, out.errorString()));
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(dest, out.errorString()));
    // Read-only is the one permission bit Windows keeps on the file itself.
    if (!out.setPermissions(info.permissions()))
        throw Error(
            QStringLiteral("Cannot set the permissions of '%1': %2").arg(dest, out.errorString()));
}

bool sync_to_disk(int fd) {
    return ::_commit(fd) == 0;
}

std::filesystem::path to_fs_path(const QString& path) {
    return std::filesystem::path(path.toStdWString());
}

QString from_fs_path(const std::filesystem::path& path) {
    return QString::fromStdWString(path.wstring());
}

std::optional<QString> home_of_user(const QString&) {
    return std::nullopt; // Windows has no "~user" convention
}

} // namespace detail

} // namespace spindra
