#include "core/image_prep.h"

#include "core/fs_util.h"

#include <QFile>
#include <QHashFunctions>
#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <zip.h>

namespace spindra {

namespace {

constexpr qint64 EOCD_SIZE = 22;
constexpr qint64 MAX_COMMENT_SIZE = 65535;
const QByteArray EOCD_SIGNATURE("PK\x05\x06", 4);

// An end-of-central-directory record ends the file: either exactly (no
// archive comment) or followed by a comment of at most 64 KiB.
bool looks_like_zip(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (size < EOCD_SIZE)
        return false;
    const qint64 tail_size = std::min(size, EOCD_SIZE + MAX_COMMENT_SIZE);
    if (!file.seek(size - tail_size))
        return false;
    const QByteArray tail = file.read(tail_size);
    if (tail.size() != tail_size)
        return false;
    const QByteArray last = tail.right(EOCD_SIZE);
    if (last.startsWith(EOCD_SIGNATURE) && last.endsWith(QByteArray(2, '\0')))
        return true;
    const qsizetype at = tail.lastIndexOf(EOCD_SIGNATURE);
    return at >= 0 && tail.size() - at >= EOCD_SIZE;
}

QByteArray native_path(const QString& path) {
#ifdef Q_OS_WIN
    return path.toUtf8(); // libzip converts UTF-8 names to wide ones on Windows
#else
    return QFile::encodeName(path);
#endif
}

QString libzip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

QString libzip_archive_error_text(zip_t* archive) {
    return QString::fromUtf8(zip_error_strerror(zip_get_error(archive)));
}

struct SizeKey {
    QString path;
    qint64 mtime_ns = 0;
    qint64 size = 0;
    bool operator==(const SizeKey&) const = default;
};

struct SizeKeyHash {
    size_t operator()(const SizeKey& key) const noexcept {
        return qHashMulti(0, key.path, key.mtime_ns, key.size);
    }
};

// Least recently used entries are evicted first; the list's front is the
// most recently used. Shared by the window's thread and the build worker.
class SizeCache {
public:
    static constexpr std::size_t CAPACITY = 512;

    std::optional<qint64> find(const SizeKey& key) {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }

    void insert(const SizeKey& key, qint64 value) {
        std::lock_guard lock(mutex_);
        // Two threads may miss the same key at once; both results are equal.
        if (const auto it = index_.find(key); it != index_.end()) {
            it->second->second = value;
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        if (entries_.size() >= CAPACITY) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, value);
        index_.emplace(key, entries_.begin());
    }

private:
    using Entries = std::list<std::pair<SizeKey, qint64>>;
    std::mutex mutex_;
    Entries entries_;
    std::unordered_map<SizeKey, Entries::iterator, SizeKeyHash> index_;
};

SizeCache& size_cache() {
    static SizeCache cache;
    return cache;
}

std::atomic<quint64> sizing_open_count{0};

qint64 size_container(const QString& path_str) {
    try {
        ++sizing_open_count;
        const ImzArchive archive = detail::open_imz(path_str);
        const ImzMember member = detail::pick_inner_member(archive, last_path_component(path_str));
        return member.encrypted() ? 0 : member.uncompressed_size;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

QString path_extension(const QString& path) {
    const QString name = last_path_component(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot).toLower();
}

QString format_extension_list(const QSet<QString>& exts) {
    QStringList sorted(exts.begin(), exts.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted.join(QStringLiteral(", "));
}

bool is_compressed(const QString& path) {
    return COMPRESSED_EXTS.contains(path_extension(path));
}

ImzArchive::ImzArchive(zip* handle) : handle_(handle) {}

ImzArchive::ImzArchive(ImzArchive&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ImzArchive& ImzArchive::operator=(ImzArchive&& other) noexcept {
    if (this != &other) {
        if (handle_)
            zip_discard(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

ImzArchive::~ImzArchive() {
    // Opened read-only: nothing to write back, so discard rather than close.
    if (handle_)
        zip_discard(handle_);
}

qint64 probe_uncompressed_size(const QString& path) {
    const std::optional<FileStatus> status = stat_follow(path);
    if (!status)
        return 0;
    if (is_compressed(path))
        return detail::imz_inner_size_cached(path, status->mtime_ns, status->size);
    return status->size;
}

qint64 total_payload_size(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& path : paths)
        total += probe_uncompressed_size(path);
    return total;
}

qint64 total_disc_payload(const QStringList& image_paths,
                          const std::optional<QString>& vesa_background) {
    qint64 total = total_payload_size(image_paths);
    if (vesa_background && !vesa_background->isEmpty()) {
        const std::optional<FileStatus> status = stat_follow(*vesa_background);
        if (status && status->regular)
            total += status->size;
    }
    return total;
}

namespace detail {

ImzArchive open_imz(const QString& path) {
    if (!looks_like_zip(path)) {
        throw BadContainerError(
            QStringLiteral("%1: not a ZIP-format .imz. Re-save it from WinImage as 'Compressed "
                           "image file' or extract the .ima first; legacy proprietary IMZ "
                           "compression is not supported.")
                .arg(last_path_component(path)));
    }
    int code = ZIP_ER_OK;
    zip_t* handle = zip_open(native_path(path).constData(), ZIP_RDONLY, &code);
    if (!handle)
        throw ArchiveReadError(libzip_error_text(code));
    return ImzArchive(handle);
}

ImzMember pick_inner_member(const ImzArchive& archive, const QString& src_name) {
    zip_t* za = archive.handle();
    const zip_int64_t count = zip_get_num_entries(za, 0);
    if (count < 0)
        throw ArchiveReadError(libzip_archive_error_text(za));

    std::optional<ImzMember> best;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Strict: UTF-8 only when general-purpose bit 11 says so, CP437 otherwise.
        const char* raw_name = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
        if (!raw_name)
            throw ArchiveReadError(libzip_archive_error_text(za));
        const QString name = QString::fromUtf8(raw_name);
        if (name.endsWith(u'/') || !FLOPPY_EXTS.contains(path_extension(name)))
            continue;

        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, index, ZIP_FL_ENC_STRICT, &st) != 0)
            throw ArchiveReadError(libzip_archive_error_text(za));

        ImzMember member;
        member.index = i;
        member.name = name;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
            member.flags |= 0x1;
        if (st.valid & ZIP_STAT_COMP_METHOD)
            member.method = st.comp_method;
        if (st.valid & ZIP_STAT_SIZE)
            member.uncompressed_size = static_cast<qint64>(st.size);
        if (!best || member.uncompressed_size > best->uncompressed_size)
            best = std::move(member);
    }
    if (!best) {
        throw BadContainerError(QStringLiteral("%1: .imz archive contains no floppy image (%2).")
                                    .arg(src_name, format_extension_list(FLOPPY_EXTS)));
    }
    return *best;
}

qint64 imz_inner_size_cached(const QString& path_str, qint64 mtime_ns, qint64 size) {
    SizeKey key{path_str, mtime_ns, size};
    if (const std::optional<qint64> cached = size_cache().find(key))
        return *cached;
    const qint64 value = size_container(path_str);
    size_cache().insert(key, value);
    return value;
}

quint64 imz_sizing_open_count() {
    return sizing_open_count.load();
}

} // namespace detail
} // namespace spindra
