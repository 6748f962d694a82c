/*
 * Checks Project and FloppyImage without a GUI, in three areas: how the default flag is repaired,
 * how the file name and menu label come from a path and label, and how existence and size are
 * queried. Each slot builds its own values. Only exists_and_size touches the disk, using a
 * temporary folder the test object owns, where it creates one file and two symbolic links.
 */
#include "core/project.h"
#include "support/zip_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

using namespace spindra;

class TestProject : public QObject {
    Q_OBJECT

private slots:
    void ensure_one_default();
    void derived_values_data();
    void derived_values();
    void exists_and_size();

private:
    // QTemporaryDir removes the folder and its contents when the test object is destroyed; slots
    // name files inside it through path().
    QTemporaryDir dir_;
    QString path(const QString& name) const { return dir_.filePath(name); }
};

void TestProject::ensure_one_default() {
    Project none;
    none.ensure_one_default();
    QVERIFY(none.images.empty());

    Project unflagged;
    unflagged.images = {FloppyImage(u"a.img"_s), FloppyImage(u"b.img"_s)};
    QVERIFY(!unflagged.has_default());
    // With no image flagged, the first image becomes the default and the rest stay unflagged.
    unflagged.ensure_one_default();
    QVERIFY(unflagged.images[0].is_default);
    QVERIFY(!unflagged.images[1].is_default);

    Project several;
    several.images = {FloppyImage(u"a.img"_s), FloppyImage(u"b.img"_s), FloppyImage(u"c.img"_s)};
    several.images[1].is_default = several.images[2].is_default = true;
    // Two images are already flagged, so the call must leave the whole project as it was, which
    // the copy taken here lets the test compare.
    const Project before = several;
    several.ensure_one_default();
    QVERIFY(several == before);
}

void TestProject::derived_values_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("display");
    QTest::newRow("label empty") << "/a/b/DOS.IMG"
                                 << ""
                                 << "DOS.IMG"
                                 << "DOS.IMG";
    QTest::newRow("label set") << "/a/b/DOS.IMG"
                               << "MS-DOS"
                               << "DOS.IMG"
                               << "MS-DOS";
    // A bare root and an empty path both give an empty file name, and with no label the display
    // text is empty too.
    QTest::newRow("root") << "/"
                          << ""
                          << ""
                          << "";
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    // The trailing slash and the dot segment are ignored, so the last real component, b, is both
    // file name and display text.
    QTest::newRow("trailing slash and dot") << "a/b/./"
                                            << ""
                                            << "b"
                                            << "b";
    QTest::newRow("relative") << "disk.img"
                              << ""
                              << "disk.img"
                              << "disk.img";
}

void TestProject::derived_values() {
    QFETCH(QString, path);
    QFETCH(QString, label);
    const FloppyImage image(path, label);
    QTEST(image.filename(), "filename");
    QTEST(image.display_label(), "display");
}

void TestProject::exists_and_size() {
    const FloppyImage missing(path(u"nothing.img"_s));
    QVERIFY(!missing.exists());
    QCOMPARE(missing.size_bytes(), 0);
    // The folder exists on disk but does not count as an existing image.
    QVERIFY(!FloppyImage(dir_.path()).exists());
    test::write_file(path(u"real.img"_s), QByteArray(1474, 'x'));
    // broken.img points at gone.img, which is never created, so it is a dangling link.
    QVERIFY(QFile::link(path(u"real.img"_s), path(u"link.img"_s)));
    QVERIFY(QFile::link(path(u"gone.img"_s), path(u"broken.img"_s)));
    QVERIFY(FloppyImage(path(u"link.img"_s)).exists());
    // The size follows the link to its target, so it is the 1474 bytes written to real.img.
    QCOMPARE(FloppyImage(path(u"link.img"_s)).size_bytes(), 1474);
    QVERIFY(!FloppyImage(path(u"broken.img"_s)).exists());
    // Cut at the NUL, the path would name real.img.
    const FloppyImage nul(path(u"real.img"_s) + QChar(u'\0') + u"x.img"_s);
    QVERIFY(!nul.exists());
    QCOMPARE(nul.size_bytes(), 0);
}

// Runs the slots under a QCoreApplication with no GUI.
QTEST_GUILESS_MAIN(TestProject)
#include "test_project.moc"
