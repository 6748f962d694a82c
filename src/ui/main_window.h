#pragma once

#include "core/project.h"
#include "ui/image_list.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <memory>
#include <optional>
#include <stop_token>

class QComboBox;
class QLabel;
class QListWidgetItem;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QThread;

namespace spindra {

class BurnerBackend;
class BurnDialog;
class BuildWorker;

// The application's window. It owns the current project and keeps it in step
// with its widgets at every edit: the image list's rows hold the entries, and
// the project's image list is taken from the rows after every change to them.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow();
    // Waits for a running build, asked to stop, to end.
    ~MainWindow() override;

    // Loads the project file at `path` into the window, all or nothing. False
    // when the unsaved-changes prompt was cancelled or loading failed (the
    // "Open failed" box has then been shown).
    bool open_project_path(const QString& path);
    // Adds the paths that are not yet in the project, in order.
    void add_paths(const QStringList& paths);

    const Project& project() const { return project_; }
    const std::optional<QString>& project_path() const { return project_path_; }
    // The ISO that the last successful build wrote.
    const std::optional<QString>& last_iso() const { return last_iso_; }
    // Whether a build runs: from its start until its done handler has run.
    bool is_building() const { return build_thread_ != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void build_ui();
    void build_menus();
    void build_toolbar();
    void restore_geometry();

    // Project state.
    void mark_dirty();
    void update_title();
    bool maybe_save();
    void reload_from_project();
    void new_project();
    void open_project();
    bool save_project();
    bool save_project_as();
    void update_selection_buttons();
    void refresh_burn_button();
    // With the statuses of the project's images just read, in order, when
    // the caller has them.
    void refresh_capacity_label(const std::vector<std::optional<FileStatus>>* statuses = nullptr);
    void on_title_changed(const QString& txt);
    void on_menu_style_changed();
    void on_bootloader_changed();
    void on_timeout_changed(int value);
    void show_about();

    // Image entry commands.
    void add_images();
    // Adds entries for `paths`, which a drop's parsing has already freed of
    // duplicates among themselves and against the project.
    void add_new_paths(const QStringList& paths);
    void remove_selected();
    void on_list_reordered();
    void edit_selected();
    void set_default();
    // Re-renders every row; returns the statuses of their files, in row order.
    std::vector<std::optional<FileStatus>> render_rows();
    // The first item that selectedItems() reports; the commands act on its entry.
    QListWidgetItem* first_selected_item() const;
    // The project's images become the rows' entries, in row order.
    void take_rows_into_project();
    // After a change of the image set: a default, fresh rows, the indicator, dirty.
    void list_bookkeeping();

    // Building and burning.
    void save_iso();
    void burn();
    // Starts a build of the project as the widgets show it into `output_path`
    // on a worker thread; a build started for burning opens the burn dialog
    // for `burn_backend` when it succeeds.
    void build_iso(const QString& output_path, bool then_burn = false,
                   std::shared_ptr<BurnerBackend> burn_backend = {},
                   const QString& burn_label = {});
    void on_progress(const QString& message, double fraction);
    void on_build_done_dispatch(bool success, const QString& error, const QString& iso_path);
    void on_build_done(bool success, const QString& error, const QString& iso_path, bool then_burn,
                       const std::shared_ptr<BurnerBackend>& burn_backend);
    // Asks the running build, if any, to stop.
    void cancel_build();
    bool burning() const;
    void set_xorriso_path();
    void clear_syslinux_cache();
    void append_log(const QString& line);

    Project project_;
    std::optional<QString> project_path_;
    bool dirty_ = false;
    QSettings settings_;

    QLineEdit* title_edit_ = nullptr;
    QComboBox* bootloader_combo_ = nullptr;
    QComboBox* menu_style_combo_ = nullptr;
    QSpinBox* timeout_spin_ = nullptr;
    ImageListWidget* list_widget_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QPushButton* edit_btn_ = nullptr;
    QPushButton* remove_btn_ = nullptr;
    QPushButton* set_default_btn_ = nullptr;
    QPushButton* clear_log_btn_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QPushButton* save_iso_btn_ = nullptr;
    QPushButton* burn_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QLabel* capacity_label_ = nullptr;

    // The running build: the thread exists exactly while one runs.
    QThread* build_thread_ = nullptr;
    BuildWorker* build_worker_ = nullptr;
    std::stop_source build_stop_;
    // Set when closing waits for the build to stop.
    bool close_after_build_ = false;
    std::optional<QString> last_iso_;
    // What the running (or last) build was started for.
    bool build_then_burn_ = false;
    std::shared_ptr<BurnerBackend> build_burn_backend_;
    QString build_burn_label_;
    // The burn dialog while it is open.
    QPointer<BurnDialog> burn_dialog_;
};

} // namespace spindra
