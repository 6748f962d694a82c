/*
 * Builds tar and gzip-compressed tar archives for tests, and lays out a Syslinux release or cache
 * from the distribution's installed BIOS files. write_archive drives libarchive, whose output
 * callback feeds a StreamSink; in gzip mode the sink compresses ordinary data into a running gzip
 * member but replaces each all-zero 1 MiB block with one precompressed member, so huge zero-filled
 * entries cost little. syslinux_release_members lists the release entries, reading each BIOS file
 * from disk, and write_syslinux_mirror and fill_syslinux_cache store them as one archive or as
 * flat files.
 */
#include "support/syslinux_fixture.h"

#include "support/zip_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <zlib.h>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

// Throws rather than return an empty array, so a missing distribution file fails the fixture
// instead of yielding an empty member.
QByteArray read_whole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// Where each BIOS file sits in a real release, below "bios/".
QString release_subpath(const QString& name) {
    if (name == u"isolinux.bin")
        return QStringLiteral("core/isolinux.bin");
    if (name == u"memdisk")
        return QStringLiteral("memdisk/memdisk");
    if (name == u"ldlinux.c32")
        return QStringLiteral("com32/elflink/ldlinux/ldlinux.c32");
    // Library modules get a folder named after themselves: "libutil.c32" loses its 4-character
    // ".c32" suffix and becomes "com32/libutil/libutil.c32"; any other name, such as "chain.c32",
    // lands in "com32/modules/".
    if (name.startsWith(u"lib"))
        return u"com32/"_s + name.chopped(4) + u"/"_s + name;
    return u"com32/modules/"_s + name;
}

} // namespace

QString distribution_bios_file(const QString& name) {
    if (name == u"isolinux.bin")
        return QStringLiteral("/usr/lib/ISOLINUX/isolinux.bin");
    if (name == u"memdisk")
        return QStringLiteral("/usr/lib/syslinux/memdisk");
    return u"/usr/lib/syslinux/modules/bios/"_s + name;
}

namespace {

constexpr qsizetype ZERO_BLOCK = 1 << 20;

const QByteArray& zero_block() {
    static const QByteArray zeros(ZERO_BLOCK, '\0');
    return zeros;
}

// Writes bytes to a file, plain or as gzip. In gzip, a whole block of zeros
// ends the running gzip member and is written as a member of its own, made
// once: readers take consecutive members as one stream.
class StreamSink {
public:
    StreamSink(const QString& path, bool gzip) : file_(path), gzip_(gzip) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("cannot write " + path.toStdString());
    }
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;
    ~StreamSink() {
        if (in_member_)
            deflateEnd(&stream_);
    }

    // In gzip mode, bytes are buffered and only whole ZERO_BLOCK slices, counted from the start of
    // the stream, are examined, so zeros that straddle a slice boundary are compressed normally.
    // Example: 0.5 MiB pending plus 2 MiB arriving gives two slices handled and 0.5 MiB kept for
    // the next call or for finish.
    void put(const char* data, qsizetype size) {
        if (!gzip_) {
            write(data, size);
            return;
        }
        pending_.append(data, size);
        qsizetype used = 0;
        for (; pending_.size() - used >= ZERO_BLOCK; used += ZERO_BLOCK) {
            const char* block = pending_.constData() + used;
            // A zero slice must close the running member first, because the precompressed member
            // is a complete gzip stream and cannot go inside an open one.
            if (std::memcmp(block, zero_block().constData(), ZERO_BLOCK) == 0) {
                end_member();
                const QByteArray& member = zero_member();
                write(member.constData(), member.size());
            } else {
                deflate_bytes(block, ZERO_BLOCK, Z_NO_FLUSH);
            }
        }
        pending_.remove(0, used);
    }

    void finish() {
        if (gzip_) {
            // Compresses the tail of less than one block; if nothing was pending and no member is
            // open, no empty member is started and end_member does nothing.
            deflate_bytes(pending_.constData(), pending_.size(), Z_NO_FLUSH);
            pending_.clear();
            end_member();
        }
        if (!file_.flush())
            throw std::runtime_error("cannot write " + file_.fileName().toStdString());
        file_.close();
    }

private:
    static QByteArray compress_member(const QByteArray& data) {
        z_stream stream{};
        // Window bits 15 + 16 make zlib write a gzip header and trailer instead of a zlib wrapper,
        // which lets each member stand alone in the file.
        if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
        QByteArray out(static_cast<qsizetype>(deflateBound(&stream, uLong(data.size()))) + 64,
                       '\0');
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        stream.avail_in = uInt(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        const int status = deflate(&stream, Z_FINISH);
        out.truncate(static_cast<qsizetype>(stream.total_out));
        deflateEnd(&stream);
        if (status != Z_STREAM_END)
            throw std::runtime_error("deflate failed");
        return out;
    }

    static const QByteArray& zero_member() {
        // Built on first use and kept for the rest of the process, so compressing 1 MiB at level 9
        // happens once however many zero blocks are written.
        static const QByteArray member = compress_member(zero_block());
        return member;
    }

    void write(const char* data, qsizetype size) {
        if (file_.write(data, size) != size)
            throw std::runtime_error("cannot write " + file_.fileName().toStdString());
    }

    void deflate_bytes(const char* data, qsizetype size, int flush) {
        if (!in_member_) {
            // A member is opened lazily on the first real data; an empty Z_NO_FLUSH call would
            // otherwise create a member holding nothing.
            if (size == 0 && flush == Z_NO_FLUSH)
                return;
            stream_ = z_stream{};
            if (deflateInit2(&stream_, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::runtime_error("deflateInit2 failed");
            in_member_ = true;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = uInt(size);
        char buffer[65536];
        int status;
        // Drains deflate through a 64 KiB buffer: a buffer filled to its last byte means more
        // output may be waiting, and under Z_FINISH the loop also runs until the stream end is
        // reported.
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            status = deflate(&stream_, flush);
            if (status == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            write(buffer, qsizetype(sizeof buffer - stream_.avail_out));
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    void end_member() {
        if (!in_member_)
            return;
        // Z_FINISH with no new input writes the remaining compressed data and the gzip trailer;
        // only then is the zlib state freed, and the next data starts a fresh member.
        deflate_bytes(nullptr, 0, Z_FINISH);
        deflateEnd(&stream_);
        in_member_ = false;
    }

    QFile file_;
    bool gzip_;
    QByteArray pending_;
    z_stream stream_{};
    bool in_member_ = false;
};

// libarchive write callback: exceptions must not unwind through the C library, so any sink failure
// becomes -1, which makes the libarchive call under way fail.
la_ssize_t sink_write(archive*, void* sink, const void* data, size_t size) {
    try {
        static_cast<StreamSink*>(sink)->put(static_cast<const char*>(data), qsizetype(size));
    } catch (const std::exception&) {
        return -1;
    }
    return la_ssize_t(size);
}

void write_archive(const QString& path, const std::vector<TarMember>& members, bool gzip) {
    StreamSink sink(path, gzip);
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                   &archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    // No open or close callbacks are given: the sink opens its file in its constructor and is
    // finished explicitly after archive_write_close.
    if (archive_write_open2(writer.get(), &sink, nullptr, &sink_write, nullptr, nullptr) !=
        ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    for (const TarMember& member : members) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname_utf8(entry.get(), member.path.toUtf8().constData());
        // A fixed modification time, so entries carry the same time on every run.
        archive_entry_set_mtime(entry.get(), 1414000000, 0);
        // Checked in the same order as below, a directory wins over link targets and a hard link
        // over a symlink; only plain files get data written.
        const bool regular = !member.directory && member.symlink_target.isEmpty() &&
                             member.hardlink_target.isEmpty();
        if (member.directory) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (!member.hardlink_target.isEmpty()) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_hardlink_utf8(entry.get(),
                                            member.hardlink_target.toUtf8().constData());
            archive_entry_set_size(entry.get(), 0);
        } else if (!member.symlink_target.isEmpty()) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_perm(entry.get(), 0777);
            archive_entry_set_symlink_utf8(entry.get(), member.symlink_target.toUtf8().constData());
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), 0644);
            archive_entry_set_size(entry.get(), member.zero_bytes > 0 ? member.zero_bytes
                                                                      : member.content.size());
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        const auto put = [&](const char* data, qint64 size) {
            if (archive_write_data(writer.get(), data, size_t(size)) < 0)
                throw std::runtime_error(archive_error_string(writer.get()));
        };
        if (regular && !member.content.isEmpty())
            put(member.content.constData(), member.content.size());
        // Zero bytes go in slices of at most 1 MiB from the shared zero block, so a multi-gigabyte
        // member never needs its size in memory; 2.5 MiB goes as 1, 1 and 0.5 MiB.
        for (qint64 left = regular ? member.zero_bytes : 0; left > 0;) {
            const qint64 piece = std::min<qint64>(left, ZERO_BLOCK);
            put(zero_block().constData(), piece);
            left -= piece;
        }
    }
    // Closing the writer pushes libarchive's last padded blocks through sink_write, so it has to
    // come before sink.finish, which ends the gzip member and closes the file.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    sink.finish();
}

} // namespace

void write_tar_gz(const QString& path, const std::vector<TarMember>& members) {
    write_archive(path, members, true);
}

void write_tar(const QString& path, const std::vector<TarMember>& members) {
    write_archive(path, members, false);
}

// Reads the whole archive with gzip and tar support so that corruption in any header or data
// surfaces as the error string; an empty string means everything read through to EOF.
QString tar_gz_read_error(const QString& path) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(),
                                                                  &archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    const auto error = [&] { return QString::fromLocal8Bit(archive_error_string(reader.get())); };
    if (archive_read_open_filename(reader.get(), QFile::encodeName(path).constData(), 10240) !=
        ARCHIVE_OK)
        return error();
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return {};
        // ARCHIVE_FAILED and ARCHIVE_FATAL sit below ARCHIVE_WARN, so warnings are let through;
        // skipping the data still makes libarchive decompress every member's bytes.
        if (status < ARCHIVE_WARN || archive_read_data_skip(reader.get()) < ARCHIVE_WARN)
            return error();
    }
}

std::vector<TarMember> syslinux_release_members(const QString& version, const QStringList& omit) {
    // The twelve BIOS files each release gets unless omitted; each is read from the distribution's
    // copy, so a missing installed file throws.
    static const QStringList names{u"isolinux.bin"_s, u"memdisk"_s,      u"ldlinux.c32"_s,
                                   u"libcom32.c32"_s, u"libutil.c32"_s,  u"libmenu.c32"_s,
                                   u"menu.c32"_s,     u"vesamenu.c32"_s, u"libgpl.c32"_s,
                                   u"chain.c32"_s,    u"reboot.c32"_s,   u"poweroff.c32"_s};
    const QString top = u"syslinux-"_s + version + u"/"_s;
    std::vector<TarMember> members;
    members.push_back({top, {}, {}, true});
    members.push_back({top + u"README"_s, "Syslinux release stand-in\n", {}, false});
    // The EFI builds carry the same module names and come first, as in a real release.
    for (const QString& name : {QStringLiteral("ldlinux.e64"), QStringLiteral("menu.c32"),
                                QStringLiteral("libcom32.c32"), QStringLiteral("vesamenu.c32")})
        members.push_back(
            {top + u"efi64/com32/"_s + name, "EFI64 decoy " + name.toUtf8(), {}, false});
    members.push_back({top + u"efi32/com32/chain.c32"_s, "EFI32 decoy", {}, false});
    for (const QString& name : names) {
        // An omitted name leaves the release without that file while the rest of the layout stays
        // as usual.
        if (omit.contains(name))
            continue;
        members.push_back({top + u"bios/"_s + release_subpath(name),
                           read_whole(distribution_bios_file(name)),
                           {},
                           false});
    }
    return members;
}

QString write_syslinux_mirror(const QString& mirror_root, const QString& version) {
    const QString dir = mirror_root + u"/pub/linux/utils/boot/syslinux"_s;
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create " + dir.toStdString());
    const QString path = dir + u"/syslinux-"_s + version + u".tar.gz"_s;
    write_tar_gz(path, syslinux_release_members(version));
    return path;
}

void fill_syslinux_cache(const QString& cache_home, const QString& version) {
    const QString dir = cache_home + u"/Spindra/syslinux/"_s + version;
    if (!QDir().mkpath(dir))
        throw std::runtime_error("cannot create " + dir.toStdString());
    for (const TarMember& member : syslinux_release_members(version)) {
        // Only BIOS members are kept; the top folder, README and EFI decoys are skipped.
        if (!member.path.contains(u"/bios/"))
            continue;
        // section(u'/', -1) keeps the last path component, so
        // "syslinux-<version>/bios/memdisk/memdisk" becomes "<dir>/memdisk" with no subfolders.
        write_file(dir + u"/"_s + member.path.section(u'/', -1), member.content);
    }
}

} // namespace spindra::test
