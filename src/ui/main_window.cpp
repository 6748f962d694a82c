/*
 * Provides the main window for editing a project of floppy images and turning it into a bootable
 * ISO, optionally burned right after. The form widgets and the ImageListWidget rows are the
 * editable view of `project_`. Change handlers write field edits into `project_`, list changes go
 * through take_rows_into_project or list_bookkeeping, and every edit ends in mark_dirty.
 * reload_from_project pushes a loaded project back into the widgets with their signals blocked. A
 * build copies the widget state into `project_`, validates it and hands a copy to a BuildWorker on
 * its own thread, whose queued signals come back to on_progress, append_log and
 * on_build_done_dispatch; on_build_done then ends the thread, closes a window whose close was
 * deferred, or opens the burn dialog.
 */
#include "ui/main_window.h"

#include "core/app_info.h"
#include "core/bootloader.h"
#include "core/burner.h"
#include "core/error.h"
#include "core/format.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/iso_builder.h"
#include "core/path_discovery.h"
#include "core/project_file.h"
#include "core/syslinux_fetcher.h"
#include "ui/burn_dialog.h"
#include "ui/ui_util.h"
#include "ui/worker_thread.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

namespace spindra {

// Runs one build on its own thread. It works on its own copy of the project
// and reports only through its signals; `finished` comes once and last.
class BuildWorker : public QObject {
    Q_OBJECT

public:
    // Takes the project by value, so the worker thread never reads the window's `project_`; the
    // stop token is the window's only way to end the build early.
    BuildWorker(Project project, BuildOptions options, std::stop_token stop)
        : project_(std::move(project)), options_(std::move(options)), stop_(std::move(stop)) {}

    // Calls build with two callbacks that re-emit as signals. Each path through the try block
    // emits `finished` exactly once, so a success, an exception and an unknown throw each end in
    // one report.
    void run() {
        try {
            const BuildResult result = build(
                project_, options_,
                [this](const QString& message, double fraction) {
                    // Emitted on the worker's thread; the queued connection made in build_iso
                    // delivers it on the window's thread.
                    emit progress(message, fraction);
                },
                [this](const QString& line) { emit log(line); }, stop_);
            // On success the error text is empty and the path is the one build reported, which may
            // differ from the requested output path.
            emit finished(true, QString(), result.iso_path);
        } catch (const std::exception& e) {
            // On failure the ISO path is empty; on_build_done stores a path only when `success` is
            // true.
            emit finished(false, error_text(e), QString());
        } catch (...) {
            emit finished(false, tr("The build failed for an unknown reason."), QString());
        }
    }

signals:
    void progress(const QString& message, double fraction);
    void log(const QString& line);
    void finished(bool success, const QString& error, const QString& iso_path);

private:
    // The worker's own copy, so later edits in the window cannot change a running build.
    Project project_;
    BuildOptions options_;
    // Shared with the window's `build_stop_`; cancel_build and the destructor signal through it.
    std::stop_token stop_;
};

namespace {

// The final component without its extension: what a new entry is labelled.
QString path_stem(const QString& path) {
    // Only the last component is considered, so dots in folder names are ignored.
    const QString name = last_path_component(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at index 0 or at the very end does not split. Examples: "disk1.img" gives "disk1",
    // ".hidden" stays ".hidden", "a." stays "a.", and "a.b.img" gives "a.b".
    return dot > 0 && dot < name.size() - 1 ? name.left(dot) : name;
}

} // namespace

// The settings store is keyed by organisation and app name. The widgets must exist before the
// menus and toolbar connect to them. restore_geometry runs after build_toolbar because
// restoreState matches toolbars by object name.
MainWindow::MainWindow() : settings_(ORGANIZATION_NAME, APP_NAME) {
    setWindowTitle(APP_NAME);
    // Default size; restore_geometry overrides it when saved geometry exists.
    resize(820, 640);
    setAcceptDrops(true);
    build_ui();
    build_menus();
    build_toolbar();
    restore_geometry();
    update_title();
}

// ---- construction ------------------------------------------------------------

void MainWindow::build_ui() {
    // Builds the project form, the image list with its side buttons, the log and action row, and
    // the status bar, then wires signals. The first values shown come from the default-constructed
    // `project_`.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    auto* group = new QGroupBox(tr("Project"), central);
    auto* form = new QFormLayout(group);

    // Filled from the project before textChanged is connected, so filling it does not call
    // on_title_changed.
    title_edit_ = new QLineEdit(project_.title, group);
    title_edit_->setObjectName(QStringLiteral("title_edit"));
    form->addRow(tr("Disc title:"), title_edit_);

    bootloader_combo_ = new QComboBox(group);
    bootloader_combo_->setObjectName(QStringLiteral("bootloader_combo"));
    // Each backend's id is stored as item data. reload_from_project and build_iso find and read
    // the selection by this data, never by index.
    for (const BootloaderDescriptor& backend : available_backends())
        bootloader_combo_->addItem(backend.label, backend.id);
    form->addRow(tr("Bootloader:"), bootloader_combo_);

    menu_style_combo_ = new QComboBox(group);
    menu_style_combo_->setObjectName(QStringLiteral("menu_style_combo"));
    menu_style_combo_->addItem(tr("Text menu (menu.c32)"), QStringLiteral("text"));
    menu_style_combo_->addItem(tr("Graphical menu (vesamenu.c32)"), QStringLiteral("vesa"));
    form->addRow(tr("Menu style:"), menu_style_combo_);

    timeout_spin_ = new QSpinBox(group);
    timeout_spin_->setObjectName(QStringLiteral("timeout_spin"));
    // The same 0 to 600 range that reload_from_project clamps to.
    timeout_spin_->setRange(0, 600);
    timeout_spin_->setSuffix(tr(" s"));
    timeout_spin_->setValue(int(project_.timeout_secs));
    // At value 0 the box shows this text instead of "0 s".
    timeout_spin_->setSpecialValueText(tr("No auto-boot"));
    form->addRow(tr("Boot timeout:"), timeout_spin_);
    layout->addWidget(group);

    // Connected only now, so filling them marks nothing dirty.
    connect(title_edit_, &QLineEdit::textChanged, this, &MainWindow::on_title_changed);
    connect(bootloader_combo_, &QComboBox::currentIndexChanged, this,
            &MainWindow::on_bootloader_changed);
    connect(menu_style_combo_, &QComboBox::currentIndexChanged, this,
            &MainWindow::on_menu_style_changed);
    connect(timeout_spin_, &QSpinBox::valueChanged, this, &MainWindow::on_timeout_changed);

    auto* middle = new QHBoxLayout;
    // The list reports drops, moves, key removals and edit requests only through its signals,
    // connected below.
    list_widget_ = new ImageListWidget(central);
    list_widget_->setObjectName(QStringLiteral("list_widget"));
    // Stretch factor 1 lets the list take the width the fixed 140-pixel side column leaves.
    middle->addWidget(list_widget_, 1);

    auto* side = new QWidget(central);
    side->setFixedWidth(140);
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setSpacing(6);
    // Creates each side button with `side` as parent and an object name, so each can be found by
    // name.
    const auto button = [side](const QString& text, const char* name) {
        auto* b = new QPushButton(text, side);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    add_btn_ = button(tr("Add Images..."), "add_btn");
    edit_btn_ = button(tr("Edit..."), "edit_btn");
    remove_btn_ = button(tr("Remove"), "remove_btn");
    set_default_btn_ = button(tr("Set as Default"), "set_default_btn");
    side_layout->addWidget(add_btn_);
    side_layout->addWidget(edit_btn_);
    side_layout->addWidget(remove_btn_);
    side_layout->addSpacing(12);
    side_layout->addWidget(set_default_btn_);
    side_layout->addStretch();
    middle->addWidget(side);
    layout->addLayout(middle, 1);

    auto* bottom = new QFrame(central);
    auto* bottom_layout = new QVBoxLayout(bottom);
    bottom_layout->setContentsMargins(0, 0, 0, 0);
    auto* log_row = new QHBoxLayout;
    log_row->addWidget(new QLabel(tr("Log:"), bottom));
    log_row->addStretch();
    clear_log_btn_ = new QPushButton(tr("Clear"), bottom);
    clear_log_btn_->setObjectName(QStringLiteral("clear_log_btn"));
    clear_log_btn_->setFlat(true);
    log_row->addWidget(clear_log_btn_);
    bottom_layout->addLayout(log_row);

    log_view_ = new_log_view(bottom);
    // Caps the log so the image list keeps most of the window's height.
    log_view_->setMaximumHeight(140);
    bottom_layout->addWidget(log_view_);

    auto* action_row = new QHBoxLayout;
    progress_bar_ = new QProgressBar(bottom);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    // The bar works in percent. on_build_done resets this range, since show_fraction may change it
    // during a build.
    progress_bar_->setRange(0, 100);
    action_row->addWidget(progress_bar_, 1);
    // Shown while a build runs; Escape presses it.
    cancel_btn_ = new QPushButton(tr("Cancel"), bottom);
    cancel_btn_->setObjectName(QStringLiteral("cancel_build_btn"));
    cancel_btn_->setToolTip(tr("Stop the build (Esc)"));
    // A button shortcut, so it is tied to this button rather than to a window action.
    cancel_btn_->setShortcut(QKeySequence(Qt::Key_Escape));
    // Stays hidden until build_iso shows it; on_build_done hides it again.
    cancel_btn_->hide();
    action_row->addWidget(cancel_btn_);
    save_iso_btn_ = new QPushButton(tr("Save ISO..."), bottom);
    save_iso_btn_->setObjectName(QStringLiteral("save_iso_btn"));
    burn_btn_ = new QPushButton(tr("Burn to Disc..."), bottom);
    burn_btn_->setObjectName(QStringLiteral("burn_btn"));
    action_row->addWidget(save_iso_btn_);
    action_row->addWidget(burn_btn_);
    bottom_layout->addLayout(action_row);
    layout->addWidget(bottom);
    setCentralWidget(central);

    auto* status = new QStatusBar(this);
    capacity_label_ = new QLabel(status);
    capacity_label_->setObjectName(QStringLiteral("capacity_label"));
    capacity_label_->setToolTip(
        tr("Total floppy payload that will be written to the disc, vs. the usable capacity of "
           "an 80-minute 700 MiB CD-R after bootloader and ISO 9660 overhead. Compressed (.imz) "
           "images count by their uncompressed size."));
    status->addPermanentWidget(capacity_label_);
    setStatusBar(status);

    // Dropped paths go straight to add_new_paths with no second dedup step, because the list
    // already filtered them against its existing rows.
    connect(list_widget_, &ImageListWidget::files_dropped, this, &MainWindow::add_new_paths);
    // The result of open_project_path is not needed here; it shows its own error box on failure.
    connect(list_widget_, &ImageListWidget::project_dropped, this,
            [this](const QString& path) { open_project_path(path); });
    connect(list_widget_, &ImageListWidget::items_reordered, this, &MainWindow::on_list_reordered);
    connect(list_widget_, &ImageListWidget::selection_changed, this,
            &MainWindow::update_selection_buttons);
    // A double click, the list's edit request and the Edit button all edit the first selected row.
    connect(list_widget_, &QListWidget::itemDoubleClicked, this, &MainWindow::edit_selected);
    connect(list_widget_, &ImageListWidget::edit_requested, this, &MainWindow::edit_selected);
    connect(add_btn_, &QPushButton::clicked, this, &MainWindow::add_images);
    connect(edit_btn_, &QPushButton::clicked, this, &MainWindow::edit_selected);
    connect(remove_btn_, &QPushButton::clicked, this, &MainWindow::remove_selected);
    connect(set_default_btn_, &QPushButton::clicked, this, &MainWindow::set_default);
    // Clearing the log changes nothing in the project.
    connect(clear_log_btn_, &QPushButton::clicked, log_view_, &QPlainTextEdit::clear);
    connect(save_iso_btn_, &QPushButton::clicked, this, &MainWindow::save_iso);
    connect(burn_btn_, &QPushButton::clicked, this, &MainWindow::burn);
    connect(cancel_btn_, &QPushButton::clicked, this, &MainWindow::cancel_build);

    // Sets the first enabled states: no selection disables the entry buttons, and an empty project
    // disables Save ISO and Burn.
    update_selection_buttons();
    refresh_burn_button();
    refresh_capacity_label();
}

void MainWindow::build_menus() {
    // `slot` is generic, so any MainWindow member taking no arguments or the triggered bool can be
    // passed; the returned action is not kept by any caller here.
    const auto add = [this](QMenu* menu, const QString& text, const char* name,
                            const QKeySequence& shortcut, auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, tr("&New Project"), "new_project_action", QKeySequence::New,
        &MainWindow::new_project);
    add(file, tr("&Open Project..."), "open_project_action", QKeySequence::Open,
        &MainWindow::open_project);
    add(file, tr("&Save Project"), "save_project_action", QKeySequence::Save,
        &MainWindow::save_project);
    add(file, tr("Save Project &As..."), "save_project_as_action", QKeySequence::SaveAs,
        &MainWindow::save_project_as);
    file->addSeparator();
    // The key sequence goes through tr, so a translation can choose another shortcut.
    add(file, tr("Save &ISO..."), "save_iso_action", QKeySequence(tr("Ctrl+B")),
        &MainWindow::save_iso);
    add(file, tr("&Burn to Disc..."), "burn_action", QKeySequence(tr("Ctrl+Shift+B")),
        &MainWindow::burn);
    file->addSeparator();
    // Quitting goes through close(), so closeEvent's burn, build and unsaved-change checks all
    // apply.
    add(file, tr("&Quit"), "quit_action", QKeySequence::Quit, &MainWindow::close);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    add(edit, tr("&Add Images..."), "add_images_action", QKeySequence(tr("Ctrl+I")),
        &MainWindow::add_images);

    QMenu* tools = menuBar()->addMenu(tr("&Tools"));
    add(tools, tr("Set &xorriso Path..."), "set_xorriso_path_action", QKeySequence(),
        &MainWindow::set_xorriso_path);
    tools->addSeparator();
    add(tools, tr("Clear Syslinux Cache"), "clear_syslinux_cache_action", QKeySequence(),
        &MainWindow::clear_syslinux_cache);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    add(help, tr("&About %1").arg(APP_NAME), "about_action", QKeySequence(),
        &MainWindow::show_about);
}

void MainWindow::build_toolbar() {
    auto* toolbar = new QToolBar(tr("Main"), this);
    toolbar->setObjectName(QStringLiteral("main_toolbar"));
    // A fixed toolbar; restoreState can still show or hide it by its object name.
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    addToolBar(toolbar);
    // Same as the menu helper, minus shortcuts and the returned action.
    const auto add = [this, toolbar](const QString& text, const char* name, auto slot) {
        QAction* action = toolbar->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
    };
    add(tr("Add Images"), "add_images_tool", &MainWindow::add_images);
    toolbar->addSeparator();
    add(tr("Save ISO"), "save_iso_tool", &MainWindow::save_iso);
    add(tr("Burn"), "burn_tool", &MainWindow::burn);
}

// A missing key yields an invalid QVariant, which leaves the 820x640 default and the default dock
// and toolbar layout untouched.
void MainWindow::restore_geometry() {
    const QVariant geometry = settings_.value(QStringLiteral("geometry"));
    if (geometry.isValid())
        restoreGeometry(geometry.toByteArray());
    const QVariant state = settings_.value(QStringLiteral("window_state"));
    if (state.isValid())
        restoreState(state.toByteArray());
}

// ---- project state -------------------------------------------------------------

void MainWindow::mark_dirty() {
    // Each edit handler ends here. The burn button is refreshed too, because removing or adding
    // rows can empty or fill the project.
    dirty_ = true;
    update_title();
    refresh_burn_button();
}

void MainWindow::update_title() {
    QStringList parts{APP_NAME, QStringLiteral("\u2014"),
                      project_path_ ? QFileInfo(*project_path_).fileName() : tr("Untitled")};
    if (dirty_)
        parts.append(QStringLiteral("\u2022"));
    setWindowTitle(parts.join(u' '));
}

// Returns true when the caller may go on: nothing unsaved, a successful save, or Discard. It
// returns false on Cancel or a failed save, including a Save As dialog the user cancels.
bool MainWindow::maybe_save() {
    if (!dirty_)
        return true;
    const auto answer = QMessageBox::question(
        this, tr("Unsaved changes"), tr("Save changes to the current project?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Save)
        return save_project();
    return answer == QMessageBox::Discard;
}

// Pushes `project_` into the widgets and rows. The two checks throw before any widget is touched,
// so a failure leaves the old view intact for open_project_path to restore.
void MainWindow::reload_from_project() {
    // The loader keeps values of a wrong JSON type; these two the form cannot show.
    if (project_.taken_over.contains("title"))
        throw Error(tr("The project's title is not text."));
    if (project_.taken_over.contains("timeout_secs"))
        throw Error(tr("The project's boot timeout is not a whole number."));
    {
        // Blocked so that filling the widgets does not run the change handlers, which would write
        // back into `project_` and mark it dirty.
        const QSignalBlocker block_title(title_edit_);
        const QSignalBlocker block_bootloader(bootloader_combo_);
        const QSignalBlocker block_style(menu_style_combo_);
        const QSignalBlocker block_timeout(timeout_spin_);
        title_edit_->setText(project_.title);
        // A value with no matching item leaves the combo on its current item, while `project_`
        // keeps the unmatched value until build_iso reads the combo.
        if (const int i = bootloader_combo_->findData(project_.bootloader); i >= 0)
            bootloader_combo_->setCurrentIndex(i);
        if (const int i = menu_style_combo_->findData(project_.menu_style); i >= 0)
            menu_style_combo_->setCurrentIndex(i);
        // Example: a stored 900 shows as 600, while `project_` keeps 900 until build_iso copies
        // the spin box value back.
        timeout_spin_->setValue(int(std::clamp<qint64>(project_.timeout_secs, 0, 600)));
    }
    // Each row gets its own copy of a project image, so editing a row never reaches
    // `project_.images` until take_rows_into_project copies the rows back.
    list_widget_->clear();
    for (const FloppyImage& img : project_.images)
        list_widget_->add_image(std::make_shared<FloppyImage>(img), ImageListWidget::Render::Later);
    // Each file is asked for its status once, for its row and the indicator.
    const std::vector<std::optional<FileStatus>> statuses = render_rows();
    // Reset after the rows are filled, since a loaded project has nothing unsaved.
    dirty_ = false;
    update_title();
    refresh_burn_button();
    refresh_capacity_label(&statuses);
}

// Asks about unsaved changes first; a cancelled or failed save keeps the current project.
void MainWindow::new_project() {
    if (!maybe_save())
        return;
    project_ = Project();
    project_path_.reset();
    // Set before reloading so the title shows no bullet even if reload_from_project throws.
    dirty_ = false;
    reload_from_project();
}

void MainWindow::open_project() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Open Project"), QDir::homePath(), tr("Spindra Project (*.spnd);;All files (*)"));
    if (!path.isEmpty())
        open_project_path(path);
}

// Returns whether the file is now the open project; dropEvent uses this to accept or ignore the
// drop. The snapshot is taken after maybe_save, so a project just saved is restored as not dirty.
bool MainWindow::open_project_path(const QString& path) {
    if (!maybe_save())
        return false;
    Project previous = project_;
    const std::optional<QString> previous_path = project_path_;
    const bool previous_dirty = dirty_;
    // Either the read or the widget refill may throw; both lead to the rollback below.
    try {
        project_ = read_project_file(path);
        project_path_ = path;
        dirty_ = false;
        reload_from_project();
        return true;
    } catch (const std::exception& e) {
        // `previous` is moved back because nothing else needs it after this.
        project_ = std::move(previous);
        project_path_ = previous_path;
        try {
            // Re-shows the previous project, since a failed reload_from_project may have already
            // changed the widgets.
            reload_from_project();
        } catch (const std::exception&) {
            // The previous project was shown before; nothing better to fall back to.
        }
        // Restored after the reload, because reload_from_project always clears `dirty_`.
        dirty_ = previous_dirty;
        update_title();
        QMessageBox::critical(this, tr("Open failed"),
                              path + QStringLiteral("\n\n") + error_text(e));
        return false;
    }
}

// Without a path it goes through save_project_as, which sets the path and calls back here, so this
// call cannot loop. A failed write keeps `dirty_` set and returns false.
bool MainWindow::save_project() {
    if (!project_path_)
        return save_project_as();
    try {
        write_project_file(project_, *project_path_);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Save failed"), error_text(e));
        return false;
    }
    dirty_ = false;
    update_title();
    statusBar()->showMessage(tr("Saved %1").arg(QFileInfo(*project_path_).fileName()), 3000);
    return true;
}

// Returns false when the dialog is cancelled, which makes maybe_save treat the action as Cancel.
bool MainWindow::save_project_as() {
    QString path = QFileDialog::getSaveFileName(
        this, tr("Save Project"), QDir::home().filePath(QStringLiteral("untitled.spnd")),
        tr("Spindra Project (*.spnd)"));
    if (path.isEmpty())
        return false;
    // Compares the lower-cased name, so a name that already ends in the extension in another case
    // is kept as typed.
    if (!path.toLower().endsWith(PROJECT_EXT))
        path += PROJECT_EXT;
    project_path_ = path;
    update_title(); // the title names the file that saving now goes to, also if this save fails
    return save_project();
}

// Edit, Remove and Set as Default each act on the first selected row, so all three need at least
// one selected row.
void MainWindow::update_selection_buttons() {
    const bool selected = !list_widget_->selectedItems().isEmpty();
    edit_btn_->setEnabled(selected);
    remove_btn_->setEnabled(selected);
    set_default_btn_->setEnabled(selected);
}

// Reads `project_.images`, not the rows, so callers bring the project up to date first. build_iso
// disables these buttons itself while a build runs.
void MainWindow::refresh_burn_button() {
    const bool has_images = !project_.images.empty();
    save_iso_btn_->setEnabled(has_images);
    burn_btn_->setEnabled(has_images);
}

// Reuses the row statuses only when there is exactly one per image; otherwise total_disc_payload
// reads the files itself. The background image counts only for the "vesa" menu style.
void MainWindow::refresh_capacity_label(const std::vector<std::optional<FileStatus>>* statuses) {
    QStringList paths;
    paths.reserve(qsizetype(project_.images.size()));
    for (const FloppyImage& img : project_.images)
        paths.append(img.path);
    const std::optional<QString> background =
        project_.menu_style == u"vesa" ? std::optional(project_.background_image) : std::nullopt;
    // The statuses come from render_rows in row order, which matches `project_.images` when the
    // rows were just copied into the project.
    const qint64 used = statuses && statuses->size() == project_.images.size()
                            ? total_disc_payload(paths, *statuses, background)
                            : total_disc_payload(paths, background);
    QString text =
        tr("Disc usage: %1 MiB / %2 MiB").arg(format_mib(used, 1), format_mib(CD_USABLE_BYTES, 0));
    QString style;
    // Anything above CD_USABLE_BYTES is flagged in red; above 90 percent of it the label turns
    // orange. Example: at 95 percent of capacity the label gets "(near limit)".
    if (used > CD_USABLE_BYTES) {
        text += QStringLiteral("  \u26a0 ") + tr("over CD-R capacity");
        style = QStringLiteral("color: #b00020;");
    } else if (double(used) > 0.9 * double(CD_USABLE_BYTES)) {
        text += QStringLiteral("  ") + tr("(near limit)");
        style = QStringLiteral("color: #b35900;");
    }
    capacity_label_->setText(text);
    // An empty style clears a warning colour left from an earlier, larger total.
    capacity_label_->setStyleSheet(style);
}

void MainWindow::on_title_changed(const QString& txt) {
    project_.title = txt;
    mark_dirty();
}

// The disc total changes with the style, because only the graphical menu counts the background
// image.
void MainWindow::on_menu_style_changed() {
    project_.menu_style = menu_style_combo_->currentData().toString();
    refresh_capacity_label();
    mark_dirty();
}

// An invalid id comes from a combo with no current item; in that case the project keeps its
// bootloader and nothing is marked dirty.
void MainWindow::on_bootloader_changed() {
    const QVariant id = bootloader_combo_->currentData();
    if (!id.isValid())
        return;
    project_.bootloader = id.toString();
    mark_dirty();
}

// Writes the raw spin value; 0 is the "No auto-boot" setting.
void MainWindow::on_timeout_changed(int value) {
    project_.timeout_secs = value;
    mark_dirty();
}

void MainWindow::show_about() {
    // The rich-text HTML is built around translated sentences, so translators never see the tags.
    QMessageBox::about(
        this, tr("About %1").arg(APP_NAME),
        QStringLiteral("<h3>") + APP_NAME + QStringLiteral("</h3><p>") +
            tr("Version %1").arg(program_version()) + QStringLiteral("</p><p>") +
            tr("Build bootable CDs from collections of floppy disk images for vintage "
               "computers.") +
            QStringLiteral("</p><p>") +
            tr("Uses ISOLINUX + MEMDISK from the Syslinux project. Cross-platform native burning "
               "via hdiutil (macOS), isoburn.exe (Windows), and xorriso (Linux).") +
            QStringLiteral("</p>"));
}

// Checks run in order. A running burn refuses the close outright. A running build asks, requests a
// stop and defers the close to on_build_done. Unsaved changes are then offered for saving, and
// only a close that goes ahead stores the window geometry.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (burning()) {
        QMessageBox::warning(this, tr("Burn in progress"),
                             tr("A disc is being burned. Spindra can quit once the burn has "
                                "ended: stopping it half-way would leave the disc unusable."));
        event->ignore();
        return;
    }
    if (build_thread_) {
        // A second close request while the stop is pending is refused without asking again.
        if (close_after_build_) { // asked already; the build is stopping
            event->ignore();
            return;
        }
        const auto answer = QMessageBox::question(this, tr("Build in progress"),
                                                  tr("A build is running. Stop it and quit?"),
                                                  QMessageBox::Yes | QMessageBox::No);
        // Answering No leaves the build running and the window open.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        // Unless it ended while the question was open: the done handler
        // closes the window once the worker has ended.
        if (build_thread_) {
            // on_build_done reads and clears this flag, then calls close() again, which reaches
            // the unsaved-changes question with no build left.
            close_after_build_ = true;
            cancel_build();
            event->ignore();
            return;
        }
    }
    if (!maybe_save()) {
        event->ignore();
        return;
    }
    // Saved only here, so a refused or cancelled close keeps the previously stored layout.
    settings_.setValue(QStringLiteral("geometry"), saveGeometry());
    settings_.setValue(QStringLiteral("window_state"), saveState());
    QMainWindow::closeEvent(event);
}

// ---- image entry commands ------------------------------------------------------

void MainWindow::add_images() {
    // The folder of the first chosen file is remembered for the next dialog under this key.
    const QString key = QStringLiteral("last_image_dir");
    const QString start = settings_.value(key, QDir::homePath()).toString();
    QStringList patterns;
    for (const QString& ext : ALL_ACCEPTED_EXTS)
        patterns.append(u'*' + ext);
    // Sorted so the filter text has the same order no matter how the extension set is ordered.
    // Example: ".img" becomes "*.img".
    std::sort(patterns.begin(), patterns.end());
    const QString filter = tr("Floppy images (%1);;All files (*)").arg(patterns.join(u' '));
    const QStringList files =
        QFileDialog::getOpenFileNames(this, tr("Add Floppy Images"), start, filter);
    if (files.isEmpty())
        return;
    settings_.setValue(key, QFileInfo(files.first()).absolutePath());
    add_paths(files);
}

// Drops paths whose normalize_for_dedup key matches an image already in the project or an earlier
// path in the same batch. Example: picking the same file twice adds it once.
void MainWindow::add_paths(const QStringList& paths) {
    QSet<QString> keys;
    for (const FloppyImage& img : project_.images)
        keys.insert(normalize_for_dedup(img.path));
    QStringList fresh;
    for (const QString& path : paths) {
        const QString key = normalize_for_dedup(path);
        if (keys.contains(key))
            continue;
        // Inserting the key here also dedups within `paths`, not only against the project.
        keys.insert(key);
        fresh.append(path);
    }
    add_new_paths(fresh);
}

// Callers must pass paths that are already deduplicated; an empty list marks nothing dirty.
void MainWindow::add_new_paths(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    for (const QString& path : paths) {
        // The bookkeeping below renders every row once.
        list_widget_->add_image(std::make_shared<FloppyImage>(path, path_stem(path)),
                                ImageListWidget::Render::Later);
    }
    list_bookkeeping();
}

// Copies each row's entry, in row order, into `project_.images`. The rows keep their shared
// objects and the project holds plain copies. Any row change must pass through here before
// `project_` is read, for example by refresh_burn_button, a save or a build.
void MainWindow::take_rows_into_project() {
    const std::vector<ImageEntry> entries = list_widget_->get_images();
    project_.images.clear();
    project_.images.reserve(entries.size());
    for (const ImageEntry& img : entries)
        project_.images.push_back(*img);
}

// Runs after rows were added or removed. If no row is the default, the first row becomes it;
// several defaults are left as they are. Example: removing the default row makes the new top row
// the default.
void MainWindow::list_bookkeeping() {
    const std::vector<ImageEntry> entries = list_widget_->get_images();
    if (!entries.empty() && std::none_of(entries.begin(), entries.end(),
                                         [](const ImageEntry& img) { return img->is_default; }))
        entries.front()->is_default = true;
    take_rows_into_project();
    // Each file is asked for its status once for both.
    const std::vector<std::optional<FileStatus>> statuses = render_rows();
    refresh_capacity_label(&statuses);
    mark_dirty();
}

void MainWindow::remove_selected() {
    // Nothing selected means nothing removed, and nothing is marked dirty.
    if (list_widget_->remove_selected() == 0)
        return;
    list_bookkeeping();
}

// A row count below the project's image count means the list removed rows by key, so the default
// rule and a re-render are needed. Otherwise the same entries only changed order, and copying them
// is enough.
void MainWindow::on_list_reordered() {
    if (std::size_t(list_widget_->count()) < project_.images.size()) {
        // Rows went with the Delete or Backspace key.
        list_bookkeeping();
        return;
    }
    take_rows_into_project();
    mark_dirty();
}

// Returns the first item in the selection list, or null when nothing is selected.
QListWidgetItem* MainWindow::first_selected_item() const {
    const QList<QListWidgetItem*> selected = list_widget_->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Edits the shared entry the row holds, then re-renders that row and copies the rows into the
// project. A cancelled dialog changes nothing, because the entry is written only after Accept.
void MainWindow::edit_selected() {
    QListWidgetItem* item = first_selected_item();
    const ImageEntry img = ImageListWidget::entry_of(item);
    if (!img)
        return;

    // Built on the stack with every child parented to it, so all the widgets go when this method
    // returns.
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("entry_editor"));
    dialog.setWindowTitle(tr("Edit entry \u2014 %1").arg(img->filename()));
    auto* form = new QFormLayout(&dialog);
    auto* label_edit = new QLineEdit(img->label, &dialog);
    label_edit->setObjectName(QStringLiteral("label_edit"));
    // The placeholder shows the file name while the label field is empty.
    label_edit->setPlaceholderText(img->filename());
    form->addRow(tr("Boot menu label:"), label_edit);
    auto* editable_check =
        new QCheckBox(tr("Allow editing at boot prompt (Tab key on the entry)"), &dialog);
    editable_check->setObjectName(QStringLiteral("editable_check"));
    editable_check->setChecked(img->editable);
    editable_check->setToolTip(
        tr("Syslinux's Tab-to-edit lock is global, not per-entry \u2014 marking ANY image as not "
           "editable causes the generated isolinux.cfg to emit ALLOWOPTIONS 0, which disables "
           "Tab and Esc for every entry on the disc (including Boot from hard disk / Reboot / "
           "Shutdown).") +
        QStringLiteral("\n\n") +
        tr("When every image is editable (the default), the syslinux default kicks in and Tab "
           "works normally."));
    form->addRow(QString(), editable_check);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("button_box"));
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);

    if (dialog.exec() != QDialog::Accepted)
        return;
    // Surrounding whitespace is dropped; an all-space label becomes empty.
    img->label = label_edit->text().trimmed();
    img->editable = editable_check->isChecked();
    list_widget_->update_item(list_widget_->row(item));
    take_rows_into_project();
    mark_dirty();
}

// Makes the selected entry the only default. Entries are compared as shared pointers, so two rows
// with equal fields still count as distinct entries.
void MainWindow::set_default() {
    const ImageEntry target = ImageListWidget::entry_of(first_selected_item());
    if (!target)
        return;
    for (const ImageEntry& img : list_widget_->get_images())
        img->is_default = img == target; // identity: equal fields are still other entries
    take_rows_into_project();
    // Every row is re-rendered because both the old and the new default row change; the statuses
    // are not needed here.
    render_rows();
    mark_dirty();
}

// Returns one status per row, in row order; update_item gives nothing for a file it cannot read.
std::vector<std::optional<FileStatus>> MainWindow::render_rows() {
    std::vector<std::optional<FileStatus>> statuses;
    statuses.reserve(std::size_t(list_widget_->count()));
    for (int row = 0; row < list_widget_->count(); ++row)
        statuses.push_back(list_widget_->update_item(row));
    return statuses;
}

// Uses the same test as the list, so a drop onto any part of the window behaves like a drop onto
// the list.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (list_widget_->mime_is_acceptable(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

// A project file wins over images. Image paths are deduplicated against `project_`, and the drop
// is accepted only if the project opened or at least one image was added.
void MainWindow::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls())
        return;
    QStringList paths;
    for (const FloppyImage& img : project_.images)
        paths.append(img.path);
    const DroppedPaths dropped = parse_dropped_urls(mime->urls(), paths);
    if (dropped.project) {
        if (open_project_path(*dropped.project))
            event->acceptProposedAction();
        else
            event->ignore();
    } else if (!dropped.images.isEmpty()) {
        add_new_paths(dropped.images);
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

// ---- building and burning ------------------------------------------------------

MainWindow::~MainWindow() {
    // The stop is requested before end_worker_thread is called, so the build can finish early.
    if (build_thread_) {
        build_stop_.request_stop();
        end_worker_thread(build_thread_);
    }
}

// The default name is the disc title, or the app name when the title is empty, plus ".iso".
// Example: "Games" gives "Games.iso"; a typed "out.ISO" is kept as typed.
void MainWindow::save_iso() {
    const QString key = QStringLiteral("last_iso_dir");
    const QString start = settings_.value(key, QDir::homePath()).toString();
    const QString name =
        (project_.title.isEmpty() ? APP_NAME : project_.title) + QStringLiteral(".iso");
    QString path = QFileDialog::getSaveFileName(this, tr("Save ISO"), QDir(start).filePath(name),
                                                tr("ISO image (*.iso);;All files (*)"));
    if (path.isEmpty())
        return;
    if (!path.toLower().endsWith(u".iso"))
        path += QStringLiteral(".iso");
    settings_.setValue(key, QFileInfo(path).absolutePath());
    build_iso(path);
}

// Refuses to start while a burn runs and when the platform has no native burner. Otherwise it
// builds into a fixed name in the user's private temporary folder and passes the backend along for
// the burn.
void MainWindow::burn() {
    if (burning()) {
        // The temporary ISO must not be rebuilt under a running burn.
        QMessageBox::warning(this, tr("Busy"),
                             tr("A disc is being burned. Wait until it has finished."));
        return;
    }
    const BurnerDescriptor* type = native_burner_type();
    if (!type) {
        QMessageBox::warning(this, tr("No burner"),
                             tr("No native CD burner is available on this platform. On Linux, "
                                "install xorriso or wodim."));
        return;
    }
    // Created before the build, so the backend chosen now is the one used after it.
    std::shared_ptr<BurnerBackend> backend = type->create();
    // A fixed name in the shared temporary folder could be planted as a link
    // to someone else's file; a folder of the user's own cannot.
    QString iso;
    try {
        // private_temp_dir may throw, which ends the command before any build starts.
        iso = QDir(private_temp_dir()).filePath(QStringLiteral("spindra_temp.iso"));
    } catch (const std::exception& e) {
        QMessageBox::critical(this, tr("Cannot burn"), error_text(e));
        return;
    }
    build_iso(iso, true, std::move(backend), type->label);
}

// True only while the burn dialog exists and reports a running burn.
bool MainWindow::burning() const {
    return burn_dialog_ && burn_dialog_->burning();
}

// Allows one build at a time. It copies the widget state into `project_` without marking it dirty,
// validates it, then starts a worker on a copy. The burn settings are kept in members so the
// queued finished signal can reach them.
void MainWindow::build_iso(const QString& output_path, bool then_burn,
                           std::shared_ptr<BurnerBackend> burn_backend, const QString& burn_label) {
    if (build_thread_) {
        QMessageBox::warning(this, tr("Busy"), tr("A build is already in progress."));
        return;
    }
    // The project as the widgets show it; this marks nothing unsaved.
    take_rows_into_project();
    // An empty title is built as the app name, and that name is also stored in `project_`.
    project_.title = title_edit_->text().isEmpty() ? APP_NAME : title_edit_->text();
    project_.timeout_secs = timeout_spin_->value();
    project_.menu_style = menu_style_combo_->currentData().toString();
    project_.bootloader = bootloader_combo_->currentData().toString();

    // Every problem is listed at once as a bullet list, and no thread is started.
    const QStringList problems = validate_project(project_);
    if (!problems.isEmpty()) {
        QMessageBox::warning(this, tr("Cannot build"),
                             tr("Fix these issues first:") + QStringLiteral("\n\n\u2022 ") +
                                 problems.join(QStringLiteral("\n\u2022 ")));
        return;
    }

    BuildOptions options;
    options.output_path = output_path;
    // An empty string when no override was set in the Tools menu.
    options.xorriso_override = settings_.value(QStringLiteral("xorriso_path")).toString();
    options.keep_staging = false;
    // The ISO must never replace the project's own file.
    options.project_path = project_path_.value_or(QString());

    // A fresh source for each build, so a stop requested for an earlier build does not carry over.
    build_stop_ = std::stop_source();
    build_worker_ = new BuildWorker(project_, options, build_stop_.get_token());
    build_thread_ = new_worker_thread(build_worker_, this);
    build_then_burn_ = then_burn;
    build_burn_backend_ = std::move(burn_backend);
    build_burn_label_ = burn_label;
    // Queued because the worker runs on another thread; each slot then runs on the window's
    // thread.
    connect(build_worker_, &BuildWorker::progress, this, &MainWindow::on_progress,
            Qt::QueuedConnection);
    connect(build_worker_, &BuildWorker::log, this, &MainWindow::append_log, Qt::QueuedConnection);
    connect(build_worker_, &BuildWorker::finished, this, &MainWindow::on_build_done_dispatch,
            Qt::QueuedConnection);

    // Disabled for the whole build; on_build_done enables them again through refresh_burn_button.
    save_iso_btn_->setEnabled(false);
    burn_btn_->setEnabled(false);
    cancel_btn_->setEnabled(true);
    cancel_btn_->show();
    statusBar()->showMessage(tr("Building ISO..."));
    append_log(QStringLiteral("=== ") +
               tr("Building %1").arg(QDir::toNativeSeparators(output_path)) +
               QStringLiteral(" ==="));
    // Started after every connection is made, so no signal from the worker can be missed.
    build_thread_->start();
}

void MainWindow::on_progress(const QString& message, double fraction) {
    // show_fraction decides how the fraction appears on the bar; on_build_done sets the range back
    // to 0 to 100.
    show_fraction(progress_bar_, fraction);
    statusBar()->showMessage(message);
}

void MainWindow::on_build_done_dispatch(bool success, const QString& error,
                                        const QString& iso_path) {
    // `finished` carries only three values, so the burn choice and backend are read from the
    // members build_iso set.
    on_build_done(success, error, iso_path, build_then_burn_, build_burn_backend_);
}

// Ends and forgets the thread, then sorts the result. A stop that was asked for counts as a
// cancel, whatever error ended the build. A deferred close runs before any dialog. A successful
// burn build opens the modal burn dialog; a plain build reports the saved path.
void MainWindow::on_build_done(bool success, const QString& error, const QString& iso_path,
                               bool then_burn, const std::shared_ptr<BurnerBackend>& burn_backend) {
    if (build_thread_)
        end_worker_thread(build_thread_);
    build_thread_ = nullptr;
    build_worker_ = nullptr;
    cancel_btn_->hide();
    progress_bar_->setRange(0, 100);
    refresh_burn_button();
    // Reads and clears the flag in one step, so the close() below finds it false and goes on to
    // the unsaved-changes question.
    const bool closing = std::exchange(close_after_build_, false);

    if (!success) {
        progress_bar_->setValue(0);
        // Whatever ended it after a stop was asked for, the user asked for that end.
        if (build_stop_.stop_requested()) {
            statusBar()->showMessage(tr("Build cancelled."), 5000);
            append_log(tr("Build cancelled."));
        } else {
            statusBar()->showMessage(tr("Build failed."), 5000);
            if (!closing)
                QMessageBox::critical(this, tr("Build failed"), error);
        }
    } else {
        progress_bar_->setValue(100);
        last_iso_ = iso_path;
        statusBar()->showMessage(tr("Built %1").arg(QFileInfo(iso_path).fileName()), 5000);
    }
    if (closing) {
        // `build_thread_` is already null here, so closeEvent skips the build question.
        close();
        return;
    }
    if (!success)
        return;
    if (then_burn && burn_backend) {
        // `last_iso_` was set just above, on this same successful path.
        BurnDialog dialog(burn_backend, build_burn_label_, *last_iso_, this);
        // Points at the modal dialog while exec runs, so burning() and closeEvent can see the
        // burn.
        burn_dialog_ = &dialog;
        dialog.exec();
        return;
    }
    QMessageBox::information(this, tr("ISO built"), tr("Saved to:") + u'\n' + iso_path);
}

// Repeated calls after the first do nothing. It only requests the stop; the worker ends on its own
// and on_build_done reports the cancel.
void MainWindow::cancel_build() {
    if (!build_thread_ || build_stop_.stop_requested())
        return;
    build_stop_.request_stop();
    cancel_btn_->setEnabled(false);
    statusBar()->showMessage(tr("Cancelling the build..."));
}

void MainWindow::set_xorriso_path() {
    const QString key = QStringLiteral("xorriso_path");
    const QString current = settings_.value(key).toString();
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Locate xorriso"), current.isEmpty() ? QDir::homePath() : current,
        tr("All files (*)"));
    if (path.isEmpty())
        return;
    // Only an existing regular file is stored; the next build_iso passes it to the build as the
    // xorriso override.
    if (!is_regular_file(path)) {
        QMessageBox::warning(this, tr("Not found"), tr("No file at:") + u'\n' + path);
        return;
    }
    settings_.setValue(key, path);
    statusBar()->showMessage(tr("xorriso path set: %1").arg(path), 5000);
    append_log(tr("xorriso override set to: %1").arg(path));
}

void MainWindow::clear_syslinux_cache() {
    // Asks first, because clearing forces a download on the next build.
    const auto answer = QMessageBox::question(
        this, tr("Clear cache"),
        tr("Delete cached syslinux binaries? They will be re-downloaded on the next build."),
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    // Runs at once on the window's thread; a build already running keeps whatever it loaded
    // before.
    clear_cache();
    statusBar()->showMessage(tr("Syslinux cache cleared."), 3000);
}

void MainWindow::append_log(const QString& line) {
    // Receives both the window's own messages and the worker's lines via the queued `log` signal.
    log_view_->appendPlainText(line);
}

} // namespace spindra

#include "main_window.moc"
