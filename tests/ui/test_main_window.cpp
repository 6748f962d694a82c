// The main window with its real widgets, dialogs and message boxes on the
// offscreen platform: project state, the disc-usage indicator and the image
// entry commands.
#include "core/app_info.h"
#include "core/image_prep.h"
#include "core/platform.h"
#include "core/project.h"
#include "core/project_file.h"
#include "support/dialog_driver.h"
#include "support/zip_fixture.h"
#include "ui/main_window.h"

#include <cerrno>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

using namespace spindra;
using namespace spindra::test;

namespace {

constexpr qint64 FLOPPY_144 = 1474560;
constexpr qint64 MIB = 1048576;

template <typename T> T* child(const QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

QAction* action(const QWidget& window, const char* name) {
    return child<QAction>(window, name);
}

QSettings settings() {
    return QSettings(ORGANIZATION_NAME, APP_NAME);
}

QString untitled_title(bool dirty) {
    return QStringLiteral("Spindra \u2014 Untitled") +
           (dirty ? QStringLiteral(" \u2022") : QString());
}

QStringList paths_of(const Project& p) {
    QStringList out;
    for (const FloppyImage& img : p.images)
        out.append(img.path);
    return out;
}

QList<bool> defaults_of(const Project& p) {
    QList<bool> out;
    for (const FloppyImage& img : p.images)
        out.append(img.is_default);
    return out;
}

void select_rows(ImageListWidget* list, std::initializer_list<int> rows) {
    list->clearSelection();
    for (const int r : rows)
        list->item(r)->setSelected(true);
}

} // namespace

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
    void save_iso_and_burn_say_they_come_later();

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

private:
    QString image(const QString& name, qint64 size = FLOPPY_144) {
        const QString path = dir_->filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        write_raw_file(path, size);
        return path;
    }
    QString project_file(const QString& name, const Project& p) {
        const QString path = dir_->filePath(name);
        write_project_file(p, path);
        return path;
    }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestMainWindow::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QSettings s = settings();
    s.clear();
}

void TestMainWindow::fresh_window() {
    MainWindow w;
    QCOMPARE(w.windowTitle(), untitled_title(false));
    for (const char* name :
         {"save_iso_btn", "burn_btn", "edit_btn", "remove_btn", "set_default_btn"})
        QVERIFY2(!child<QPushButton>(w, name)->isEnabled(), name);
    QVERIFY(child<QPushButton>(w, "add_btn")->isEnabled());
    auto* capacity = child<QLabel>(w, "capacity_label");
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
    QTest::keyClick(title, Qt::Key_X);
    QCOMPARE(w.windowTitle(), untitled_title(true));
    QCOMPARE(w.project().title, QStringLiteral("Spindrax"));

    const QString path = dir_->filePath(QStringLiteral("typed.spnd"));
    const Seen dialog = choose_files({path});
    action(w, "save_project_action")->trigger();
    QVERIFY(dialog->seen);
    QCOMPARE(dialog->title, QStringLiteral("Save Project"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 typed.spnd"));
    QCOMPARE(read_project_file(path).title, QStringLiteral("Spindrax"));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Saved typed.spnd"));
}

void TestMainWindow::save_as_adds_the_extension_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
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
    const Seen look = inspect_file_dialog(&start_dir, &proposed);
    action(w, "save_project_as_action")->trigger();
    QVERIFY(look->seen);
    QCOMPARE(start_dir, QDir::homePath());
    QCOMPARE(proposed, QStringLiteral("untitled.spnd"));

    const Seen dialog = choose_files({dir_->filePath(typed)});
    action(w, "save_project_as_action")->trigger();
    QVERIFY(dialog->seen);
    QVERIFY(QFile::exists(dir_->filePath(written)));
    QCOMPARE(*w.project_path(), dir_->filePath(written));
}

void TestMainWindow::failed_save_keeps_the_new_path() {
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
    QCOMPARE(*w.project_path(), path);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 p.spnd \u2022"));

    // Save goes to the same path without asking for one.
    const Seen again = answer_message_box(QMessageBox::Ok);
    action(w, "save_project_action")->trigger();
    QVERIFY(again->seen);
    QCOMPARE(again->class_name, QStringLiteral("QMessageBox"));
    QCOMPARE(again->title, QStringLiteral("Save failed"));
}

void TestMainWindow::failed_open_restores_everything_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("not JSON") << QByteArray("{ nope") << "";
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "";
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
    good.images = {FloppyImage(image(QStringLiteral("k1.img")), QStringLiteral("One")),
                   FloppyImage(image(QStringLiteral("k2.img")))};
    const QString good_path = project_file(QStringLiteral("good.spnd"), good);
    const QString bad_path = dir_->filePath(QStringLiteral("bad.spnd"));
    write_file(bad_path, content);

    MainWindow w;
    QVERIFY(w.open_project_path(good_path));
    child<QSpinBox>(w, "timeout_spin")->setValue(13); // unsaved change
    const Project before = w.project();

    const Seen prompt = answer_message_box(QMessageBox::Discard);
    const Seen failed = answer_message_box(QMessageBox::Ok);
    QVERIFY(!w.open_project_path(bad_path));
    QVERIFY(prompt->seen);
    QCOMPARE(prompt->title, QStringLiteral("Unsaved changes"));
    QVERIFY(wait_until([&] { return failed->seen; }));
    QCOMPARE(failed->title, QStringLiteral("Open failed"));
    QVERIFY(failed->text.startsWith(bad_path + QStringLiteral("\n\n")));
    if (!message_part.isEmpty())
        QCOMPARE(failed->text, bad_path + QStringLiteral("\n\n") + message_part);

    QCOMPARE(w.project(), before);
    QCOMPARE(*w.project_path(), good_path);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 good.spnd \u2022"));
    auto* list = child<ImageListWidget>(w, "list_widget");
    QCOMPARE(list->count(), 2);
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
    QCOMPARE(child<QComboBox>(w, "bootloader_combo")->currentIndex(), 0);
    QCOMPARE(child<QComboBox>(w, "menu_style_combo")->currentIndex(), 0);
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
    QCOMPARE(spin->value(), 600);
    QCOMPARE(w.project().timeout_secs, 1000);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 long.spnd"));
    spin->setValue(599);
    QCOMPARE(w.project().timeout_secs, 599);
}

void TestMainWindow::new_project_after_discard() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("n.img"))});
    const Seen cancel = answer_message_box(QMessageBox::Cancel);
    action(w, "new_project_action")->trigger();
    QVERIFY(cancel->seen);
    QCOMPARE(cancel->text, QStringLiteral("Save changes to the current project?"));
    QCOMPARE(w.project().images.size(), std::size_t(1));
    const Seen discard = answer_message_box(QMessageBox::Discard);
    action(w, "new_project_action")->trigger();
    QVERIFY(discard->seen);
    QCOMPARE(w.project(), Project());
    QCOMPARE(w.windowTitle(), untitled_title(false));
    QCOMPARE(child<ImageListWidget>(w, "list_widget")->count(), 0);
}

void TestMainWindow::capacity_indicator_data() {
    QTest::addColumn<qint64>("payload");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    const qint64 usable = CD_USABLE_BYTES;
    const qint64 ninety = qint64(0.9 * double(usable));
    QTest::newRow("one floppy") << FLOPPY_144 << "Disc usage: 1.4 MiB / 692 MiB"
                                << "";
    QTest::newRow("exactly 90 per cent") << ninety << "Disc usage: 622.8 MiB / 692 MiB"
                                         << "";
    QTest::newRow("just above 90 per cent")
        << ninety + 1 << "Disc usage: 622.8 MiB / 692 MiB  (near limit)"
        << "color: #b35900;";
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
    w.add_paths({image(QStringLiteral("payload.img"), payload)});
    auto* label = child<QLabel>(w, "capacity_label");
    QCOMPARE(label->text(), text);
    QCOMPARE(label->styleSheet(), style);
}

void TestMainWindow::background_counts_only_in_graphical_style() {
    Project p;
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
    QVERIFY(w.windowTitle().endsWith(u" \u2022"));
}

void TestMainWindow::close_with_cancel_stores_nothing() {
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.add_paths({image(QStringLiteral("c.img"))});
        const Seen cancel = answer_message_box(QMessageBox::Cancel);
        QVERIFY(!w.close());
        QVERIFY(cancel->seen);
        QVERIFY(w.isVisible());
        QVERIFY(!settings().contains(QStringLiteral("geometry")));
        w.resize(900, 700);
        const Seen discard = answer_message_box(QMessageBox::Discard);
        QVERIFY(w.close());
        QVERIFY(discard->seen);
        QVERIFY(settings().contains(QStringLiteral("geometry")));
        QVERIFY(settings().contains(QStringLiteral("window_state")));
    }
    MainWindow again;
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.size(), QSize(900, 700));
}

void TestMainWindow::menu_entries_stay_enabled() {
    MainWindow w;
    QVERIFY(!child<QPushButton>(w, "save_iso_btn")->isEnabled());
    for (const char* name :
         {"save_iso_action", "burn_action", "save_iso_tool", "burn_tool", "add_images_tool"})
        QVERIFY2(action(w, name)->isEnabled(), name);
    w.add_paths({image(QStringLiteral("e.img"))});
    QVERIFY(child<QPushButton>(w, "save_iso_btn")->isEnabled());
    QVERIFY(child<QPushButton>(w, "burn_btn")->isEnabled());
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
    QCOMPARE(about->text,
             QStringLiteral("<h3>Spindra</h3><p>Version ") + program_version() +
                 QStringLiteral("</p><p>Build bootable CDs from collections of floppy disk images "
                                "for vintage computers.</p><p>Uses ISOLINUX + MEMDISK from the "
                                "Syslinux project. Cross-platform native burning via hdiutil "
                                "(macOS), isoburn.exe (Windows), and xorriso (Linux).</p>"));
}

void TestMainWindow::save_iso_and_burn_say_they_come_later() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("later.img"))});
    for (const char* name : {"save_iso_btn", "burn_btn"}) {
        const Seen box = press_button_with_role(QDialogButtonBox::AcceptRole);
        QTest::mouseClick(child<QPushButton>(w, name), Qt::LeftButton);
        QVERIFY2(box->seen, name);
        QCOMPARE(box->icon, QMessageBox::Information);
        QVERIFY2(box->text.contains(u"comes in a later version"), qPrintable(box->text));
    }
}

void TestMainWindow::add_images_through_the_dialog() {
    const QString a = image(QStringLiteral("pick/a.img"));
    const QString b = image(QStringLiteral("pick/b.IMA"));
    MainWindow w;
    QString start;
    QString filter;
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
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));
    QCOMPARE(defaults_of(w.project()), (QList<bool>{true, false}));
    QCOMPARE(w.project().images[1].label, QStringLiteral("b"));
    auto* list = child<ImageListWidget>(w, "list_widget");
    QCOMPARE(list->item(0)->text(), QStringLiteral("\u2605 a    [a.img, 1440 KB]"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("   b    [b.IMA, 1440 KB]"));
    QCOMPARE(settings().value(QStringLiteral("last_image_dir")).toString(),
             dir_->filePath(QStringLiteral("pick")));
    QCOMPARE(w.windowTitle(), untitled_title(true));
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
    QCOMPARE(start, dir_->filePath(QStringLiteral("remember/x")));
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
    QCOMPARE(w.project().images[0].label, QStringLiteral("disk.v2"));
}

void TestMainWindow::add_paths_skips_duplicates() {
    const QString a = image(QStringLiteral("dup/a.img"));
    const QString b = image(QStringLiteral("dup/b.img"));
    MainWindow w;
    w.add_paths({a, a, dir_->filePath(QStringLiteral("dup/./a.img"))});
    QCOMPARE(paths_of(w.project()), QStringList{a});
    w.add_paths({b, a});
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));

    const QString saved = dir_->filePath(QStringLiteral("dup.spnd"));
    const Seen chosen = choose_files({saved});
    action(w, "save_project_action")->trigger();
    QVERIFY(chosen->seen);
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
    p.images = {FloppyImage(image(QStringLiteral("r/a.img"))),
                FloppyImage(image(QStringLiteral("r/b.img"), 2 * FLOPPY_144), {}, {}, {}, true),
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
    QCOMPARE(defaults_of(w.project()), (QList<bool>{true, false}));
    QVERIFY(list->item(0)->text().startsWith(u"\u2605 a"));
    QCOMPARE(child<QLabel>(w, "capacity_label")->text(),
             QStringLiteral("Disc usage: 2.8 MiB / 692 MiB"));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 r.spnd \u2022"));
}

void TestMainWindow::remove_everything() {
    MainWindow w;
    w.add_paths({image(QStringLiteral("all/a.img")), image(QStringLiteral("all/b.img"))});
    auto* list = child<ImageListWidget>(w, "list_widget");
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
    const std::vector<ImageEntry> entries = list->get_images();
    const QString usage = child<QLabel>(w, "capacity_label")->text();
    // What the list does after an internal drop: the rows moved, then the signal.
    QVERIFY(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
    emit list->items_reordered();
    QCOMPARE(paths_of(w.project()),
             (QStringList{p.images[1].path, p.images[2].path, p.images[0].path}));
    QCOMPARE(defaults_of(w.project()), (QList<bool>{false, false, true}));
    QCOMPARE(list->get_images()[2].get(), entries[0].get());
    QVERIFY(list->item(2)->text().startsWith(u"\u2605 a"));
    QCOMPARE(child<QLabel>(w, "capacity_label")->text(), usage);
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 m.spnd \u2022"));

    // A move in a project without a default leaves it without one.
    Project none;
    none.images = {FloppyImage(p.images[1].path), FloppyImage(p.images[2].path)};
    MainWindow w2;
    QVERIFY(w2.open_project_path(project_file(QStringLiteral("none.spnd"), none)));
    auto* list2 = child<ImageListWidget>(w2, "list_widget");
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
    QTest::newRow("OK without changes") << "Old" << false << true << "Old" << true << true;
    QTest::newRow("Cancel changes nothing") << "New" << true << false << "Old" << true << false;
    QTest::newRow("label trimmed") << "  My DOS  " << false << true << "My DOS" << true << true;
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
    QCOMPARE(editor->title, QStringLiteral("Edit entry \u2014 dos.img"));
    QCOMPARE(placeholder, QStringLiteral("dos.img"));
    QVERIFY(tooltip.contains(u"ALLOWOPTIONS 0"));
    QVERIFY(tooltip.contains(u"Shutdown).\n\nWhen every image"));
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
    list->item(1)->setSelected(true);
    const QString first = ImageListWidget::entry_of(list->selectedItems().first())->filename();
    const Seen editor = press_button_with_role(QDialogButtonBox::RejectRole);
    QTest::keyClick(list, Qt::Key_Return);
    QVERIFY(editor->seen);
    QCOMPARE(editor->title, QStringLiteral("Edit entry \u2014 ") + first);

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
    const auto mime = file_urls_mime({image(QStringLiteral("new.img")), other_path});
    const Seen cancel = answer_message_box(QMessageBox::Cancel);
    QVERIFY(!drop_on(&w, mime.get()));
    QVERIFY(cancel->seen);
    QCOMPARE(w.project(), before);
    QCOMPARE(w.windowTitle(), untitled_title(true));

    const Seen discard = answer_message_box(QMessageBox::Discard);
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
    QVERIFY(drag_enter_accepted(&w, mime.get()));
    QVERIFY(!drop_on(&w, mime.get()));
    QCOMPARE(w.project(), read_project_file(path));
    QCOMPARE(w.windowTitle(), QStringLiteral("Spindra \u2014 known.spnd"));
}

void TestMainWindow::drop_images_on_window_and_list() {
    const QString a = image(QStringLiteral("dropped/a.img"));
    const QString b = image(QStringLiteral("dropped/sub/b.imz"), 0);
    write_zip(b, {ZipMember::deflated("b.img", QByteArray(FLOPPY_144, '\0'))});
    MainWindow w;
    auto* list = child<ImageListWidget>(w, "list_widget");
    const auto on_list = file_urls_mime({a});
    QVERIFY(drop_on(list->viewport(), on_list.get()));
    QCOMPARE(paths_of(w.project()), QStringList{a});
    const auto on_window = file_urls_mime({dir_->filePath(QStringLiteral("dropped"))});
    QVERIFY(drop_on(&w, on_window.get()));
    QCOMPARE(paths_of(w.project()), (QStringList{a, b}));
    QCOMPARE(list->item(1)->text(), QStringLiteral("   b    [b.imz, 1440 KB]"));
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
    QVERIFY(wait_until([&] { return not_found->seen; }));
    QCOMPARE(not_found->title, QStringLiteral("Not found"));
    QCOMPARE(not_found->text, QStringLiteral("No file at:\n") + device);
    QVERIFY(!settings().contains(QStringLiteral("xorriso_path")));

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
    QCOMPARE(start, dir_->filePath(QStringLiteral("tools")));
}

void TestMainWindow::clear_syslinux_cache() {
    const QString version_dir = cache_dir() + QStringLiteral("/syslinux/6.03");
    QVERIFY(QDir().mkpath(version_dir));
    write_file(version_dir + QStringLiteral("/memdisk"), "cached");
    MainWindow w;
    const Seen no = answer_message_box(QMessageBox::No);
    action(w, "clear_syslinux_cache_action")->trigger();
    QVERIFY(no->seen);
    QCOMPARE(no->title, QStringLiteral("Clear cache"));
    QCOMPARE(no->text, QStringLiteral("Delete cached syslinux binaries? They will be "
                                      "re-downloaded on the next build."));
    QVERIFY(QFile::exists(version_dir + QStringLiteral("/memdisk")));
    const Seen yes = answer_message_box(QMessageBox::Yes);
    action(w, "clear_syslinux_cache_action")->trigger();
    QVERIFY(yes->seen);
    QVERIFY(!QFile::exists(version_dir));
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Syslinux cache cleared."));
}

SPINDRA_UI_TEST_MAIN(TestMainWindow, QApplication)
#include "test_main_window.moc"
