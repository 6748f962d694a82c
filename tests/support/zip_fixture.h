#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// Writes ZIP archives byte by byte, so tests control every field that a
// reader looks at (flags, methods, recorded sizes, comments) and can build
// archives that no archiver would produce.
namespace spindra::test {

// General-purpose flag bits.
inline constexpr quint16 ZIP_FLAG_ENCRYPTED = 0x0001;
inline constexpr quint16 ZIP_FLAG_LZMA_END_MARKER = 0x0002;
inline constexpr quint16 ZIP_FLAG_UTF8_NAME = 0x0800;

inline constexpr quint16 ZIP_METHOD_STORED = 0;
inline constexpr quint16 ZIP_METHOD_DEFLATE = 8;
inline constexpr quint16 ZIP_METHOD_BZIP2 = 12;
inline constexpr quint16 ZIP_METHOD_LZMA = 14;

// One member as it is written: `data` follows the local header unchanged,
// so it holds the already-compressed (or encrypted) bytes, while `crc` and
// `uncompressed_size` are recorded as given.
struct ZipMember {
    QByteArray name; // raw bytes: CP437 unless `flags` has ZIP_FLAG_UTF8_NAME
    quint16 flags = 0;
    quint16 method = ZIP_METHOD_STORED;
    QByteArray data;
    quint32 crc = 0;
    qint64 uncompressed_size = 0;
    quint32 external_attributes = 0;

    static ZipMember stored(const QByteArray& name, const QByteArray& content, quint16 flags = 0);
    // Raw Deflate, so large images of repeated bytes stay small on disk.
    static ZipMember deflated(const QByteArray& name, const QByteArray& content, quint16 flags = 0);
    // `size` zero bytes in a Deflate stream written by hand for the highest
    // ratio Deflate allows: one dynamic block whose length-258 and distance-1
    // codes take one bit each, so each stored byte inflates to 1032 bytes
    // (12 KiB of member data to 12 MiB). Its size and CRC-32 are recorded truly.
    static ZipMember deflated_zeros(const QByteArray& name, qint64 size, quint16 flags = 0);
    static ZipMember bzip2(const QByteArray& name, const QByteArray& content, quint16 flags = 0);
    // With or without the end-of-stream marker that some archivers omit.
    static ZipMember lzma(const QByteArray& name, const QByteArray& content, bool end_marker = true,
                          quint16 flags = 0);
    // `name` should end in "/".
    static ZipMember directory(const QByteArray& name);
};

quint32 crc32(const QByteArray& data);

// Writes local headers and data, the central directory and the end record.
// Throws std::runtime_error when the file cannot be written or a size needs ZIP64.
void write_zip(const QString& path, const std::vector<ZipMember>& members,
               const QByteArray& comment = {});

// A file of `size` bytes (zeros; sparse where the file system allows).
void write_raw_file(const QString& path, qint64 size);

// Replaces the file's content with `data`. Throws std::runtime_error when it cannot.
void write_file(const QString& path, const QByteArray& data);

// The file's whole content; empty when it cannot be read.
QByteArray read_file(const QString& path);

} // namespace spindra::test
