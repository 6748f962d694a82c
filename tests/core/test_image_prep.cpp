#include "core/image_prep.h"
#include "core/iso_builder.h"
#include "support/zip_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace spindra;
using spindra::test::ZipMember;
using Members = std::vector<ZipMember>;

Q_DECLARE_METATYPE(Members)

namespace {

constexpr qint64 FLOPPY_720K = 737280;
constexpr qint64 FLOPPY_1440K = 1474560;
constexpr qint64 FLOPPY_2880K = 2949120;

QByteArray zeros(qint64 size) {
    return QByteArray(size, '\0');
}

// The message of the `E` that `f` throws; nothing when it throws none.
template <typename E, typename F> std::optional<QString> thrown_message(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.message();
    }
    return std::nullopt;
}

QString no_floppy_message(const QString& name) {
    return name + ": .imz archive contains no floppy image (.flp, .ima, .img, .vfd).";
}

QString not_zip_message(const QString& name) {
    return name + ": not a ZIP-format .imz. Re-save it from WinImage as 'Compressed image "
                  "file' or extract the .ima first; legacy proprietary IMZ compression is "
                  "not supported.";
}

// A floppy-sized image whose sectors differ, so a misplaced byte changes the CRC.
QByteArray floppy_pattern(qint64 size) {
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i % 512 == 0) ? (i / 512) & 0xff : (i * 7 + i / 512) & 0xff);
    return data;
}

const QString RESAVE_ADVICE =
    "Re-save it from WinImage as 'Compressed image file' or extract the .ima first.";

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
    member.data[4] = char((pb * 5 + lp) * 9 + lc);
    return member;
}

void set_mtime(const QString& path, const QDateTime& when) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

} // namespace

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
    void cd_budget();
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

void TestImagePrep::extension_rule_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("compressed");

    // The row name is the path itself.
    auto row = [](const char* path, const char* extension, bool compressed) {
        QTest::newRow(path) << QString(path) << QString(extension) << compressed;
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
    QCOMPARE(format_extension_list(FLOPPY_EXTS), QString(".flp, .ima, .img, .vfd"));
    QCOMPARE(format_extension_list(ALL_ACCEPTED_EXTS), QString(".flp, .ima, .img, .imz, .vfd"));
}

void TestImagePrep::pick_inner_member_data() {
    QTest::addColumn<Members>("members");
    QTest::addColumn<QString>("expected"); // "" when the archive holds no floppy image
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("method");

    const QByteArray text("not an image\n");
    QTest::newRow("readme and image")
        << Members{ZipMember::stored("readme.txt", text), ZipMember::stored("dos.img", zeros(512))}
        << "dos.img" << qint64(512) << int(test::ZIP_METHOD_STORED);
    QTest::newRow("equal sizes: first wins")
        << Members{ZipMember::deflated("a.img", zeros(FLOPPY_1440K)),
                   ZipMember::deflated("b.ima", zeros(FLOPPY_1440K))}
        << "a.img" << FLOPPY_1440K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("largest wins: small first")
        << Members{ZipMember::deflated("small.img", zeros(FLOPPY_720K)),
                   ZipMember::deflated("big.img", zeros(FLOPPY_2880K))}
        << "big.img" << FLOPPY_2880K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("largest wins: big first")
        << Members{ZipMember::deflated("big.img", zeros(FLOPPY_2880K)),
                   ZipMember::deflated("small.img", zeros(FLOPPY_720K))}
        << "big.img" << FLOPPY_2880K << int(test::ZIP_METHOD_DEFLATE);
    QTest::newRow("member in a folder")
        << Members{ZipMember::directory("disks/"), ZipMember::stored("disks/DOS.VFD", zeros(1024))}
        << "disks/DOS.VFD" << qint64(1024) << int(test::ZIP_METHOD_STORED);
    QTest::newRow("only a directory entry")
        << Members{ZipMember::directory("disk.img/")} << "" << qint64(0) << 0;
    QTest::newRow("only a nested container")
        << Members{ZipMember::stored("inner.imz", zeros(64))} << "" << qint64(0) << 0;
    QTest::newRow("empty archive") << Members{} << "" << qint64(0) << 0;
}

void TestImagePrep::pick_inner_member() {
    QFETCH(Members, members);
    QFETCH(QString, expected);
    QFETCH(qint64, size);
    QFETCH(int, method);

    QTemporaryDir dir;
    const QString path = dir.filePath("set.imz");
    test::write_zip(path, members);

    const ImzArchive archive = detail::open_imz(path);
    if (expected.isEmpty()) {
        const auto message = thrown_message<BadContainerError>(
            [&] { detail::pick_inner_member(archive, "set.imz"); });
        QCOMPARE(message.value_or("<nothing thrown>"), no_floppy_message("set.imz"));
    } else {
        const ImzMember member = detail::pick_inner_member(archive, "set.imz");
        QCOMPARE(member.name, expected);
        QCOMPARE(member.uncompressed_size, size);
        QCOMPARE(int(member.method), method);
        QVERIFY(!member.encrypted());
    }
    QCOMPARE(probe_uncompressed_size(path), size);
}

void TestImagePrep::member_name_encoding_data() {
    QTest::addColumn<QByteArray>("raw_name");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("expected");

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
    const QString path = dir.filePath("names.imz");
    test::write_zip(path, {ZipMember::stored(raw_name, zeros(512), quint16(flags))});

    QCOMPARE(detail::pick_inner_member(detail::open_imz(path), "names.imz").name, expected);
}

void TestImagePrep::not_a_zip_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("create");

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
    const QString path = dir.filePath("x.imz");
    if (create)
        test::write_file(path, content);

    const auto message = thrown_message<BadContainerError>([&] { detail::open_imz(path); });
    QCOMPARE(message.value_or("<nothing thrown>"), not_zip_message("x.imz"));
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

void TestImagePrep::end_record_behind_comment_data() {
    QTest::addColumn<QByteArray>("comment");

    QTest::newRow("short comment") << QByteArray("WinImage compressed floppy");
    QTest::newRow("longest comment") << QByteArray(65535, 'c');
}

void TestImagePrep::end_record_behind_comment() {
    QFETCH(QByteArray, comment);

    QTemporaryDir dir;
    const QString path = dir.filePath("commented.imz");
    test::write_zip(path, {ZipMember::stored("dos.ima", zeros(2048))}, comment);

    QCOMPARE(detail::pick_inner_member(detail::open_imz(path), "commented.imz").name,
             QString("dos.ima"));
    QCOMPARE(probe_uncompressed_size(path), qint64(2048));
}

void TestImagePrep::damaged_zip_is_a_read_failure() {
    // An end record whose central directory lies beyond the end of the file.
    QByteArray bytes("PK\x05\x06", 4);
    bytes += QByteArray::fromHex("0000000001000100" // disks, entries
                                 "2e000000"         // directory size
                                 "00100000"         // directory offset
                                 "0000");           // comment length
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.imz");
    QCOMPARE(bytes.size(), qsizetype(22));
    test::write_file(path, bytes);

    const auto message = thrown_message<ArchiveReadError>([&] { detail::open_imz(path); });
    QVERIFY(message.has_value());
    QVERIFY(!message->isEmpty());
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

void TestImagePrep::encrypted_member_sizes_zero() {
    QTemporaryDir dir;
    const QString path = dir.filePath("secret.imz");
    test::write_zip(
        path, {ZipMember::stored("secret.img", zeros(FLOPPY_1440K), test::ZIP_FLAG_ENCRYPTED)});

    const ImzMember member = detail::pick_inner_member(detail::open_imz(path), "secret.imz");
    QVERIFY(member.encrypted());
    QCOMPARE(member.uncompressed_size, FLOPPY_1440K);
    QCOMPARE(probe_uncompressed_size(path), qint64(0));
}

void TestImagePrep::raw_and_missing_paths() {
    QTemporaryDir dir;
    const QString raw = dir.filePath("dos.img");
    test::write_raw_file(raw, FLOPPY_1440K);

    QCOMPARE(probe_uncompressed_size(raw), FLOPPY_1440K);
    QCOMPARE(probe_uncompressed_size(dir.filePath("missing.img")), qint64(0));
    QCOMPARE(probe_uncompressed_size(dir.filePath("missing.imz")), qint64(0));
}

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
    const QString path = dir.filePath("disk.imz");
    // Whole seconds, so that setting the time again reproduces it exactly.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000);
    test::write_zip(path, {ZipMember::stored("disk.img", zeros(1024))});
    set_mtime(path, when);
    const qint64 original_size = QFileInfo(path).size();
    QCOMPARE(probe_uncompressed_size(path), qint64(1024));
    const quint64 opened = detail::imz_sizing_open_count();

    test::write_zip(path, replacement);
    set_mtime(path, when.addSecs(mtime_shift_secs));
    QCOMPARE(QFileInfo(path).size() == original_size, mtime_shift_secs != 0);

    QCOMPARE(probe_uncompressed_size(path), expected);
    QCOMPARE(detail::imz_sizing_open_count(), opened + 1);
}

void TestImagePrep::repeated_probe_is_answered_by_cache() {
    QTemporaryDir dir;
    const QString path = dir.filePath("cached.imz");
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
    const QString path = dir.filePath("lru.imz");
    test::write_zip(path, {ZipMember::stored("dos.img", zeros(512))});
    // Distinct made-up modification times give distinct keys for one file.
    auto size_with_key = [&](qint64 key) { return detail::imz_inner_size_cached(path, key, 1); };
    auto opens_for = [&](qint64 key) {
        const quint64 before = detail::imz_sizing_open_count();
        const qint64 size = size_with_key(key);
        return size == 512 ? detail::imz_sizing_open_count() - before : quint64(99);
    };

    constexpr qint64 CAPACITY = 512;
    for (qint64 key = 0; key < CAPACITY; ++key)
        QCOMPARE(opens_for(key), quint64(1));
    QCOMPARE(opens_for(0), quint64(0));        // key 0 is now the most recently used
    QCOMPARE(opens_for(CAPACITY), quint64(1)); // full: evicts key 1, the least recently used
    QCOMPARE(opens_for(0), quint64(0));
    QCOMPARE(opens_for(2), quint64(0));
    QCOMPARE(opens_for(1), quint64(1));
}

// A container is read once while it keeps its size and times; any change,
// even one that keeps the size and puts the modification time back, changes
// the change time and so has it read again.
void TestImagePrep::verification_is_remembered_while_the_file_is_unchanged() {
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.imz");
    const ZipMember sound = ZipMember::deflated("dos.img", zeros(FLOPPY_720K));
    test::write_zip(path, {sound});
    const auto verify = [&] {
        const std::optional<FileStatus> status = stat_follow(path);
        return status ? verify_imz_remembered(path, *status) : VerificationResult{};
    };
    const auto reads_for = [&](auto&& work) {
        const quint64 before = detail::imz_verification_count();
        work();
        return detail::imz_verification_count() - before;
    };

    // Just written: its times could still miss a change that follows at once.
    QCOMPARE(reads_for([&] { QCOMPARE(verify().inner_size, FLOPPY_720K); }), quint64(1));
    QCOMPARE(reads_for([&] { QCOMPARE(verify().inner_size, FLOPPY_720K); }), quint64(1));

    QTest::qWait(2100);
    QCOMPARE(reads_for([&] { verify(); }), quint64(1));
    QCOMPARE(reads_for([&] {
                 for (int i = 0; i < 5; ++i)
                     QCOMPARE(verify().inner_size, FLOPPY_720K);
             }),
             quint64(0));
    // Validation, on whichever thread, asks the same memory.
    Project project;
    project.images.emplace_back(path);
    QCOMPARE(reads_for([&] { QCOMPARE(validate_project(project), QStringList()); }), quint64(0));

    // The same size, the same modification time, damaged content.
    const QDateTime modified = QFileInfo(path).lastModified();
    ZipMember damaged = sound;
    damaged.crc ^= 0x1;
    test::write_zip(path, {damaged});
    set_mtime(path, modified);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QCOMPARE(reads_for([&] { QVERIFY(verify().error); }), quint64(1));
}

// The window's thread and the build worker validate at once.
void TestImagePrep::remembered_verification_from_two_threads() {
    QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        paths << dir.filePath(QStringLiteral("t%1.imz").arg(i));
        test::write_zip(paths.last(), {ZipMember::deflated("dos.img", zeros(FLOPPY_720K + i))});
    }
    QTest::qWait(2100);
    const quint64 before = detail::imz_verification_count();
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
    std::thread other(work);
    work();
    other.join();
    QCOMPARE(wrong.load(), 0);
    // Both may read a container that neither had read yet, but not again.
    const quint64 reads = detail::imz_verification_count() - before;
    QVERIFY2(reads >= 4 && reads <= 8, qPrintable(QString::number(reads)));
}

void TestImagePrep::total_disc_payload_data() {
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<std::optional<QString>>("background");
    QTest::addColumn<qint64>("expected");

    const std::optional<QString> none;
    QTest::newRow("nothing") << QStringList{} << none << qint64(0);
    QTest::newRow("images, no background")
        << QStringList{"raw.img", "dos.imz"} << none << FLOPPY_1440K + FLOPPY_720K;
    QTest::newRow("same image twice")
        << QStringList{"dos.imz", "dos.imz"} << none << 2 * FLOPPY_720K;
    QTest::newRow("missing image") << QStringList{"gone.img"} << none << qint64(0);
    QTest::newRow("missing background")
        << QStringList{"raw.img"} << std::optional<QString>("gone.png") << FLOPPY_1440K;
    QTest::newRow("existing background")
        << QStringList{"raw.img"} << std::optional<QString>("splash.png") << FLOPPY_1440K + 4096;
    QTest::newRow("background only")
        << QStringList{} << std::optional<QString>("splash.png") << qint64(4096);
    QTest::newRow("empty background text")
        << QStringList{"raw.img"} << std::optional<QString>("") << FLOPPY_1440K;
    QTest::newRow("background is a folder")
        << QStringList{"raw.img"} << std::optional<QString>("folder") << FLOPPY_1440K;
}

void TestImagePrep::total_disc_payload() {
    QFETCH(QStringList, images);
    QFETCH(std::optional<QString>, background);
    QFETCH(qint64, expected);

    QTemporaryDir dir;
    test::write_raw_file(dir.filePath("raw.img"), FLOPPY_1440K);
    test::write_zip(dir.filePath("dos.imz"), {ZipMember::deflated("dos.img", zeros(FLOPPY_720K))});
    test::write_raw_file(dir.filePath("splash.png"), 4096);
    QVERIFY(QDir(dir.path()).mkdir("folder"));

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

void TestImagePrep::cd_budget() {
    QCOMPARE(CD_R_CAPACITY_BYTES, qint64(734003200));
    QCOMPARE(CD_USABLE_BYTES, qint64(725614592));
}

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
    const QString path = dir.filePath("dos.imz");
    const QByteArray content = floppy_pattern(FLOPPY_1440K);
    test::write_zip(path, {ZipMember::stored("readme.txt", "hello\n"),
                           member_with_method(method, "DOS.IMA", content)});

    const VerificationResult result = verify_imz_readable(path);
    QCOMPARE(result.error, std::nullopt);
    QCOMPARE(result.inner_size, FLOPPY_1440K);

    // An older file at the destination is replaced, not appended to.
    const QString staged = dir.filePath("dos.ima");
    test::write_raw_file(staged, FLOPPY_2880K);
    QCOMPARE(stage_image(path, dir.path(), "dos.ima"), staged);
    QVERIFY(test::read_file(staged) == content);
    // The extracted file is new: it does not carry the member's 1980 time stamp.
    QVERIFY(QFileInfo(staged).lastModified().date().year() > 2000);
}

void TestImagePrep::damaged_members_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("damage");
    for (const char* damage : {"crc", "flipped", "truncated"}) {
        for (const auto& [name, method] : MEMBER_METHODS)
            QTest::addRow("%s/%s", damage, name) << method << QString(damage);
    }
}

// Damaged member data is a read failure for verification and for extraction,
// even when the reader only notices it after handing over every byte.
void TestImagePrep::damaged_members() {
    QFETCH(int, method);
    QFETCH(QString, damage);
    QTemporaryDir dir;
    const QString path = dir.filePath("dos.imz");
    ZipMember member = member_with_method(method, "dos.ima", floppy_pattern(FLOPPY_1440K));
    if (damage == "crc")
        member.crc ^= 1;
    else if (damage == "flipped")
        member.data[member.data.size() * 2 / 3] =
            char(member.data[member.data.size() * 2 / 3] ^ 0x55);
    else
        member.data.truncate(member.data.size() / 2);
    test::write_zip(path, {member});

    const VerificationResult result = verify_imz_readable(path);
    QVERIFY(result.error.has_value());
    QCOMPARE(result.inner_size, qint64(0));
    QVERIFY2(result.error->startsWith("failed to read .imz (") &&
                 result.error->endsWith("). " + RESAVE_ADVICE),
             qPrintable(*result.error));
    const QString reason =
        result.error->mid(21, result.error->size() - 21 - 3 - RESAVE_ADVICE.size());
    QVERIFY(!reason.isEmpty());
    if (damage == "crc")
        QCOMPARE(reason, QString("CRC error"));

    const std::optional<QString> message =
        thrown_message<Error>([&] { stage_image(path, dir.path(), "dos.ima"); });
    QCOMPARE(message, "dos.imz: failed to extract .imz (" + reason + "). " + RESAVE_ADVICE);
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
    const QString path = dir.filePath("dos.imz");
    const QByteArray content = floppy_pattern(8192);
    test::write_zip(path, {member_with_method(method, "dos.ima", content)});
    const QByteArray sound = test::read_file(path);

    int reported = 0;
    for (qsizetype at = 0; at < sound.size(); ++at) {
        QByteArray damaged = sound;
        damaged[at] = char(damaged[at] ^ 0xff);
        test::write_file(path, damaged);
        const VerificationResult result = verify_imz_readable(path);
        QVERIFY(result.error || result.inner_size > 0);
        if (result.error) {
            QCOMPARE(result.inner_size, qint64(0));
            ++reported;
        }
        try {
            const QString staged = stage_image(path, dir.path(), "staged.ima");
            // Whatever verified sound extracts to the member's recorded size.
            if (!result.error)
                QCOMPARE(QFileInfo(staged).size(), result.inner_size);
        } catch (const Error&) {
        }
    }
    // Most positions hold data or fields that a reader checks.
    QVERIFY(reported > sound.size() / 2);
}

void TestImagePrep::unusable_containers_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<Members>("members"); // empty: the file holds `text` instead of an archive
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("verify_error");
    QTest::addColumn<QString>("stage_error");

    const QString not_zip_tail = "not a ZIP-format .imz. Re-save it from WinImage as 'Compressed "
                                 "image file' or extract the .ima first; legacy proprietary IMZ "
                                 "compression is not supported.";
    const QString no_floppy_tail =
        ".imz archive contains no floppy image (.flp, .ima, .img, .vfd).";
    const QByteArray image = floppy_pattern(FLOPPY_720K);

    QTest::newRow("text file") << "x.imz" << Members{} << QByteArray("just some notes\n")
                               << not_zip_tail << "x.imz: " + not_zip_tail;
    QTest::newRow("missing file") << "gone.imz" << Members{} << QByteArray() << not_zip_tail
                                  << "gone.imz: " + not_zip_tail;
    QTest::newRow("no floppy member")
        << "notes.imz" << Members{ZipMember::stored("readme.txt", "hello\n")} << QByteArray()
        << no_floppy_tail << "notes.imz: " + no_floppy_tail;
    QTest::newRow("encrypted member")
        << "secret.imz"
        << Members{ZipMember::deflated("secret.ima", image, test::ZIP_FLAG_ENCRYPTED)}
        << QByteArray()
        << "inner image is encrypted (password-protected). Re-save it from WinImage without a "
           "password, or extract the .ima first."
        << "secret.imz: failed to extract .imz (No password provided). " + RESAVE_ADVICE;
    QTest::newRow("encrypted lzma member")
        << "secret.imz"
        << Members{ZipMember::lzma("secret.ima", image, true, test::ZIP_FLAG_ENCRYPTED)}
        << QByteArray()
        << "inner image is encrypted (password-protected). Re-save it from WinImage without a "
           "password, or extract the .ima first."
        << "secret.imz: failed to extract .imz (No password provided). " + RESAVE_ADVICE;
    ZipMember ppmd = ZipMember::stored("old.ima", image);
    ppmd.method = 98; // PPMd, which WinImage never wrote and the reader does not decode
    QTest::newRow("unsupported method")
        << "old.imz" << Members{ppmd} << QByteArray()
        << "failed to read .imz (Compression method not supported). " + RESAVE_ADVICE
        << "old.imz: failed to extract .imz (Compression method not supported). " + RESAVE_ADVICE;
    // Valid LZMA (7-Zip writes it when asked for lc=5), which liblzma cannot decode.
    for (const auto& [lc, lp] : {std::pair{5, 0}, std::pair{4, 1}}) {
        const QString reason = QStringLiteral("LZMA settings lc=%1 and lp=%2 are not supported: "
                                              "lc + lp must be at most 4")
                                   .arg(lc)
                                   .arg(lp);
        QTest::addRow("lzma lc=%d lp=%d", lc, lp)
            << "wide.imz" << Members{lzma_with_literal_bits("wide.ima", image, lc, lp)}
            << QByteArray() << "failed to read .imz (" + reason + "). " + RESAVE_ADVICE
            << "wide.imz: failed to extract .imz (" + reason + "). " + RESAVE_ADVICE;
    }
    // Staging an empty member is not refused: validation is what stops it.
    QTest::newRow("empty member") << "blank.imz" << Members{ZipMember::stored("blank.img", {})}
                                  << QByteArray() << "inner image is empty (0 bytes)." << QString();
}

void TestImagePrep::unusable_containers() {
    QFETCH(QString, file_name);
    QFETCH(Members, members);
    QFETCH(QByteArray, text);
    QFETCH(QString, verify_error);
    QFETCH(QString, stage_error);
    QTemporaryDir dir;
    const QString path = dir.filePath(file_name);
    if (!members.empty())
        test::write_zip(path, members);
    if (!text.isEmpty())
        test::write_file(path, text);

    const VerificationResult result = verify_imz_readable(path);
    QCOMPARE(result.error, std::optional<QString>(verify_error));
    QCOMPARE(result.inner_size, qint64(0));

    const QString staged_path = dir.filePath("staged.ima");
    const std::optional<QString> message =
        thrown_message<Error>([&] { stage_image(path, dir.path(), "staged.ima"); });
    if (stage_error.isEmpty()) {
        QCOMPARE(message, std::nullopt);
        QCOMPARE(QFileInfo(staged_path).size(), qint64(0));
    } else {
        QCOMPARE(message, std::optional<QString>(stage_error));
    }
}

// `recorded` replaces the member's recorded size (-1 keeps the true one);
// `reason` is the read failure expected from verification and extraction,
// empty when the member is sound.
void TestImagePrep::recorded_size_bounds_reading_data() {
    QTest::addColumn<Members>("members");
    QTest::addColumn<qint64>("recorded");
    QTest::addColumn<QString>("reason");

    const QString mismatch = "uncompressed size does not match the recorded size";
    const qint64 runaway = 16 * 1048576; // what the data really holds
    QTest::newRow("hand-made deflate, recorded truly")
        << Members{ZipMember::deflated_zeros("bomb.ima", runaway)} << qint64(-1) << QString();
    QTest::newRow("hand-made deflate runs past its record")
        << Members{ZipMember::deflated_zeros("bomb.ima", runaway)} << FLOPPY_1440K << mismatch;
    QTest::newRow("bzip2 runs past its record")
        << Members{ZipMember::bzip2("bomb.ima", zeros(4 * FLOPPY_1440K))} << FLOPPY_1440K
        << mismatch;
    QTest::newRow("stored runs past its record")
        << Members{ZipMember::stored("bomb.ima", zeros(2 * FLOPPY_1440K))} << FLOPPY_1440K
        << mismatch;
    QTest::newRow("recorded as the whole budget, holds less")
        << Members{ZipMember::deflated_zeros("big.ima", FLOPPY_1440K)} << CD_USABLE_BYTES
        << mismatch;
    QTest::newRow("recorded as more than the budget")
        << Members{ZipMember::deflated_zeros("big.ima", FLOPPY_1440K)} << CD_USABLE_BYTES + 1
        << "the recorded size of 725614593 bytes exceeds the 725614592 bytes usable on a CD";
}

// Reading stops at the first byte beyond the recorded size, so neither
// verification nor extraction decompresses (or writes) what a small
// container may inflate to.
void TestImagePrep::recorded_size_bounds_reading() {
    QFETCH(Members, members);
    QFETCH(qint64, recorded);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("bomb.imz");
    if (recorded >= 0)
        members.front().uncompressed_size = recorded;
    const qint64 expected_size = members.front().uncompressed_size;
    test::write_zip(path, members);

    const VerificationResult result = verify_imz_readable(path);
    const QString staged = dir.filePath("staged.ima");
    const std::optional<QString> message =
        thrown_message<Error>([&] { stage_image(path, dir.path(), "staged.ima"); });
    if (reason.isEmpty()) {
        QCOMPARE(result.error, std::nullopt);
        QCOMPARE(result.inner_size, expected_size);
        QCOMPARE(message, std::nullopt);
        QCOMPARE(QFileInfo(staged).size(), expected_size);
        return;
    }
    QCOMPARE(result.error, "failed to read .imz (" + reason + "). " + RESAVE_ADVICE);
    QCOMPARE(result.inner_size, qint64(0));
    QCOMPARE(message, "bomb.imz: failed to extract .imz (" + reason + "). " + RESAVE_ADVICE);
    QVERIFY2(QFileInfo(staged).size() <= std::min(expected_size, FLOPPY_1440K),
             qPrintable(QString::number(QFileInfo(staged).size())));
}

// The system's calls would read a path only up to a NUL and reach another
// file; such a path names no file, wherever it is used.
void TestImagePrep::path_with_nul_names_no_file_data() {
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("stage_error"); // "{src}" stands for the source path
    QTest::newRow("raw image") << "dos.img"
                               << "Cannot read '{src}': No such file or directory";
    QTest::newRow("container") << "dos.imz"
                               << QStringLiteral("dos.imz") + QChar(u'\0') +
                                      "evil.imz: not a ZIP-format .imz. Re-save it from WinImage "
                                      "as 'Compressed image file' or extract the .ima first; "
                                      "legacy proprietary IMZ compression is not supported.";
}

void TestImagePrep::path_with_nul_names_no_file() {
    QFETCH(QString, file_name);
    QFETCH(QString, stage_error);
    QTemporaryDir dir;
    const QString real = dir.filePath(file_name);
    test::write_zip(real, {ZipMember::deflated("dos.ima", floppy_pattern(FLOPPY_720K))});
    // Cut at the NUL, the path would name the sound file above.
    const QString path = real + QChar(u'\0') + "evil" + path_extension(file_name);
    QDir(dir.path()).mkdir("stage");
    const QString stage = dir.filePath("stage");

    QCOMPARE(probe_uncompressed_size(path), qint64(0));
    if (is_compressed(path))
        QCOMPARE(verify_imz_readable(path).error,
                 std::optional<QString>(stage_error.mid(stage_error.indexOf(": ") + 2)));
    QCOMPARE(thrown_message<Error>([&] { stage_image(path, stage, "dos.ima"); }),
             std::optional<QString>(QString(stage_error).replace("{src}", path)));
    // A staged name holding a NUL is refused as well, whatever the source.
    const QString nul_name = QStringLiteral("a") + QChar(u'\0') + "b.ima";
    QCOMPARE(thrown_message<Error>([&] { stage_image(real, stage, nul_name); }),
             "Cannot write '" + QDir(stage).filePath(nul_name) + "': No such file or directory");
    QCOMPARE(QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestImagePrep::extraction_to_unwritable_destination() {
    QTemporaryDir dir;
    const QString path = dir.filePath("dos.imz");
    test::write_zip(path, {ZipMember::deflated("dos.ima", floppy_pattern(FLOPPY_720K))});

    const std::optional<QString> message = thrown_message<Error>(
        [&] { stage_image(path, dir.filePath("no-such-folder"), "dos.ima"); });
    QVERIFY(message.has_value());
    QVERIFY2(message->startsWith("dos.imz: failed to extract .imz (") &&
                 message->endsWith("). " + RESAVE_ADVICE),
             qPrintable(*message));
}

void TestImagePrep::raw_image_is_copied_with_mode_and_times() {
    QTemporaryDir dir;
    const QString source = dir.filePath("source.img");
    const QByteArray content = floppy_pattern(FLOPPY_720K);
    test::write_file(source, content);
    // Times with a sub-second part, which a copy through milliseconds would lose.
    const struct timespec times[2] = {{946684800, 123456789}, {1000000000, 987654321}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0640), 0);
    // Reached through a link, which is followed.
    const QString link = dir.filePath("link.img");
    QVERIFY(QFile::link(source, link));

    QDir(dir.path()).mkdir("stage");
    const QString dest = dir.filePath("stage/DISK.IMG");
    test::write_raw_file(dest, FLOPPY_2880K);
    QCOMPARE(stage_image(link, dir.filePath("stage"), "DISK.IMG"), dest);

    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(dest).constData(), &status), 0);
    QVERIFY(S_ISREG(status.st_mode));
    QCOMPARE(status.st_mode & 07777, mode_t(0640));
    QCOMPARE(status.st_atim.tv_sec, times[0].tv_sec);
    QCOMPARE(status.st_atim.tv_nsec, times[0].tv_nsec);
    QCOMPARE(status.st_mtim.tv_sec, times[1].tv_sec);
    QCOMPARE(status.st_mtim.tv_nsec, times[1].tv_nsec);
    QVERIFY(test::read_file(dest) == content);
}

void TestImagePrep::raw_image_errors_pass_through() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.img");
    QCOMPARE(thrown_message<Error>([&] { stage_image(missing, dir.path(), "missing.img"); }),
             "Cannot read '" + missing + "': No such file or directory");

    // Staging onto the source itself must not destroy it.
    const QString source = dir.filePath("dos.img");
    test::write_raw_file(source, FLOPPY_720K);
    QCOMPARE(thrown_message<Error>([&] { stage_image(source, dir.path(), "dos.img"); }),
             "Cannot copy '" + source + "' onto itself");
    QCOMPARE(QFileInfo(source).size(), FLOPPY_720K);
}

void TestImagePrep::staged_filename_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("staged");

    auto row = [](const QString& source, const QString& staged) {
        QTest::newRow(qPrintable(source)) << source << staged;
    };
    row("MS-DOS 6.22 Disk1.IMG", "MS-DOS_6.22_Disk1.IMG");
    row("Boot #2, FreeDOS.imz", "Boot_2_FreeDOS.ima");
    row("_win__98_.vfd", "win_98.vfd");
    row("###.img", "image.img");
    row("a ; b.flp", "a_b.flp");
    row("x.IMZ", "x.ima");
    row("disk", "disk");
    row(".img", ".img");
    row("Disk One.Img", "Disk_One.Img");
    row("freedos.imz", "freedos.ima");
    row("inner.img.imz", "inner.img.ima");
    row("/floppies/Games Disk.ima", "Games_Disk.ima");
    // Unicode white space, each listed kind; a zero-width space is not white space.
    row(QString::fromUtf8("a\tb\x0b\x0c\rc\x1c\x1f"
                          "d.img"),
        "a_b_c_d.img");
    row(QString::fromUtf8("a\u0085b\u00a0c\u1680d.img"), "a_b_c_d.img");
    row(QString::fromUtf8("a\u2000b\u200ac\u2028d\u2029e.img"), "a_b_c_d_e.img");
    row(QString::fromUtf8("a\u202fb\u205fc\u3000d.img"), "a_b_c_d.img");
    row(QString::fromUtf8("a\u200bb.img"), QString::fromUtf8("a\u200bb.img"));
    row(QString::fromUtf8("caf\u00e9 \U0001F4BE.img"),
        QString::fromUtf8("caf\u00e9_\U0001F4BE.img"));
}

void TestImagePrep::staged_filename() {
    QFETCH(QString, source);
    QFETCH(QString, staged);
    QCOMPARE(spindra::staged_filename(source), staged);
}
