#pragma once

// One folder at a time, listed without following links, for the walk over
// dropped folders. Each host family's calls live in directory_posix.cpp or
// directory_win.cpp, of which the build compiles one.

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace spindra::detail {

// What a walk needs to know of an entry; Unknown where the listing does not tell.
enum class EntryKind : unsigned char { Unknown, Directory, File, Other };

// An open folder.
class Directory {
public:
    // Opens the folder `path`; nothing when it cannot be opened.
    static std::optional<Directory> open(const QString& path);

    Directory(Directory&&) noexcept;
    Directory& operator=(Directory&&) noexcept;
    ~Directory();

    // Offers every entry but "." and ".." to `visit`: its name in the file
    // system's bytes (UTF-8 on Windows) and its kind as far as the listing
    // tells. False when the listing fails on the way.
    bool list(const std::function<void(std::string_view name, EntryKind kind)>& visit) const;

    // The kind of entry `name`, which the listing gave as `listed`; asks the
    // file system where the listing did not tell. A link is Other.
    EntryKind kind_of(const std::string& name, EntryKind listed) const;

    // The folder entry `name`, never reached through a link; nothing when it
    // cannot be opened.
    std::optional<Directory> child(const std::string& name) const;

    // An entry name from list() as text.
    static QString decode_name(const std::string& name);

private:
    struct Impl;
    explicit Directory(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace spindra::detail
