#include "core/image_prep.h"
#include "support/zip_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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
    void total_disc_payload_data();
    void total_disc_payload();
    void cd_budget();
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
    if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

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
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(22));
    }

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
}

void TestImagePrep::cd_budget() {
    QCOMPARE(CD_R_CAPACITY_BYTES, qint64(734003200));
    QCOMPARE(CD_USABLE_BYTES, qint64(725614592));
}

QTEST_GUILESS_MAIN(TestImagePrep)
#include "test_image_prep.moc"
