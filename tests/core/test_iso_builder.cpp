#include "cli.h"
#include "core/image_prep.h"
#include "core/iso_builder.h"
#include "core/project.h"
#include "support/zip_fixture.h"

#include <QTemporaryDir>
#include <QTest>
#include <sstream>

using namespace spindra;
using spindra::test::ZipMember;

namespace {

constexpr qint64 MiB = 1048576;
constexpr qint64 FIFTY_MIB = 50 * MiB;

// One image of a test project, written as "<kind>:<file name>[:<size>]":
//   raw        a raw image of <size> bytes (sparse)
//   imz        a container whose Deflate member holds <size> zero bytes
//   missing    nothing is created
//   text       a text file
//   crc        a container whose member's recorded CRC-32 is wrong
//   truncated  a container whose Deflate stream is cut in half
//   encrypted  a container whose member is marked encrypted
//   blank      a container whose member is recorded as 0 bytes
//   nofloppy   a container holding only a text member
void make_image(const QString& dir, const QString& description) {
    const QStringList parts = description.split(u':');
    const QString kind = parts[0];
    const QString path = dir + u'/' + parts[1];
    const qint64 size = parts.size() > 2 ? parts[2].toLongLong() : 0;
    const QByteArray floppy(737280, '\x5a');
    if (kind == u"raw") {
        test::write_raw_file(path, size);
    } else if (kind == u"imz") {
        test::write_zip(path, {ZipMember::deflated("disk.ima", QByteArray(size, '\0'))});
    } else if (kind == u"text") {
        test::write_file(path, "not an archive\n");
    } else if (kind == u"crc") {
        ZipMember member = ZipMember::deflated("disk.ima", floppy);
        member.crc ^= 0x80;
        test::write_zip(path, {member});
    } else if (kind == u"truncated") {
        ZipMember member = ZipMember::deflated("disk.ima", floppy);
        member.data.truncate(member.data.size() / 2);
        test::write_zip(path, {member});
    } else if (kind == u"encrypted") {
        test::write_zip(path, {ZipMember::stored("disk.ima", floppy, test::ZIP_FLAG_ENCRYPTED)});
    } else if (kind == u"blank") {
        test::write_zip(path, {ZipMember::stored("disk.ima", {})});
    } else if (kind == u"nofloppy") {
        test::write_zip(path, {ZipMember::stored("readme.txt", "hello\n")});
    } else {
        QVERIFY2(kind == u"missing", qPrintable(description));
    }
}

QStringList repeated(int count, const QString& kind, qint64 size) {
    QStringList specs;
    for (int i = 1; i <= count; ++i)
        specs << QStringLiteral("%1:disk%2.img:%3").arg(kind).arg(i, 2, 10, QChar(u'0')).arg(size);
    return specs;
}

QString payload_problem(const char* mib) {
    return QStringLiteral("Total floppy payload is %1 MiB which exceeds the 692 MiB usable on an "
                          "80-minute 700 MiB CD-R (after bootloader and ISO 9660 overhead). "
                          "Remove some images or burn to DVD media.")
        .arg(QLatin1String(mib));
}

const QString RESAVE_ADVICE =
    "Re-save it from WinImage as 'Compressed image file' or extract the .ima first.";

} // namespace

class TestIsoBuilder : public QObject {
    Q_OBJECT

private slots:
    void validate_command_data();
    void validate_command();
    void validate_command_load_failure();
    void validation_leaves_project_unchanged();
};

// Each row builds a project in a fresh folder and runs `spindra validate` on it.
// "%D" in the expected lines stands for that folder.
void TestIsoBuilder::validate_command_data() {
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<QString>("menu_style");
    QTest::addColumn<QString>("background"); // "", "missing" or a size in bytes
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("lines");

    const QString passed = "Project validation passed.";
    const QString failed = "Project validation failed:";
    const QString large_50 = "- Image 1 (disk.img) is 50 MiB which is unusually large for a floppy "
                             "image. memdisk supports it but boot times may be very long.";

    QTest::newRow("no entries") << QStringList{} << "text"
                                << "missing" << 2
                                << QStringList{failed, "- No floppy images added."};
    QTest::newRow("no entries, vesa without background")
        << QStringList{} << "vesa"
        << "missing" << 2
        << QStringList{failed, "- No floppy images added.",
                       "- Background image not found: %D/background.png"};
    QTest::newRow("sound") << QStringList{"raw:dos.img:1474560", "imz:boot.imz:737280"} << "vesa"
                           << "4096" << 0 << QStringList{passed};
    QTest::newRow("exactly 50 MiB") << QStringList{"raw:disk.img:52428800"} << "text"
                                    << "" << 0 << QStringList{passed};
    QTest::newRow("one byte over 50 MiB") << QStringList{"raw:disk.img:52428801"} << "text"
                                          << "" << 2 << QStringList{failed, large_50};
    QTest::newRow("container member counts, not the container")
        << QStringList{"imz:big.imz:62914560"} << "text"
        << "" << 2
        << QStringList{failed,
                       "- Image 1 (big.imz) is 60 MiB which is unusually large for a "
                       "floppy image. memdisk supports it but boot times may be very long."};
    QTest::newRow("empty files") << QStringList{"raw:a.img:0", "raw:b.imz:0"} << "text"
                                 << "" << 2
                                 << QStringList{failed, "- Image 1 (a.img) is empty.",
                                                "- Image 2 (b.imz) is empty."};
    QTest::newRow("unusable containers")
        << QStringList{"nofloppy:notes.imz", "text:x.imz",  "encrypted:secret.imz",
                       "blank:blank.imz",    "crc:crc.imz", "truncated:cut.imz"}
        << "text"
        << "" << 2
        << QStringList{
               failed,
               "- Image 1 (notes.imz): .imz archive contains no floppy image (.flp, .ima, .img, "
               ".vfd).",
               "- Image 2 (x.imz): not a ZIP-format .imz. Re-save it from WinImage as 'Compressed "
               "image file' or extract the .ima first; legacy proprietary IMZ compression is not "
               "supported.",
               "- Image 3 (secret.imz): inner image is encrypted (password-protected). Re-save it "
               "from WinImage without a password, or extract the .ima first.",
               "- Image 4 (blank.imz): inner image is empty (0 bytes).",
               "- Image 5 (crc.imz): failed to read .imz (CRC error). " + RESAVE_ADVICE,
               "- Image 6 (cut.imz): failed to read .imz (CRC error). " + RESAVE_ADVICE};
    QTest::newRow("missing background in text style")
        << QStringList{"raw:dos.img:1474560"} << "text"
        << "missing" << 0 << QStringList{passed};
    QTest::newRow("missing image and background")
        << QStringList{"raw:dos.img:1474560", "missing:gone.img"} << "vesa"
        << "missing" << 2
        << QStringList{failed, "- Image 2 not found: %D/gone.img",
                       "- Background image not found: %D/background.png"};
    QTest::newRow("fourteen 50 MiB images")
        << repeated(14, "raw", FIFTY_MIB) << "text"
        << "" << 2 << QStringList{failed, "- " + payload_problem("700.0")};
    QTest::newRow("exactly the budget")
        << repeated(13, "raw", FIFTY_MIB) + QStringList{"raw:last.img:44040192"} << "text"
        << "" << 0 << QStringList{passed};
    QTest::newRow("one byte over the budget")
        << repeated(13, "raw", FIFTY_MIB) + QStringList{"raw:last.img:44040193"} << "text"
        << "" << 2 << QStringList{failed, "- " + payload_problem("692.0")};
    // 692.25 MiB lies exactly between 692.2 and 692.3; the tie goes to the even digit.
    QTest::newRow("payload rounding tie")
        << repeated(13, "raw", FIFTY_MIB) + QStringList{"raw:last.img:44302336"} << "text"
        << "" << 2 << QStringList{failed, "- " + payload_problem("692.2")};
    QTest::newRow("missing entry adds nothing")
        << repeated(13, "raw", FIFTY_MIB) + QStringList{"missing:gone.img"} << "text"
        << "" << 2 << QStringList{failed, "- Image 14 not found: %D/gone.img"};
    // 650 MiB of images and 42 MiB + 1 byte of background: over only when the background counts.
    QTest::newRow("background counts in vesa")
        << repeated(13, "raw", FIFTY_MIB) << "vesa"
        << "44040193" << 2 << QStringList{failed, "- " + payload_problem("692.0")};
    QTest::newRow("background ignored in text") << repeated(13, "raw", FIFTY_MIB) << "text"
                                                << "44040193" << 0 << QStringList{passed};
    QTest::newRow("problem order")
        << QStringList{"missing:gone.img"} + repeated(14, "raw", FIFTY_MIB) << "vesa"
        << "missing" << 2
        << QStringList{failed, "- Image 1 not found: %D/gone.img",
                       "- Background image not found: %D/background.png",
                       "- " + payload_problem("700.0")};
}

void TestIsoBuilder::validate_command() {
    QFETCH(QStringList, images);
    QFETCH(QString, menu_style);
    QFETCH(QString, background);
    QFETCH(int, status);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    Project project;
    project.menu_style = menu_style;
    for (const QString& description : images) {
        make_image(dir.path(), description);
        project.images.emplace_back(dir.path() + u'/' + description.section(u':', 1, 1));
    }
    if (!background.isEmpty()) {
        project.background_image = dir.filePath("background.png");
        if (background != u"missing")
            test::write_raw_file(project.background_image, background.toLongLong());
    }
    const QString project_path = dir.filePath("disc.spnd");
    project.save(project_path);

    std::ostringstream out, err;
    QCOMPARE(cli::main({"validate", project_path}, out, err), status);
    QCOMPARE(QString::fromStdString(err.str()), QString());
    const QString expected = lines.join(u'\n').replace("%D", dir.path()) + u'\n';
    QCOMPARE(QString::fromStdString(out.str()), expected);
}

void TestIsoBuilder::validate_command_load_failure() {
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.spnd");
    test::write_file(path, "{ not json");

    std::ostringstream out, err;
    QCOMPARE(cli::main({"validate", path}, out, err), 1);
    QCOMPARE(QString::fromStdString(out.str()), QString());
    QVERIFY(
        QString::fromStdString(err.str()).startsWith("Failed to load project '" + path + "': "));
}

void TestIsoBuilder::validation_leaves_project_unchanged() {
    QTemporaryDir dir;
    make_image(dir.path(), "crc:crc.imz");
    Project project;
    project.images.emplace_back(dir.filePath("crc.imz"), "Label", "Text", "L");
    project.images.emplace_back(dir.filePath("gone.img"));
    const Project before = project;
    QCOMPARE(validate_project(project).size(), 2);
    QCOMPARE(project, before);
}

QTEST_GUILESS_MAIN(TestIsoBuilder)
#include "test_iso_builder.moc"
