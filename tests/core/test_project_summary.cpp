/*
 * Tests that project_summary condenses a Project into counts, byte totals and a default entry, and
 * that the summary renders both as text and as JSON. initTestCase writes raw files of fixed sizes
 * into one temporary folder, and the other tests refer to them by name through path(), so they
 * rely on that setup having run. The cases cover images whose files are missing, a background
 * picture that is counted only for the "vesa" menu style, and values that were read from a project
 * file with the wrong JSON types.
 */
#include "core/project.h"
#include "core/project_file.h"
#include "core/project_summary.h"
#include "support/zip_fixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace spindra;

class TestProjectSummary : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void counts_and_default_entry();
    void background_counts_only_in_vesa_data();
    void background_counts_only_in_vesa();
    void values_as_the_file_holds_them();

private:
    // Lives as long as the test object, so the files written in initTestCase stay in place for
    // every test function.
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
};

void TestProjectSummary::initTestCase() {
    QVERIFY(dir_.isValid());
    // These sizes are the ones the payload checks add up: a.img plus b.img is 1474560 + 737280 =
    // 2211840 bytes, and bg.png adds 524288 only where a background counts.
    test::write_raw_file(path(QStringLiteral("a.img")), 1474560);
    test::write_raw_file(path(QStringLiteral("b.img")), 737280);
    test::write_raw_file(path(QStringLiteral("bg.png")), 524288);
}

void TestProjectSummary::counts_and_default_entry() {
    Project p;
    p.title = QStringLiteral("Boot disks");
    p.timeout_secs = 15;
    // The middle image's file is never written, so the summary must count it as missing while
    // still listing it.
    p.images = {FloppyImage(path(QStringLiteral("a.img"))),
                FloppyImage(path(QStringLiteral("gone.img")), QStringLiteral("Gone")),
                FloppyImage(path(QStringLiteral("b.img")))};
    // Flags two entries at once, so the expected default shows which flagged entry wins: index 1,
    // which comes first.
    p.images[1].is_default = p.images[2].is_default = true;

    const ProjectSummary s = project_summary(p);
    QCOMPARE(s.title, QStringLiteral("Boot disks"));
    // Bootloader and menu style are never set here, so these values are the ones a
    // default-constructed Project carries.
    QCOMPARE(s.bootloader, QStringLiteral("isolinux"));
    QCOMPARE(s.menu_style, QStringLiteral("text"));
    QCOMPARE(s.timeout_secs, 15);
    QCOMPARE(s.image_count, 3);
    QCOMPARE(s.default_entry, QStringLiteral("Gone")); // the first flagged entry, missing or not
    QCOMPARE(s.existing_images, 2);
    QCOMPARE(s.missing_images, 1);
    // Only the two images whose files exist add to the payload; the missing one adds nothing.
    QCOMPARE(s.payload_bytes, 1474560 + 737280);
    // 2211840 / 1048576 is about 2.109, so the summary must hold the figure rounded to one decimal
    // for this comparison to pass.
    QCOMPARE(s.payload_mib, 2.1);
    QCOMPARE(s.cd_usable_mib, 692.0);
    // The text form has one line per field, and the image line combines the total with the
    // existing and missing counts.
    QCOMPARE(s.text(), QStringLiteral("Title: Boot disks\n"
                                      "Bootloader: isolinux\n"
                                      "Menu style: text\n"
                                      "Timeout: 15s\n"
                                      "Images: 3 (2 existing, 1 missing)\n"
                                      "Default entry: Gone\n"
                                      "Payload: 2.1 MiB / 692.0 MiB usable CD budget\n"));

    // Nothing is filled in: without a flagged entry there is no default.
    p.images[1].is_default = p.images[2].is_default = false;
    const ProjectSummary unflagged = project_summary(p);
    // The two forms show "no default" differently: the text prints "(none)" and the JSON an empty
    // string.
    QCOMPARE(unflagged.default_entry, QString());
    QVERIFY(unflagged.text().contains(u"\nDefault entry: (none)\n"));
    QVERIFY(unflagged.json().contains(u"\n  \"default_entry\": \"\",\n"));
    // The project's own check agrees with the summary once neither image is flagged.
    QVERIFY(!p.has_default());
}

// Only an existing picture under the exact, case-sensitive style "vesa" adds its 524288 bytes; a
// missing picture, no picture, "text" or "VESA" leave the single image's 1474560.
void TestProjectSummary::background_counts_only_in_vesa_data() {
    QTest::addColumn<QString>("menu_style");
    QTest::addColumn<QString>("background");
    QTest::addColumn<qint64>("payload");
    const qint64 image = 1474560;
    QTest::newRow("vesa, picture exists")
        << QStringLiteral("vesa") << QStringLiteral("bg.png") << image + 524288;
    QTest::newRow("vesa, picture missing")
        << QStringLiteral("vesa") << QStringLiteral("none.png") << image;
    QTest::newRow("vesa, no picture") << QStringLiteral("vesa") << QString() << image;
    QTest::newRow("text, picture exists")
        << QStringLiteral("text") << QStringLiteral("bg.png") << image;
    QTest::newRow("VESA is not vesa")
        << QStringLiteral("VESA") << QStringLiteral("bg.png") << image;
}

void TestProjectSummary::background_counts_only_in_vesa() {
    QFETCH(QString, menu_style);
    QFETCH(QString, background);
    QFETCH(qint64, payload);
    Project p;
    p.menu_style = menu_style;
    // An empty background stays empty rather than becoming path(""), which would name the
    // temporary folder itself.
    p.background_image = background.isEmpty() ? QString() : path(background);
    p.images = {FloppyImage(path(QStringLiteral("a.img")))};
    QCOMPARE(project_summary(p).payload_bytes, payload);
}

void TestProjectSummary::values_as_the_file_holds_them() {
    // Values of the wrong JSON type show in the JSON form as the file holds
    // them, and in the text form as the model reads them.
    const Project p = parse_project_file(
        R"({"title": 5, "timeout_secs": "12", "menu_style": null, "images": [{"path": "gone"}]})");
    const ProjectSummary s = project_summary(p);
    // The model reads the number 5 as the title text "5".
    QCOMPARE(s.title, QStringLiteral("5"));
    // The string "12" is not taken as a timeout, so the model falls back to 30.
    QCOMPARE(s.timeout_secs, 30);
    QCOMPARE(s.text(), QStringLiteral("Title: 5\n"
                                      "Bootloader: isolinux\n"
                                      "Menu style: null\n"
                                      "Timeout: 30s\n"
                                      "Images: 1 (0 existing, 1 missing)\n"
                                      "Default entry: (none)\n"
                                      "Payload: 0.0 MiB / 692.0 MiB usable CD budget\n"));
    // Unlike the text, the JSON keeps 5 as a number, "12" as a string and null as null, just as
    // the file holds them.
    QCOMPARE(s.json(), QStringLiteral("{\n"
                                      "  \"title\": 5,\n"
                                      "  \"bootloader\": \"isolinux\",\n"
                                      "  \"menu_style\": null,\n"
                                      "  \"timeout_secs\": \"12\",\n"
                                      "  \"image_count\": 1,\n"
                                      "  \"default_entry\": \"\",\n"
                                      "  \"existing_images\": 0,\n"
                                      "  \"missing_images\": 1,\n"
                                      "  \"payload_bytes\": 0,\n"
                                      "  \"payload_mib\": 0.0,\n"
                                      "  \"cd_usable_mib\": 692.0\n"
                                      "}\n"));

    // A value changed after loading is shown as it now stands.
    ProjectSummary edited = s;
    edited.title = QStringLiteral("New");
    // Once edited, the title is written as a JSON string and no longer as the number the file
    // held.
    QVERIFY(edited.json().startsWith(u"{\n  \"title\": \"New\",\n"));
    // Equality compares the field values, so the edited copy no longer equals the summary it was
    // copied from.
    QVERIFY(!(edited == s));
}

QTEST_GUILESS_MAIN(TestProjectSummary)
#include "test_project_summary.moc"
