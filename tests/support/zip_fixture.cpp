/*
 * Hand-assembles ZIP archives for tests, plus small file helpers. ZipMember factories produce one
 * member each, already compressed with its method and carrying its CRC-32 and sizes; write_zip
 * lays out every member's local header and data, then a central directory pointing back at the
 * recorded offsets, then the end record, all in memory, and writes the result at once.
 * deflated_zeros builds its Deflate stream bit by bit, so long runs of zeros cost two bits per 258
 * bytes.
 */
#include "zip_fixture.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <bzlib.h>
#include <limits>
#include <lzma.h>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace spindra::test {

namespace {

constexpr quint16 VERSION_NEEDED = 20;
// DOS date fields hold the year offset from 1980 from bit 9 up, the month in bits 5 to 8 and the
// day in bits 0 to 4: here month 1, day 1, year offset 0.
constexpr quint16 DOS_DATE_1980_01_01 = (1 << 5) | 1;
constexpr quint32 DOS_DIRECTORY_ATTRIBUTE = 0x10;

// ZIP integers are little-endian: put16(out, 0x1234) appends 0x34 then 0x12, and put32 writes its
// low half first.
void put16(QByteArray& out, quint32 value) {
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void put32(QByteArray& out, quint32 value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

quint32 checked32(qint64 value, const char* what) {
    // Refuses negatives and anything from 0xffffffff up; that top value is read as a ZIP64 marker,
    // and no ZIP64 fields are written here.
    if (value < 0 || value >= std::numeric_limits<quint32>::max())
        throw std::runtime_error(std::string("zip fixture: ") + what + " needs ZIP64");
    return static_cast<quint32>(value);
}

quint16 checked16(qsizetype value, const char* what) {
    if (value > std::numeric_limits<quint16>::max())
        throw std::runtime_error(std::string("zip fixture: ") + what + " too long");
    return static_cast<quint16>(value);
}

// The fields that the local header and the central directory share.
void put_common_fields(QByteArray& out, const ZipMember& m) {
    put16(out, VERSION_NEEDED);
    put16(out, m.flags);
    put16(out, m.method);
    put16(out, 0); // time 00:00:00
    put16(out, DOS_DATE_1980_01_01);
    put32(out, m.crc);
    put32(out, checked32(m.data.size(), "compressed size"));
    put32(out, checked32(m.uncompressed_size, "uncompressed size"));
    put16(out, checked16(m.name.size(), "member name"));
    put16(out, 0); // extra field length
}

const std::array<quint32, 256>& crc_table() {
    // Reflected CRC-32 table: each entry is its byte index shifted through eight rounds with
    // polynomial 0xedb88320, built once on first use.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Deflate packs fields from the least significant bit of each byte up;
// Huffman codes go in from their most significant bit.
class BitWriter {
public:
    void put_bits(quint32 value, int count) {
        for (int i = 0; i < count; ++i)
            put_bit((value >> i) & 1);
    }
    void put_code(quint32 code, int length) {
        for (int i = length - 1; i >= 0; --i)
            put_bit((code >> i) & 1);
    }
    bool aligned() const { return used_ == 0; }
    // Whole zero bytes, once aligned.
    void put_zero_bytes(qint64 count) { out_.append(QByteArray(count, '\0')); }
    // Pads a partial last byte with zero bits in its high positions, after the end-of-block code.
    QByteArray finish() {
        if (used_ > 0)
            out_.append(char(pending_));
        pending_ = used_ = 0;
        return out_;
    }

private:
    void put_bit(quint32 bit) {
        pending_ |= bit << used_;
        if (++used_ == 8) {
            out_.append(char(pending_));
            pending_ = used_ = 0;
        }
    }
    QByteArray out_;
    quint32 pending_ = 0;
    int used_ = 0;
};

// Emits a single dynamic-Huffman block whose codes make a 258-byte copy at distance 1 cost two
// zero bits.
QByteArray deflate_zeros_by_hand(qint64 size) {
    BitWriter bits;
    bits.put_bits(1, 1);  // final block
    bits.put_bits(2, 2);  // dynamic Huffman codes
    bits.put_bits(29, 5); // 286 literal/length codes
    bits.put_bits(0, 5);  // 1 distance code
    bits.put_bits(14, 4); // 18 code-length codes
    // Code-length code lengths in their fixed order 16 17 18 0 8 7 9 6 10 5
    // 11 4 12 3 13 2 14 1: symbol 18 gets 1 bit ("0"), symbols 1 and 2 get 2
    // bits ("10" and "11").
    const int code_length_lengths[18] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int length : code_length_lengths)
        bits.put_bits(quint32(length), 3);
    const auto zeros_run = [&](int count) { // symbol 18: 11 to 138 zero lengths
        bits.put_code(0, 1);
        bits.put_bits(quint32(count - 11), 7);
    };
    // Literal/length code lengths: 0 -> 2, 1..255 -> 0, 256 -> 2, 257..284 -> 0,
    // 285 -> 1; then the one distance code's length, 1.
    bits.put_code(3, 2);
    // With symbol 2 written just above for literal 0, these runs give literals 1 to 255 length 0
    // (138 + 117); then 256 gets length 2, 28 zeros reach 284, and the two "10" codes give length
    // 1 to 285 and to the distance code: 286 + 1 lengths in all.
    zeros_run(138);
    zeros_run(117);
    bits.put_code(3, 2);
    zeros_run(28);
    bits.put_code(2, 2);
    bits.put_code(2, 2);
    // Codes now: literal 0 "10", end of block "11", length 258 "0", distance 1 "0".
    qint64 left = size;
    // The first zero must be a literal, since a distance-1 copy repeats the byte before it; size 0
    // writes only the end-of-block code.
    if (left > 0) {
        bits.put_code(2, 2);
        --left;
    }
    // Example: size 1000 leaves 999 after the literal, which is 3 copies of 258 (774 bytes) and
    // 225 single literals.
    qint64 copies = left / 258;
    left %= 258;
    // Each copy is two zero bits, so whole bytes of copies are zero bytes.
    while (copies > 0 && !bits.aligned()) {
        bits.put_code(0, 2);
        --copies;
    }
    bits.put_zero_bytes(copies / 4);
    for (copies %= 4; copies > 0; --copies)
        bits.put_code(0, 2);
    for (; left > 0; --left)
        bits.put_code(2, 2);
    bits.put_code(3, 2);
    return bits.finish();
}

quint32 crc32_of_zeros(qint64 size) {
    const QByteArray chunk(1 << 20, '\0');
    uint32_t crc = 0;
    // Feeds 1 MiB of zeros at a time to lzma_crc32 with the CRC so far, so the full size is never
    // allocated.
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        const qint64 n = std::min<qint64>(left, chunk.size());
        crc = lzma_crc32(reinterpret_cast<const uint8_t*>(chunk.constData()), size_t(n), crc);
    }
    return crc;
}

} // namespace

// Starts from all ones and inverts the result, the usual CRC-32 framing; an empty input yields 0.
quint32 crc32(const QByteArray& data) {
    const auto& table = crc_table();
    quint32 c = 0xffffffffu;
    for (char byte : data)
        c = table[(c ^ static_cast<quint8>(byte)) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

ZipMember ZipMember::stored(const QByteArray& name, const QByteArray& content, quint16 flags) {
    return {name, flags, ZIP_METHOD_STORED, content, crc32(content), content.size(), 0};
}

ZipMember ZipMember::deflated(const QByteArray& name, const QByteArray& content, quint16 flags) {
    // qCompress yields a 4-byte length, a 2-byte zlib header, the raw Deflate
    // stream and a 4-byte Adler-32; a ZIP member holds the raw stream only.
    const QByteArray zlib = qCompress(content, 9);
    // For a zlib output of n bytes, the raw stream is bytes 6 to n - 5.
    const QByteArray raw = zlib.mid(6, zlib.size() - 6 - 4);
    return {name, flags, ZIP_METHOD_DEFLATE, raw, crc32(content), content.size(), 0};
}

ZipMember ZipMember::deflated_zeros(const QByteArray& name, qint64 size, quint16 flags) {
    return {name, flags, ZIP_METHOD_DEFLATE, deflate_zeros_by_hand(size), crc32_of_zeros(size),
            size, 0};
}

ZipMember ZipMember::bzip2(const QByteArray& name, const QByteArray& content, quint16 flags) {
    // Worst case of bzip2: 1% larger plus 600 bytes.
    unsigned int size = static_cast<unsigned int>(content.size() + content.size() / 100 + 600);
    QByteArray out(size, Qt::Uninitialized);
    QByteArray in = content; // the library's input pointer is not const
    // size enters as the output buffer's capacity and comes back as the compressed length, which
    // the truncate below applies.
    if (BZ2_bzBuffToBuffCompress(out.data(), &size, in.data(), static_cast<unsigned int>(in.size()),
                                 9, 0, 0) != BZ_OK)
        throw std::runtime_error("zip fixture: bzip2 compression failed");
    out.truncate(size);
    return {name, flags, ZIP_METHOD_BZIP2, out, crc32(content), content.size(), 0};
}

ZipMember ZipMember::lzma(const QByteArray& name, const QByteArray& content, bool end_marker,
                          quint16 flags) {
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1))
        throw std::runtime_error("zip fixture: no LZMA preset");
    lzma_filter filter{LZMA_FILTER_LZMA1, &options};
    uint8_t props[5];
    if (lzma_properties_encode(&filter, props) != LZMA_OK)
        throw std::runtime_error("zip fixture: LZMA properties");

    // The raw LZMA1 encoder always ends with an end marker; the MicroLZMA
    // encoder never does, and differs from raw LZMA1 only in its first byte,
    // which is 0 in an LZMA1 stream.
    lzma_stream stream = LZMA_STREAM_INIT;
    const lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret started =
        end_marker ? lzma_raw_encoder(&stream, filters) : lzma_microlzma_encoder(&stream, &options);
    if (started != LZMA_OK)
        throw std::runtime_error("zip fixture: LZMA encoder");
    // Room for a single lzma_code call with LZMA_FINISH: output that does not fit leaves the
    // stream unfinished and throws below instead of growing the buffer.
    QByteArray encoded(content.size() + content.size() / 2 + 4096, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<const uint8_t*>(content.constData());
    stream.avail_in = static_cast<size_t>(content.size());
    stream.next_out = reinterpret_cast<uint8_t*>(encoded.data());
    stream.avail_out = static_cast<size_t>(encoded.size());
    const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
    const bool complete = ret == LZMA_STREAM_END && stream.avail_in == 0;
    encoded.truncate(static_cast<qsizetype>(stream.total_out));
    lzma_end(&stream);
    if (!complete)
        throw std::runtime_error("zip fixture: LZMA compression failed");
    if (!end_marker)
        encoded[0] = '\0';

    // ZIP LZMA data opens with a 4-byte header: two version bytes and the 16-bit length of the
    // properties, here 5, followed by the properties and the LZMA stream.
    QByteArray data;
    data.append(char(10)); // encoder version 10.2 (any value is accepted)
    data.append(char(2));
    put16(data, sizeof props);
    data.append(reinterpret_cast<const char*>(props), sizeof props);
    data.append(encoded);
    // The flag bit tells readers an end marker follows; without it they stop at the uncompressed
    // size from the headers.
    const quint16 eos_flag = end_marker ? ZIP_FLAG_LZMA_END_MARKER : 0;
    return {name, quint16(flags | eos_flag), ZIP_METHOD_LZMA, data, crc32(content), content.size(),
            0};
}

ZipMember ZipMember::directory(const QByteArray& name) {
    // A directory has no data, CRC 0 and sizes 0; its external attributes carry the DOS directory
    // bit.
    return {name, 0, ZIP_METHOD_STORED, {}, 0, 0, DOS_DIRECTORY_ATTRIBUTE};
}

void write_zip(const QString& path, const std::vector<ZipMember>& members,
               const QByteArray& comment) {
    QByteArray out;
    std::vector<quint32> offsets;
    for (const ZipMember& m : members) {
        // Each local header's offset is recorded before it is written, for the central directory
        // entry of the same index.
        offsets.push_back(checked32(out.size(), "local header offset"));
        put32(out, 0x04034b50);
        put_common_fields(out, m);
        out.append(m.name);
        out.append(m.data);
    }

    const quint32 directory_offset = checked32(out.size(), "central directory offset");
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        put32(out, 0x02014b50);
        put16(out, VERSION_NEEDED); // version made by: MS-DOS
        put_common_fields(out, m);
        put16(out, 0); // comment length
        put16(out, 0); // disk number
        put16(out, 0); // internal attributes
        put32(out, m.external_attributes);
        put32(out, offsets[i]);
        out.append(m.name);
    }
    const quint32 directory_size = checked32(out.size() - directory_offset, "central directory");

    const quint16 count = checked16(static_cast<qsizetype>(members.size()), "member list");
    put32(out, 0x06054b50);
    put16(out, 0); // this disk
    put16(out, 0); // disk with the central directory
    put16(out, count);
    put16(out, count);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, checked16(comment.size(), "archive comment"));
    out.append(comment);

    write_file(path, out);
}

void write_file(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        throw std::runtime_error("fixture: cannot write " + path.toStdString());
}

QByteArray read_file(const QString& path) {
    QFile file(path);
    // A missing or unreadable file yields an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_raw_file(const QString& path, qint64 size) {
    QFile file(path);
    // Sets the length with resize instead of writing size bytes, so no buffer of that size is
    // needed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        throw std::runtime_error("zip fixture: cannot write " + path.toStdString());
}

} // namespace spindra::test
