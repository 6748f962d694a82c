#pragma once

// File-system calls the program makes directly. What the hosts share lives in
// fs_util.cpp; each host family's system calls live in fs_util_posix.cpp or
// fs_util_win.cpp, of which the build compiles one.

#include "core/error.h"

#include <QFile>
#include <QString>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace spindra {

// What a status query (symbolic links followed) tells about a path.
struct FileStatus {
    bool regular = false;
    bool directory = false;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    // When the file's content or attributes last changed; unlike the
    // modification time it cannot be set back by hand.
    qint64 ctime_ns = 0;
};

// A file operation that failed for a reason the system gave. Callers that
// act on the reason (permission refused, say) read it from `code()`.
class FileError : public Error {
public:
    FileError(const QString& what, const QString& path, std::error_code code);
    std::error_code code() const noexcept { return code_; }

private:
    std::error_code code_;
};

// "<what> '<path>': <the system's reason for `code`>".
FileError file_error(const QString& what, const QString& path, std::error_code code);
// The same for a C library error number (errno).
FileError file_error(const QString& what, const QString& path, int errno_code);

// Owns an open file descriptor and closes it when it goes; -1 owns nothing.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    // Hands the descriptor over; the caller closes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// What an open file refers to.
enum class DescriptorKind { Regular, Directory, BlockDevice, CharacterDevice, Fifo, Socket, Other };

// A file or device read from its start through a plain descriptor, without
// buffering of its own: reading a device asks for exactly what it is given.
class FileReader {
public:
    enum class Open {
        Plain,
        // Opening a FIFO that no one writes returns at once instead of
        // waiting for a writer; reads wait again as usual.
        WithoutWaiting,
    };
    // Opens `path` for reading. Throws FileError "Cannot open '<path>': ...".
    explicit FileReader(const QString& path, Open how = Open::Plain);
    // What the open file is. Throws FileError "Cannot read '<path>': ...".
    DescriptorKind kind() const;
    // Up to `size` bytes into `buffer`; 0 at the end of the data. Throws
    // FileError "Cannot read '<path>': ...".
    qint64 read(char* buffer, qint64 size);
    const QString& path() const { return path_; }

private:
    QString path_;
    UniqueFd fd_;
};

// Whether `path` holds a NUL character. No file name can: the system's calls
// would read such a path only up to the NUL and reach another file than the
// one it names, so it names no file at all.
bool holds_nul(const QString& path);

// Status of `path` with links followed; nothing when it cannot be read
// (missing, broken link, no permission, a NUL in the path).
std::optional<FileStatus> stat_follow(const QString& path);
// The same, and when there is no status, the system's reason in `reason`.
std::optional<FileStatus> stat_follow(const QString& path, std::error_code& reason);

// Why someone other than this process's user or root could change `path`
// (links followed): "it is writable by group or others", or "it is owned by
// user <uid>, neither you nor root". Nothing when only they can, or when its
// status cannot be read. Windows grants through access lists, which this
// does not judge: nothing there.
std::optional<QString> changeable_by_others(const QString& path);

// Whether `path` names a regular file, links followed.
bool is_regular_file(const QString& path);

// Whether `path` itself is a regular file: a symbolic link is not, whatever
// it points to.
bool is_regular_file_nofollow(const QString& path);

// The last non-empty, non-"." component of `path`; "" for a bare root or drive.
// Components are separated by "/" and, on Windows, also by "\".
QString last_path_component(const QString& path);

// `path` with a leading "~" (alone or before "/") replaced by the user's home
// folder and, on POSIX hosts, a leading "~user" (alone or before "/") by that
// user's home folder when the system knows the user; on Windows "~\" counts
// like "~/" and "~user" is not expanded. Anything else comes back unchanged.
QString expand_home(const QString& path);

// `path` made absolute against the working directory, with symbolic links
// resolved as far as the path exists. Throws Error with the system's reason.
QString resolve_path(const QString& path);

// `path` made absolute against the working directory with the links of its
// folder resolved as far as the folder exists; the last component stays as
// written, so a link there is named, not followed. A path whose last
// component is empty, "." or ".." names a folder and is resolved whole.
// Throws Error with the system's reason.
QString resolve_folder_of(const QString& path);

// What a path names, a link at its end not followed.
enum class EntryKind { Missing, Regular, Directory, SymbolicLink, Other };

// Throws Error with the system's reason when the path cannot be looked at.
EntryKind entry_kind(const QString& path);

// Whether `a` and `b` name the same existing file (the same device and
// inode), links followed; false when either cannot be looked at.
bool same_file(const QString& a, const QString& b);

// Opens `file` as a new, empty file in `folder` named `prefix`, eight random
// letters and digits, then `suffix`. Never opens what is already there (a
// link included); the file gets the permissions of any new file (on POSIX
// hosts 0666 less the umask). The system's reason when it cannot (`file` then
// names the last name tried).
std::optional<QString> open_new_file(QFile& file, const QString& folder, const QString& prefix,
                                     const QString& suffix);

// Renames `from` to `to` in one step, replacing the file or link at `to`
// (never what a link there points to). Throws Error with the system's reason.
void replace_file(const QString& from, const QString& to);

// Creates `path` with any missing parents; an existing folder is no error.
// Throws Error with the system's reason.
void make_directories(const QString& path);

// What copy_file_preserving does with a source that is not a plain file.
enum class SourceLinks {
    Follow, // links are followed
    Refuse, // only a regular file itself is read; a link or anything else fails
};

// A folder of the user's own inside the system's temporary folder, for files
// with fixed names that others must not be able to plant or read: created
// accessible to the owner only when missing. Throws Error when what stands
// there is not a real folder (a link, a file), belongs to another user or can
// be accessed by others.
QString private_temp_dir();

// Copies `src` to `dest`, replacing what is there, and gives the copy the
// source's permission bits and access and modification times. Throws Error
// naming the path and the system's reason; refuses to copy a file onto itself.
// A path holding a NUL names no file.
void copy_file_preserving(const QString& src, const QString& dest,
                          SourceLinks links = SourceLinks::Follow);

// A file written under a new, unique name beside `path` and renamed over
// `path` only on commit, so nobody sees it half written and a symbolic link
// at `path` is replaced rather than written through. The new file is made by
// open_new_file; it is removed when the object goes without a commit.
// Failures while writing come back as the system's reason, so that they can
// be reported from where exceptions must not pass.
class ReplacingFile {
public:
    // The new file is named after `path`: "<name>.part-" and eight random characters.
    explicit ReplacingFile(const QString& path);
    // The new file is named `temp_prefix`, eight random characters, `temp_suffix`.
    ReplacingFile(const QString& path, const QString& temp_prefix, const QString& temp_suffix)
        : path_(path), temp_prefix_(temp_prefix), temp_suffix_(temp_suffix) {}
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();

    std::optional<QString> open();
    bool is_open() const { return file_.isOpen(); }
    // The name the content is written under until the commit.
    QString temp_path() const { return file_.fileName(); }
    std::optional<QString> write(const char* data, qint64 size);
    // Writes everything to the disk and closes the file, which stays under
    // its temporary name.
    std::optional<QString> close();
    // Closes the file when still open and renames it over `path`. Throws
    // Error naming the path and the system's reason.
    void commit();

private:
    QString path_;
    QString temp_prefix_;
    QString temp_suffix_;
    QFile file_;
    bool created_ = false;
    bool committed_ = false;
};

namespace detail {

// What each host family's file provides to the shared code.

// A path text in the form the standard library's file system calls take, and back.
std::filesystem::path to_fs_path(const QString& path);
QString from_fs_path(const std::filesystem::path& path);

// The home folder of `user` from the user database; nothing when it is
// unknown or the host has no such convention.
std::optional<QString> home_of_user(const QString& user);

// stat_follow() and copy_file_preserving() for a path that may name a file
// (not empty, no NUL).
std::optional<FileStatus> host_status(const QString& path, std::error_code& reason);
void host_copy(const QString& src, const QString& dest, SourceLinks links);

// Forces what was written through `fd` to the disk; false with errno set when
// it cannot.
bool sync_to_disk(int fd);

} // namespace detail

} // namespace spindra
