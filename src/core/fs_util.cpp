/*
 * Host-independent file helpers: path text handling (last component, home expansion, resolving
 * against the working directory), status and kind queries, error messages built from the system's
 * reasons, and writing a file under a temporary name that is renamed over its target. Paths
 * holding a NUL are turned away before any system call. Host work (status, copying, syncing, user
 * lookup, path conversion) goes through the detail functions. A ReplacingFile needs open(), then
 * any writes, then commit(); its destructor removes the temporary file when no commit finished.
 */
#include "core/fs_util.h"

#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

namespace spindra {

namespace {

QString reason_text(std::error_code code) {
    // The message text is decoded as the locale's 8-bit encoding.
    const std::string text = code.message();
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// Windows also separates path components with "\".
bool is_separator(QChar c, bool windows) {
    // "/" separates components on every host.
    return c == u'/' || (windows && c == u'\\');
}

// `home` followed by `rest` (empty or beginning with a separator), without a
// doubled separator when the home folder ends in one (the root).
QString join_home(const QString& home, QStringView rest) {
    QString joined = home;
    // Only a trailing "/" is chopped: home "/" and rest "/x" give "/x", not "//x".
    if (joined.endsWith(u'/') && (rest.startsWith(u'/') || rest.startsWith(u'\\')))
        joined.chop(1);
    joined.append(rest);
    return joined;
}

} // namespace

FileError::FileError(const QString& what, const QString& path, std::error_code code)
    : Error(QStringLiteral("%1 '%2': %3").arg(what, path, reason_text(code))), code_(code) {}

FileError file_error(const QString& what, const QString& path, std::error_code code) {
    return FileError(what, path, code);
}

FileError file_error(const QString& what, const QString& path, int errno_code) {
    return FileError(what, path, std::error_code(errno_code, std::generic_category()));
}

bool holds_nul(const QString& path) {
    return path.contains(QChar(u'\0'));
}

std::optional<FileStatus> stat_follow(const QString& path) {
    // The overload without a reason discards it.
    std::error_code ignored;
    return stat_follow(path, ignored);
}

std::optional<FileStatus> stat_follow(const QString& path, std::error_code& reason) {
    // An empty path or one holding a NUL reports "no such file" without asking the system.
    if (path.isEmpty() || holds_nul(path)) {
        reason = std::make_error_code(std::errc::no_such_file_or_directory);
        return std::nullopt;
    }
    return detail::host_status(path, reason);
}

bool is_regular_file(const QString& path) {
    const std::optional<FileStatus> status = stat_follow(path);
    return status && status->regular;
}

bool is_regular_file_nofollow(const QString& path) {
    if (path.isEmpty() || holds_nul(path))
        return false;
    std::error_code ec;
    // symlink_status does not follow a link; on any error the type is not regular, so the result
    // is false.
    return std::filesystem::symlink_status(detail::to_fs_path(path), ec).type() ==
           std::filesystem::file_type::regular;
}

QString last_path_component(const QString& path) {
    const bool windows = current_platform() == Platform::WINDOWS;
    QStringView rest(path);
    // A drive ("C:") is a root, never a component.
    if (windows && rest.size() >= 2 && rest[1] == u':' && rest[0].isLetter())
        rest = rest.mid(2);
    qsizetype end = rest.size();
    // Walks back one component at a time: for "/a/b/." the "." is skipped and "b" comes back; for
    // "/" the loop ends with nothing. ".." is returned as written.
    while (end > 0) {
        while (end > 0 && is_separator(rest[end - 1], windows))
            --end;
        qsizetype start = end;
        while (start > 0 && !is_separator(rest[start - 1], windows))
            --start;
        const QStringView component = rest.mid(start, end - start);
        if (!component.isEmpty() && component != u".")
            return component.toString();
        end = start;
    }
    return {};
}

QString expand_home(const QString& path) {
    if (!path.startsWith(u'~'))
        return path;
    const bool windows = current_platform() == Platform::WINDOWS;
    qsizetype end = 1;
    // The user name runs to the first separator: "~bob/x" gives end 4, user "bob", rest "/x".
    while (end < path.size() && !is_separator(path[end], windows))
        ++end;
    const QStringView rest = QStringView(path).mid(end);
    // "~" alone or "~/x" takes the current user's home.
    if (end == 1)
        return join_home(QDir::homePath(), rest);
    const std::optional<QString> home = detail::home_of_user(path.mid(1, end - 1));
    // A user the system does not know leaves the path unchanged.
    return home ? join_home(*home, rest) : path;
}

QString resolve_path(const QString& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(detail::to_fs_path(path), ec);
    // weakly_canonical runs only when absolute succeeded. It resolves links in the part that
    // exists and keeps the rest as written, normalized.
    const auto resolved = ec ? absolute : std::filesystem::weakly_canonical(absolute, ec);
    if (ec)
        throw Error(reason_text(ec));
    return detail::from_fs_path(resolved);
}

void copy_file_preserving(const QString& src, const QString& dest, SourceLinks links) {
    if (holds_nul(src))
        throw file_error(QStringLiteral("Cannot read"), src, ENOENT);
    if (holds_nul(dest))
        throw file_error(QStringLiteral("Cannot write"), dest, ENOENT);
    detail::host_copy(src, dest, links);
}

QString resolve_folder_of(const QString& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(detail::to_fs_path(path), ec);
    if (ec)
        throw Error(reason_text(ec));
    const std::filesystem::path name = absolute.filename();
    // A trailing separator leaves the last component empty: "dir/" is resolved whole.
    if (name.empty() || name == "." || name == "..")
        return resolve_path(path);
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(absolute.parent_path(), ec);
    if (ec)
        throw Error(reason_text(ec));
    // For "links/name" the folder "links" is resolved and "name" is appended unresolved, so a link
    // there is named, not followed.
    return detail::from_fs_path(folder / name);
}

EntryKind entry_kind(const QString& path) {
    std::error_code ec;
    const std::filesystem::file_status status =
        std::filesystem::symlink_status(detail::to_fs_path(path), ec);
    // Missing is tested before the error because symlink_status also sets the error for a path
    // that is not there.
    if (status.type() == std::filesystem::file_type::not_found)
        return EntryKind::Missing;
    if (ec)
        throw Error(QStringLiteral("Cannot look at '%1': %2").arg(path, reason_text(ec)));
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
    const bool same = std::filesystem::equivalent(detail::to_fs_path(a), detail::to_fs_path(b), ec);
    // With the error code, equivalent reports a missing or unreadable path as an error, which
    // gives false.
    return !ec && same;
}

std::optional<QString> open_new_file(QFile& file, const QString& folder, const QString& prefix,
                                     const QString& suffix) {
    static constexpr char16_t ALPHABET[] =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // 62 characters, leaving out the string's closing NUL, so each name is one of 62^8.
    constexpr int LETTERS = sizeof ALPHABET / sizeof ALPHABET[0] - 1;
    // Another file of the chosen name is rare; a hundred in a row means something else is wrong.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = prefix;
        for (int i = 0; i < 8; ++i)
            name += QChar(ALPHABET[QRandomGenerator::system()->bounded(LETTERS)]);
        name += suffix;
        file.setFileName(QDir(folder).filePath(name));
        // A NUL in the folder or prefix makes every name unusable, so no attempt is made.
        if (holds_nul(file.fileName()))
            return QString::fromLocal8Bit(std::strerror(ENOENT));
        // O_CREAT | O_EXCL: neither a file nor a link of that name is opened.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return std::nullopt;
        // A failed open while the name is still free means something other than a collision
        // (permission refused, no such folder), so it is reported. A taken name, even a broken
        // link, means another try. entry_kind can throw here.
        if (entry_kind(file.fileName()) == EntryKind::Missing)
            return file.errorString();
    }
    // Reached only after 100 names in a row were taken.
    return QStringLiteral("every name tried was taken");
}

void replace_file(const QString& from, const QString& to) {
    std::error_code ec;
    std::filesystem::rename(detail::to_fs_path(from), detail::to_fs_path(to), ec);
    if (ec)
        throw Error(
            QStringLiteral("Cannot rename '%1' to '%2': %3").arg(from, to, reason_text(ec)));
}

ReplacingFile::ReplacingFile(const QString& path)
    : ReplacingFile(path, QFileInfo(path).fileName() + QStringLiteral(".part-"), QString()) {}

ReplacingFile::~ReplacingFile() {
    // There is nothing to remove when open never succeeded or when the commit has already renamed
    // the file.
    if (!created_ || committed_)
        return;
    file_.close();
    // Whether the removal succeeds is not checked.
    QFile::remove(file_.fileName());
}

std::optional<QString> ReplacingFile::open() {
    // On failure created_ stays false, so commit() refuses and the destructor removes nothing.
    if (auto failure = open_new_file(file_, QFileInfo(path_).path(), temp_prefix_, temp_suffix_))
        return failure;
    created_ = true;
    return std::nullopt;
}

std::optional<QString> ReplacingFile::write(const char* data, qint64 size) {
    // A short write counts as a failure.
    if (file_.write(data, size) != size)
        return file_.errorString();
    return std::nullopt;
}

std::optional<QString> ReplacingFile::close() {
    // Calling close() a second time, or with nothing open, is no error, which lets commit() call
    // it after the caller has closed.
    if (!file_.isOpen())
        return std::nullopt;
    if (!file_.flush())
        return file_.errorString();
    // A crash after the rename must not leave an empty file under the final name.
    if (!detail::sync_to_disk(file_.handle()))
        return QString::fromLocal8Bit(std::strerror(errno));
    file_.close();
    // QFile::close returns nothing; its failures show only in error().
    if (file_.error() != QFileDevice::NoError)
        return file_.errorString();
    return std::nullopt;
}

void ReplacingFile::commit() {
    if (!created_)
        throw Error(QStringLiteral("Cannot write '%1': nothing was opened").arg(path_));
    if (auto failure = close())
        throw Error(QStringLiteral("Cannot write '%1': %2").arg(file_.fileName(), *failure));
    // When the rename throws, committed_ stays false and the destructor removes the temporary
    // file.
    replace_file(file_.fileName(), path_);
    committed_ = true;
}

void make_directories(const QString& path) {
    std::error_code ec;
    std::filesystem::create_directories(detail::to_fs_path(path), ec);
    // An existing folder is no error for create_directories.
    if (ec)
        throw Error(QStringLiteral("Cannot create folder '%1': %2").arg(path, reason_text(ec)));
}

} // namespace spindra
