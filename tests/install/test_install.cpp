// `cmake --install` into a temporary prefix puts the program and its desktop
// integration in their freedesktop places, and the desktop entry and the
// metainfo pass the validators that distributions run.
#include "support/command.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

using namespace spindra::test;

namespace {

// The outcome of one tool run: status keeps run_command's value, so it stays -1 unless the tool
// exited by itself in time.
struct Run {
    int status = -1;
    QString output;
};

// The program's status and its merged output; status -1 when it did not finish.
Run run(const QString& program, const QStringList& args) {
    // Merging standard error into standard output lets a failure message show whatever the tool
    // complained about on either stream.
    CommandOptions merged;
    merged.merge_output = true;
    const CommandRun done = run_command(program, args, merged);
    return {done.status, QString::fromUtf8(done.out)};
}

} // namespace

// QTest runs initTestCase before every other slot, so the single install it performs is the tree
// each later slot inspects.
class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void files_in_place_data();
    void files_in_place();
    void icons_have_their_sizes();
    void desktop_entry_validates();
    void metainfo_validates();
    void mime_type_registers_the_extension();

private:
    // Every checked path is taken relative to this folder, which QTemporaryDir removes when the
    // test object is destroyed.
    QTemporaryDir prefix_;
};

void TestInstall::initTestCase() {
    QVERIFY(prefix_.isValid());
    const Run install = run(QStringLiteral(CMAKE_COMMAND),
                            {QStringLiteral("--install"), QStringLiteral(SPINDRA_BUILD_DIR),
                             QStringLiteral("--prefix"), prefix_.path()});
    // A failed install aborts the remaining slots, since all of them read from the prefix; the
    // tool's merged output becomes the failure message.
    QVERIFY2(install.status == 0, qPrintable(install.output));
}

void TestInstall::files_in_place_data() {
    // Each row runs files_in_place once with its `path`, and the row name labels that run in the
    // report.
    QTest::addColumn<QString>("path");
    QTest::newRow("program") << "bin/spindra";
    QTest::newRow("desktop entry") << "share/applications/spindra.desktop";
    QTest::newRow("MIME type") << "share/mime/packages/spindra.xml";
    QTest::newRow("metainfo") << "share/metainfo/com.oxmere.spindra.metainfo.xml";
    QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/spindra.svg";
    QTest::newRow("512 icon") << "share/icons/hicolor/512x512/apps/spindra.png";
}

void TestInstall::files_in_place() {
    QFETCH(QString, path);
    const QFileInfo info(prefix_.filePath(path));
    QVERIFY2(info.isFile(), qPrintable(path));
    // A zero size catches a file that was installed but left empty.
    QVERIFY(info.size() > 0);
    // Only the program row also has to be executable.
    if (path == u"bin/spindra")
        QVERIFY(info.isExecutable());
}

void TestInstall::icons_have_their_sizes() {
    // Each size must exist as a PNG whose pixels match its folder name; for 48 the path is
    // share/icons/hicolor/48x48/apps/spindra.png and the image must be 48 by 48.
    for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString path = prefix_.filePath(
            QStringLiteral("share/icons/hicolor/%1x%1/apps/spindra.png").arg(size));
        const QImage icon(path);
        // QImage is null when the file is missing or cannot be decoded, and the failure then names
        // the path.
        QVERIFY2(!icon.isNull(), qPrintable(path));
        QCOMPARE(icon.size(), QSize(size, size));
    }
}

void TestInstall::desktop_entry_validates() {
    const QString entry = prefix_.filePath(QStringLiteral("share/applications/spindra.desktop"));
    const Run check = run(QStringLiteral("desktop-file-validate"), {entry});
    // desktop-file-validate exits non-zero on errors, and its messages explain the failure.
    QVERIFY2(check.status == 0, qPrintable(check.output));
    const QString text = QString::fromUtf8(read_file(entry));
    // The newline on both sides makes the key match only as a whole line, so an Exec line with
    // extra arguments would not pass.
    QVERIFY(text.contains(u"\nExec=spindra %F\n"));
    QVERIFY(text.contains(u"\nMimeType=application/x-spindra-project;\n"));
    QVERIFY(text.contains(u"\nIcon=spindra\n"));
}

void TestInstall::metainfo_validates() {
    // --no-net keeps appstreamcli from checking links over the network, so the result does not
    // depend on a connection.
    const Run check =
        run(QStringLiteral("appstreamcli"),
            {QStringLiteral("validate"), QStringLiteral("--no-net"),
             prefix_.filePath(QStringLiteral("share/metainfo/com.oxmere.spindra.metainfo.xml"))});
    QVERIFY2(check.status == 0, qPrintable(check.output));
}

void TestInstall::mime_type_registers_the_extension() {
    // The same database build that a package's trigger runs, here below the prefix.
    const QString mime_dir = prefix_.filePath(QStringLiteral("share/mime"));
    // update-mime-database builds the database files, globs2 among them, inside the folder it is
    // given.
    const Run update = run(QStringLiteral("update-mime-database"), {mime_dir});
    QVERIFY2(update.status == 0, qPrintable(update.output));
    const QString globs = QString::fromUtf8(read_file(mime_dir + QStringLiteral("/globs2")));
    // globs2 lines read weight:type:pattern, so matching from the first colon checks the type and
    // the pattern whatever the weight.
    QVERIFY2(globs.contains(u":application/x-spindra-project:*.spnd"), qPrintable(globs));
}

// QTEST_GUILESS_MAIN creates a QCoreApplication, so the test needs no window system.
QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
