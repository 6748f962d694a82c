/*
 * Exercises the floppy image preparation layer with Qt Test. It covers recognising raw and .imz
 * paths, opening a ZIP container and picking its floppy member, probing and caching inner sizes,
 * verifying containers, summing disc payloads, staging images by extraction or copy, and cleaning
 * staged names. Each `_data` slot fills QTest rows that the slot of the same name reads with
 * QFETCH, and every test builds its files in its own QTemporaryDir through the zip fixture. The
 * library counters imz_sizing_open_count and imz_verification_count are shared by all slots, so
 * tests compare their differences before and after a call, never their absolute values, to tell a
 * cache hit from a fresh read. Expected failures are captured as message text by error_of and
 * compared in full.
 */
#include "core/image_prep.h"
#include "core/iso_builder.h"
#include "support/errors.h"
#include "support/zip_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <latch>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace Qt::StringLiterals;

using namespace spindra;
using spindra::test::ZipMember;
using Members = std::vector<ZipMember>;

// Registers Members with Qt's meta-type system so a QTest data column can carry a list of fixture
// members.
Q_DECLARE_METATYPE(Members)

namespace {

// Floppy capacities in bytes at 512-byte sectors: 737280 is 1440 sectors, 1474560 is 2880 and
// 2949120 is 5760.
constexpr qint64 FLOPPY_720K = 737280;
constexpr qint64 FLOPPY_1440K = 1474560;
constexpr qint64 FLOPPY_2880K = 2949120;

QByteArray zeros(qint64 size) {
    return QByteArray(size, '\0');
}

using test::error_of;

// Expected BadContainerError text when no member has a floppy extension; the container's file name
// comes first, and the listed extensions match what extension_lists asserts for FLOPPY_EXTS.
QString no_floppy_message(const QString& name) {
    return name + u": .imz archive contains no floppy image (.flp, .ima, .img, .vfd)."_s;
}

// Expected text for any file that cannot be opened as a ZIP, an empty or absent one included;
// verification reports the same sentence without the leading name, as unusable_containers shows.
QString not_zip_message(const QString& name) {
    return name + u": not a ZIP-format .imz. Re-save it from WinImage as 'Compressed image "
                  "file' or extract the .ima first; legacy proprietary IMZ compression is "
                  "not supported."_s;
}

// A floppy-sized image whose sectors differ, so a misplaced byte changes the CRC.
QByteArray floppy_pattern(qint64 size) {
    QByteArray data(size, '\0');
    // Byte 0 of each 512-byte sector holds the sector index modulo 256 and the other bytes mix
    // position and sector. For example, i = 512 gives 1 and i = 513 gives (3591 + 1) & 0xff = 8,
    // so neighbouring sectors differ.
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i % 512 == 0) ? (i / 512) & 0xff : (i * 7 + i / 512) & 0xff);
    return data;
}

// Sentence that closes every read or extract failure, after the reason in parentheses.
const QString RESAVE_ADVICE =
    u"Re-save it from WinImage as 'Compressed image file' or extract the .ima first."_s;

// Builds one member with the given compression; any number not matched, such as
// LZMA_WITHOUT_END_MARKER, falls to lzma, whose third argument is true only for ZIP_METHOD_LZMA.
ZipMember member_with_method(int method, const QByteArray& name, const QByteArray& content) {
    switch (method) {
    case test::ZIP_METHOD_STORED:
        return ZipMember::stored(name, content);
    case test::ZIP_METHOD_DEFLATE:
        return ZipMember::deflated(name, content);
    case test::ZIP_METHOD_BZIP2:
        return ZipMember::bzip2(name, content);
    default:
        return ZipMember::lzma(name, content, method == test::ZIP_METHOD_LZMA);
    }
}

// LZMA without the end-of-stream marker; not a real method number.
constexpr int LZMA_WITHOUT_END_MARKER = 1014;

// Row names and method numbers shared by the data slots that run one test per compression method,
// five rows each.
const std::pair<const char*, int> MEMBER_METHODS[] = {{"stored", test::ZIP_METHOD_STORED},
                                                      {"deflate", test::ZIP_METHOD_DEFLATE},
                                                      {"bzip2", test::ZIP_METHOD_BZIP2},
                                                      {"lzma", test::ZIP_METHOD_LZMA},
                                                      {"lzma-no-eos", LZMA_WITHOUT_END_MARKER}};

// An LZMA member whose properties byte announces other literal context (lc)
// and literal position (lp) bits; the reader refuses such settings before it
// decodes anything.
ZipMember lzma_with_literal_bits(const QByteArray& name, const QByteArray& content, int lc,
                                 int lp) {
    ZipMember member = ZipMember::lzma(name, content);
    // Version (2 bytes) and properties size (2 bytes), then (pb * 5 + lp) * 9 + lc.
    const int pb = (quint8(member.data[4]) / 9) / 5;
    // Keeps the pb recovered from the fixture's byte and writes the requested lc and lp; with pb =
    // 2, lc = 5 and lp = 0 the byte becomes (2 * 5 + 0) * 9 + 5 = 95.
    member.data[4] = char((pb * 5 + lp) * 9 + lc);
    return member;
}

// Opens the file read-write because QFileDevice::setFileTime acts on an open file; returns false
// when either the open or the time change fails.
bool set_mtime(const QString& path, const QDateTime& when) {
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(when, QFileDevice::FileModificationTime);
}

} // namespace

// QTest runs the private slots in declaration order; a slot ending in `_data` supplies the rows
// for the slot of the same name without the suffix.
class TestImagePrep : public QObject {
    Q_OBJECT

private slots:
    void extension_rule_data();
    void extension_rule();
    void extension_lists();
    void pick_inner_member_data();
    void pick_inner_member();
    void member_name_encoding_data();
    void member_name_encoding();
    void not_a_zip_data();
    void not_a_zip();
    void end_record_behind_comment_data();
    void end_record_behind_comment();
    void damaged_zip_is_a_read_failure();
    void encrypted_member_sizes_zero();
    void raw_and_missing_paths();
    void replaced_container_is_read_again_data();
    void replaced_container_is_read_again();
    void repeated_probe_is_answered_by_cache();
    void cache_evicts_least_recently_used();
    void verification_is_remembered_while_the_file_is_unchanged();
    void remembered_verification_from_two_threads();
    void total_disc_payload_data();
    void total_disc_payload();
    void sizing_from_two_threads();
    void sound_container_verifies_and_stages_data();
    void sound_container_verifies_and_stages();
    void damaged_members_data();
    void damaged_members();
    void any_flipped_byte_is_handled_data();
    void any_flipped_byte_is_handled();
    void unusable_containers_data();
    void unusable_containers();
    void recorded_size_bounds_reading_data();
    void recorded_size_bounds_reading();
    void path_with_nul_names_no_file_data();
    void path_with_nul_names_no_file();
    void extraction_to_unwritable_destination();
    void raw_image_is_copied_with_mode_and_times();
    void raw_image_errors_pass_through();
    void staged_filename_data();
    void staged_filename();
};

// Rows show that the extension comes only from the last path component, is lower-cased, and needs
// a non-empty stem before the dot. So ".imz", "disk." and "/a.imz/disk" have none, and only ".imz"
// counts as compressed.
void TestImagePrep::extension_rule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("compressed");

    // The row name is the path itself.
    auto row = [](const char* path, const char* extension, bool compressed) {
        QTest::newRow(path) << QString::fromUtf8(path) << QString::fromUtf8(extension)
                            << compressed;
    };
    row("disk.IMZ", ".imz", true);
    row("disk.ima", ".ima", false);
    row(".imz", "", false);
    row("imz", "", false);
    row("dos.tar.imz", ".imz", true);
    row("disk.", "", false);
    row("/a/b/DISK.IMG", ".img", false);
    row("/a.imz/disk", "", false);
}

void TestImagePrep::extension_rule() {
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(bool, compressed);

    QCOMPARE(path_extension(path), extension);
    QCOMPARE(is_compressed(path), compressed);
}

void TestImagePrep::extension_lists() {
    // Both expected lists are alphabetical with ", " between entries; the accepted list is the
    // floppy list plus .imz.
    QCOMPARE(format_extension_list(FLOPPY_EXTS), QString(u".flp, .ima, .img, .vfd"_s));
    QCOMPARE(format_extension_list(ALL_ACCEPTED_EXTS), QString(u".flp, .ima, .img, .imz, .vfd"_s));
}

// Rows show the picked member is the largest one with a floppy extension whatever the order, and
// the earlier one on a tie. Directory entries and nested .imz members are not picked, and rows
// expecting no floppy image carry size 0 and method 0.
void TestImagePrep::pick_inner_member_data() {
    QTest::addColumn<Members>("members");
    QTest::addColumn<QString>("expected"); // "" when the archive holds no floppy image
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("method");

    const QByteArray text("not an image\n");
    // The text member ahead of the image is passed over because of its extension.
    QTest::newRow("readme and image")
        << Members{ZipMember::stored("readme.txt", text), ZipMember::stored("dos.img", zeros(512))}
        << u"dos.img"_s << qint64(512) << int(test::ZIP_METHOD_STORED);
    QTest::newRow("equal sizes: first wins")
        << Members{ZipMember::deflated("a.img", zeros(FLOPPY_1440K)),
                   ZipMember::deflated("b.ima", zeros(FLOPPY_1440K))}
        << u"a.img"_s << FLOPPY_1440K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("largest wins: small first")
        << Members{ZipMember::deflated("small.img", zeros(FLOPPY_720K)),
                   ZipMember::deflated("big.img", zeros(FLOPPY_2880K))}
        << u"big.img"_s << FLOPPY_2880K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("largest wins: big first")
        << Members{ZipMember::deflated("big.img", zeros(FLOPPY_2880K)),
                   ZipMember::deflated("small.img", zeros(FLOPPY_720K))}
        << u"big.img"_s << FLOPPY_2880K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("member in a folder")
        << Members{ZipMember::directory("disks/"), ZipMember::stored("disks/DOS.VFD", zeros(1024))}
        << u"disks/DOS.VFD"_s << qint64(1024) << int(test::ZIP_METHOD_STORED);
    // An entry named disk.img/ is a directory despite its extension, so the archive holds no
    // floppy image.
    QTest::newRow("only a directory entry")
        << Members{ZipMember::directory("disk.img/")} << u""_s << qint64(0) << 0;
    QTest::newRow("only a nested container")
        << Members{ZipMember::stored("inner.imz", zeros(64))} << u""_s << qint64(0) << 0;
    QTest::newRow("empty archive") << Members{} << u""_s << qint64(0) << 0;
}

void TestImagePrep::pick_inner_member() {
    QFETCH(Members, members);
    QFETCH(QString, expected);
    QFETCH(qint64, size);
    QFETCH(int, method);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"set.imz"_s);
    test::write_zip(path, members);

    // open_imz runs outside the branch, so both outcomes first need a readable ZIP; the expected
    // error comes from pick_inner_member alone.
    const ImzArchive archive = detail::open_imz(path);
    if (expected.isEmpty()) {
        QCOMPARE(
            error_of<BadContainerError>([&] { detail::pick_inner_member(archive, u"set.imz"_s); }),
            no_floppy_message(u"set.imz"_s));
    } else {
        const ImzMember member = detail::pick_inner_member(archive, u"set.imz"_s);
        QCOMPARE(member.name, expected);
        QCOMPARE(member.uncompressed_size, size);
        QCOMPARE(int(member.method), method);
        QVERIFY(!member.encrypted());
    }
    // probe_uncompressed_size agrees with the picked member's size, and gives 0 rather than
    // throwing when no member qualifies.
    QCOMPARE(probe_uncompressed_size(path), size);
}

void TestImagePrep::member_name_encoding_data() {
    QTest::addColumn<QByteArray>("raw_name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("expected");

    // In code page 437, the encoding for ZIP names without the UTF-8 flag, byte 0x94 is ö.
    QTest::newRow("code page 437") << QByteArray("D\x94S.IMG") << 0 << QStringLiteral("DöS.IMG");
    QTest::newRow("UTF-8, flagged") << QByteArray("D\xc3\xb6S.IMG") << int(test::ZIP_FLAG_UTF8_NAME)
                                    << QStringLiteral("DöS.IMG");
    // Without bit 11 the bytes are CP437 even when they would be valid UTF-8.
    QTest::newRow("UTF-8 bytes, not flagged")
        << QByteArray("D\xc3\xb6S.IMG") << 0 << QStringLiteral("D├╢S.IMG");
}

void TestImagePrep::member_name_encoding() {
    QFETCH(QByteArray, raw_name);
    QFETCH(int, flags);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"names.imz"_s);
    // The third argument of stored sets the member's general purpose flags, here either 0 or the
    // UTF-8 name bit.
    test::write_zip(path, {ZipMember::stored(raw_name, zeros(512), quint16(flags))});

    QCOMPARE(detail::pick_inner_member(detail::open_imz(path), u"names.imz"_s).name, expected);
}

void TestImagePrep::not_a_zip_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");

    // The last row holds an end-of-central-directory signature followed by only 10 bytes, short of
    // the 18 that must follow it, so finding the signature is not enough to accept the file.
    QTest::newRow("text file") << QByteArray("this is not an archive\n") << true;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("end record cut short")
        << QByteArray(100, 'x') + QByteArray("PK\x05\x06", 4) + QByteArray(10, '\0') << true;
}

void TestImagePrep::not_a_zip() {
    QFETCH(QByteArray, content);
    QFETCH(bool, create);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"x.imz"_s);
    if (create)
        test::write_file(path, content);

    // Every row, the absent file included, gives the same not-ZIP message, and probing returns 0
    // instead of throwing.
    QCOMPARE(error_of<BadContainerError>([&] { detail::open_imz(path); }),
             not_zip_message(u"x.imz"_s));
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

void TestImagePrep::end_record_behind_comment_data() {
    QTest::addColumn<QByteArray>("comment");

    // A ZIP comment's length field is 16 bits, so 65535 bytes is the longest comment; the end
    // record then lies 65535 bytes before the end of the file, the farthest back it can be.
    QTest::newRow("short comment") << QByteArray("WinImage compressed floppy");
    QTest::newRow("longest comment") << QByteArray(65535, 'c');
}

void TestImagePrep::end_record_behind_comment() {
    QFETCH(QByteArray, comment);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"commented.imz"_s);
    test::write_zip(path, {ZipMember::stored("dos.ima", zeros(2048))}, comment);

    QCOMPARE(detail::pick_inner_member(detail::open_imz(path), u"commented.imz"_s).name,
             QString(u"dos.ima"_s));
    QCOMPARE(probe_uncompressed_size(path), qint64(2048));
}

void TestImagePrep::damaged_zip_is_a_read_failure() {
    // An end record whose central directory lies beyond the end of the file.
    QByteArray bytes("PK\x05\x06", 4);
    // Fields are little-endian: disk numbers 0 and 0, one entry on this disk and one in total, and
    // a directory of 0x2e = 46 bytes at offset 0x1000 = 4096, with no comment. With only 22 bytes
    // in the file, that offset points past its end.
    bytes += QByteArray::fromHex("0000000001000100" // disks, entries
                                 "2e000000"         // directory size
                                 "00100000"         // directory offset
                                 "0000");           // comment length
    QTemporaryDir dir;
    const QString path = dir.filePath(u"broken.imz"_s);
    // 4 signature bytes plus 18 field bytes make the minimal 22-byte end record, so the file holds
    // nothing else.
    QCOMPARE(bytes.size(), qsizetype(22));
    test::write_file(path, bytes);

    // A well-formed end record that points at absent data is an ArchiveReadError, not the
    // BadContainerError of not_a_zip; probing still reports 0.
    QVERIFY(!error_of<ArchiveReadError>([&] { detail::open_imz(path); }).isEmpty());
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

// The encrypted member is still picked and keeps its recorded 1474560 bytes, yet the size probe
// for the container reports 0.
void TestImagePrep::encrypted_member_sizes_zero() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"secret.imz"_s);
    test::write_zip(
        path, {ZipMember::stored("secret.img", zeros(FLOPPY_1440K), test::ZIP_FLAG_ENCRYPTED)});

    const ImzMember member = detail::pick_inner_member(detail::open_imz(path), u"secret.imz"_s);
    QVERIFY(member.encrypted());
    QCOMPARE(member.uncompressed_size, FLOPPY_1440K);
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

// A raw image is sized from the file itself; an absent file gives 0 whether or not its name ends
// in .imz.
void TestImagePrep::raw_and_missing_paths() {
    QTemporaryDir dir;
    const QString raw = dir.filePath(u"dos.img"_s);
    test::write_raw_file(raw, FLOPPY_1440K);

    QCOMPARE(probe_uncompressed_size(raw), FLOPPY_1440K);
    QCOMPARE(probe_uncompressed_size(dir.filePath(u"missing.img"_s)), qint64(0));
    QCOMPARE(probe_uncompressed_size(dir.filePath(u"missing.imz"_s)), qint64(0));
}

// Each row changes only one part of the cache key, so the second open it expects shows that part
// alone invalidates the entry. In the first row, "disk.txt" has the same name length and content
// size as "disk.img", which keeps the archive size; with no floppy member, the fresh read gives 0.
void TestImagePrep::replaced_container_is_read_again_data() {
    QTest::addColumn<Members>("replacement");
    QTest::addColumn<int>("mtime_shift_secs");
    QTest::addColumn<qint64>("expected");

    // Same file size as the original: only the modification time changes the key.
    QTest::newRow("new modification time")
        << Members{ZipMember::stored("disk.txt", zeros(1024))} << 2 << qint64(0);
    // Same modification time as the original: only the size changes the key.
    QTest::newRow("new size") << Members{ZipMember::stored("disk.img", zeros(4096))} << 0
                              << qint64(4096);
}

void TestImagePrep::replaced_container_is_read_again() {
    QFETCH(Members, replacement);
    QFETCH(int, mtime_shift_secs);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    const QString path = dir.filePath(u"disk.imz"_s);
    // Whole seconds, so that setting the time again reproduces it exactly.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    test::write_zip(path, {ZipMember::stored("disk.img", zeros(1024))});
    QVERIFY(set_mtime(path, when));
    const qint64 original_size = QFileInfo(path).size();
    QCOMPARE(probe_uncompressed_size(path), qint64(1024));
    // The counter is read after the first probe has filled the cache, so the single open expected
    // later belongs to the replaced file.
    const quint64 opened = detail::imz_sizing_open_count();

    test::write_zip(path, replacement);
    QVERIFY(set_mtime(path, when.addSecs(mtime_shift_secs)));
    // Checks the row's premise: the archive size is unchanged exactly when the time was shifted.
    QCOMPARE(QFileInfo(path).size() == original_size, mtime_shift_secs != 0);

    QCOMPARE(probe_uncompressed_size(path), expected);
    // Exactly one new open means the stale entry was not reused and the new container was read
    // once.
    QCOMPARE(detail::imz_sizing_open_count(), opened + 1);
}

// Only the first probe opens the container. Later probes, and total_payload_size over the same
// path twice (2 × 1474560), are all answered from the cache.
void TestImagePrep::repeated_probe_is_answered_by_cache() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"cached.imz"_s);
    test::write_zip(path, {ZipMember::deflated("dos.img", zeros(FLOPPY_1440K))});

    const quint64 before = detail::imz_sizing_open_count();
    QCOMPARE(probe_uncompressed_size(path), FLOPPY_1440K);
    QCOMPARE(detail::imz_sizing_open_count(), before + 1);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(probe_uncompressed_size(path), FLOPPY_1440K);
    QCOMPARE(total_payload_size({path, path}), 2 * FLOPPY_1440K);
    QCOMPARE(detail::imz_sizing_open_count(), before + 1);
}

void TestImagePrep::cache_evicts_least_recently_used() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"lru.imz"_s);
    test::write_zip(path, {ZipMember::stored("dos.img", zeros(512))});
    // Distinct made-up modification times give distinct keys for one file.
    auto size_with_key = [&](qint64 key) { return detail::imz_inner_size_cached(path, key, 1); };
    // opens_for counts the opens caused by one lookup; a wrong size returns 99, which no expected
    // count matches, so the failure shows in the comparison.
    auto opens_for = [&](qint64 key) {
        const quint64 before = detail::imz_sizing_open_count();
        const qint64 size = size_with_key(key);
        return size == 512 ? detail::imz_sizing_open_count() - before : quint64(99);
    };

    // As many distinct entries as the cache keeps: each is a miss, then a hit.
    const qint64 capacity = qint64(detail::SIZE_CACHE_CAPACITY);
    // Fills the cache with keys 0 to capacity − 1, each costing one open.
    for (qint64 key = 0; key < capacity; ++key)
        QCOMPARE(opens_for(key), quint64(1));
    QCOMPARE(opens_for(0), quint64(0));        // key 0 is now the most recently used
    QCOMPARE(opens_for(capacity), quint64(1)); // one more: evicts key 1, the least recently used
    QCOMPARE(opens_for(0), quint64(0));
    // Key 2 survived the eviction and becomes the most recent; re-adding key 1 next misses and
    // evicts key 3, now the least recently used.
    QCOMPARE(opens_for(2), quint64(0));
    QCOMPARE(opens_for(1), quint64(1));
    // After more distinct entries than the cache keeps, the first is a miss again.
    for (qint64 key = capacity + 1; key <= 2 * capacity + 1; ++key)
        QCOMPARE(opens_for(key), quint64(1));
    // The loop added capacity + 1 new keys, more than the cache holds, so every earlier entry, key
    // 0 included, has been evicted.
    QCOMPARE(opens_for(0), quint64(1));
}

// A container is read once while it keeps its size and times; any change,
// even one that keeps the size and puts the modification time back, changes
// the change time and so has it read again.
void TestImagePrep::verification_is_remembered_while_the_file_is_unchanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"kept.imz"_s);
    const ZipMember sound = ZipMember::deflated("dos.img", zeros(FLOPPY_720K));
    test::write_zip(path, {sound});
    // Stats the path through links and asks the remembered verification; an absent file yields a
    // default VerificationResult.
    const auto verify = [&] {
        const std::optional<FileStatus> status = stat_follow(path);
        return status ? verify_imz_remembered(path, *status) : VerificationResult{};
    };
    // Runs the given work and returns how many full container reads it caused.
    const auto reads_for = [&](auto&& work) {
        const quint64 before = detail::imz_verification_count();
        work();
        return detail::imz_verification_count() - before;
    };

    // Just written: its times could still miss a change that follows at once.
    QCOMPARE(reads_for([&] { QCOMPARE(verify().inner_size, FLOPPY_720K); }), quint64(1));
    // The second call right after writing reads again as well, so nothing is remembered while the
    // times are this recent.
    QCOMPARE(reads_for([&] { QCOMPARE(verify().inner_size, FLOPPY_720K); }), quint64(1));

    // After waiting over two seconds, the next call still reads once, and the five calls after it
    // are answered from memory.
    QTest::qWait(2100);
    QCOMPARE(reads_for([&] { verify(); }), quint64(1));
    QCOMPARE(reads_for([&] {
                 for (int i = 0; i < 5; ++i)
                     QCOMPARE(verify().inner_size, FLOPPY_720K);
             }),
             quint64(0));
    // Validation, on whichever thread, asks the same memory.
    Project project;
    // validate_project on the same path uses the same remembered result, reports no problems and
    // reads nothing.
    project.images.emplace_back(path);
    QCOMPARE(reads_for([&] { QCOMPARE(validate_project(project), QStringList()); }), quint64(0));

    // The same size, the same modification time, damaged content.
    const QDateTime modified = QFileInfo(path).lastModified();
    // Flipping the low bit of the recorded CRC keeps every length, so the rewritten archive has
    // the original size; with the modification time restored, the single read expected below finds
    // the error.
    ZipMember damaged = sound;
    damaged.crc ^= 0x1;
    test::write_zip(path, {damaged});
    set_mtime(path, modified);
    // Confirms the old modification time is really back before reads are counted.
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(reads_for([&] { QVERIFY(verify().error); }), quint64(1));
}

// The window's thread and the build worker validate at once.
void TestImagePrep::remembered_verification_from_two_threads() {
    // Four containers whose members differ by one byte in size (737280 + i), so a result served
    // for the wrong path is caught.
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("t%1.imz").arg(i));
        test::write_zip(paths.last(), {ZipMember::deflated("dos.img", zeros(FLOPPY_720K + i))});
    }
    // Lets the files' times age so that results can be remembered, as in the previous test.
    QTest::qWait(2100);
    const quint64 before = detail::imz_verification_count();
    // Atomic because both threads increment it.
    std::atomic<int> wrong{0};
    const auto work = [&] {
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < paths.size(); ++i) {
                const std::optional<FileStatus> status = stat_follow(paths[i]);
                if (!status ||
                    verify_imz_remembered(paths[i], *status).inner_size != FLOPPY_720K + i)
                    ++wrong;
            }
        }
    };
    // A worker thread and the test thread run the same 20 rounds over all four paths at once.
    std::thread other(work);
    work();
    other.join();
    QCOMPARE(wrong.load(), 0);
    // Both may read a container that neither had read yet, but not again.
    const quint64 reads = detail::imz_verification_count() - before;
    // Each container is read at least once and at most once per thread, giving 4 to 8 reads; the
    // count is printed on failure.
    QVERIFY2(reads >= 4 && reads <= 8, qPrintable(QString::number(reads)));
}

// Rows show the total counts each listed image, repeats included, and adds the background only
// when it names an existing file that is not a folder. An absent background, empty text or a
// folder adds nothing; splash.png is 4096 bytes.
void TestImagePrep::total_disc_payload_data() {
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<std::optional<QString>>("background");
    QTest::addColumn<qint64>("expected");

    const std::optional<QString> none;
    QTest::newRow("nothing") << QStringList{} << none << qint64(0);
    QTest::newRow("images, no background")
        << QStringList{u"raw.img"_s, u"dos.imz"_s} << none << FLOPPY_1440K + FLOPPY_720K;
    QTest::newRow("same image twice")
        << QStringList{u"dos.imz"_s, u"dos.imz"_s} << none << 2 * FLOPPY_720K;
    QTest::newRow("missing image") << QStringList{u"gone.img"_s} << none << qint64(0);
    QTest::newRow("missing background")
        << QStringList{u"raw.img"_s} << std::optional<QString>(u"gone.png"_s) << FLOPPY_1440K;
    QTest::newRow("existing background")
        << QStringList{u"raw.img"_s} << std::optional<QString>(u"splash.png"_s)
        << FLOPPY_1440K + 4096;
    QTest::newRow("background only")
        << QStringList{} << std::optional<QString>(u"splash.png"_s) << qint64(4096);
    QTest::newRow("empty background text")
        << QStringList{u"raw.img"_s} << std::optional<QString>(u""_s) << FLOPPY_1440K;
    QTest::newRow("background is a folder")
        << QStringList{u"raw.img"_s} << std::optional<QString>(u"folder"_s) << FLOPPY_1440K;
}

void TestImagePrep::total_disc_payload() {
    QFETCH(QStringList, images);
    QFETCH(std::optional<QString>, background);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    test::write_raw_file(dir.filePath(u"raw.img"_s), FLOPPY_1440K);
    test::write_zip(dir.filePath(u"dos.imz"_s),
                    {ZipMember::deflated("dos.img", zeros(FLOPPY_720K))});
    test::write_raw_file(dir.filePath(u"splash.png"_s), 4096);
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));

    // Bare names become paths inside the temporary directory; an empty background is left empty so
    // its row still tests empty text.
    for (QString& image : images)
        image = dir.filePath(image);
    if (background && !background->isEmpty())
        background = dir.filePath(*background);

    QCOMPARE(spindra::total_disc_payload(images, background), expected);
    // The same from statuses read beforehand, as the window does after it re-rendered its rows.
    std::vector<std::optional<FileStatus>> statuses;
    for (const QString& image : images)
        statuses.push_back(stat_follow(image));
    QCOMPARE(spindra::total_disc_payload(images, statuses, background), expected);
}

// Validation sizes containers on the window's thread while a build sizes them
// on its worker: the same and different ones at once, through the one cache,
// with more entries than it keeps so that both threads also evict.
void TestImagePrep::sizing_from_two_threads() {
    QTemporaryDir dir;
    QStringList paths; // the shared container, then each thread's own
    QList<qint64> sizes;
    for (int i = 0; i < 3; ++i) {
        paths << dir.filePath(QStringLiteral("disk%1.imz").arg(i));
        // Sizes 1024, 2048 and 3072 tell the three containers apart.
        sizes << 1024 * (i + 1);
        test::write_zip(paths.last(), {ZipMember::stored("dos.img", zeros(sizes.last()))});
    }
    // 64 keys more than the cache holds, so each thread evicts entries while the other is reading.
    const qint64 keys = qint64(detail::SIZE_CACHE_CAPACITY) + 64;
    std::atomic<int> wrong{0};
    // The latch holds both threads until each has arrived, so their lookups overlap from the
    // start.
    std::latch start(2);
    const auto work = [&](int own) {
        start.arrive_and_wait();
        for (qint64 key = 0; key < keys; ++key) {
            // Each key is looked up for the shared container and then the thread's own, through
            // both the keyed lookup and the plain probe.
            for (const int which : {0, own}) {
                // Made-up modification times give distinct entries for one file.
                if (detail::imz_inner_size_cached(paths[which], key, 1) != sizes[which] ||
                    probe_uncompressed_size(paths[which]) != sizes[which])
                    ++wrong;
            }
        }
    };
    {
        // Both jthreads join when the block ends, so they have finished before wrong is read.
        std::jthread first(work, 1);
        std::jthread second(work, 2);
    }
    QCOMPARE(wrong.load(), 0);
}

// Expands to a main that runs the test object without a GUI application; the moc include supplies
// the Q_OBJECT code, and the slot definitions after it need only the earlier declarations.
QTEST_GUILESS_MAIN(TestImagePrep)
#include "test_image_prep.moc"

void TestImagePrep::sound_container_verifies_and_stages_data() {
    QTest::addColumn<int>("method");
    for (const auto& [name, method] : MEMBER_METHODS)
        QTest::newRow(name) << method;
}

void TestImagePrep::sound_container_verifies_and_stages() {
    QFETCH(int, method);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dos.imz"_s);
    const QByteArray content = floppy_pattern(FLOPPY_1440K);
    // The readme must be passed over and DOS.IMA picked, although the staged name is lower-case.
    test::write_zip(path, {ZipMember::stored("readme.txt", "hello\n"),
                           member_with_method(method, "DOS.IMA", content)});

    // The sound member verifies with no error and its full 1474560 bytes.
    const VerificationResult result = verify_imz_readable(path);
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.inner_size, FLOPPY_1440K);

    // An older file at the destination is replaced, not appended to.
    const QString staged = dir.filePath(u"dos.ima"_s);
    // The existing 2949120-byte file is larger than the image, so equal content afterwards shows
    // it was replaced rather than written over in place or appended to.
    test::write_raw_file(staged, FLOPPY_2880K);
    QCOMPARE(stage_image(path, dir.path(), u"dos.ima"_s), staged);
    QVERIFY(test::read_file(staged) == content);
    // The extracted file is new: it does not carry the member's 1980 time stamp.
    QVERIFY(QFileInfo(staged).lastModified().date().year() > 2000);
}

// Crosses three kinds of damage with all five methods for 15 rows. Each row expects "CRC error"
// unless the map names the reader's own message for that pair.
void TestImagePrep::damaged_members_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason"); // what the reader says about the damage
    const QString crc = QStringLiteral("CRC error");
    const std::map<std::pair<QString, int>, QString> special{
        // The damaged stream inflates past the member's recorded size.
        {{u"flipped"_s, test::ZIP_METHOD_DEFLATE},
         u"uncompressed size does not match the recorded size"_s},
        {{u"flipped"_s, test::ZIP_METHOD_BZIP2}, u"Compressed data invalid"_s},
        {{u"flipped"_s, test::ZIP_METHOD_LZMA}, u"LZMA data is corrupt"_s},
        {{u"flipped"_s, LZMA_WITHOUT_END_MARKER}, u"LZMA data is corrupt"_s},
        {{u"truncated"_s, test::ZIP_METHOD_LZMA}, u"LZMA data is truncated"_s},
        {{u"truncated"_s, LZMA_WITHOUT_END_MARKER}, u"LZMA data is truncated"_s}};
    // addRow builds names such as "crc/stored" and "truncated/lzma".
    for (const char* damage : {"crc", "flipped", "truncated"}) {
        for (const auto& [name, method] : MEMBER_METHODS) {
            const auto found = special.find({QString::fromUtf8(damage), method});
            QTest::addRow("%s/%s", damage, name) << method << QString::fromUtf8(damage)
                                                 << (found == special.end() ? crc : found->second);
        }
    }
}

// Damaged member data is a read failure for verification and for extraction,
// even when the reader only notices it after handing over every byte.
void TestImagePrep::damaged_members() {
    QFETCH(int, method);
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dos.imz"_s);
    ZipMember member = member_with_method(method, "dos.ima", floppy_pattern(FLOPPY_1440K));
    // "crc" alters only the recorded checksum; "flipped" XORs one byte two thirds into the
    // member's data (index 983040 when the data holds 1474560 bytes); "truncated" keeps the first
    // half.
    if (damage == u"crc"_s)
        member.crc ^= 1;
    else if (damage == u"flipped"_s)
        member.data[member.data.size() * 2 / 3] =
            char(member.data[member.data.size() * 2 / 3] ^ 0x55);
    else
        member.data.truncate(member.data.size() / 2);
    test::write_zip(path, {member});

    // Verification reports the reason inside a message without the file name and returns size 0.
    const VerificationResult result = verify_imz_readable(path);
    QCOMPARE(result.error.value_or(QString()),
             u"failed to read .imz ("_s + reason + u"). "_s + RESAVE_ADVICE);
    QCOMPARE(result.inner_size, qint64(0));

    // Staging raises an error with the file name first, "extract" in place of "read" and the same
    // reason.
    const QString message = error_of([&] { stage_image(path, dir.path(), u"dos.ima"_s); });
    QCOMPARE(message, u"dos.imz: failed to extract .imz ("_s + reason + u"). "_s + RESAVE_ADVICE);
}

void TestImagePrep::any_flipped_byte_is_handled_data() {
    QTest::addColumn<int>("method");
    for (const auto& [name, method] : MEMBER_METHODS)
        QTest::newRow(name) << method;
}

// Damage anywhere in a container, headers included, ends as a reported
// problem or a sound result; never as a crash or an unexpected exception.
void TestImagePrep::any_flipped_byte_is_handled() {
    QFETCH(int, method);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dos.imz"_s);
    // 8192 bytes keeps the archive small, since every one of its bytes is damaged in turn.
    const QByteArray content = floppy_pattern(8192);
    test::write_zip(path, {member_with_method(method, "dos.ima", content)});
    const QByteArray sound = test::read_file(path);

    int reported = 0;
    for (qsizetype at = 0; at < sound.size(); ++at) {
        QByteArray damaged = sound;
        // XOR with 0xff changes every bit of one byte, and the whole file is rewritten for each
        // position.
        damaged[at] = char(damaged[at] ^ 0xff);
        test::write_file(path, damaged);
        const VerificationResult result = verify_imz_readable(path);
        // Either outcome is allowed, but an error must come with size 0 and a success with a
        // positive size.
        QVERIFY(result.error || result.inner_size > 0);
        if (result.error) {
            QCOMPARE(result.inner_size, qint64(0));
            ++reported;
        }
        // Staging may refuse a damaged file with an Error; any other exception escapes, and QTest
        // fails the test.
        try {
            const QString staged = stage_image(path, dir.path(), u"staged.ima"_s);
            // Whatever verified sound extracts to the member's recorded size.
            if (!result.error)
                QCOMPARE(QFileInfo(staged).size(), result.inner_size);
        } catch (const Error&) {
        }
    }
    // Most positions hold data or fields that a reader checks.
    QVERIFY(reported > sound.size() / 2);
}

// Each row names a file, what to write into it and two expected messages. Verification's message
// has no file name and staging's has one, and staging's is empty when staging succeeds.
void TestImagePrep::unusable_containers_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<Members>("members"); // empty: the file holds `text` instead of an archive
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("verify_error");
    QTest::addColumn<QString>("stage_error");

    const QString not_zip_tail = u"not a ZIP-format .imz. Re-save it from WinImage as 'Compressed "
                                 "image file' or extract the .ima first; legacy proprietary IMZ "
                                 "compression is not supported."_s;
    const QString no_floppy_tail =
        u".imz archive contains no floppy image (.flp, .ima, .img, .vfd)."_s;
    const QByteArray image = floppy_pattern(FLOPPY_720K);

    QTest::newRow("text file") << "x.imz" << Members{} << QByteArray("just some notes\n")
                               << not_zip_tail << u"x.imz: "_s + not_zip_tail;
    // With no members and no text nothing is written, so the path is absent and gives the same
    // not-ZIP messages.
    QTest::newRow("missing file") << "gone.imz" << Members{} << QByteArray() << not_zip_tail
                                  << u"gone.imz: "_s + not_zip_tail;
    QTest::newRow("no floppy member")
        << "notes.imz" << Members{ZipMember::stored("readme.txt", "hello\n")} << QByteArray()
        << no_floppy_tail << u"notes.imz: "_s + no_floppy_tail;
    // Verification names the encryption in its own words, while staging reports the reader's "No
    // password provided" reason.
    QTest::newRow("encrypted member")
        << "secret.imz"
        << Members{ZipMember::deflated("secret.ima", image, test::ZIP_FLAG_ENCRYPTED)}
        << QByteArray()
        << u"inner image is encrypted (password-protected). Re-save it from WinImage without a "
           "password, or extract the .ima first."_s
        << u"secret.imz: failed to extract .imz (No password provided). "_s + RESAVE_ADVICE;
    QTest::newRow("encrypted lzma member")
        << "secret.imz"
        << Members{ZipMember::lzma("secret.ima", image, true, test::ZIP_FLAG_ENCRYPTED)}
        << QByteArray()
        << u"inner image is encrypted (password-protected). Re-save it from WinImage without a "
           "password, or extract the .ima first."_s
        << u"secret.imz: failed to extract .imz (No password provided). "_s + RESAVE_ADVICE;
    // Starts from a stored member and only relabels the method, so the data remains the plain
    // image bytes.
    ZipMember ppmd = ZipMember::stored("old.ima", image);
    ppmd.method = 98; // PPMd, which WinImage never wrote and the reader does not decode
    QTest::newRow("unsupported method")
        << "old.imz" << Members{ppmd} << QByteArray()
        << u"failed to read .imz (Compression method not supported). "_s + RESAVE_ADVICE
        << u"old.imz: failed to extract .imz (Compression method not supported). "_s +
               RESAVE_ADVICE;
    // Valid LZMA (7-Zip writes it when asked for lc=5), which liblzma cannot decode.
    for (const auto& [lc, lp] : {std::pair{5, 0}, std::pair{4, 1}}) {
        // Both rows have lc + lp = 5, one over the limit of 4 named in the message, once through
        // lc alone and once with lp.
        const QString reason = QStringLiteral("LZMA settings lc=%1 and lp=%2 are not supported: "
                                              "lc + lp must be at most 4")
                                   .arg(lc)
                                   .arg(lp);
        QTest::addRow("lzma lc=%d lp=%d", lc, lp)
            << "wide.imz" << Members{lzma_with_literal_bits("wide.ima", image, lc, lp)}
            << QByteArray() << u"failed to read .imz ("_s + reason + u"). "_s + RESAVE_ADVICE
            << u"wide.imz: failed to extract .imz ("_s + reason + u"). "_s + RESAVE_ADVICE;
    }
    // Staging an empty member is not refused: validation is what stops it.
    QTest::newRow("empty member") << "blank.imz" << Members{ZipMember::stored("blank.img", {})}
                                  << QByteArray() << u"inner image is empty (0 bytes)."_s
                                  << QString();
}

void TestImagePrep::unusable_containers() {
    QFETCH(QString, file_name);
    QFETCH(Members, members);
    QFETCH(QByteArray, text);
    QFETCH(QString, verify_error);
    QFETCH(QString, stage_error);
    QTemporaryDir dir;
    const QString path = dir.filePath(file_name);
    // Rows with members get an archive and rows with text get that text; a row with neither leaves
    // the path absent.
    if (!members.empty())
        test::write_zip(path, members);
    if (!text.isEmpty())
        test::write_file(path, text);

    const VerificationResult result = verify_imz_readable(path);
    // Wrapping verify_error in an optional makes the comparison fail also when no error is
    // reported.
    QCOMPARE(result.error, std::optional<QString>(verify_error));
    QCOMPARE(result.inner_size, qint64(0));

    const QString staged_path = dir.filePath(u"staged.ima"_s);
    QCOMPARE(error_of([&] { stage_image(path, dir.path(), u"staged.ima"_s); }), stage_error);
    // When staging the empty member succeeds, the staged file holds 0 bytes.
    if (stage_error.isEmpty())
        QCOMPARE(QFileInfo(staged_path).size(), qint64(0));
}

// `recorded` replaces the member's recorded size (-1 keeps the true one);
// `reason` is the read failure expected from verification and extraction,
// empty when the member is sound.
void TestImagePrep::recorded_size_bounds_reading_data() {
    QTest::addColumn<Members>("members");
    QTest::addColumn<qint64>("recorded");
    QTest::addColumn<QString>("reason");

    const QString mismatch = u"uncompressed size does not match the recorded size"_s;
    // 16 × 1048576 = 16777216 zero bytes, which the hand-made deflate stream really decodes to.
    const qint64 runaway = 16 * 1048576; // what the data really holds
    QTest::newRow("hand-made deflate, recorded truly")
        << Members{ZipMember::deflated_zeros("bomb.ima", runaway)} << qint64(-1) << QString();
    // Recording 1474560 for that stream makes the reader meet decoded bytes past the record, which
    // the message names as a mismatch.
    QTest::newRow("hand-made deflate runs past its record")
        << Members{ZipMember::deflated_zeros("bomb.ima", runaway)} << FLOPPY_1440K << mismatch;
    QTest::newRow("bzip2 runs past its record")
        << Members{ZipMember::bzip2("bomb.ima", zeros(4 * FLOPPY_1440K))} << FLOPPY_1440K
        << mismatch;
    QTest::newRow("stored runs past its record")
        << Members{ZipMember::stored("bomb.ima", zeros(2 * FLOPPY_1440K))} << FLOPPY_1440K
        << mismatch;
    // A record of exactly CD_USABLE_BYTES is accepted as a size, and the shortfall of real data is
    // then reported as a mismatch.
    QTest::newRow("recorded as the whole budget, holds less")
        << Members{ZipMember::deflated_zeros("big.ima", FLOPPY_1440K)} << CD_USABLE_BYTES
        << mismatch;
    // One byte more than the budget is refused from the record itself; the message gives the
    // budget as 725614592 bytes.
    QTest::newRow("recorded as more than the budget")
        << Members{ZipMember::deflated_zeros("big.ima", FLOPPY_1440K)} << CD_USABLE_BYTES + 1
        << u"the recorded size of 725614593 bytes exceeds the 725614592 bytes usable on a CD"_s;
}

// Reading stops at the first byte beyond the recorded size, so neither
// verification nor extraction decompresses (or writes) what a small
// container may inflate to.
void TestImagePrep::recorded_size_bounds_reading() {
    QFETCH(Members, members);
    QFETCH(qint64, recorded);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bomb.imz"_s);
    // A value of 0 or more overwrites the front member's recorded size before writing, so the
    // archive misstates its content.
    if (recorded >= 0)
        members.front().uncompressed_size = recorded;
    // The expected size is whatever is recorded, true or replaced.
    const qint64 expected_size = members.front().uncompressed_size;
    test::write_zip(path, members);

    const VerificationResult result = verify_imz_readable(path);
    const QString staged = dir.filePath(u"staged.ima"_s);
    const QString message = error_of([&] { stage_image(path, dir.path(), u"staged.ima"_s); });
    if (reason.isEmpty()) {
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.inner_size, expected_size);
        QCOMPARE(message, QString());
        QCOMPARE(QFileInfo(staged).size(), expected_size);
        return;
    }
    QCOMPARE(result.error, u"failed to read .imz ("_s + reason + u"). "_s + RESAVE_ADVICE);
    QCOMPARE(result.inner_size, qint64(0));
    QCOMPARE(message, u"bomb.imz: failed to extract .imz ("_s + reason + u"). "_s + RESAVE_ADVICE);
    // Any partial file left behind may exceed neither the record nor 1474560 bytes; for the row
    // recorded at the whole budget the bound is min(725614592, 1474560) = 1474560.
    QVERIFY2(QFileInfo(staged).size() <= std::min(expected_size, FLOPPY_1440K),
             qPrintable(QString::number(QFileInfo(staged).size())));
}

// The system's calls would read a path only up to a NUL and reach another
// file; such a path names no file, wherever it is used.
void TestImagePrep::path_with_nul_names_no_file_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("stage_error"); // "{src}" stands for the source path
    // For the raw image the placeholder becomes the full path, NUL included; for the container the
    // message starts with the file name, which also holds the NUL.
    QTest::newRow("raw image") << "dos.img"
                               << "Cannot read '{src}': No such file or directory";
    QTest::newRow("container") << "dos.imz"
                               << QStringLiteral("dos.imz") + QChar(u'\0') +
                                      u"evil.imz: not a ZIP-format .imz. Re-save it from WinImage "
                                      "as 'Compressed image file' or extract the .ima first; "
                                      "legacy proprietary IMZ compression is not supported."_s;
}

void TestImagePrep::path_with_nul_names_no_file() {
    QFETCH(QString, file_name);
    QFETCH(QString, stage_error);
    QTemporaryDir dir;
    // The real file is written as a ZIP under either name; it serves as the sound file that a path
    // cut at the NUL would reach.
    const QString real = dir.filePath(file_name);
    test::write_zip(real, {ZipMember::deflated("dos.ima", floppy_pattern(FLOPPY_720K))});
    // Cut at the NUL, the path would name the sound file above.
    const QString path = real + QChar(u'\0') + u"evil"_s + path_extension(file_name);
    QDir(dir.path()).mkdir(u"stage"_s);
    const QString stage = dir.filePath(u"stage"_s);

    // With file_name dos.imz the path ends in "dos.imz", a NUL and "evil.imz"; probing it gives 0
    // although the part before the NUL names a sound container.
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
    // Verification's message is the staging message after its first ": ", that is, without the
    // file name.
    if (is_compressed(path))
        QCOMPARE(verify_imz_readable(path).error,
                 std::optional<QString>(stage_error.mid(stage_error.indexOf(u": "_s) + 2)));
    QCOMPARE(error_of([&] { stage_image(path, stage, u"dos.ima"_s); }),
             QString(stage_error).replace(u"{src}"_s, path));
    // A staged name holding a NUL is refused as well, whatever the source.
    const QString nul_name = QStringLiteral("a") + QChar(u'\0') + u"b.ima"_s;
    // The NUL in the staged name is refused with a write error naming the joined destination path.
    QCOMPARE(error_of([&] { stage_image(real, stage, nul_name); }),
             u"Cannot write '"_s + QDir(stage).filePath(nul_name) +
                 u"': No such file or directory"_s);
    // Neither attempt left anything in the staging folder.
    QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// An absent destination folder makes extraction fail, with the system's reason inside the usual
// extract message.
void TestImagePrep::extraction_to_unwritable_destination() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"dos.imz"_s);
    test::write_zip(path, {ZipMember::deflated("dos.ima", floppy_pattern(FLOPPY_720K))});

    QCOMPARE(error_of([&] { stage_image(path, dir.filePath(u"no-such-folder"_s), u"dos.ima"_s); }),
             u"dos.imz: failed to extract .imz (No such file or directory). "_s + RESAVE_ADVICE);
}

void TestImagePrep::raw_image_is_copied_with_mode_and_times() {
    QTemporaryDir dir;
    const QString source = dir.filePath(u"source.img"_s);
    const QByteArray content = floppy_pattern(FLOPPY_720K);
    test::write_file(source, content);
    // Times with a sub-second part, which a copy through milliseconds would lose.
    const struct timespec times[2] = {{946684800, 123456789}, {1000000000, 987654321}};
    // times[0] is the access time and times[1] the modification time, each with a nanosecond part
    // the copy must keep.
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    // A mode that the staged copy must reproduce bit for bit.
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    // Reached through a link, which is followed.
    const QString link = dir.filePath(u"link.img"_s);
    QVERIFY(QFile::link(source, link));

    QDir(dir.path()).mkdir(u"stage"_s);
    const QString dest = dir.filePath(u"stage/DISK.IMG"_s);
    // A larger file already at the destination must be replaced.
    test::write_raw_file(dest, FLOPPY_2880K);
    QCOMPARE(stage_image(link, dir.filePath(u"stage"_s), u"DISK.IMG"_s), dest);

    struct stat status;
    // lstat rather than stat, so the destination must itself be a regular file and not a link.
    QCOMPARE(::lstat(QFile::encodeName(dest).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    // Only the permission and special mode bits are compared, not the file type.
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(status.st_atim.tv_sec, times[0].tv_sec);
    QCOMPARE(status.st_atim.tv_nsec, times[0].tv_nsec);
    QCOMPARE(status.st_mtim.tv_sec, times[1].tv_sec);
    QCOMPARE(status.st_mtim.tv_nsec, times[1].tv_nsec);
    QVERIFY(test::read_file(dest) == content);
}

void TestImagePrep::raw_image_errors_pass_through() {
    QTemporaryDir dir;
    const QString missing = dir.filePath(u"missing.img"_s);
    QCOMPARE(error_of([&] { stage_image(missing, dir.path(), u"missing.img"_s); }),
             u"Cannot read '"_s + missing + u"': No such file or directory"_s);

    // Staging onto the source itself must not destroy it.
    const QString source = dir.filePath(u"dos.img"_s);
    test::write_raw_file(source, FLOPPY_720K);
    // Staging dos.img into its own folder under its own name targets the source path; it is
    // refused, and the size check shows the source was not truncated.
    QCOMPARE(error_of([&] { stage_image(source, dir.path(), u"dos.img"_s); }),
             u"Cannot copy '"_s + source + u"' onto itself"_s);
    QCOMPARE(QFileInfo(source).size(), FLOPPY_720K);
}

// Rows show the naming rules. Each run of white space or punctuation such as '#', ',' or ';'
// becomes one '_', underscores at either end are dropped, and a stem emptied by this becomes
// "image", while ".img" as given is kept. A final .imz becomes .ima, other extensions keep their
// case, and the folder part is removed; dots, hyphens and non-ASCII letters stay.
void TestImagePrep::staged_filename_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("staged");

    auto row = [](const QString& source, const QString& staged) {
        QTest::newRow(qPrintable(source)) << source << staged;
    };
    row(u"MS-DOS 6.22 Disk1.IMG"_s, u"MS-DOS_6.22_Disk1.IMG"_s);
    row(u"Boot #2, FreeDOS.imz"_s, u"Boot_2_FreeDOS.ima"_s);
    row(u"_win__98_.vfd"_s, u"win_98.vfd"_s);
    row(u"###.img"_s, u"image.img"_s);
    row(u"a ; b.flp"_s, u"a_b.flp"_s);
    row(u"x.IMZ"_s, u"x.ima"_s);
    row(u"disk"_s, u"disk"_s);
    row(u".img"_s, u".img"_s);
    row(u"Disk One.Img"_s, u"Disk_One.Img"_s);
    row(u"freedos.imz"_s, u"freedos.ima"_s);
    row(u"inner.img.imz"_s, u"inner.img.ima"_s);
    row(u"/floppies/Games Disk.ima"_s, u"Games_Disk.ima"_s);
    // Unicode white space, each listed kind; a zero-width space is not white space.
    row(QString::fromUtf8("a\tb\x0b\x0c\rc\x1c\x1f"
                          "d.img"),
        u"a_b_c_d.img"_s);
    row(QString::fromUtf8("a\u0085b\u00a0c\u1680d.img"), u"a_b_c_d.img"_s);
    row(QString::fromUtf8("a\u2000b\u200ac\u2028d\u2029e.img"), u"a_b_c_d_e.img"_s);
    row(QString::fromUtf8("a\u202fb\u205fc\u3000d.img"), u"a_b_c_d.img"_s);
    row(QString::fromUtf8("a\u200bb.img"), QString::fromUtf8("a\u200bb.img"));
    // Non-ASCII letters and a character outside the Basic Multilingual Plane, held as a surrogate
    // pair in QString, are kept; only the space between them changes.
    row(QString::fromUtf8("caf\u00e9 \U0001F4BE.img"),
        QString::fromUtf8("caf\u00e9_\U0001F4BE.img"));
}

void TestImagePrep::staged_filename() {
    QFETCH(QString, source);
    QFETCH(QString, staged);
    QCOMPARE(spindra::staged_filename(source), staged);
}
