// The main window with its real widgets, dialogs and message boxes on the
// offscreen platform: project state, the disc-usage indicator and the image
// entry commands.
#include "core/app_info.h"
#include "core/burner.h"
#include "core/burner_linux.h"
#include "core/image_prep.h"
#include "core/platform.h"
#include "core/project.h"
#include "core/project_file.h"
#include "core/syslinux_fetcher.h"
#include "support/dialog_driver.h"
#include "support/fake_tools.h"
#include "support/floppy_fixture.h"
#include "support/guards.h"
#include "support/https_server.h"
#include "support/processes.h"
#include "support/stand_in_burner.h"
#include "support/syslinux_fixture.h"
#include "support/zip_fixture.h"
#include "ui/burn_dialog.h"
#include "ui/main_window.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

using namespace spindra;
using namespace spindra::test;

namespace {

constexpr qint64 MIB = 1048576;

// Looks up an action by its object name through the support helper, so the tests trigger menu and
// toolbar entries exactly as the window wired them, not by calling the window's slots.
QAction* action(const QWidget& window, const char* name) {
    return child<QAction>(window, name);
}

// Opens the settings store under ORGANIZATION_NAME and APP_NAME. The tests read values the window
// wrote through it, and init() clears it, so no remembered folder, xorriso path or geometry
// carries over from one test function to the next.
QSettings settings() {
    return QSettings(ORGANIZATION_NAME, APP_NAME);
}

// The expected title of a project that has never been saved. The trailing bullet is the
// unsaved-changes marker, so untitled_title(true) is "Spindra — Untitled •" and
// untitled_title(false) ends right after "Untitled".
QString untitled_title(bool dirty) {
    return QStringLiteral("Spindra \u2014 Untitled") +
           (dirty ? QStringLiteral(" \u2022") : QString());
}

// Lists the image paths in project order. Comparing these lists checks both which images are
// present and their order after adds, removes, drops and moves.
QStringList paths_of(const Project& p) {
    QStringList out;
    for (const FloppyImage& img : p.images)
        out.append(img.path);
    return out;
}

// Lists the is_default flags in project order, as the companion of paths_of. For example, {true,
// false} is the result after two images are added to an empty project.
QList<bool> defaults_of(const Project& p) {
    QList<bool> out;
    for (const FloppyImage& img : p.images)
        out.append(img.is_default);
    return out;
}

// Clears the selection first, so that afterwards exactly the given rows are selected and a button
// acts on them alone. Each row must exist, because QListWidget::item returns null for a row out of
// range.
void select_rows(ImageListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (const int r : rows)
        list->item(r)->setSelected(true);
}

// What the status bar said during a build, with the progress bar's state at
// that moment: the bar is set before the message of the same report.
struct Shown {
    QString message;
    // True when the bar's maximum is 0, the range in which QProgressBar shows a busy indicator
    // instead of a percentage.
    bool busy;
    // The bar's value, recorded as 0 while busy so that busy entries compare equal whatever the
    // bar last held. A value of -1 is what QProgressBar reports before any value is set or after
    // reset().
    int value;
    // Defaulted equality lets QCOMPARE compare whole histories of Shown entries element by
    // element.
    bool operator==(const Shown&) const = default;
};

// QTest finds this overload by argument-dependent lookup and uses it to print mismatching Shown
// values in a failed QCOMPARE, for example "(Building ISO..., busy, 0)" or "(Built disc.iso, %,
// 100)". QTest::toString returns a new[] string that QTest deletes.
char* toString(const Shown& s) {
    return QTest::toString(
        QStringLiteral("(%1, %2, %3)")
            .arg(s.message, s.busy ? QStringLiteral("busy") : QStringLiteral("%"))
            .arg(s.value));
}

// Records each non-empty status-bar message together with the progress bar's state at that moment.
// This gives the tests the full sequence of a build's reports, rather than only the message still
// showing at the end.
class StatusHistory {
public:
    // Connects to the status bar's messageChanged with context_ as the receiver, so the connection
    // is dropped when the history is destroyed. The window must outlive the history, because the
    // lambda reads the bar through a raw pointer.
    explicit StatusHistory(MainWindow& w) {
        auto* bar = child<QProgressBar>(w, "progress_bar");
        QObject::connect(w.statusBar(), &QStatusBar::messageChanged, &context_,
                         [this, bar](const QString& message) {
                             // Clearing the status bar also emits messageChanged, with an empty
                             // string. Those emissions are skipped so that only reports enter the
                             // history.
                             if (!message.isEmpty())
                                 shown << Shown{message, bar->maximum() == 0,
                                                bar->maximum() == 0 ? 0 : bar->value()};
                         });
    }
    // Returns the messages alone, for tests that only ask whether a report appeared at all, not
    // the exact sequence with bar states.
    QStringList messages() const {
        QStringList out;
        for (const Shown& s : shown)
            out << s.message;
        return out;
    }
    // Public so that a test can empty it between two builds and check the second build's reports
    // on their own.
    QList<Shown> shown;

private:
    // A bare QObject that exists only to bound the lifetime of the connection made in the
    // constructor.
    QObject context_;
};

// The whole text of the window's log view. It is used both in checks and as the failure message
// when a build does not end as expected.
QString log_text(const MainWindow& w) {
    return child<QPlainTextEdit>(w, "log_view")->toPlainText();
}

// The volume identifier in an ISO 9660 image's primary volume descriptor.
QString volume_id(const QString& iso) {
    // Takes sector 16 (2048 bytes per sector), where ISO 9660 places the primary volume
    // descriptor. A file shorter than that yields a short or empty array, which then fails the
    // identifier check below.
    const QByteArray pvd = read_file(iso).mid(16 * 2048, 2048);
    // Bytes 1 to 5 of a volume descriptor hold the standard identifier CD001. Anything else means
    // the file is no ISO 9660 image, and a readable marker is returned so that a failed QCOMPARE
    // shows why.
    if (pvd.mid(1, 5) != "CD001")
        return QStringLiteral("(no ISO 9660 image)");
    // The volume identifier takes 32 bytes from offset 40 and is padded with spaces, hence the
    // trim. The builds here are expected to put the project title there.
    return QString::fromLatin1(pvd.mid(40, 32)).trimmed();
}

// The folders and files that builds left in the temporary folder `dir`,
// apart from the private folder of the temporary ISO.
QStringList leftovers(const QString& dir) {
    // Hidden and System are included so that dot files and special files left by a build are
    // counted too.
    QStringList found =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // The private folder is named "spindra-" followed by the user id, the same name
    // private_folder() builds. It may remain after a burn, so it alone is left out of the count.
    found.removeAll(QStringLiteral("spindra-%1").arg(::getuid()));
    return found;
}

// The active modal widget when it is a burn dialog.
BurnDialog* modal_burn_dialog() {
    // Null when no modal widget is active or when it is some other kind, such as a message box.
    // The burn scripts poll this to know when the dialog is up.
    return qobject_cast<BurnDialog*>(QApplication::activeModalWidget());
}

} // namespace

// QtTest calls initTestCase once, and init and cleanup around each test function and each data
// row, so every case gets fresh folders, its own TMPDIR and empty settings. Each function ending
// in _data supplies the rows that QFETCH reads in the function of the same name.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init();

    void fresh_window();
    void typing_marks_dirty_and_save_clears();
    void save_as_adds_the_extension_data();
    void save_as_adds_the_extension();
    void failed_save_keeps_the_new_path();
    void failed_open_restores_everything_data();
    void failed_open_restores_everything();
    void unknown_bootloader_is_kept();
    void timeout_beyond_the_spin_box_is_kept();
    void new_project_after_discard();
    void capacity_indicator_data();
    void capacity_indicator();
    void background_counts_only_in_graphical_style();
    void close_with_cancel_stores_nothing();
    void menu_entries_stay_enabled();
    void about_box();

    void add_images_through_the_dialog();
    void add_images_dialog_remembers_its_folder();
    void any_file_through_all_files_becomes_an_entry();
    void add_paths_skips_duplicates();
    void remove_default_data();
    void remove_default();
    void remove_everything();
    void moving_rows_keeps_flags();
    void edit_entry_data();
    void edit_entry();
    void edit_and_default_act_on_first_selected();
    void set_default_by_identity();
    void drop_project_on_window_cancelled();
    void drop_folder_of_duplicates_on_window();
    void drop_images_on_window_and_list();

    void set_xorriso_path();
    void clear_syslinux_cache();

    void build_from_the_window();
    void save_iso_file_names_data();
    void save_iso_file_names();
    void busy_while_building();
    void cannot_build_data();
    void cannot_build();
    void failed_build();
    void save_iso_never_replaces_the_project_file();
    void cancel_a_build_data();
    void cancel_a_build();
    void clearing_the_cache_makes_the_next_build_download();
    void close_during_a_build_data();
    void close_during_a_build();
    void burn_without_a_burner();
    void burn_builds_the_temporary_iso_and_opens_the_dialog();
    void burn_refuses_an_unsafe_temporary_folder_data();
    void burn_refuses_an_unsafe_temporary_folder();
    void nothing_interrupts_a_burn();
    void burn_to_a_file_with_the_linux_backend();

private:
    // Starts Save ISO into `path` through the real file dialog, which asks
    // before it lets an existing file be chosen.
    void start_save_iso(MainWindow& w, const QString& path) {
        // Stays empty unless the path already exists. The check after the trigger therefore only
        // demands a replace prompt when one was armed.
        Seen replace;
        // Runs when the file dialog becomes modal. The replace answer is armed before the dialog
        // is accepted, because the dialog asks before it lets an existing file be chosen and that
        // question must find its answer waiting.
        const Seen chosen = when_modal([&](QWidget* dialog) {
            if (QFileInfo::exists(path))
                replace = answer_message_box(QMessageBox::Yes);
            accept_file_dialog(dialog, {path});
        });
        // trigger() returns once the modal file dialog has closed, so the records can be checked
        // right away. The build that the choice starts goes on afterwards.
        action(w, "save_iso_action")->trigger();
        QVERIFY(chosen->seen);
        QVERIFY(!replace || replace->seen);
    }
    // Waits for the build's end and the box that the done handler shows
    // (answered with OK); its record, or one that says no box came.
    Seen end_of_build(MainWindow& w, int timeout_ms = 60000) {
        // The answer is armed before waiting, so the box that the done handler opens is closed as
        // soon as it appears. Its record tells the caller which box it was.
        const Seen box = answer_message_box(QMessageBox::Ok);
        // Stops at whichever comes first. For a build that ends without any box, such as a
        // cancelled one, this wait ends as soon as the window is idle.
        wait_until([&] { return box->seen || !w.is_building(); }, timeout_ms);
        // A box comes right after the window is idle again.
        wait_until([&] { return box->seen; }, 500);
        // seen stays false when no box came within the extra 500 ms, and callers read that as "no
        // box".
        return box;
    }
    // A container whose floppy member holds `size` zero bytes.
    QString container(const QString& name, qint64 size = FLOPPY_144_BYTES) {
        const QString path = dir_->filePath(name);
        // Creates any parent folders, so names can carry subfolders such as "odd/disk.v2.bin".
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The member is deflated, so staging has to unpack the floppy from the container before it
        // can be used.
        write_zip(path, {ZipMember::deflated("DISK.IMA", QByteArray(size, '\0'))});
        return path;
    }
    // The temporary ISO's private folder.
    QString private_folder() const {
        // The same name that leftovers() leaves out. The burn path builds its temporary ISO inside
        // this folder as spindra_temp.iso.
        return temp_->filePath(QStringLiteral("spindra-%1").arg(::getuid()));
    }

    // Writes a plain file of `size` bytes. By default that is one floppy, which the list shows as
    // 1440 KB.
    QString image(const QString& name, qint64 size = FLOPPY_144_BYTES) {
        const QString path = dir_->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        write_raw_file(path, size);
        return path;
    }
    // Writes `p` through the program's own project-file writer, so opening the result exercises
    // the same format the window saves.
    QString project_file(const QString& name, const Project& p) {
        const QString path = dir_->filePath(name);
        write_project_file(p, path);
        return path;
    }
    // A fresh folder per test function for images, projects and outputs. init() replaces it, which
    // deletes the previous folder together with its contents.
    std::unique_ptr<QTemporaryDir> dir_;
    // The temporary folder the builds see.
    std::unique_ptr<QTemporaryDir> temp_;
    // Points TMPDIR at temp_ while a test runs. cleanup() releases it before temp_, so the
    // variable no longer names the folder when that folder is removed.
    std::unique_ptr<EnvGuard> tmpdir_;
    // A local Syslinux mirror, as users without internet set one up.
    QTemporaryDir mirror_;
    // Holds SPINDRA_SYSLINUX_MIRROR at mirror_ for the whole run, so builds that find no cached
    // Syslinux fetch it from the local mirror.
    std::unique_ptr<EnvGuard> mirror_variable_;

private slots:
    void initTestCase();
    void cleanup();
};

void TestMainWindow::initTestCase() {
    QVERIFY(mirror_.isValid());
    // Puts a Syslinux 6.03 release into the mirror, the version that the builds below report
    // downloading.
    write_syslinux_mirror(mirror_.path(), QStringLiteral("6.03"));
    mirror_variable_ =
        std::make_unique<EnvGuard>("SPINDRA_SYSLINUX_MIRROR", QFile::encodeName(mirror_.path()));
}

void TestMainWindow::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    temp_ = std::make_unique<QTemporaryDir>();
    QVERIFY(temp_->isValid());
    // Each test's builds get their own TMPDIR. This lets leftovers() show that a build removed
    // everything it made there.
    tmpdir_ = std::make_unique<EnvGuard>("TMPDIR", QFile::encodeName(temp_->path()));
    QSettings s = settings();
    // Removes every stored value, so no test sees a folder, xorriso path or window geometry that
    // an earlier test stored.
    s.clear();
}

void TestMainWindow::cleanup() {
    // The TMPDIR guard goes first, then the folder it named. dir_ is kept until the next init()
    // replaces it.
    tmpdir_.reset();
    temp_.reset();
}

void TestMainWindow::fresh_window() {
    MainWindow w;
    QCOMPARE(w.windowTitle(), untitled_title(false));
    // These buttons need at least one image or a selected row, so all of them start disabled. Add
    // is the only entry point that is enabled at the start.
    for (const char* name :
         {"save_iso_btn", "burn_btn", "edit_btn", "remove_btn", "set_default_btn"})
        QVERIFY2(!child<QPushButton>(w, name)->isEnabled(), name);
    QVERIFY(child<QPushButton>(w, "add_btn")->isEnabled());
    auto* capacity = child<QLabel>(w, "capacity_label");
    // With no images, the indicator shows 0.0 of the 692 MiB budget and has no style sheet, which
    // is its normal look.
    QCOMPARE(capacity->text(), QStringLiteral("Disc usage: 0.0 MiB / 692 MiB"));
    QCOMPARE(capacity->styleSheet(), QString());
    QCOMPARE(child<QLineEdit>(w, "title_edit")->text(), QStringLiteral("Spindra"));
    auto* bootloader = child<QComboBox>(w, "bootloader_combo");
    QCOMPARE(bootloader->itemText(0), QStringLiteral("ISOLINUX (BIOS)"));
    QCOMPARE(bootloader->currentData().toString(), QStringLiteral("isolinux"));
    auto* style = child<QComboBox>(w, "menu_style_combo");
    QCOMPARE(style->count(), 2);
    QCOMPARE(style->itemText(1), QStringLiteral("Graphical menu (vesamenu.c32)"));
    QCOMPARE(style->currentData().toString(), QStringLiteral("text"));
    auto* timeout = child<QSpinBox>(w, "timeout_spin");
    QCOMPARE(timeout->value(), 30);
    QCOMPARE(timeout->maximum(), 600);
    // 0 is the spin box's special value. It is shown as text instead of a number, and it still
    // reaches the project as a timeout of 0 seconds.
    timeout->setValue(0);
    QCOMPARE(timeout->text(), QStringLiteral("No auto-boot"));
    QCOMPARE(w.project().timeout_secs, 0);
    QCOMPARE(action(w, "save_iso_action")->shortcut(), QKeySequence(QStringLiteral("Ctrl+B")));
    QCOMPARE(action(w, "burn_action")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+B")));
    QCOMPARE(action(w, "add_images_action")->shortcut(), QKeySequence(QStringLiteral("Ctrl+I")));
    QCOMPARE(action(w, "open_project_action")->shortcut(), QKeySequence(QKeySequence::Open));
}

void TestMainWindow::typing_marks_dirty_and_save_clears() {
    MainWindow w;
    w.show();
    auto* title = child<QLineEdit>(w, "title_edit");
    // The key press appends to the default title "Spindra", giving "Spindrax". The change reaches
    // the project at once and marks it unsaved.
    QTest::keyClick(title, Qt::Key_X);
    QCOMPARE(w.windowTitle(), untitled_title(true));
    QCOMPARE(w.project().title, QStringLiteral("Spindrax"));

    const QString path = dir_->filePath(QStringLiteral("typed.spnd"));
    // Arms an answer for the next file dialog. The project has no path yet, so Save Project has to
    // ask for one through a dialog titled "Save Project".
    const Seen dialog = choose_files({path});
    action(w, "save_project_action")->trigger();
    QVERIFY(dialog->seen);
    QCOMPARE(dialog->title, QStringLiteral("Save Project"));
    // After the save, the title shows the file name and loses the unsaved marker, and the status
    // bar names the saved file.
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 typed.spnd"));
    QCOMPARE(read_project_file(path).title, QStringLiteral("Spindrax"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Saved typed.spnd"));
}

void TestMainWindow::save_as_adds_the_extension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    // The extension test ignores case, so "GAMES.SPND" is kept as typed. "games.json" carries
    // another extension, so ".spnd" is added after it rather than replacing it.
    QTest::newRow("no extension") << "games"
                                  << "games.spnd";
    QTest::newRow("upper-case extension") << "GAMES.SPND"
                                          << "GAMES.SPND";
    QTest::newRow("another extension") << "games.json"
                                       << "games.json.spnd";
}

void TestMainWindow::save_as_adds_the_extension() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    MainWindow w;
    QString start_dir;
    QString proposed;
    // This first dialog is only inspected, not accepted, so nothing is saved. It shows that Save
    // As starts in the home folder and proposes untitled.spnd for an untitled project.
    const Seen look = inspect_file_dialog(&start_dir, &proposed);
    action(w, "save_project_as_action")->trigger();
    QVERIFY(look->seen);
    QCOMPARE(start_dir, QDir::homePath());
    QCOMPARE(proposed, QStringLiteral("untitled.spnd"));

    const Seen dialog = choose_files({dir_->filePath(typed)});
    action(w, "save_project_as_action")->trigger();
    QVERIFY(dialog->seen);
    // The file is written under the name with the extension added, and that same name becomes the
    // project's path.
    QVERIFY(QFile::exists(dir_->filePath(written)));
    QCOMPARE(*w.project_path(), dir_->filePath(written));
}

void TestMainWindow::failed_save_keeps_the_new_path() {
    // A plain file named "blocker" stands where the path needs a folder, so writing blocker/p.spnd
    // fails with ENOTDIR.
    write_file(dir_->filePath(QStringLiteral("blocker")), "a file, not a folder");
    const QString path = dir_->filePath(QStringLiteral("blocker/p.spnd"));
    MainWindow w;
    QTest::keyClick(child<QLineEdit>(w, "title_edit"), Qt::Key_Y);
    const Seen chosen = choose_files({path});
    const Seen failed = answer_message_box(QMessageBox::Ok);
    action(w, "save_project_as_action")->trigger();
    QVERIFY(chosen->seen);
    QVERIFY(failed->seen);
    QCOMPARE(failed->title, QStringLiteral("Save failed"));
    QCOMPARE(failed->icon, QMessageBox::Critical);
    // The file system's own reason, as the project file's writer reports it.
    QCOMPARE(failed->text, QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    // The chosen path is kept even though writing failed. The project stays marked unsaved, as the
    // bullet after p.spnd in the title shows.
    QCOMPARE(*w.project_path(), path);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 p.spnd \u2022"));

    // Save goes to the same path without asking for one.
    const Seen again = answer_message_box(QMessageBox::Ok);
    action(w, "save_project_action")->trigger();
    QVERIFY(again->seen);
    // A QMessageBox came directly, with no file dialog before it, so plain Save reused the kept
    // path.
    QCOMPARE(again->class_name, QStringLiteral("QMessageBox"));
    QCOMPARE(again->title, QStringLiteral("Save failed"));
}

void TestMainWindow::failed_open_restores_everything_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message_part");
    // Rows with an empty expected part check only the path prefix, because the test does not pin
    // the parser's wording for malformed JSON or a non-object.
    QTest::newRow("not JSON") << QByteArray("{ nope") << "";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "";
    // The later rows pin the exact message, which follows the path and a blank line.
    QTest::newRow("title that is no text")
        << QByteArray(R"({"title": 7})") << "The project's title is not text.";
    QTest::newRow("timeout that is no whole number")
        << QByteArray(R"({"timeout_secs": 2.5})")
        << "The project's boot timeout is not a whole number.";
}

void TestMainWindow::failed_open_restores_everything() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message_part);
    Project good;
    good.title = QStringLiteral("Kept");
    good.timeout_secs = 12;
    // Two entries, one labelled and one not, so the restored list can be told from an empty or
    // rebuilt one.
    good.images = {FloppyImage(image(QStringLiteral("k1.img")), QStringLiteral("One")),
                   FloppyImage(image(QStringLiteral("k2.img")))};
    const QString good_path = project_file(QStringLiteral("good.spnd"), good);
    const QString bad_path = dir_->filePath(QStringLiteral("bad.spnd"));
    write_file(bad_path, content);

    MainWindow w;
    QVERIFY(w.open_project_path(good_path));
    // This unsaved change makes the discard prompt appear. It must also survive the failed open
    // along with everything else.
    child<QSpinBox>(w, "timeout_spin")->setValue(13); // unsaved change
    const Project before = w.project();

    // Both answers are armed before the call. The unsaved-changes prompt comes first, and the
    // error box comes after it.
    const Seen prompt = answer_message_box(QMessageBox::Discard);
    const Seen failed = answer_message_box(QMessageBox::Ok);
    QVERIFY(!w.open_project_path(bad_path));
    QVERIFY(prompt->seen);
    QCOMPARE(prompt->title, QStringLiteral("Unsaved changes"));
    // The error box may appear only after open_project_path has returned false, so the test waits
    // for it instead of checking at once.
    QVERIFY(wait_until([&] { return failed->seen; }));
    QCOMPARE(failed->title, QStringLiteral("Open failed"));
    QVERIFY(failed->text.startsWith(bad_path + QStringLiteral("\n\n")));
    if (!message_part.isEmpty())
        QCOMPARE(failed->text, bad_path + QStringLiteral("\n\n") + message_part);

    // A failed open leaves everything as it was: the project, its path, the unsaved marker, the
    // list rows and the form fields, including the unsaved timeout of 13.
    QCOMPARE(w.project(), before);
    QCOMPARE(*w.project_path(), good_path);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 good.spnd \u2022"));
    auto* list = child<ImageListWidget>(w, "list_widget");
    QCOMPARE(list->count(), 2);
    // Rows start with three spaces where the default star would stand, because no entry in this
    // project is the default, and then comes the label "One".
    QVERIFY(list->item(0)->text().startsWith(u"   One    [k1.img"));
    QCOMPARE(child<QSpinBox>(w, "timeout_spin")->value(), 13);
    QCOMPARE(child<QLineEdit>(w, "title_edit")->text(), QStringLiteral("Kept"));
}

void TestMainWindow::unknown_bootloader_is_kept() {
    Project p;
    p.bootloader = QStringLiteral("grub4dos");
    p.menu_style = QStringLiteral("fancy");
    const QString path = project_file(QStringLiteral("grub.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    // Values that the combo boxes do not offer show as the first entry, but the project keeps
    // them. Saving after an unrelated edit writes grub4dos and fancy back unchanged.
    QCOMPARE(child<QComboBox>(w, "bootloader_combo")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(w, "menu_style_combo")->currentIndex(), 0);
    // Showing the fallback entry does not mark the project as changed.
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 grub.spnd"));
    QTest::keyClick(child<QLineEdit>(w, "title_edit"), Qt::Key_Z);
    action(w, "save_project_action")->trigger();
    const Project saved = read_project_file(path);
    QCOMPARE(saved.bootloader, QStringLiteral("grub4dos"));
    QCOMPARE(saved.menu_style, QStringLiteral("fancy"));
    QCOMPARE(saved.title, QStringLiteral("Spindraz"));
}

void TestMainWindow::timeout_beyond_the_spin_box_is_kept() {
    Project p;
    p.timeout_secs = 1000;
    const QString path = project_file(QStringLiteral("long.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* spin = child<QSpinBox>(w, "timeout_spin");
    // The spin box clamps its display at its maximum of 600, but the project keeps 1000 and the
    // title shows no unsaved marker. Only a change the user makes, such as 599, replaces the
    // value.
    QCOMPARE(spin->value(), 600);
    QCOMPARE(w.project().timeout_secs, 1000);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 long.spnd"));
    spin->setValue(599);
    QCOMPARE(w.project().timeout_secs, 599);
}

void TestMainWindow::new_project_after_discard() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("n.img"))});
    // Cancel on the save prompt keeps the current project with its one image.
    const Seen cancel = answer_message_box(QMessageBox::Cancel);
    action(w, "new_project_action")->trigger();
    QVERIFY(cancel->seen);
    QCOMPARE(cancel->text, QStringLiteral("Save changes to the current project?"));
    QCOMPARE(w.project().images.size(), std::size_t(1));
    const Seen discard = answer_message_box(QMessageBox::Discard);
    action(w, "new_project_action")->trigger();
    QVERIFY(discard->seen);
    // Discard replaces the project with a default-constructed Project, empties the list and
    // removes the unsaved marker.
    QCOMPARE(w.project(), Project());
    QCOMPARE(w.windowTitle(), untitled_title(false));
    QCOMPARE(child<ImageListWidget>(w, "list_widget")->count(), 0);
}

void TestMainWindow::capacity_indicator_data() {
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    const qint64 usable = CD_USABLE_BYTES;
    // The conversion to qint64 truncates 0.9 × usable toward zero, so this row sits exactly on the
    // 90 per cent mark. For the 692 MiB budget that mark shows as 622.8 MiB (692 × 0.9).
    const qint64 ninety = qint64(0.9 * double(usable));
    QTest::newRow("one floppy") << FLOPPY_144_BYTES << "Disc usage: 1.4 MiB / 692 MiB"
                                << "";
    // At exactly 90 per cent the label stays plain. The warning starts only above that mark.
    QTest::newRow("exactly 90 per cent") << ninety << "Disc usage: 622.8 MiB / 692 MiB"
                                         << "";
    // One byte more leaves the one-decimal figure at 622.8, but it crosses the threshold, so the
    // near-limit note and the first warning style appear.
    QTest::newRow("just above 90 per cent")
        << ninety + 1 << "Disc usage: 622.8 MiB / 692 MiB  (near limit)"
        << "color: #b35900;";
    // The budget itself still counts as near the limit, not over it. Only one byte past it
    // switches to the over-capacity text and the second style.
    QTest::newRow("exactly the budget") << usable << "Disc usage: 692.0 MiB / 692 MiB  (near limit)"
                                        << "color: #b35900;";
    QTest::newRow("one byte over")
        << usable + 1 << "Disc usage: 692.0 MiB / 692 MiB  \u26a0 over CD-R capacity"
        << "color: #b00020;";
}

void TestMainWindow::capacity_indicator() {
    QFETCH(qint64, payload);
    QFETCH(QString, text);
    QFETCH(QString, style);
    MainWindow w;
    // A single image of the row's payload size makes the indicator's total equal that payload.
    w.add_paths({image(QStringLiteral("payload.img"), payload)});
    auto* label = child<QLabel>(w, "capacity_label");
    QCOMPARE(label->text(), text);
    QCOMPARE(label->styleSheet(), style);
}

void TestMainWindow::background_counts_only_in_graphical_style() {
    Project p;
    // One 10 MiB image with a 5 MiB background gives 10.0 MiB in the text menu style and 15.0 MiB
    // in the graphical style, index 1, whose data is "vesa". Switching back to the text style
    // drops the background from the total again.
    p.images = {FloppyImage(image(QStringLiteral("bg1.img"), 10 * MIB))};
    p.background_image = image(QStringLiteral("bg.png"), 5 * MIB);
    const QString path = project_file(QStringLiteral("bg.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* label = child<QLabel>(w, "capacity_label");
    QCOMPARE(label->text(), QStringLiteral("Disc usage: 10.0 MiB / 692 MiB"));
    auto* style = child<QComboBox>(w, "menu_style_combo");
    style->setCurrentIndex(1);
    QCOMPARE(w.project().menu_style, QStringLiteral("vesa"));
    QCOMPARE(label->text(), QStringLiteral("Disc usage: 15.0 MiB / 692 MiB"));
    style->setCurrentIndex(0);
    QCOMPARE(label->text(), QStringLiteral("Disc usage: 10.0 MiB / 692 MiB"));
    // A change of menu style marks the project unsaved.
    QVERIFY(w.windowTitle().endsWith(u" \u2022"));
}

void TestMainWindow::close_with_cancel_stores_nothing() {
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_paths({image(QStringLiteral("c.img"))});
        const Seen cancel = answer_message_box(QMessageBox::Cancel);
        // Cancel keeps the window open and writes nothing to the settings, not even the geometry.
        QVERIFY(!w.close());
        QVERIFY(cancel->seen);
        QVERIFY(w.isVisible());
        QVERIFY(!settings().contains(QStringLiteral("geometry")));
        // The size set here is the one that the second window must restore.
        w.resize(900, 700);
        const Seen discard = answer_message_box(QMessageBox::Discard);
        // Discard lets the window close, and closing stores both geometry and window_state.
        QVERIFY(w.close());
        QVERIFY(discard->seen);
        QVERIFY(settings().contains(QStringLiteral("geometry")));
        QVERIFY(settings().contains(QStringLiteral("window_state")));
    }
    // A new window reads the stored geometry when it is built, standing in for the next run of the
    // program.
    MainWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(900, 700));
}

void TestMainWindow::menu_entries_stay_enabled() {
    MainWindow w;
    QVERIFY(!child<QPushButton>(w, "save_iso_btn")->isEnabled());
    // With no images, the buttons are disabled but the actions behind the menus and toolbar stay
    // enabled. Those paths still reach the window's own checks, such as the "Cannot build" box
    // shown in cannot_build.
    for (const char* name :
         {"save_iso_action", "burn_action", "save_iso_tool", "burn_tool", "add_images_tool"})
        QVERIFY2(action(w, name)->isEnabled(), name);
    w.add_paths({image(QStringLiteral("e.img"))});
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(child<QPushButton>(w, "burn_btn")->isEnabled());
    // The toolbar is found by object name, and it must exist and must not be movable.
    auto* toolbar = w.findChild<QToolBar*>(QStringLiteral("main_toolbar"));
    QVERIFY(toolbar && !toolbar->isMovable());
    QCOMPARE(toolbar->windowTitle(), QStringLiteral("Main"));
}

void TestMainWindow::about_box() {
    MainWindow w;
    const Seen about = answer_message_box(QMessageBox::Ok);
    action(w, "about_action")->trigger();
    QVERIFY(about->seen);
    QCOMPARE(about->title, QStringLiteral("About Spindra"));
    // The version comes from program_version(), so this check follows whatever version the build
    // carries.
    QCOMPARE(about->text,
             QStringLiteral("<h3>Spindra</h3><p>Version ") + program_version() +
                 QStringLiteral("</p><p>Build bootable CDs from collections of floppy disk images "
                                "for vintage computers.</p><p>Uses ISOLINUX + MEMDISK from the "
                                "Syslinux project. Cross-platform native burning via hdiutil "
                                "(macOS), isoburn.exe (Windows), and xorriso (Linux).</p>"));
}

void TestMainWindow::add_images_through_the_dialog() {
    const QString a = image(QStringLiteral("pick/a.img"));
    const QString b = image(QStringLiteral("pick/b.IMA"));
    MainWindow w;
    QString start;
    QString filter;
    // This dialog is only inspected, not accepted. The project, the title and the settings stay as
    // they were, which also shows that a closed dialog stores no folder.
    const Seen look = inspect_file_dialog(&start, nullptr, &filter);
    QTest::mouseClick(child<QPushButton>(w, "add_btn"), Qt::LeftButton);
    QVERIFY(look->seen);
    QCOMPARE(look->title, QStringLiteral("Add Floppy Images"));
    QCOMPARE(start, QDir::homePath());
    QCOMPARE(filter,
             QStringLiteral("Floppy images (*.flp *.ima *.img *.imz *.vfd);;All files (*)"));
    QVERIFY(w.project().images.empty());
    QCOMPARE(w.windowTitle(), untitled_title(false));
    QVERIFY(!settings().contains(QStringLiteral("last_image_dir")));

    const Seen chosen = choose_files({a, b});
    QTest::mouseClick(child<QPushButton>(w, "add_btn"), Qt::LeftButton);
    QVERIFY(chosen->seen);
    // Added images keep the chosen order, and the first image added to an empty project becomes
    // the default.
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));
    QCOMPARE(defaults_of(w.project()), (QList<bool>{true, false}));
    // The label is the file name without its extension, "b" for b.IMA. The original case of the
    // extension stays in the row text.
    QCOMPARE(w.project().images[1].label, QStringLiteral("b"));
    auto* list = child<ImageListWidget>(w, "list_widget");
    // A row shows a star for the default entry or three spaces otherwise, then the label, four
    // spaces, and the file name with its size in brackets.
    QCOMPARE(list->item(0)->text(), QStringLiteral("\u2605 a    [a.img, 1440 KB]"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("   b    [b.IMA, 1440 KB]"));
    // last_image_dir becomes the folder of the chosen files, here "pick".
    QCOMPARE(settings().value(QStringLiteral("last_image_dir")).toString(),
             dir_->filePath(QStringLiteral("pick")));
    QCOMPARE(w.windowTitle(), untitled_title(true));
    // Two floppy-sized images show as 2.8 MiB at one decimal.
    QCOMPARE(child<QLabel>(w, "capacity_label")->text(),
             QStringLiteral("Disc usage: 2.8 MiB / 692 MiB"));
}

void TestMainWindow::add_images_dialog_remembers_its_folder() {
    const QString first = image(QStringLiteral("remember/x/first.img"));
    const QString second = image(QStringLiteral("remember/y/second.img"));
    {
        MainWindow w;
        const Seen chosen = choose_files({first});
        action(w, "add_images_action")->trigger();
        QVERIFY(chosen->seen);
    }
    MainWindow later; // as in a later run of the program
    QString start;
    const Seen look = inspect_file_dialog(&start, nullptr);
    action(later, "add_images_tool")->trigger();
    QVERIFY(look->seen);
    // The later window's dialog starts in remember/x, the folder of the last images added.
    QCOMPARE(start, dir_->filePath(QStringLiteral("remember/x")));
    // A cancelled dialog leaves the stored folder as it was.
    const Seen cancelled = cancel_file_dialog();
    action(later, "add_images_tool")->trigger();
    QVERIFY(cancelled->seen);
    QCOMPARE(settings().value(QStringLiteral("last_image_dir")).toString(),
             dir_->filePath(QStringLiteral("remember/x")));
    Q_UNUSED(second);
}

void TestMainWindow::any_file_through_all_files_becomes_an_entry() {
    const QString odd = image(QStringLiteral("odd/disk.v2.bin"));
    MainWindow w;
    const Seen chosen = choose_files({odd});
    action(w, "add_images_action")->trigger();
    QVERIFY(chosen->seen);
    QCOMPARE(paths_of(w.project()), QStringList{odd});
    // Only the last extension is removed, so "disk.v2.bin" gets the label "disk.v2". A file
    // outside the image filter still becomes an entry.
    QCOMPARE(w.project().images[0].label, QStringLiteral("disk.v2"));
}

void TestMainWindow::add_paths_skips_duplicates() {
    const QString a = image(QStringLiteral("dup/a.img"));
    const QString b = image(QStringLiteral("dup/b.img"));
    MainWindow w;
    // Repeats within one call, and other spellings of the same file such as dup/./a.img, all count
    // as one entry.
    w.add_paths({a, a, dir_->filePath(QStringLiteral("dup/./a.img"))});
    QCOMPARE(paths_of(w.project()), QStringList{a});
    // Only b is new. It is appended, and a is skipped without moving.
    w.add_paths({b, a});
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));

    const QString saved = dir_->filePath(QStringLiteral("dup.spnd"));
    const Seen chosen = choose_files({saved});
    action(w, "save_project_action")->trigger();
    QVERIFY(chosen->seen);
    // A duplicate added after a save changes nothing. The title therefore keeps showing the saved
    // name without the unsaved marker.
    w.add_paths({QString(dir_->filePath(QStringLiteral("dup//b.img")))});
    QCOMPARE(w.project().images.size(), std::size_t(2));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 dup.spnd")); // still clean
}

void TestMainWindow::remove_default_data() {
    QTest::addColumn<bool>("by_key");
    QTest::newRow("Remove button") << false;
    QTest::newRow("Delete key") << true;
}

void TestMainWindow::remove_default() {
    QFETCH(bool, by_key);
    Project p;
    // The middle entry is the default and twice a floppy's size. Removing it therefore changes
    // both which entry is the default and the disc usage.
    p.images = {
        FloppyImage(image(QStringLiteral("r/a.img"))),
        FloppyImage(image(QStringLiteral("r/b.img"), 2 * FLOPPY_144_BYTES), {}, {}, {}, true),
        FloppyImage(image(QStringLiteral("r/c.img")))};
    const QString path = project_file(QStringLiteral("r.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* list = child<ImageListWidget>(w, "list_widget");
    select_rows(list, {1});
    QVERIFY(child<QPushButton>(w, "remove_btn")->isEnabled());
    if (by_key)
        QTest::keyClick(list, Qt::Key_Delete);
    else
        QTest::mouseClick(child<QPushButton>(w, "remove_btn"), Qt::LeftButton);
    QCOMPARE(paths_of(w.project()), (QStringList{p.images[0].path, p.images[2].path}));
    // When the default entry is removed, the first remaining entry takes the flag.
    QCOMPARE(defaults_of(w.project()), (QList<bool>{true, false}));
    QVERIFY(list->item(0)->text().startsWith(u"\u2605 a"));
    // Two floppy-sized images remain, shown as 2.8 MiB.
    QCOMPARE(child<QLabel>(w, "capacity_label")->text(),
             QStringLiteral("Disc usage: 2.8 MiB / 692 MiB"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 r.spnd \u2022"));
}

void TestMainWindow::remove_everything() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("all/a.img")), image(QStringLiteral("all/b.img"))});
    auto* list = child<ImageListWidget>(w, "list_widget");
    // Selecting all rows and removing them empties the project. The build and burn buttons are
    // disabled again, and the title shows the empty project as unsaved.
    list->selectAll();
    QTest::mouseClick(child<QPushButton>(w, "remove_btn"), Qt::LeftButton);
    QVERIFY(w.project().images.empty());
    QCOMPARE(list->count(), 0);
    QVERIFY(!child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "burn_btn")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "remove_btn")->isEnabled());
    QCOMPARE(w.windowTitle(), untitled_title(true));
}

void TestMainWindow::moving_rows_keeps_flags() {
    Project p;
    p.images = {FloppyImage(image(QStringLiteral("m/a.img")), {}, {}, {}, true),
                FloppyImage(image(QStringLiteral("m/b.img"))),
                FloppyImage(image(QStringLiteral("m/c.img")))};
    const QString path = project_file(QStringLiteral("m.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* list = child<ImageListWidget>(w, "list_widget");
    // The entries are copied out before the move. The check after it shows that the entry now in
    // row 2 is the same object that was in row 0, not a rebuilt copy.
    const std::vector<ImageEntry> entries = list->get_images();
    const QString usage = child<QLabel>(w, "capacity_label")->text();
    // What the list does after an internal drop: the rows moved, then the signal.
    QVERIFY(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    // Emitted by hand, as the list does after an internal drop. The window takes the new order
    // into the project from it.
    emit list->items_reordered();
    QCOMPARE(paths_of(w.project()),
             (QStringList{p.images[1].path, p.images[2].path, p.images[0].path}));
    // The default flag travels with its entry rather than staying with row 0.
    QCOMPARE(defaults_of(w.project()), (QList<bool>{false, false, true}));
    QCOMPARE(list->get_images()[2].get(), entries[0].get());
    QVERIFY(list->item(2)->text().startsWith(u"\u2605 a"));
    // Reordering leaves the disc usage unchanged but marks the project unsaved.
    QCOMPARE(child<QLabel>(w, "capacity_label")->text(), usage);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 m.spnd \u2022"));

    // A move in a project without a default leaves it without one.
    Project none;
    none.images = {FloppyImage(p.images[1].path), FloppyImage(p.images[2].path)};
    MainWindow w2;
    QVERIFY(w2.open_project_path(project_file(QStringLiteral("none.spnd"), none)));
    auto* list2 = child<ImageListWidget>(w2, "list_widget");
    // Moving row 1 before row 0 swaps the two entries, and the move makes no entry the default.
    QVERIFY(list2->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
    emit list2->items_reordered();
    QCOMPARE(paths_of(w2.project()), (QStringList{none.images[1].path, none.images[0].path}));
    QCOMPARE(defaults_of(w2.project()), (QList<bool>{false, false}));
}

void TestMainWindow::edit_entry_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("untick");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<bool>("dirty");
    // The columns are the text typed into the label, whether the editable box is unticked, OK or
    // Cancel, and then the expected label, editable flag and unsaved marker. OK marks the project
    // unsaved even when nothing changed.
    QTest::newRow("OK without changes") << "Old" << false << true << "Old" << true << true;
    // Cancel leaves the label, the flag and the marker as they were, even after edits were typed
    // into the dialog.
    QTest::newRow("Cancel changes nothing") << "New" << true << false << "Old" << true << false;
    QTest::newRow("label trimmed") << "  My DOS  " << false << true << "My DOS" << true << true;
    // An empty label stays empty in the project, and the row falls back to showing the file name.
    QTest::newRow("empty label, not editable") << "" << true << true << "" << false << true;
}

void TestMainWindow::edit_entry() {
    QFETCH(QString, typed);
    QFETCH(bool, untick);
    QFETCH(bool, ok);
    QFETCH(QString, label);
    QFETCH(bool, editable);
    QFETCH(bool, dirty);
    Project p;
    p.images = {FloppyImage(image(QStringLiteral("ed/dos.img")), QStringLiteral("Old"))};
    const QString path = project_file(QStringLiteral("ed.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* list = child<ImageListWidget>(w, "list_widget");
    select_rows(list, {0});
    QString placeholder;
    QString tooltip;
    // Fills in the modal editor and closes it through its own button box. The placeholder and
    // tooltip are read before anything is typed.
    const Seen editor = when_modal([&](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("label_edit"));
        auto* check = dialog->findChild<QCheckBox*>(QStringLiteral("editable_check"));
        placeholder = edit->placeholderText();
        tooltip = check->toolTip();
        edit->setText(typed);
        if (untick)
            check->setChecked(false);
        auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("button_box"));
        box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
    QTest::mouseClick(child<QPushButton>(w, "edit_btn"), Qt::LeftButton);
    QVERIFY(editor->seen);
    // The title names the file. The placeholder is the file name too, which is also what the row
    // shows for an empty label.
    QCOMPARE(editor->title, QStringLiteral("Edit entry \u2014 dos.img"));
    QCOMPARE(placeholder, QStringLiteral("dos.img"));
    QVERIFY(tooltip.contains(u"ALLOWOPTIONS 0"));
    QVERIFY(tooltip.contains(u"Shutdown).\n\nWhen every image"));
    // After the dialog closes, the label and editable flag in the project match the row's
    // expectations.
    QCOMPARE(w.project().images[0].label, label);
    QCOMPARE(w.project().images[0].editable, editable);
    QCOMPARE(w.windowTitle().endsWith(u" \u2022"), dirty);
    const QString shown = label.isEmpty() ? QStringLiteral("dos.img") : label;
    QVERIFY(
        list->item(0)->text().startsWith(QStringLiteral("   ") + shown + QStringLiteral("    [")));
}

void TestMainWindow::edit_and_default_act_on_first_selected() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("sel/a.img")), image(QStringLiteral("sel/b.img")),
                 image(QStringLiteral("sel/c.img"))});
    auto* list = child<ImageListWidget>(w, "list_widget");
    list->clearSelection();
    list->item(2)->setSelected(true);
    // Rows are selected in the order 2 then 1. The expected entry is taken from
    // selectedItems().first(), so the test follows the list's own idea of the first selected entry
    // instead of assuming a row number.
    list->item(1)->setSelected(true);
    const QString first = ImageListWidget::entry_of(list->selectedItems().first())->filename();
    const Seen editor = press_button_with_role(QDialogButtonBox::RejectRole);
    // Return on the list opens the editor for that entry, and the reject-role button closes it
    // without changes.
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(editor->seen);
    QCOMPARE(editor->title, QStringLiteral("Edit entry \u2014 ") + first);

    // Set Default acts on the same first selected entry, and every other entry loses the flag.
    QTest::mouseClick(child<QPushButton>(w, "set_default_btn"), Qt::LeftButton);
    for (const FloppyImage& img : w.project().images)
        QCOMPARE(img.is_default, img.filename() == first);
}

void TestMainWindow::set_default_by_identity() {
    // Two entries with equal fields are still two entries.
    const QString same = image(QStringLiteral("twin/same.img"));
    Project p;
    p.images = {FloppyImage(same), FloppyImage(same)};
    const QString path = project_file(QStringLiteral("twins.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    auto* list = child<ImageListWidget>(w, "list_widget");
    QCOMPARE(list->count(), 2);
    select_rows(list, {1});
    QTest::mouseClick(child<QPushButton>(w, "set_default_btn"), Qt::LeftButton);
    // The flag goes to the selected row alone, even though both entries compare equal field by
    // field.
    QCOMPARE(defaults_of(w.project()), (QList<bool>{false, true}));
    QVERIFY(list->item(1)->text().startsWith(u"\u2605 "));
    QVERIFY(list->item(0)->text().startsWith(u"   "));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 twins.spnd \u2022"));
    // Again on the only default still marks the project changed.
    action(w, "save_project_action")->trigger();
    QTest::mouseClick(child<QPushButton>(w, "set_default_btn"), Qt::LeftButton);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 twins.spnd \u2022"));
}

void TestMainWindow::drop_project_on_window_cancelled() {
    Project other;
    other.title = QStringLiteral("Other");
    const QString other_path = project_file(QStringLiteral("other.spnd"), other);
    MainWindow w;
    w.add_paths({image(QStringLiteral("keep.img"))});
    const Project before = w.project();
    // The drop mixes an image with a project file, and the project file makes the window ask about
    // the unsaved changes.
    const auto mime = file_urls_mime({image(QStringLiteral("new.img")), other_path});
    const Seen cancel = answer_message_box(QMessageBox::Cancel);
    // Cancel refuses the whole drop, so the image in it is not added either.
    QVERIFY(!drop_on(&w, mime.get()));
    QVERIFY(cancel->seen);
    QCOMPARE(w.project(), before);
    QCOMPARE(w.windowTitle(), untitled_title(true));

    const Seen discard = answer_message_box(QMessageBox::Discard);
    // Discard opens the dropped project. Its title carries no marker, so the image from the same
    // drop was not added to it.
    QVERIFY(drop_on(&w, mime.get()));
    QVERIFY(discard->seen);
    QCOMPARE(w.project().title, QStringLiteral("Other"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 other.spnd"));
}

void TestMainWindow::drop_folder_of_duplicates_on_window() {
    const QString a = image(QStringLiteral("known/a.img"));
    const QString b = image(QStringLiteral("known/b.img"));
    Project p;
    p.images = {FloppyImage(a), FloppyImage(b)};
    const QString path = project_file(QStringLiteral("known.spnd"), p);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    const auto mime = file_urls_mime({dir_->filePath(QStringLiteral("known"))});
    // Dragging a folder over the window is accepted.
    QVERIFY(drag_enter_accepted(&w, mime.get()));
    // Every image in the folder is already an entry, so the drop adds nothing and is reported as
    // not accepted. The project stays equal to its file, with no unsaved marker.
    QVERIFY(!drop_on(&w, mime.get()));
    QCOMPARE(w.project(), read_project_file(path));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 known.spnd"));
}

void TestMainWindow::drop_images_on_window_and_list() {
    const QString a = image(QStringLiteral("dropped/a.img"));
    // Created empty first so that its subfolder exists, then replaced by a zip whose member holds
    // one floppy's bytes.
    const QString b = image(QStringLiteral("dropped/sub/b.imz"), 0);
    write_zip(b, {ZipMember::deflated("b.img", QByteArray(FLOPPY_144_BYTES, '\0'))});
    MainWindow w;
    auto* list = child<ImageListWidget>(w, "list_widget");
    const auto on_list = file_urls_mime({a});
    // A drop on the list's viewport, where the list receives drops, adds the image just as a drop
    // on the window does.
    QVERIFY(drop_on(list->viewport(), on_list.get()));
    QCOMPARE(paths_of(w.project()), QStringList{a});
    const auto on_window = file_urls_mime({dir_->filePath(QStringLiteral("dropped"))});
    // Dropping the folder also takes files from its subfolders. a.img is already an entry and is
    // skipped, so only b.imz is appended.
    QVERIFY(drop_on(&w, on_window.get()));
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));
    // The size shown for a container is that of the floppy inside it, 1440 KB, not the size of the
    // zip.
    QCOMPARE(list->item(1)->text(), QStringLiteral("   b    [b.imz, 1440 KB]"));
    // The first image added, through the list, remains the only default.
    QCOMPARE(defaults_of(w.project()), (QList<bool>{true, false}));
}

void TestMainWindow::set_xorriso_path() {
    MainWindow w;
    // The dialog lets through any existing file; a device is still no program.
    const QString device = QStringLiteral("/dev/null");
    const Seen chosen = choose_files({device});
    const Seen not_found = answer_message_box(QMessageBox::Ok);
    action(w, "set_xorriso_path_action")->trigger();
    QVERIFY(chosen->seen);
    QCOMPARE(chosen->title, QStringLiteral("Locate xorriso"));
    // The box may come after trigger() has returned, hence the wait. Nothing is stored for a path
    // that is not a regular file.
    QVERIFY(wait_until([&] { return not_found->seen; }));
    QCOMPARE(not_found->title, QStringLiteral("Not found"));
    QCOMPARE(not_found->text, QStringLiteral("No file at:\n") + device);
    QVERIFY(!settings().contains(QStringLiteral("xorriso_path")));

    // A 10-byte file in a folder named "tools" is accepted as the override. The choice is stored,
    // shown in the status bar and written to the log.
    const QString tool = image(QStringLiteral("tools/xorriso"), 10);
    const Seen picked = choose_files({tool});
    action(w, "set_xorriso_path_action")->trigger();
    QVERIFY(picked->seen);
    QCOMPARE(settings().value(QStringLiteral("xorriso_path")).toString(), tool);
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("xorriso path set: ") + tool);
    QCOMPARE(child<QPlainTextEdit>(w, "log_view")->toPlainText(),
             QStringLiteral("xorriso override set to: ") + tool);
    QString start;
    const Seen look = inspect_file_dialog(&start, nullptr);
    action(w, "set_xorriso_path_action")->trigger();
    QVERIFY(look->seen);
    // The next Locate dialog starts in the folder of the stored path.
    QCOMPARE(start, dir_->filePath(QStringLiteral("tools")));
}

void TestMainWindow::clear_syslinux_cache() {
    const QString version_dir = cache_dir() + QStringLiteral("/syslinux/6.03");
    QVERIFY(QDir().mkpath(version_dir));
    write_file(version_dir + QStringLiteral("/memdisk"), "cached");
    MainWindow w;
    // No leaves the cached file in place.
    const Seen no = answer_message_box(QMessageBox::No);
    action(w, "clear_syslinux_cache_action")->trigger();
    QVERIFY(no->seen);
    QCOMPARE(no->title, QStringLiteral("Clear cache"));
    QCOMPARE(no->text, QStringLiteral("Delete cached syslinux binaries? They will be "
                                      "re-downloaded on the next build."));
    QVERIFY(QFile::exists(version_dir + QStringLiteral("/memdisk")));
    // Yes removes the whole version folder, not just the file in it, and reports this in the
    // status bar.
    const Seen yes = answer_message_box(QMessageBox::Yes);
    action(w, "clear_syslinux_cache_action")->trigger();
    QVERIFY(yes->seen);
    QVERIFY(!QFile::exists(version_dir));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Syslinux cache cleared."));
}

// A real build through the real xorriso, Syslinux fetched from the local
// mirror: the window's state while it runs and after it.
void TestMainWindow::build_from_the_window() {
    // Empties the Syslinux cache, so this build has to fetch from the local mirror, as the
    // expected history below shows.
    clear_cache();
    MainWindow w;
    w.show();
    w.add_paths({image(QStringLiteral("a.img")), container(QStringLiteral("b.imz"))});
    auto* title = child<QLineEdit>(w, "title_edit");
    // With the title field empty, the proposed ISO name and the volume identifier both use
    // "Spindra".
    title->clear();
    const QString window_title = w.windowTitle();

    // The proposed name: the title, or "Spindra" for an empty one, in the home folder.
    QString start, proposed;
    // This first Save ISO dialog is only inspected and not accepted, so no build starts.
    const Seen look = inspect_file_dialog(&start, &proposed);
    QTest::mouseClick(child<QPushButton>(w, "save_iso_btn"), Qt::LeftButton);
    QVERIFY(look->seen);
    QCOMPARE(look->title, QStringLiteral("Save ISO"));
    QCOMPARE(start, QDir::homePath());
    QCOMPARE(proposed, QStringLiteral("Spindra.iso"));
    QVERIFY(!w.is_building());

    // Created before the build starts, so that the first report is captured.
    StatusHistory history(w);
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("out"))));
    // The chosen name has no extension, so the ISO is written as disc.iso.
    const QString chosen = dir_->filePath(QStringLiteral("out/disc"));
    const QString iso = chosen + QStringLiteral(".iso");
    const Seen dialog = choose_files({chosen});
    QTest::mouseClick(child<QPushButton>(w, "save_iso_btn"), Qt::LeftButton);
    QVERIFY(dialog->seen);

    // Started: the worker runs, the window shows it.
    QVERIFY(w.is_building());
    QVERIFY(!child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "burn_btn")->isEnabled());
    auto* cancel = child<QPushButton>(w, "cancel_build_btn");
    // The cancel button is shown and enabled only while a build runs.
    QVERIFY(cancel->isVisible() && cancel->isEnabled());
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Building ISO..."));
    QCOMPARE(log_text(w), QStringLiteral("=== Building ") + iso + QStringLiteral(" ==="));
    QCOMPARE(settings().value(QStringLiteral("last_iso_dir")).toString(),
             dir_->filePath(QStringLiteral("out")));
    // The project keeps "Spindra" as its title and the field stays empty. Starting a build does
    // not change the window title.
    QCOMPARE(w.project().title, QStringLiteral("Spindra"));
    QCOMPARE(title->text(), QString());
    QCOMPARE(w.windowTitle(), window_title);

    const Seen built = end_of_build(w);
    QVERIFY2(built->seen, qPrintable(log_text(w)));
    QCOMPARE(built->title, QStringLiteral("ISO built"));
    QCOMPARE(built->icon, QMessageBox::Information);
    QCOMPARE(built->text, QStringLiteral("Saved to:\n") + iso);
    // last_iso records the path that was written, which the burn path reuses.
    QCOMPARE(w.last_iso(), std::optional<QString>(iso));
    QVERIFY(!w.is_building());
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(child<QPushButton>(w, "burn_btn")->isEnabled());
    QVERIFY(!cancel->isVisible());
    auto* bar = child<QProgressBar>(w, "progress_bar");
    // A finished build leaves the bar at 100 of 100.
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 100);
    QCOMPARE(volume_id(iso), QStringLiteral("Spindra"));

    // Every report in order, the busy ones as the busy indicator. The
    // download's fractions repeat its message, which the status bar shows once.
    QList<Shown> expected{{QStringLiteral("Building ISO..."), false, -1},
                          {QStringLiteral("Preparing bootloader..."), true, 0},
                          {QStringLiteral("Downloading syslinux 6.03..."), true, 0},
                          {QStringLiteral("Extracting syslinux modules..."), true, 0}};
    // There are twelve extraction reports, each at i × 100 / 12 with integer division: i = 1 gives
    // 8, 3 gives 25, 11 gives 91 and 12 gives 100.
    const QList<int> extracted{8, 16, 25, 33, 41, 50, 58, 66, 75, 83, 91, 100};
    QStringList names;
    for (qsizetype i = 0; i < extracted.size(); ++i) {
        // value() returns a default Shown past the end of the list. A short history then fails the
        // startsWith check instead of reading out of range.
        const Shown& s = history.shown.value(expected.size());
        QVERIFY2(s.message.startsWith(u"Extracted "), qPrintable(s.message));
        // mid(10) drops the ten characters of "Extracted ", leaving the file name.
        names << s.message.mid(10);
        // The extraction messages are copied from the history itself because the test does not fix
        // the order of the files. Only the names, taken as a set, are compared below.
        expected << Shown{s.message, false, extracted[i]};
    }
    // Staging reports count images: the first of two gives 50 and the second gives 100, and the
    // container b.imz is staged as b.ima. Mastering stays busy until "Build complete.".
    expected << Shown{QStringLiteral("Syslinux ready."), false, 100}
             << Shown{QStringLiteral("Staged a.img"), false, 50}
             << Shown{QStringLiteral("Staged b.ima"), false, 100}
             << Shown{QStringLiteral("Building ISO..."), true, 0}
             << Shown{QStringLiteral("Build complete."), false, 100}
             << Shown{QStringLiteral("Built disc.iso"), false, 100};
    QCOMPARE(history.shown, expected);
    names.sort();
    // The extracted names must be exactly the required BIOS files, in any order.
    QStringList required = REQUIRED_BIOS_FILES;
    required.sort();
    QCOMPARE(names, required);

    const QStringList log = log_text(w).split(u'\n');
    QCOMPARE(log.value(1), QStringLiteral("Using xorriso: /usr/bin/xorriso"));
    QVERIFY(log.value(2).startsWith(QStringLiteral("Staging in: ") + temp_->path()));
    QCOMPARE(log.value(3), QStringLiteral("Bootloader: ISOLINUX (BIOS)"));
    // xorriso writes beside the output; the file takes the ISO's place at the end.
    QVERIFY2(log.value(4).startsWith(QStringLiteral("$ /usr/bin/xorriso -no_rc -as mkisofs -o ") +
                                     dir_->filePath(QStringLiteral("out/"))),
             qPrintable(log.value(4)));
    QVERIFY2(log.last().startsWith(QStringLiteral("Built ") + iso + QStringLiteral(" (")),
             qPrintable(log.last()));
    // The staging folder and everything in it are gone once the build ends.
    QCOMPARE(leftovers(temp_->path()), QStringList());
}

void TestMainWindow::save_iso_file_names_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("capital ending kept")
        << QStringLiteral("disc.ISO") << QStringLiteral("disc.ISO");
    QTest::newRow("no ending") << QStringLiteral("disc") << QStringLiteral("disc.iso");
    QTest::newRow("other ending") << QStringLiteral("disc.img") << QStringLiteral("disc.img.iso");
}

void TestMainWindow::save_iso_file_names() {
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    start_save_iso(w, dir_->filePath(chosen));
    const Seen built = end_of_build(w);
    QVERIFY2(built->seen, qPrintable(log_text(w)));
    QCOMPARE(built->text, QStringLiteral("Saved to:\n") + dir_->filePath(written));
    QCOMPARE(volume_id(dir_->filePath(written)), QStringLiteral("Spindra"));
    QCOMPARE(w.last_iso(), std::optional<QString>(dir_->filePath(written)));
}

// A build that waits in its stand-in xorriso: further Save ISO and Burn to
// Disc requests meet the "Busy" box, the build goes on and can be cancelled.
void TestMainWindow::busy_while_building() {
    const QString slow = write_script(dir_->filePath(QStringLiteral("tools/slow-xorriso")),
                                      "echo pid $$\nexec sleep 30\n");
    settings().setValue(QStringLiteral("xorriso_path"), slow);
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    start_save_iso(w, dir_->filePath(QStringLiteral("first.iso")));
    // The pid line in the log shows that mastering is under way.
    QVERIFY(wait_until([&] { return log_text(w).contains(u"\npid "); }));
    QVERIFY(log_text(w).contains(QStringLiteral("\nUsing xorriso: ") + slow + u'\n'));

    // Save ISO asks for the file and remembers its folder before it finds the build.
    QVERIFY(QDir().mkpath(dir_->filePath(QStringLiteral("second"))));
    Seen busy;
    // The busy box comes only after the file dialog has closed, so its answer is armed inside the
    // dialog handler. Save ISO asks for a file and stores its folder before it finds that a build
    // is running.
    const Seen chosen = when_modal([&](QWidget* dialog) {
        busy = answer_message_box(QMessageBox::Ok);
        accept_file_dialog(dialog, {dir_->filePath(QStringLiteral("second/again.iso"))});
    });
    action(w, "save_iso_action")->trigger();
    QVERIFY(chosen->seen);
    QVERIFY(busy && busy->seen);
    QCOMPARE(busy->title, QStringLiteral("Busy"));
    QCOMPARE(busy->icon, QMessageBox::Warning);
    QCOMPARE(busy->text, QStringLiteral("A build is already in progress."));
    QCOMPARE(settings().value(QStringLiteral("last_iso_dir")).toString(),
             dir_->filePath(QStringLiteral("second")));

    const Seen busy_burn = answer_message_box(QMessageBox::Ok);
    // Burn to Disc meets the same busy box and does not start a second build.
    action(w, "burn_tool")->trigger();
    QVERIFY(busy_burn->seen);
    QCOMPARE(busy_burn->text, QStringLiteral("A build is already in progress."));

    // An edit enables the buttons again; they still meet the busy test.
    QTest::keyClick(child<QLineEdit>(w, "title_edit"), Qt::Key_X);
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    const qint64 pid = announced_pid(log_text(w).split(u'\n'));
    QVERIFY(process_alive(pid));
    QVERIFY(w.is_building());

    QTest::mouseClick(child<QPushButton>(w, "cancel_build_btn"), Qt::LeftButton);
    QVERIFY(wait_until([&] { return !w.is_building(); }, 5000));
    QVERIFY(!process_alive(pid));
}

void TestMainWindow::cannot_build_data() {
    QTest::addColumn<QStringList>("images"); // "missing:" + name, or name:size
    QTest::addColumn<QString>("text");
    QTest::newRow("no images") << QStringList{}
                               << QStringLiteral("Fix these issues first:\n\n\u2022 No floppy "
                                                 "images added.");
    // 53477376 bytes is 51 × 1048576, which the message reports as 51 MiB. Issues are numbered
    // from 1 in project order, and %1 is replaced by the missing image's full path.
    QTest::newRow("missing and large")
        << QStringList{QStringLiteral("missing:gone.img"), QStringLiteral("big.img:53477376")}
        << QStringLiteral("Fix these issues first:\n\n\u2022 Image 1 not found: %1\n\u2022 Image "
                          "2 (big.img) is 51 MiB which is unusually large for a floppy image. "
                          "memdisk supports it but boot times may be very long.");
}

void TestMainWindow::cannot_build() {
    QFETCH(QStringList, images);
    QFETCH(QString, text);
    MainWindow w;
    QStringList paths;
    for (const QString& description : images) {
        // "missing:" entries name a path under dir_ that is never created.
        if (description.startsWith(u"missing:"))
            paths << dir_->filePath(description.mid(8));
        else
            paths << image(description.section(u':', 0, 0),
                           description.section(u':', 1).toLongLong());
    }
    if (!paths.isEmpty())
        w.add_paths(paths);
    if (text.contains(u"%1"))
        text = text.arg(paths.first());
    const QString window_title = w.windowTitle();

    // The menu entry works when the buttons do not.
    const Seen chosen = choose_files({dir_->filePath(QStringLiteral("x.iso"))});
    const Seen refused = answer_message_box(QMessageBox::Ok);
    // The menu entry asks for the output file first and only then refuses.
    action(w, "save_iso_action")->trigger();
    QVERIFY(chosen->seen);
    QVERIFY(refused->seen);
    QCOMPARE(refused->title, QStringLiteral("Cannot build"));
    QCOMPARE(refused->icon, QMessageBox::Warning);
    QCOMPARE(refused->text, text);
    // A refusal leaves no trace: no build, no status message, nothing logged, no change to the
    // title and no cancel button.
    QVERIFY(!w.is_building());
    QCOMPARE(w.statusBar()->currentMessage(), QString());
    QCOMPARE(log_text(w), QString());
    QCOMPARE(w.windowTitle(), window_title);
    QVERIFY(!child<QPushButton>(w, "cancel_build_btn")->isVisible());
}

void TestMainWindow::failed_build() {
    settings().setValue(QStringLiteral("xorriso_path"),
                        write_script(dir_->filePath(QStringLiteral("tools/failing-xorriso")),
                                     "echo 'xorriso : FAILURE : stand-in failure'\nexit 1\n"));
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    start_save_iso(w, dir_->filePath(QStringLiteral("fail.iso")));
    const Seen failed = end_of_build(w);
    QVERIFY(failed->seen);
    QCOMPARE(failed->title, QStringLiteral("Build failed"));
    QCOMPARE(failed->icon, QMessageBox::Critical);
    // The box gives the exit status, and the tool's own output goes to the log.
    QCOMPARE(failed->text, QStringLiteral("xorriso exited with status 1"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Build failed."));
    // After a failure the bar shows 0 of 100, the buttons are enabled again and last_iso stays
    // empty.
    QCOMPARE(child<QProgressBar>(w, "progress_bar")->value(), 0);
    QCOMPARE(child<QProgressBar>(w, "progress_bar")->maximum(), 100);
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(child<QPushButton>(w, "burn_btn")->isEnabled());
    QCOMPARE(w.last_iso(), std::nullopt);
    QVERIFY(
        log_text(w).split(u'\n').contains(QStringLiteral("xorriso : FAILURE : stand-in failure")));
    QCOMPARE(leftovers(temp_->path()), QStringList());
}

void TestMainWindow::save_iso_never_replaces_the_project_file() {
    Project project;
    project.images.emplace_back(image(QStringLiteral("a.img")));
    // A project file whose name a Save ISO can be given.
    const QString path = project_file(QStringLiteral("disc.iso"), project);
    const QByteArray saved = read_file(path);
    MainWindow w;
    QVERIFY(w.open_project_path(path));
    // The path exists, so start_save_iso answers the dialog's replace question with Yes. The
    // refusal then comes from the build, as a "Build failed" box.
    start_save_iso(w, path);
    const Seen refused = end_of_build(w);
    QVERIFY(refused->seen);
    QCOMPARE(refused->title, QStringLiteral("Build failed"));
    QCOMPARE(refused->text, QStringLiteral("The output '%1' is the project file itself; writing "
                                           "the ISO there would destroy it. Choose another "
                                           "output path.")
                                .arg(path));
    // The project file is byte for byte what it was before the attempt.
    QCOMPARE(read_file(path), saved);
}

// A cancel in each phase: the window is idle within a second, says so
// without a box, and nothing of the build is left; the ISO that was at the
// output path stays as it was.
void TestMainWindow::cancel_a_build_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("escape"); // the key instead of the button
    QTest::addColumn<QString>("last_report");
    QTest::newRow("download") << QStringLiteral("download") << false
                              << QStringLiteral("Downloading syslinux 6.03-slow...");
    QTest::newRow("staging") << QStringLiteral("staging") << false
                             << QStringLiteral("Staged a.img");
    QTest::newRow("mastering") << QStringLiteral("mastering") << false
                               << QStringLiteral("Building ISO...");
    QTest::newRow("mastering, Escape")
        << QStringLiteral("mastering") << true << QStringLiteral("Building ISO...");
}

void TestMainWindow::cancel_a_build() {
    QFETCH(QString, phase);
    QFETCH(bool, escape);
    QFETCH(QString, last_report);

    // The download: a server that stops sending after the first chunk.
    Project project;
    project.images.emplace_back(image(QStringLiteral("a.img")));
    // Builds a test certificate authority for the local HTTPS server. Only the download row points
    // downloads at the server's origin and gives them this authority.
    const TestPki pki = make_test_pki();
    HttpsServer server(pki);
    if (phase == u"download") {
        project.syslinux_version = QStringLiteral("6.03-slow");
        const QString tarball = dir_->filePath(QStringLiteral("release.tar.gz"));
        write_tar_gz(tarball, syslinux_release_members(project.syslinux_version));
        HttpResponse release;
        release.body = read_file(tarball);
        // The server sends the first 65536 bytes and then stops, so the download stays in progress
        // until it is cancelled.
        release.stall_after = 65536;
        server.serve("/pub/linux/utils/boot/syslinux/syslinux-6.03-slow.tar.gz", release);
        detail::set_download_overrides(server.origin(), {pki.ca});
    }
    // Clears the download overrides however the test ends, so later tests no longer reach this
    // server.
    const auto restore = qScopeGuard([] { detail::set_download_overrides({}, {}); });
    // Staging: containers whose extraction takes a while, after a quick first image.
    if (phase == u"staging") {
        // Six 24 MiB containers after the small first image keep staging busy long enough for a
        // cancel during it.
        for (int i = 1; i <= 6; ++i)
            project.images.emplace_back(
                container(QStringLiteral("big%1.imz").arg(i), 24 * 1048576));
    }
    // Mastering: a xorriso that waits.
    if (phase == u"mastering")
        settings().setValue(QStringLiteral("xorriso_path"),
                            write_script(dir_->filePath(QStringLiteral("tools/slow-xorriso")),
                                         "echo pid $$\nexec sleep 30\n"));
    // Fills the cache for 6.03, so the staging and mastering rows skip the download. The download
    // row asks for 6.03-slow, which the cache lacks.
    fill_syslinux_cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")), QStringLiteral("6.03"));

    MainWindow w;
    w.show();
    w.activateWindow();
    // The Escape key goes to the window, so the window has to be active.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(w.open_project_path(project_file(QStringLiteral("p.spnd"), project)));
    const QString iso = dir_->filePath(QStringLiteral("previous.iso"));
    write_file(iso, "the previous ISO");
    StatusHistory history(w);

    QElapsedTimer since_cancel;
    const auto cancel = [&] {
        if (escape) {
            // The file dialog took the activation with it.
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
        }
        // The timer starts just before the cancel, so that took measures only the time from the
        // cancel to idle.
        since_cancel.start();
        if (escape)
            QTest::keyClick(&w, Qt::Key_Escape);
        else
            QTest::mouseClick(child<QPushButton>(w, "cancel_build_btn"), Qt::LeftButton);
    };
    // Cancels once the phase shows; from the event loop, as a user's click comes.
    QObject context;
    // The cancel is queued with a zero-delay timer so that it runs from the event loop after the
    // signal handler returns, as a click would. The isValid check stops a second cancel on a
    // repeated message. Mastering is left out here because its report, "Building ISO...", is also
    // the first message of every build.
    connect(w.statusBar(), &QStatusBar::messageChanged, &context, [&](const QString& message) {
        if (message == last_report && phase != u"mastering" && !since_cancel.isValid())
            QTimer::singleShot(0, &context, cancel);
    });
    start_save_iso(w, iso);
    if (phase == u"mastering") {
        QVERIFY(wait_until([&] { return log_text(w).contains(u"\npid "); }));
        cancel();
    }
    // The 30 seconds allow for the staging row's large containers before its cancel. The limit
    // that matters is the one-second check that follows.
    QVERIFY(wait_until([&] { return !w.is_building(); }, 30000));
    const qint64 took = since_cancel.elapsed();
    QVERIFY2(since_cancel.isValid() && took < 1000, qPrintable(QString::number(took)));

    // No box follows.
    const Seen box = when_modal([](QWidget* unexpected) { unexpected->close(); }, 300);
    QVERIFY(!wait_until([&] { return box->seen; }, 400));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Build cancelled."));
    QVERIFY(log_text(w).endsWith(QStringLiteral("\nBuild cancelled.")));
    QCOMPARE(child<QProgressBar>(w, "progress_bar")->value(), 0);
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(!child<QPushButton>(w, "cancel_build_btn")->isVisible());
    QCOMPARE(w.last_iso(), std::nullopt);
    // The phase was under way and the next one never began.
    const QStringList reports = history.messages();
    QVERIFY2(reports.contains(last_report), qPrintable(reports.join(u'|')));
    QVERIFY2(!reports.contains(QStringLiteral("Build complete.")), qPrintable(reports.join(u'|')));
    // In the other rows, "Building ISO..." appears only once, from the start of the build, which
    // shows that mastering never began.
    if (phase != u"mastering")
        QVERIFY2(reports.count(QStringLiteral("Building ISO...")) == 1,
                 qPrintable(reports.join(u'|')));
    QCOMPARE(leftovers(temp_->path()), QStringList());
    // The earlier file at the output path keeps its content, because the cancelled build wrote
    // nothing there.
    QCOMPARE(read_file(iso), QByteArray("the previous ISO"));
    if (phase == u"mastering")
        QVERIFY(!process_alive(announced_pid(log_text(w).split(u'\n'))));
    // A cancelled download leaves no partial tarball in the cache.
    if (phase == u"download")
        QVERIFY(!QFileInfo::exists(
            cache_dir() + QStringLiteral("/syslinux/6.03-slow/syslinux-6.03-slow.tar.gz")));
}

void TestMainWindow::clearing_the_cache_makes_the_next_build_download() {
    // With the cache filled, the first build reports using cached binaries and downloads nothing.
    fill_syslinux_cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")), QStringLiteral("6.03"));
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    StatusHistory history(w);
    start_save_iso(w, dir_->filePath(QStringLiteral("one.iso")));
    QVERIFY(end_of_build(w)->seen);
    QVERIFY(history.messages().contains(QStringLiteral("Using cached syslinux binaries.")));
    QVERIFY(!history.messages().contains(QStringLiteral("Downloading syslinux 6.03...")));

    const Seen yes = answer_message_box(QMessageBox::Yes);
    action(w, "clear_syslinux_cache_action")->trigger();
    QVERIFY(yes->seen);
    QVERIFY(!QFileInfo::exists(cache_dir() + QStringLiteral("/syslinux")));
    // The history is emptied so that the second build's reports are checked on their own.
    history.shown.clear();
    start_save_iso(w, dir_->filePath(QStringLiteral("two.iso")));
    const Seen built = end_of_build(w);
    QCOMPARE(built->title, QStringLiteral("ISO built"));
    QVERIFY(history.messages().contains(QStringLiteral("Downloading syslinux 6.03...")));
    QVERIFY(!history.messages().contains(QStringLiteral("Using cached syslinux binaries.")));
}

void TestMainWindow::close_during_a_build_data() {
    QTest::addColumn<bool>("unsaved");
    QTest::newRow("saved project") << false;
    QTest::newRow("unsaved changes") << true;
}

// Closing asks before a running build is stopped, and the unsaved-changes
// prompt follows once it has stopped; the worker thread ends before the
// window goes.
void TestMainWindow::close_during_a_build() {
    QFETCH(bool, unsaved);
    settings().setValue(QStringLiteral("xorriso_path"),
                        write_script(dir_->filePath(QStringLiteral("tools/slow-xorriso")),
                                     "echo pid $$\nexec sleep 30\n"));
    Project project;
    project.images.emplace_back(image(QStringLiteral("a.img")));
    MainWindow w;
    w.show();
    QVERIFY(w.open_project_path(project_file(QStringLiteral("p.spnd"), project)));
    if (unsaved)
        QTest::keyClick(child<QLineEdit>(w, "title_edit"), Qt::Key_X);
    start_save_iso(w, dir_->filePath(QStringLiteral("out.iso")));
    QVERIFY(wait_until([&] { return log_text(w).contains(u"\npid "); }));
    const qint64 pid = announced_pid(log_text(w).split(u'\n'));

    // No keeps the window open, with the build and its process still running.
    const Seen no = answer_message_box(QMessageBox::No);
    QVERIFY(!w.close());
    QVERIFY(no->seen);
    QCOMPARE(no->title, QStringLiteral("Build in progress"));
    QCOMPARE(no->icon, QMessageBox::Question);
    QCOMPARE(no->text, QStringLiteral("A build is running. Stop it and quit?"));
    QVERIFY(w.isVisible());
    QVERIFY(w.is_building());
    QVERIFY(process_alive(pid));

    const Seen yes = answer_message_box(QMessageBox::Yes);
    // Yes starts stopping the build, but close() still returns false. The window closes by itself
    // once the worker has stopped.
    QVERIFY(!w.close()); // the window closes once the build has stopped
    QVERIFY(yes->seen);
    // With unsaved changes, the usual prompt follows the stop, and Discard lets the window go.
    // Without unsaved changes, no modal may appear; if one does, the handler records it and closes
    // it.
    const Seen prompt = unsaved
                            ? answer_message_box(QMessageBox::Discard)
                            : when_modal([](QWidget* unexpected) { unexpected->close(); }, 2000);
    QVERIFY(wait_until([&] { return !w.isVisible(); }, 5000));
    if (unsaved)
        QCOMPARE(prompt->title, QStringLiteral("Unsaved changes"));
    else
        QVERIFY(!wait_until([&] { return prompt->seen; }, 2100));
    QVERIFY(!w.is_building());
    QVERIFY(!process_alive(pid));
    QCOMPARE(leftovers(temp_->path()), QStringList());
    // The geometry is stored on this path too.
    QVERIFY(settings().contains(QStringLiteral("geometry")));
}

void TestMainWindow::burn_without_a_burner() {
    // A descriptor whose availability check returns false and whose factory makes nothing, so no
    // burner can be offered.
    const BurnerDescriptor off{QStringLiteral("off"), QStringLiteral("Off"), [] { return false; },
                               [] { return std::unique_ptr<BurnerBackend>(); }};
    // The global registry is copied, and a scope guard puts it back whichever way the test ends.
    const BurnerRegistry saved = ALL_BURNERS;
    ALL_BURNERS = BurnerRegistry({&off});
    const auto restore = qScopeGuard([&] { ALL_BURNERS = saved; });
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    const Seen none = answer_message_box(QMessageBox::Ok);
    QTest::mouseClick(child<QPushButton>(w, "burn_btn"), Qt::LeftButton);
    QVERIFY(none->seen);
    QCOMPARE(none->title, QStringLiteral("No burner"));
    QCOMPARE(none->icon, QMessageBox::Warning);
    QCOMPARE(none->text, QStringLiteral("No native CD burner is available on this platform. On "
                                        "Linux, install xorriso or wodim."));
    // Burn checks for a burner before building anything, so no build starts and nothing is logged.
    QVERIFY(!w.is_building());
    QCOMPARE(log_text(w), QString());
}

void TestMainWindow::burn_builds_the_temporary_iso_and_opens_the_dialog() {
    const auto state = std::make_shared<StandInBurnerState>();
    state->drives = {
        OpticalDrive{QStringLiteral("/dev/sr0"), QStringLiteral("Stand-in drive"), std::nullopt}};
    const BurnerDescriptor stand_in = stand_in_burner_type(state);
    const BurnerRegistry saved = ALL_BURNERS;
    ALL_BURNERS = BurnerRegistry({&stand_in});
    const auto restore = qScopeGuard([&] { ALL_BURNERS = saved; });
    fill_syslinux_cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")), QStringLiteral("6.03"));

    MainWindow w;
    w.show();
    w.add_paths({image(QStringLiteral("a.img"))});
    // Burn to Disc asks for no file. It builds into the private folder under TMPDIR, with the
    // fixed name spindra_temp.iso.
    const QString iso = private_folder() + QStringLiteral("/spindra_temp.iso");
    QString info;
    QStringList drives;
    Script script;
    // Runs once the burn dialog is modal and has finished listing drives. It reads the info label
    // and every drive entry, then rejects the dialog.
    script.step(
        QStringLiteral("dialog listed its drives"),
        [] { return modal_burn_dialog() && !modal_burn_dialog()->listing_drives(); },
        [&] {
            BurnDialog* d = modal_burn_dialog();
            info = child<QLabel>(*d, "info_label")->text();
            auto* combo = child<QComboBox>(*d, "drive_combo");
            for (int i = 0; i < combo->count(); ++i)
                drives << combo->itemText(i);
            d->reject();
        });
    // The script starts before the click, so it is already polling when the dialog opens.
    script.start();
    QTest::mouseClick(child<QPushButton>(w, "burn_btn"), Qt::LeftButton);
    QVERIFY(wait_until([&] { return script.finished() && !w.is_building(); }, 60000));
    // stuck_at names the step that never ran, and it is empty when every step ran.
    QVERIFY2(script.stuck_at().isEmpty(), qPrintable(script.stuck_at()));
    QCOMPARE(info,
             QStringLiteral("<b>ISO:</b> spindra_temp.iso<br><b>Backend:</b> Stand-in burner"));
    // Each drive shows as its device, an em dash and its description.
    QCOMPARE(drives, QStringList{QStringLiteral("/dev/sr0 \u2014 Stand-in drive")});
    // The dialog came instead of the "ISO built" box, and nothing follows it.
    const Seen box = when_modal([](QWidget* unexpected) { unexpected->close(); }, 300);
    QVERIFY(!wait_until([&] { return box->seen; }, 400));
    // lstat does not follow links, so a link in the folder's place would not pass as a folder. The
    // folder must be a real directory with mode 0700, open to its owner alone.
    struct stat folder {};
    QCOMPARE(::lstat(QFile::encodeName(private_folder()).constData(), &folder), 0);
    QVERIFY(S_ISDIR(folder.st_mode));
    QCOMPARE(folder.st_mode & 07777, mode_t(0700));
    QCOMPARE(w.last_iso(), std::optional<QString>(iso));
    QCOMPARE(volume_id(iso), QStringLiteral("Spindra"));
    QCOMPARE(log_text(w).section(u'\n', 0, 0),
             QStringLiteral("=== Building ") + iso + QStringLiteral(" ==="));
    QCOMPARE(state->listings.load(), 1);
    QCOMPARE(leftovers(temp_->path()), QStringList());
}

void TestMainWindow::burn_refuses_an_unsafe_temporary_folder_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("reason");
    const QString again = QStringLiteral(" Remove it and try again.");
    QTest::newRow("link") << QStringLiteral("link")
                          << QStringLiteral("it is not a real folder (a link or a file stands "
                                            "there).") +
                                 again;
    QTest::newRow("file") << QStringLiteral("file")
                          << QStringLiteral("it is not a real folder (a link or a file stands "
                                            "there).") +
                                 again;
    QTest::newRow("open to others")
        << QStringLiteral("mode 755")
        << QStringLiteral("other users can access it. Remove it, or make it private with 'chmod "
                          "700', and try again.");
    QTest::newRow("another user's")
        << QStringLiteral("owner nobody") << QStringLiteral("it belongs to another user.") + again;
}

void TestMainWindow::burn_refuses_an_unsafe_temporary_folder() {
    QFETCH(QString, planted);
    QFETCH(QString, reason);
    const QString folder = private_folder();
    const QByteArray name = QFile::encodeName(folder);
    if (planted == u"link") {
        // The four rows put a link to dir_, a plain file, a folder with mode 755, or a 0700 folder
        // owned by "nobody" where the private folder goes.
        QVERIFY(QFile::link(dir_->path(), folder));
    } else if (planted == u"file") {
        write_file(folder, "planted");
    } else {
        QVERIFY(QDir().mkdir(folder));
        // The owner-nobody folder is also set to 0700, so ownership is the only thing wrong with
        // it.
        QCOMPARE(::chmod(name.constData(), planted == u"mode 755" ? 0755 : 0700), 0);
        if (planted == u"owner nobody") {
            // Giving a folder to another user needs root, so without root this row is skipped.
            if (::getuid() != 0)
                QSKIP("only root can give a folder to another user");
            const struct passwd* nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(name.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    }
    MainWindow w;
    w.add_paths({image(QStringLiteral("a.img"))});
    const Seen refused = answer_message_box(QMessageBox::Ok);
    // The refusal comes before any build, so nothing is logged and is_building stays false.
    action(w, "burn_action")->trigger();
    QVERIFY(refused->seen);
    QCOMPARE(refused->title, QStringLiteral("Cannot burn"));
    QCOMPARE(refused->icon, QMessageBox::Critical);
    QCOMPARE(refused->text,
             QStringLiteral("Refusing to use '%1' for temporary files: %2").arg(folder, reason));
    QVERIFY(!w.is_building());
    QCOMPARE(log_text(w), QString());
    // For the link row, which points at dir_, no temporary ISO was written through the link.
    QVERIFY(!QFileInfo::exists(dir_->filePath(QStringLiteral("spindra_temp.iso"))));
}

// While a burn runs, the window does not close, the dialog does not close
// and no new Burn to Disc rebuilds the ISO under it.
void TestMainWindow::nothing_interrupts_a_burn() {
    const auto state = std::make_shared<StandInBurnerState>();
    // A drive with an empty description.
    state->drives = {OpticalDrive{QStringLiteral("/dev/sr0"), QString(), std::nullopt}};
    // Starts false and is set true only after the checks made while the burn runs. The scope guard
    // sets it as well, before it restores the registry.
    state->released = false;
    const BurnerDescriptor stand_in = stand_in_burner_type(state);
    const BurnerRegistry saved = ALL_BURNERS;
    ALL_BURNERS = BurnerRegistry({&stand_in});
    const auto restore = qScopeGuard([&] {
        state->released = true;
        ALL_BURNERS = saved;
    });
    fill_syslinux_cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")), QStringLiteral("6.03"));

    MainWindow w;
    w.show();
    w.add_paths({image(QStringLiteral("a.img"))});
    const QString iso = private_folder() + QStringLiteral("/spindra_temp.iso");
    // Records that the script's steps fill in and that the checks after it read.
    Seen window_refused, dialog_refused, busy, done;
    QDateTime iso_written;
    bool visible_after = false, dialog_after = false;
    Script script;
    script
        .step(
            QStringLiteral("burn confirmed"),
            [] { return modal_burn_dialog() && !modal_burn_dialog()->listing_drives(); },
            [&] {
                // The burn asks for confirmation first, and the answer is Yes.
                const Seen yes = answer_message_box(QMessageBox::Yes);
                QTest::mouseClick(child<QPushButton>(*modal_burn_dialog(), "burn_btn"),
                                  Qt::LeftButton);
            })
        .step(
            QStringLiteral("burn running"), [&] { return state->in_use.load() == 1; },
            [&] {
                BurnDialog* d = modal_burn_dialog();
                // The modification time is kept to show that the later Burn to Disc did not
                // rebuild the ISO.
                iso_written = QFileInfo(iso).lastModified();
                // Each attempt has its own answer armed just before it: closing the window,
                // rejecting the dialog and triggering Burn to Disc each meet their own box.
                window_refused = answer_message_box(QMessageBox::Ok);
                w.close();
                dialog_refused = answer_message_box(QMessageBox::Ok);
                d->reject();
                busy = answer_message_box(QMessageBox::Ok);
                action(w, "burn_action")->trigger();
                // After all three attempts, the window is still visible and the dialog is still up
                // and burning.
                visible_after = w.isVisible();
                dialog_after = d->isVisible() && d->burning();
                // Armed before the release, because the "Done" box comes as soon as the burn ends.
                done = answer_message_box(QMessageBox::Ok);
                state->released = true;
            })
        .step(
            QStringLiteral("burn done"), [&] { return done && done->seen; },
            [&] { modal_burn_dialog()->reject(); });
    script.start();
    QTest::mouseClick(child<QPushButton>(w, "burn_btn"), Qt::LeftButton);
    QVERIFY(wait_until([&] { return script.finished() && !modal_burn_dialog(); }, 60000));
    QVERIFY2(script.stuck_at().isEmpty(), qPrintable(script.stuck_at()));
    QVERIFY(window_refused->seen);
    QCOMPARE(window_refused->title, QStringLiteral("Burn in progress"));
    QCOMPARE(window_refused->text,
             QStringLiteral("A disc is being burned. Spindra can quit once the burn has ended: "
                            "stopping it half-way would leave the disc unusable."));
    QVERIFY(dialog_refused->seen);
    QCOMPARE(dialog_refused->title, QStringLiteral("Burn in progress"));
    QVERIFY(busy->seen);
    QCOMPARE(busy->title, QStringLiteral("Busy"));
    QCOMPARE(busy->text, QStringLiteral("A disc is being burned. Wait until it has finished."));
    QVERIFY(visible_after);
    QVERIFY(dialog_after);
    QCOMPARE(done->title, QStringLiteral("Done"));
    QCOMPARE(QFileInfo(iso).lastModified(), iso_written);
    // Exactly one burn of the temporary ISO, and no two burns ran at once.
    QCOMPARE(state->burns.size(), size_t(1));
    QCOMPARE(state->burns.front().iso_path, iso);
    QVERIFY(!state->overlapped);
    QVERIFY(w.isVisible());
    // The added image left the project unsaved, so closing asks. Discard lets the window close now
    // that the burn has ended.
    const Seen discard = answer_message_box(QMessageBox::Discard);
    QVERIFY(w.close());
    QVERIFY(discard->seen);
}

// Burn to Disc end to end on this machine: the real build, the host's own
// backend and xorriso writing the disc onto a file, read back and compared.
void TestMainWindow::burn_to_a_file_with_the_linux_backend() {
    fill_syslinux_cache(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME")), QStringLiteral("6.03"));
    const QString disc = dir_->filePath(QStringLiteral("disc.bin"));
    // Makes the host backend offer this file as a drive, listed as "Disc image file".
    const EnvGuard file_drive("SPINDRA_FILE_DRIVE", QFile::encodeName(disc));
    MainWindow w;
    w.show();
    w.add_paths({image(QStringLiteral("a.img")), container(QStringLiteral("b.imz"))});
    QString info, status, log;
    Seen done;
    Script script;
    script
        .step(
            QStringLiteral("drives listed"),
            [] { return modal_burn_dialog() && !modal_burn_dialog()->listing_drives(); },
            [&] {
                BurnDialog* d = modal_burn_dialog();
                info = child<QLabel>(*d, "info_label")->text();
                QCOMPARE(child<QComboBox>(*d, "drive_combo")->currentText(),
                         disc + QStringLiteral(" \u2014 Disc image file"));
                const Seen yes = answer_message_box(QMessageBox::Yes);
                QTest::mouseClick(child<QPushButton>(*d, "burn_btn"), Qt::LeftButton);
                // Armed right after the confirmed click, so the "Done" box is answered when the
                // burn ends.
                done = answer_message_box(QMessageBox::Ok);
            })
        .step(
            QStringLiteral("burned"), [&] { return done && done->seen; },
            [&] {
                BurnDialog* d = modal_burn_dialog();
                status = child<QLabel>(*d, "status_label")->text();
                log = child<QPlainTextEdit>(*d, "log_view")->toPlainText();
                d->reject();
            });
    // 120 seconds covers the real build and the burn with its verification.
    script.start(120000);
    QTest::mouseClick(child<QPushButton>(w, "burn_btn"), Qt::LeftButton);
    QVERIFY(wait_until([&] { return script.finished() && !modal_burn_dialog(); }, 120000));
    QVERIFY2(script.stuck_at().isEmpty(), qPrintable(script.stuck_at() + u'\n' + log_text(w)));
    QCOMPARE(info, QStringLiteral("<b>ISO:</b> spindra_temp.iso<br><b>Backend:</b> Linux "
                                  "xorriso/cdrecord"));
    QCOMPARE(done->title, QStringLiteral("Done"));
    QCOMPARE(status, QStringLiteral("\u2713 Burn complete."));
    // The dialog's log has to report a successful verification.
    QVERIFY2(log.contains(QStringLiteral("\nVerify OK.")), qPrintable(log));
    const QByteArray image = read_file(*w.last_iso());
    // The size check comes first, so the prefix comparison below cannot pass on a short file.
    QVERIFY(image.size() > 1474560);
    // The disc file may be longer than the ISO. Only its first image.size() bytes have to match.
    QCOMPARE(read_file(disc).left(image.size()), image);
}

SPINDRA_UI_TEST_MAIN(TestMainWindow, QApplication)
#include "test_main_window.moc"
