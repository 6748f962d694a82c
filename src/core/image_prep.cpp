#include "core/image_prep.h"

#include "core/fs_util.h"
#include "core/platform.h"

#include <QDir>
#include <QFile>
#include <QHashFunctions>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <list>
#include <lzma.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>
#include <zip.h>

namespace spindra {

namespace {

constexpr qint64 EOCD_SIZE = 22;
constexpr qint64 MAX_COMMENT_SIZE = 65535;
const QByteArray EOCD_SIGNATURE("PK\x05\x06", 4);

// An end-of-central-directory record ends the file: either exactly (no
// archive comment) or followed by a comment of at most 64 KiB.
bool looks_like_zip(const QString& path) {
    if (holds_nul(path))
        return false;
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

// A path as libzip's zip_open() takes it.
QByteArray native_path(const QString& path) {
    // On Windows libzip converts UTF-8 names to wide ones itself.
    if (current_platform() == Platform::WINDOWS)
        return path.toUtf8();
    return QFile::encodeName(path);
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

// A file as it stood when it was verified; any change to it changes the
// change time, which no one can set back by hand.
struct VerificationKey {
    QString path;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    qint64 ctime_ns = 0;
    bool operator==(const VerificationKey&) const = default;
};

struct VerificationKeyHash {
    size_t operator()(const VerificationKey& key) const noexcept {
        return qHashMulti(0, key.path, key.size, key.mtime_ns, key.ctime_ns);
    }
};

// A bounded map that evicts the least recently used entry first; the list's
// front is the most recently used. Shared by the window's thread and the
// build worker.
template <typename Key, typename Value, typename Hash, std::size_t Capacity> class LruCache {
public:
    std::optional<Value> find(const Key& key) {
        std::lock_guard lock(mutex_);
        const auto it = index_.find(key);
        if (it == index_.end())
            return std::nullopt;
        entries_.splice(entries_.begin(), entries_, it->second);
        return it->second->second;
    }

    void insert(const Key& key, const Value& value) {
        std::lock_guard lock(mutex_);
        // Two threads may miss the same key at once; both results are equal.
        if (const auto it = index_.find(key); it != index_.end()) {
            it->second->second = value;
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        if (entries_.size() >= Capacity) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, value);
        index_.emplace(key, entries_.begin());
    }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::mutex mutex_;
    Entries entries_;
    std::unordered_map<Key, typename Entries::iterator, Hash> index_;
};

using SizeCache = LruCache<SizeKey, qint64, SizeKeyHash, detail::SIZE_CACHE_CAPACITY>;

SizeCache& size_cache() {
    static SizeCache cache;
    return cache;
}

// Large enough for any collection that fits on a CD.
using VerificationCache = LruCache<VerificationKey, VerificationResult, VerificationKeyHash, 4096>;

VerificationCache& verification_cache() {
    static VerificationCache cache;
    return cache;
}

// A file changed within this span before it was read may change again
// without its times showing it: file systems keep times in ticks (FAT's
// are two seconds long), so such a result is not remembered.
constexpr qint64 TIMESTAMP_TICK_NS = 2'000'000'000;

qint64 now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::atomic<quint64> sizing_open_count{0};
std::atomic<quint64> verification_count{0};

constexpr qint64 READ_CHUNK = 65536;
constexpr quint16 METHOD_LZMA = 14;

const QString RESAVE_ADVICE = QStringLiteral(
    "Re-save it from WinImage as 'Compressed image file' or extract the .ima first.");

QString lzma_error_text(lzma_ret code) {
    switch (code) {
    case LZMA_DATA_ERROR:
        return QStringLiteral("LZMA data is corrupt");
    case LZMA_BUF_ERROR:
        return QStringLiteral("LZMA data is truncated");
    case LZMA_MEM_ERROR:
        return QStringLiteral("out of memory");
    case LZMA_OPTIONS_ERROR:
        return QStringLiteral("unsupported LZMA properties");
    default:
        return QStringLiteral("LZMA decoder error %1").arg(static_cast<int>(code));
    }
}

// A container with its floppy member picked, as every reader of one starts.
struct FloppyMember {
    ImzArchive archive;
    ImzMember member;
};

FloppyMember open_floppy_member(const QString& path) {
    ImzArchive archive = detail::open_imz(path);
    ImzMember member = detail::pick_inner_member(archive, last_path_component(path));
    return {std::move(archive), std::move(member)};
}

// A member's uncompressed data, read front to back. libzip decodes stored,
// Deflate and bzip2 members and checks their CRC-32 once the data is
// exhausted. LZMA members, which this libzip cannot decode, are read raw and
// decoded with liblzma; their size and CRC-32 are checked here.
class MemberReader {
public:
    MemberReader(const ImzArchive& archive, const ImzMember& member) {
        zip_t* za = archive.handle();
        const auto index = static_cast<zip_uint64_t>(member.index);
        lzma_ = member.method == METHOD_LZMA;
        expected_size_ = static_cast<quint64>(member.uncompressed_size);
        // Nothing larger ever reaches a disc, so a directory that claims more
        // is refused before any data is decompressed.
        if (member.uncompressed_size > CD_USABLE_BYTES)
            throw ArchiveReadError(
                QStringLiteral("the recorded size of %1 bytes exceeds the %2 bytes usable on a CD")
                    .arg(member.uncompressed_size)
                    .arg(CD_USABLE_BYTES));
        if (lzma_ && member.encrypted())
            throw ArchiveReadError(libzip_error_text(ZIP_ER_NOPASSWD));
        file_.reset(zip_fopen_index(za, index, lzma_ ? ZIP_FL_COMPRESSED : 0));
        if (!file_)
            throw ArchiveReadError(libzip_archive_error_text(za));
        if (lzma_)
            start_lzma(member.crc);
    }

    MemberReader(const MemberReader&) = delete;
    MemberReader& operator=(const MemberReader&) = delete;

    // Fills `buffer` with up to `capacity` bytes; 0 once the data is exhausted
    // and checked. Throws ArchiveReadError.
    qint64 read(char* buffer, qint64 capacity) {
        // libzip checks the CRC-32 but not the recorded size, which the disc
        // budget relies on. A stream that runs on past that size (a few
        // kilobytes can inflate to gigabytes) is refused at its first
        // surplus byte instead of being decompressed to its end.
        capacity = static_cast<qint64>(
            std::min<quint64>(static_cast<quint64>(capacity), expected_size_ - produced_ + 1));
        const qint64 got =
            lzma_ ? read_lzma(reinterpret_cast<uint8_t*>(buffer), static_cast<size_t>(capacity))
                  : read_raw(buffer, capacity);
        produced_ += static_cast<quint64>(got);
        if (produced_ > expected_size_ || (got == 0 && produced_ != expected_size_))
            throw ArchiveReadError(
                QStringLiteral("uncompressed size does not match the recorded size"));
        return got;
    }

    // Hands every piece of the data to `sink` until it is exhausted and checked.
    template <typename Sink> void read_to_end(Sink&& sink) {
        std::vector<char> chunk(READ_CHUNK);
        while (const qint64 got = read(chunk.data(), READ_CHUNK))
            sink(chunk.data(), got);
    }

private:
    // The member's data as libzip hands it over: decoded, or raw for LZMA.
    qint64 read_raw(void* buffer, qint64 capacity) {
        const zip_int64_t got = zip_fread(file_.get(), buffer, static_cast<zip_uint64_t>(capacity));
        if (got < 0)
            throw ArchiveReadError(
                QString::fromUtf8(zip_error_strerror(zip_file_get_error(file_.get()))));
        return got;
    }

    void read_raw_exact(uint8_t* buffer, qint64 count) {
        if (read_raw(buffer, count) != count)
            throw ArchiveReadError(lzma_error_text(LZMA_BUF_ERROR));
    }

    // The member starts with the encoder's version (2 bytes), the size of the
    // properties (2 bytes, little-endian) and the 5-byte LZMA properties.
    void start_lzma(quint32 expected_crc) {
        expected_crc_ = expected_crc;

        uint8_t header[4];
        read_raw_exact(header, sizeof header);
        const unsigned props_size = header[2] | (header[3] << 8);
        if (props_size != 5)
            throw ArchiveReadError(lzma_error_text(LZMA_OPTIONS_ERROR));
        uint8_t props[5];
        read_raw_exact(props, sizeof props);

        unsigned lclppb = props[0];
        if (lclppb >= 9 * 5 * 5)
            throw ArchiveReadError(lzma_error_text(LZMA_OPTIONS_ERROR));
        lzma_options_lzma options;
        std::memset(&options, 0, sizeof options);
        options.lc = lclppb % 9;
        lclppb /= 9;
        options.lp = lclppb % 5;
        options.pb = lclppb / 5;
        // Valid LZMA, but liblzma (like most decoders) only takes lc + lp <= 4.
        if (options.lc + options.lp > LZMA_LCLP_MAX)
            throw ArchiveReadError(
                QStringLiteral("LZMA settings lc=%1 and lp=%2 are not supported: lc + lp must "
                               "be at most %3")
                    .arg(options.lc)
                    .arg(options.lp)
                    .arg(LZMA_LCLP_MAX));
        const uint32_t dict_size =
            props[1] | (props[2] << 8) | (props[3] << 16) | (static_cast<uint32_t>(props[4]) << 24);
        // Matches never reach back beyond the start of the output, so a
        // dictionary larger than the member (or a hostile 4 GiB one) is never used.
        options.dict_size = static_cast<uint32_t>(
            std::min<quint64>(dict_size, std::max<quint64>(expected_size_, LZMA_DICT_SIZE_MIN)));
        // The recorded size bounds the output; an end marker may or may not follow it.
        options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options.ext_size_low = static_cast<uint32_t>(expected_size_);
        options.ext_size_high = static_cast<uint32_t>(expected_size_ >> 32);
        const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options},
                                       {LZMA_VLI_UNKNOWN, nullptr}};
        const lzma_ret ret = lzma_raw_decoder(&decoder_.stream, filters);
        if (ret != LZMA_OK)
            throw ArchiveReadError(lzma_error_text(ret));
        input_.resize(READ_CHUNK);
    }

    qint64 read_lzma(uint8_t* buffer, size_t capacity) {
        decoder_.stream.next_out = buffer;
        decoder_.stream.avail_out = capacity;
        while (decoder_.stream.avail_out > 0 && !finished_) {
            if (decoder_.stream.avail_in == 0 && !input_done_) {
                const qint64 got = read_raw(input_.data(), static_cast<qint64>(input_.size()));
                input_done_ = got == 0;
                decoder_.stream.next_in = input_.data();
                decoder_.stream.avail_in = static_cast<size_t>(got);
            }
            const lzma_ret ret = lzma_code(&decoder_.stream, input_done_ ? LZMA_FINISH : LZMA_RUN);
            if (ret == LZMA_STREAM_END)
                finished_ = true;
            else if (ret != LZMA_OK)
                throw ArchiveReadError(lzma_error_text(ret));
        }
        const size_t produced = capacity - decoder_.stream.avail_out;
        crc_ = lzma_crc32(buffer, produced, crc_);
        if (finished_ && crc_ != expected_crc_)
            throw ArchiveReadError(libzip_error_text(ZIP_ER_CRC));
        return static_cast<qint64>(produced);
    }

    // Members release themselves, so a constructor that throws leaks nothing.
    struct CloseFile {
        void operator()(zip_file_t* file) const { zip_fclose(file); }
    };
    struct Decoder {
        lzma_stream stream = LZMA_STREAM_INIT;
        Decoder() = default;
        Decoder(const Decoder&) = delete;
        Decoder& operator=(const Decoder&) = delete;
        ~Decoder() { lzma_end(&stream); }
    };

    std::unique_ptr<zip_file_t, CloseFile> file_;
    bool lzma_ = false;
    Decoder decoder_;
    std::vector<uint8_t> input_;
    bool input_done_ = false;
    bool finished_ = false;
    uint32_t crc_ = 0;
    quint64 produced_ = 0;
    quint64 expected_size_ = 0;
    uint32_t expected_crc_ = 0;
};

void extract_member(const QString& src, const QString& dest) {
    const FloppyMember floppy = open_floppy_member(src);
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw ArchiveReadError(out.errorString());
    MemberReader(floppy.archive, floppy.member).read_to_end([&](const char* data, qint64 size) {
        if (out.write(data, size) != size)
            throw ArchiveReadError(out.errorString());
    });
    if (!out.flush())
        throw ArchiveReadError(out.errorString());
    out.close();
    if (out.error() != QFileDevice::NoError)
        throw ArchiveReadError(out.errorString());
}

bool is_iso_name_separator(char32_t c) {
    switch (c) {
    case U'#':
    case U';':
    case U',':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || (c >= 0x2000 && c <= 0x200A);
    }
}

// A container's directory may claim sizes near 2^63; a sum of such claims
// stays at the largest value instead of overflowing. Sizes are never negative.
qint64 add_sizes(qint64 a, qint64 b) {
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    return b > most - a ? most : a + b;
}

qint64 size_container(const QString& path_str) {
    try {
        ++sizing_open_count;
        const ImzMember member = open_floppy_member(path_str).member;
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
    return probe_uncompressed_size(path, stat_follow(path));
}

qint64 probe_uncompressed_size(const QString& path, const std::optional<FileStatus>& status) {
    if (!status)
        return 0;
    if (is_compressed(path))
        return detail::imz_inner_size_cached(path, status->mtime_ns, status->size);
    return status->size;
}

qint64 total_payload_size(const QStringList& paths) {
    qint64 total = 0;
    for (const QString& path : paths)
        total = add_sizes(total, probe_uncompressed_size(path));
    return total;
}

namespace {

qint64 with_background(qint64 total, const std::optional<QString>& vesa_background) {
    if (vesa_background && !vesa_background->isEmpty()) {
        const std::optional<FileStatus> status = stat_follow(*vesa_background);
        if (status && status->regular)
            total = add_sizes(total, status->size);
    }
    return total;
}

} // namespace

qint64 total_disc_payload(const QStringList& image_paths,
                          const std::optional<QString>& vesa_background) {
    return with_background(total_payload_size(image_paths), vesa_background);
}

qint64 total_disc_payload(const QStringList& image_paths,
                          const std::vector<std::optional<FileStatus>>& statuses,
                          const std::optional<QString>& vesa_background) {
    qint64 total = 0;
    for (qsizetype i = 0; i < image_paths.size(); ++i)
        total =
            add_sizes(total, probe_uncompressed_size(image_paths[i], statuses.at(std::size_t(i))));
    return with_background(total, vesa_background);
}

VerificationResult verify_imz_readable(const QString& path) {
    ++verification_count;
    const QString file_name = last_path_component(path);
    try {
        const FloppyMember floppy = open_floppy_member(path);
        const ImzMember& member = floppy.member;
        if (member.encrypted()) {
            return {QStringLiteral("inner image is encrypted (password-protected). Re-save it from "
                                   "WinImage without a password, or extract the .ima first."),
                    0};
        }
        if (member.uncompressed_size == 0)
            return {QStringLiteral("inner image is empty (0 bytes)."), 0};
        MemberReader(floppy.archive, member).read_to_end([](const char*, qint64) {});
        return {std::nullopt, member.uncompressed_size};
    } catch (const BadContainerError& e) {
        const QString prefix = file_name + QStringLiteral(": ");
        QString message = e.message();
        if (message.startsWith(prefix))
            message.remove(0, prefix.size());
        return {message, 0};
    } catch (const ArchiveReadError& e) {
        return {QStringLiteral("failed to read .imz (%1). %2").arg(e.message(), RESAVE_ADVICE), 0};
    }
}

VerificationResult verify_imz_remembered(const QString& path, const FileStatus& status) {
    const VerificationKey key{path, status.size, status.mtime_ns, status.ctime_ns};
    if (std::optional<VerificationResult> known = verification_cache().find(key))
        return *std::move(known);
    const qint64 started = now_ns();
    VerificationResult result = verify_imz_readable(path);
    if (std::max(status.ctime_ns, status.mtime_ns) <= started - TIMESTAMP_TICK_NS)
        verification_cache().insert(key, result);
    return result;
}

QString stage_image(const QString& src, const QString& dest_dir, const QString& dest_name) {
    const QString dest = QDir(dest_dir).filePath(dest_name);
    if (holds_nul(dest))
        throw file_error(QStringLiteral("Cannot write"), dest, ENOENT);
    if (!is_compressed(src)) {
        copy_file_preserving(src, dest);
        return dest;
    }
    try {
        extract_member(src, dest);
    } catch (const ArchiveReadError& e) {
        throw Error(QStringLiteral("%1: failed to extract .imz (%2). %3")
                        .arg(last_path_component(src), e.message(), RESAVE_ADVICE));
    }
    return dest;
}

QString staged_filename(const QString& name) {
    const QString component = last_path_component(name);
    const QString ext = path_extension(component);
    // The extension as written: path_extension lower-cases it.
    const QString written_ext = component.right(ext.size());
    const QString stem = component.left(component.size() - ext.size());
    if (COMPRESSED_EXTS.contains(ext))
        return detail::sanitize_iso_filename(stem) + QStringLiteral(".ima");
    return detail::sanitize_iso_filename(stem) + written_ext;
}

namespace detail {

QString sanitize_iso_filename(const QString& stem) {
    QString result;
    result.reserve(stem.size());
    bool in_run = false;
    // Every separator lies in the BMP, so UTF-16 units can be tested one by
    // one: surrogates never match and pass through unchanged.
    for (const QChar c : stem) {
        // Separators and underscores both collapse into one "_".
        if (is_iso_name_separator(c.unicode()) || c == u'_') {
            if (!in_run)
                result += u'_';
            in_run = true;
            continue;
        }
        in_run = false;
        result += c;
    }
    while (result.startsWith(u'_'))
        result.remove(0, 1);
    while (result.endsWith(u'_'))
        result.chop(1);
    return result.isEmpty() ? QStringLiteral("image") : result;
}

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
        // ZIP64 records sizes up to 2^64 - 1; beyond qint64 they all mean "too large".
        if (st.valid & ZIP_STAT_SIZE)
            member.uncompressed_size = static_cast<qint64>(
                std::min<zip_uint64_t>(st.size, std::numeric_limits<qint64>::max()));
        if (st.valid & ZIP_STAT_CRC)
            member.crc = st.crc;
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

quint64 imz_verification_count() {
    return verification_count.load();
}

} // namespace detail
} // namespace spindra
