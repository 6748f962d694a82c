// Desktop start-up: the application object routes command-line paths and
// file-open events into the window; and the built program opens and closes
// its window on the offscreen platform.
#include "app.h"
#include "core/project.h"
#include "core/project_file.h"
#include "support/command.h"
#include "support/dialog_driver.h"
#include "support/floppy_fixture.h"
#include "support/guards.h"
#include "support/zip_fixture.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QTemporaryDir>
#include <QTest>

using namespace spindra;
using namespace spindra::test;
using spindra::app::SpindraApplication;

namespace {

// Casts the running core application to SpindraApplication, which holds only because
// SPINDRA_UI_TEST_MAIN builds this program around that class; file-open events sent in one step
// therefore reach the same object whose open_main_window is called later.
SpindraApplication* application() {
    return static_cast<SpindraApplication*>(QCoreApplication::instance());
}

// Collects each image's path in project order, so a single QCOMPARE checks both which images were
// added and their order.
QStringList paths_of(const Project& p) {
    QStringList out;
    for (const FloppyImage& img : p.images)
        out.append(img.path);
    return out;
}

// sendEvent delivers the event synchronously to the application object and returns whether it was
// accepted; the tests require true both before and after a window exists.
bool send_file_open(const QString& path) {
    QFileOpenEvent event(path);
    return QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
}

// Scans all top-level widgets rather than one window pointer, because the error box in
// missing_project_fails_before_the_window_shows appears before open_main_window has returned its
// window.
bool any_main_window_visible() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MainWindow*>(w) && w->isVisible())
            return true;
    }
    return false;
}

} // namespace

class TestApp : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void command_line_paths();
    void project_wins_in_a_batch();
    void missing_project_fails_before_the_window_shows_data();
    void missing_project_fails_before_the_window_shows();
    void paths_are_stored_canonical_data();
    void paths_are_stored_canonical();
    void folder_adds_its_images();
    void missing_image_adds_nothing();
    void file_open_events_before_the_window();
    void file_open_events_after_the_window();
    void file_open_event_without_local_file();
    void icon_from_the_resources();
    void launched_program_opens_and_closes_data();
    void launched_program_opens_and_closes();

private:
    // Makes the parent folders first so names such as "box/sub/c.ima" or "--/c.img" work, then
    // writes FLOPPY_144_BYTES zero bytes; returns the absolute path that the project's stored
    // paths are compared with.
    QString image(const QString& name) {
        const QString path = dir_->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        write_raw_file(path, FLOPPY_144_BYTES);
        return path;
    }
    // Replaced by each init, so every test and every data row starts in an empty folder.
    std::unique_ptr<QTemporaryDir> dir_;
    // Optional so it can be entered after dir_ exists and left in cleanup.
    std::optional<WorkingDirGuard> inside_;
};

void TestApp::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Relative paths on the command line are taken against this folder.
    inside_.emplace(dir_->path());
    QVERIFY(inside_->entered());
}

// Restores the working directory while the temporary folder still exists; the folder itself goes
// only when the next init replaces dir_.
void TestApp::cleanup() {
    inside_.reset();
}

// Expects options before the first "--" to be skipped, later words taken as paths and the empty
// argument ignored, giving a.img, -b.img, then the folder "--" with c.img; the first image added
// becomes the default.
void TestApp::command_line_paths() {
    const QString a = image(QStringLiteral("a.img"));
    const QString dash = image(QStringLiteral("-b.img"));
    const QString in_dashes = image(QStringLiteral("--/c.img"));
    // A folder named like the option: if "-x" were taken as a path, ignored.img would appear in
    // the project.
    image(QStringLiteral("-x/ignored.img"));
    const auto w = application()->open_main_window({QStringLiteral("-x"), QStringLiteral("a.img"),
                                                    QStringLiteral("--"), QStringLiteral("-b.img"),
                                                    QString(), QStringLiteral("--")});
    QCOMPARE(paths_of(w->project()), (QStringList{a, dash, in_dashes}));
    QVERIFY(w->project().images[0].is_default);
}

// In a batch mixing images and projects, the test expects the first project file, b.spnd, to be
// opened alone: its title, no images, its path and its file name in the window title, while the
// loose images and d.spnd are dropped.
void TestApp::project_wins_in_a_batch() {
    Project b;
    b.title = QStringLiteral("B");
    write_project_file(b, dir_->filePath(QStringLiteral("b.spnd")));
    Project d;
    d.title = QStringLiteral("D");
    write_project_file(d, dir_->filePath(QStringLiteral("d.spnd")));
    image(QStringLiteral("a.img"));
    image(QStringLiteral("c.img"));
    const auto w =
        application()->open_main_window({QStringLiteral("a.img"), QStringLiteral("b.spnd"),
                                         QStringLiteral("c.img"), QStringLiteral("d.spnd")});
    QCOMPARE(w->project().title, QStringLiteral("B"));
    QVERIFY(w->project().images.empty());
    QCOMPARE(*w->project_path(), dir_->filePath(QStringLiteral("b.spnd")));
    QCOMPARE(w->windowTitle(), QStringLiteral("Spindra \u2014 b.spnd"));
}

void TestApp::missing_project_fails_before_the_window_shows_data() {
    QTest::addColumn<bool>("as_folder");
    QTest::newRow("no such file") << false;
    QTest::newRow("a folder named like a project") << true;
}

// The project path passes through a folder "sub" that does not exist, yet the message must begin
// with the folder's own x.spnd path followed by a blank line.
void TestApp::missing_project_fails_before_the_window_shows() {
    QFETCH(bool, as_folder);
    if (as_folder)
        QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("x.spnd"))));
    image(QStringLiteral("x.img"));
    // Starts true so the check below passes only if the box ran while no MainWindow was visible.
    bool window_visible = true;
    // Arranged before open_main_window because the error box is modal and shows inside that call.
    const Seen failed = when_modal([&](QWidget* box) {
        window_visible = any_main_window_visible();
        qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok)->click();
    });
    const auto w =
        application()->open_main_window({QStringLiteral("x.img"), QStringLiteral("sub/../x.spnd")});
    QVERIFY(failed->seen);
    QVERIFY(!window_visible);
    QCOMPARE(failed->title, QStringLiteral("Open failed"));
    QVERIFY2(
        failed->text.startsWith(dir_->filePath(QStringLiteral("x.spnd")) + QStringLiteral("\n\n")),
        qPrintable(failed->text));
    QCOMPARE(w->windowTitle(), QStringLiteral("Spindra \u2014 Untitled"));
    QVERIFY(w->project().images.empty()); // the image of the batch was left aside
}

// Each row gives a command-line path and where it should be stored once dot segments and links are
// resolved.
void TestApp::paths_are_stored_canonical_data() {
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("stored"); // relative to the test folder, or "~/" for home
    QTest::newRow("relative") << "disks/boot.img"
                              << "disks/boot.img";
    QTest::newRow("dot and dot-dot") << "./disks/../disks/./boot.img"
                                     << "disks/boot.img";
    QTest::newRow("through a linked folder") << "linked/boot.img"
                                             << "disks/boot.img";
    QTest::newRow("a linked file") << "link.img"
                                   << "disks/boot.img";
    QTest::newRow("dot-dot after a link") << "linked/../other/o.img"
                                          << "other/o.img";
    QTest::newRow("home") << "~/disks/home.img"
                          << "~/disks/home.img";
}

void TestApp::paths_are_stored_canonical() {
    QFETCH(QString, given);
    QFETCH(QString, stored);
    image(QStringLiteral("disks/boot.img"));
    image(QStringLiteral("other/o.img"));
    // Made in every row, because each row runs in a new folder.
    QVERIFY(QFile::link(dir_->filePath(QStringLiteral("disks")),
                        dir_->filePath(QStringLiteral("linked"))));
    QVERIFY(QFile::link(dir_->filePath(QStringLiteral("disks/boot.img")),
                        dir_->filePath(QStringLiteral("link.img"))));
    // Written in the real home folder, since "~/" is expected to expand to it.
    const QString home_image = QDir::home().filePath(QStringLiteral("disks/home.img"));
    QDir().mkpath(QFileInfo(home_image).absolutePath());
    write_raw_file(home_image, FLOPPY_144_BYTES);

    const auto w = application()->open_main_window({given});
    // "~/disks/home.img" becomes the home folder's "disks/home.img" through mid(2); every other
    // row is taken inside the test folder.
    const QString expected =
        stored.startsWith(u"~/") ? QDir::home().filePath(stored.mid(2)) : dir_->filePath(stored);
    QCOMPARE(paths_of(w->project()), QStringList{expected});
}

// The folder's readme.txt is left out and the subfolder's image is included, giving the order
// A.imz, b.img, sub/c.ima; the first becomes the default.
void TestApp::folder_adds_its_images() {
    const QString b = image(QStringLiteral("box/b.img"));
    const QString a = image(QStringLiteral("box/A.imz"));
    const QString c = image(QStringLiteral("box/sub/c.ima"));
    image(QStringLiteral("box/readme.txt"));
    const auto w = application()->open_main_window({QStringLiteral("box")});
    QCOMPARE(paths_of(w->project()), (QStringList{a, b, c}));
    QVERIFY(w->project().images[0].is_default);
    // The trailing bullet also follows "Untitled" after a.img is added in the launched program, so
    // adding images marks the title this way.
    QVERIFY(w->windowTitle().endsWith(u" \u2022"));
}

// Paths that do not exist add nothing and, unlike a missing project, leave no modal box open.
void TestApp::missing_image_adds_nothing() {
    const auto w = application()->open_main_window(
        {QStringLiteral("gone.img"), QStringLiteral("empty-folder-that-is-not-there")});
    QVERIFY(w->project().images.empty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Spindra \u2014 Untitled"));
    QVERIFY(!QApplication::activeModalWidget());
}

// With no window yet, both events must be accepted and held; opening the window then applies the
// project, which drops the earlier image, and "p.spnd" is resolved against the working folder.
void TestApp::file_open_events_before_the_window() {
    Project p;
    p.title = QStringLiteral("Opened");
    write_project_file(p, dir_->filePath(QStringLiteral("p.spnd")));
    image(QStringLiteral("early.img"));
    // No window is attached: the previous tests' windows are gone.
    QVERIFY(send_file_open(dir_->filePath(QStringLiteral("early.img"))));
    QVERIFY(send_file_open(QStringLiteral("p.spnd")));
    const auto w = application()->open_main_window({});
    QCOMPARE(w->project().title, QStringLiteral("Opened"));
    QVERIFY(w->project().images.empty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Spindra \u2014 p.spnd"));
}

// With a window open, an image event adds its image at once; a later project event first asks
// about unsaved changes, and after Discard the project replaces the image list.
void TestApp::file_open_events_after_the_window() {
    Project p;
    p.title = QStringLiteral("Later");
    write_project_file(p, dir_->filePath(QStringLiteral("later.spnd")));
    const QString img = image(QStringLiteral("late.img"));
    const auto w = application()->open_main_window({});
    QVERIFY(send_file_open(img));
    QCOMPARE(paths_of(w->project()), QStringList{img});
    // Arranged before sending, because sendEvent runs the modal prompt before it returns.
    const Seen prompt = answer_message_box(QMessageBox::Discard);
    QVERIFY(send_file_open(dir_->filePath(QStringLiteral("later.spnd"))));
    QVERIFY(prompt->seen);
    QCOMPARE(prompt->title, QStringLiteral("Unsaved changes"));
    QCOMPARE(w->project().title, QStringLiteral("Later"));
    QVERIFY(w->project().images.empty());
}

// A URL that is not a local file gives an empty file(); the event is still accepted but must
// change nothing.
void TestApp::file_open_event_without_local_file() {
    const auto w = application()->open_main_window({});
    QFileOpenEvent event(QUrl(QStringLiteral("https://example.org/disk.img")));
    QVERIFY(event.file().isEmpty());
    QVERIFY(QCoreApplication::sendEvent(application(), &event));
    QVERIFY(w->project().images.empty());
    QCOMPARE(w->windowTitle(), QStringLiteral("Spindra \u2014 Untitled"));
}

void TestApp::icon_from_the_resources() {
    const QIcon icon = SpindraApplication::load_app_icon();
    QVERIFY(!icon.isNull());
    QVERIFY(icon.availableSizes().contains(QSize(512, 512)));
}

// The expected text is what the program reports about its window: title plus image count; the
// example project is taken from the source tree.
void TestApp::launched_program_opens_and_closes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");
    const QString example =
        QStringLiteral(SPINDRA_SOURCE_DIR) + QStringLiteral("/examples/vintage-boot-disks.spnd");
    QTest::newRow("no arguments") << QStringList{} << "Spindra \u2014 Untitled (0 images)";
    QTest::newRow("gui a.img") << QStringList{QStringLiteral("gui"), QStringLiteral("a.img")}
                               << "Spindra \u2014 Untitled \u2022 (1 images)";
    QTest::newRow("the example project") << QStringList{QStringLiteral("gui"), example}
                                         << "Spindra \u2014 vintage-boot-disks.spnd (3 images)";
}

// Runs the built program in the test folder so "a.img" resolves there, on the offscreen platform,
// and lets SPINDRA_TEST_QUIT_AFTER_MS end it after 300 ms; the 60 s timeout bounds a hung process,
// which leaves run.finished false.
void TestApp::launched_program_opens_and_closes() {
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    image(QStringLiteral("a.img"));
    test::CommandOptions options;
    options.environment = QProcessEnvironment::systemEnvironment();
    options.environment->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    options.environment->insert(QStringLiteral("SPINDRA_TEST_QUIT_AFTER_MS"),
                                QStringLiteral("300"));
    options.working_dir = dir_->path();
    options.timeout_ms = 60000;
    const test::CommandRun run = test::run_command(QStringLiteral(SPINDRA_EXE), args, options);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(run.finished, qPrintable(err));
    QCOMPARE(run.status, 0);
    // The report line must end with a newline; stderr is printed on failure so its whole content
    // can be read.
    QVERIFY2(err.contains(QStringLiteral("spindra: quitting for a test: ") + shown + u'\n'),
             qPrintable(err));
    QVERIFY(run.out.isEmpty());
}

SPINDRA_UI_TEST_MAIN(TestApp, spindra::app::SpindraApplication)
#include "test_app.moc"
