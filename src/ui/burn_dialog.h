#pragma once

#include "core/burner.h"

#include <QDialog>
#include <QList>
#include <memory>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QThread;

namespace spindra {

// Burns one ISO with one burner backend: lists the backend's drives, asks
// for confirmation and burns on a worker thread, showing progress, status
// and the tool's output. The drive listing runs on a worker thread too, so
// a slow drive query never freezes the window; the backend is used by one
// thread at a time. A running burn is never stopped: the dialog refuses to
// close until it has ended.
class BurnDialog : public QDialog {
    Q_OBJECT

public:
    BurnDialog(std::shared_ptr<BurnerBackend> backend, const QString& backend_label,
               const QString& iso_path, QWidget* parent = nullptr);
    // Waits for work that still runs (only when the dialog goes without
    // having been closed).
    ~BurnDialog() override;

    bool burning() const { return thread_ != nullptr; }
    bool listing_drives() const { return list_thread_ != nullptr; }

public slots:
    // Close, Escape and the window's close button: refused during a burn;
    // during a drive listing the dialog closes once it has ended.
    void reject() override;

private:
    void refresh_drives();
    void on_drives_listed(const QList<OpticalDrive>& drives, bool failed, const QString& error);
    void start_burn();
    void on_progress(const QString& message, double fraction);
    void log(const QString& line);
    void on_done(bool success, const QString& error);

    std::shared_ptr<BurnerBackend> backend_;
    QString iso_path_;
    QThread* thread_ = nullptr;      // the running burn
    QThread* list_thread_ = nullptr; // the running drive listing
    bool close_when_listed_ = false;

    QLabel* info_label_ = nullptr;
    QComboBox* drive_combo_ = nullptr;
    QPushButton* refresh_btn_ = nullptr;
    QCheckBox* verify_check_ = nullptr;
    QCheckBox* eject_check_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPlainTextEdit* log_view_ = nullptr;
    QDialogButtonBox* button_box_ = nullptr;
    QPushButton* burn_btn_ = nullptr;
};

} // namespace spindra

Q_DECLARE_METATYPE(spindra::OpticalDrive)
