/*
 * Runs the burn dialog. The constructor builds the widgets and starts a drive listing at once;
 * DriveListWorker fills the drive combo through on_drives_listed. start_burn hands the chosen
 * drive and options to a BurnWorker, whose progress, log and finished signals reach the dialog
 * through queued connections. thread_ and list_thread_ are the shared state: each is set when its
 * worker starts and cleared in the slot that receives its finished signal. While either is set, a
 * new listing or burn is refused. reject consults both.
 */
#include "ui/burn_dialog.h"

#include "ui/ui_util.h"
#include "ui/worker_thread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace spindra {

// Runs one burn on its own thread and reports only through its signals;
// `finished` comes once and last.
class BurnWorker : public QObject {
    Q_OBJECT

public:
    BurnWorker(std::shared_ptr<BurnerBackend> backend, QString iso_path,
               std::optional<OpticalDrive> drive, bool verify, bool eject)
        : backend_(std::move(backend)), iso_path_(std::move(iso_path)), drive_(std::move(drive)),
          verify_(verify), eject_(eject) {}

    // The backend's callbacks run on the worker thread, and their signals cross to the dialog
    // through queued connections. Every path, including exceptions not derived from
    // std::exception, ends with exactly one finished emission.
    void run() {
        try {
            backend_->burn(
                iso_path_, drive_, verify_, eject_,
                [this](const QString& message, double fraction) {
                    emit progress(message, fraction);
                },
                [this](const QString& line) { emit log(line); });
            emit finished(true, QString());
        } catch (const std::exception& e) {
            emit finished(false, error_text(e));
        } catch (...) {
            emit finished(false, tr("The burn failed for an unknown reason."));
        }
    }

signals:
    void progress(const QString& message, double fraction);
    void log(const QString& line);
    void finished(bool success, const QString& error);

private:
    std::shared_ptr<BurnerBackend> backend_;
    QString iso_path_;
    std::optional<OpticalDrive> drive_;
    bool verify_;
    bool eject_;
};

// Asks the backend for its drives on a thread of its own: the query may take
// seconds. `finished` comes once.
class DriveListWorker : public QObject {
    Q_OBJECT

public:
    explicit DriveListWorker(std::shared_ptr<BurnerBackend> backend)
        : backend_(std::move(backend)) {}

    void run() {
        QList<OpticalDrive> drives;
        try {
            // The drives are moved into a QList, the type the finished signal carries across
            // threads.
            for (OpticalDrive& drive : backend_->list_drives())
                drives.append(std::move(drive));
        } catch (const std::exception& e) {
            // A failure reports an empty list, so the dialog shows no drives and keeps Burn
            // disabled, just as when none are found.
            emit finished({}, true, error_text(e));
            return;
        } catch (...) {
            emit finished({}, true, tr("unknown error"));
            return;
        }
        emit finished(drives, false, QString());
    }

signals:
    void finished(const QList<OpticalDrive>& drives, bool failed, const QString& error);

private:
    std::shared_ptr<BurnerBackend> backend_;
};

BurnDialog::BurnDialog(std::shared_ptr<BurnerBackend> backend, const QString& backend_label,
                       const QString& iso_path, QWidget* parent)
    : QDialog(parent), backend_(std::move(backend)), iso_path_(iso_path) {
    setObjectName(QStringLiteral("burn_dialog"));
    setWindowTitle(tr("Burn ISO to Disc"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);

    info_label_ = new QLabel(this);
    info_label_->setObjectName(QStringLiteral("info_label"));
    info_label_->setTextFormat(Qt::RichText);
    // The label is rich text, so the file name and backend label are HTML-escaped; otherwise a "<"
    // or "&" in them would be read as markup.
    info_label_->setText(QStringLiteral("<b>") + tr("ISO:") + QStringLiteral("</b> ") +
                         QFileInfo(iso_path_).fileName().toHtmlEscaped() +
                         QStringLiteral("<br><b>") + tr("Backend:") + QStringLiteral("</b> ") +
                         backend_label.toHtmlEscaped());
    layout->addWidget(info_label_);

    auto* form = new QFormLayout;
    auto* drive_row = new QWidget(this);
    auto* drive_layout = new QHBoxLayout(drive_row);
    drive_layout->setContentsMargins(0, 0, 0, 0);
    drive_combo_ = new QComboBox(drive_row);
    drive_combo_->setObjectName(QStringLiteral("drive_combo"));
    refresh_btn_ = new QPushButton(tr("Refresh"), drive_row);
    refresh_btn_->setObjectName(QStringLiteral("refresh_btn"));
    drive_layout->addWidget(drive_combo_, 1);
    drive_layout->addWidget(refresh_btn_);
    form->addRow(tr("Drive:"), drive_row);
    verify_check_ = new QCheckBox(tr("Verify after burning"), this);
    verify_check_->setObjectName(QStringLiteral("verify_check"));
    verify_check_->setChecked(true);
    form->addRow(QString(), verify_check_);
    eject_check_ = new QCheckBox(tr("Eject when done"), this);
    eject_check_->setObjectName(QStringLiteral("eject_check"));
    eject_check_->setChecked(true);
    form->addRow(QString(), eject_check_);
    layout->addLayout(form);

    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setRange(0, 100);
    layout->addWidget(progress_bar_);
    status_label_ = new QLabel(tr("Ready."), this);
    status_label_->setObjectName(QStringLiteral("status_label"));
    layout->addWidget(status_label_);
    log_view_ = new_log_view(this);
    log_view_->setMinimumHeight(120);
    layout->addWidget(log_view_, 1);

    button_box_ = new QDialogButtonBox(QDialogButtonBox::Close, this);
    button_box_->setObjectName(QStringLiteral("button_box"));
    // Burn takes the accept role, but only its clicked signal is connected. Nothing links accepted
    // to accept, so pressing Burn leaves the dialog open.
    burn_btn_ = button_box_->addButton(tr("Burn"), QDialogButtonBox::AcceptRole);
    burn_btn_->setObjectName(QStringLiteral("burn_btn"));
    burn_btn_->setDefault(true);
    layout->addWidget(button_box_);

    connect(refresh_btn_, &QPushButton::clicked, this, &BurnDialog::refresh_drives);
    connect(burn_btn_, &QPushButton::clicked, this, &BurnDialog::start_burn);
    // Close, Escape and the window's close button all arrive through rejected and the overridden
    // reject, so they obey its refusal during a burn.
    connect(button_box_, &QDialogButtonBox::rejected, this, &BurnDialog::reject);

    // The combo shows "Looking for drives..." until the worker answers.
    refresh_drives();
}

BurnDialog::~BurnDialog() {
    if (list_thread_)
        end_worker_thread(list_thread_);
    if (thread_)
        end_worker_thread(thread_); // a burn is never cut short
}

void BurnDialog::reject() {
    // The two threads are never set together, because each start refuses while the other runs; the
    // order of these checks only picks the message.
    if (thread_) {
        QMessageBox::warning(this, tr("Burn in progress"),
                             tr("The disc is still being written. Closing now would leave it "
                                "unfinished and unusable, so this window stays open until the "
                                "burn has ended."));
        return;
    }
    if (list_thread_) {
        // The close itself happens in on_drives_listed. Returning keeps the dialog alive as the
        // receiver of the listing's signal.
        close_when_listed_ = true;
        status_label_->setText(tr("Closing once the drive search has ended..."));
        return;
    }
    QDialog::reject();
}

void BurnDialog::refresh_drives() {
    // Refused while either worker runs, so the backend is used by one thread at a time.
    if (list_thread_ || thread_)
        return;
    drive_combo_->clear();
    drive_combo_->addItem(tr("Looking for drives..."));
    // The placeholder item carries no drive data, so Burn stays off until real drives arrive.
    burn_btn_->setEnabled(false);
    refresh_btn_->setEnabled(false);
    auto* worker = new DriveListWorker(backend_);
    list_thread_ = new_worker_thread(worker, this);
    connect(worker, &DriveListWorker::finished, this, &BurnDialog::on_drives_listed,
            Qt::QueuedConnection);
    list_thread_->start();
}

void BurnDialog::on_drives_listed(const QList<OpticalDrive>& drives, bool failed,
                                  const QString& error) {
    // The thread is ended and cleared first, so from here on refresh_drives and start_burn accept
    // new work and a pending close can go ahead.
    end_worker_thread(list_thread_);
    list_thread_ = nullptr;
    drive_combo_->clear();
    // A failure still reaches the empty-list case below, which shows "(no drives detected)" and
    // disables Burn.
    if (failed)
        log(tr("Could not list drives: ") + error);
    refresh_btn_->setEnabled(true);
    if (drives.isEmpty()) {
        drive_combo_->addItem(tr("(no drives detected)"));
        burn_btn_->setEnabled(false);
    } else {
        for (const OpticalDrive& drive : drives)
            drive_combo_->addItem(drive.display(), QVariant::fromValue(drive));
        drive_combo_->setCurrentIndex(0);
        burn_btn_->setEnabled(true);
    }
    // QDialog::reject is called directly, because the overridden reject would defer again only if
    // list_thread_ were still set.
    if (close_when_listed_)
        QDialog::reject();
}

void BurnDialog::start_burn() {
    if (thread_ || list_thread_)
        return;
    // The placeholder items carry no data, so an invalid QVariant means no real drive is selected.
    const QVariant data = drive_combo_->currentData();
    if (!data.isValid()) {
        QMessageBox::warning(this, tr("No drive"), tr("Select a drive first."));
        return;
    }
    const OpticalDrive drive = data.value<OpticalDrive>();
    const QString question =
        tr("Burn %1 to %2?").arg(QFileInfo(iso_path_).fileName(), drive.display()) +
        QStringLiteral("\n\n") + tr("Make sure a blank or rewritable disc is inserted.");
    // Any answer but Yes, including dismissing the box, returns before anything has changed.
    if (QMessageBox::question(this, tr("Confirm burn"), question,
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    burn_btn_->setEnabled(false);
    refresh_btn_->setEnabled(false);
    progress_bar_->setValue(0);
    // The options are read once, here, so changing the check boxes during a burn does not affect
    // it.
    auto* worker = new BurnWorker(backend_, iso_path_, drive, verify_check_->isChecked(),
                                  eject_check_->isChecked());
    thread_ = new_worker_thread(worker, this);
    connect(worker, &BurnWorker::progress, this, &BurnDialog::on_progress, Qt::QueuedConnection);
    connect(worker, &BurnWorker::log, this, &BurnDialog::log, Qt::QueuedConnection);
    connect(worker, &BurnWorker::finished, this, &BurnDialog::on_done, Qt::QueuedConnection);
    thread_->start();
}

void BurnDialog::on_progress(const QString& message, double fraction) {
    show_fraction(progress_bar_, fraction);
    status_label_->setText(message);
}

void BurnDialog::log(const QString& line) {
    log_view_->appendPlainText(line);
}

void BurnDialog::on_done(bool success, const QString& error) {
    if (thread_) {
        end_worker_thread(thread_);
        thread_ = nullptr;
    }
    refresh_btn_->setEnabled(true);
    burn_btn_->setEnabled(true);
    // The range is set back to 0..100, whatever show_fraction left it at, so the final value below
    // shows a full or an empty bar.
    progress_bar_->setRange(0, 100);
    if (success) {
        progress_bar_->setValue(100);
        status_label_->setText(QStringLiteral("\u2713 ") + tr("Burn complete."));
        QMessageBox::information(this, tr("Done"), tr("Burn completed successfully."));
    } else {
        progress_bar_->setValue(0);
        status_label_->setText(QStringLiteral("\u2717 ") + tr("Burn failed."));
        // error is the text from error_text for the caught exception, or the fixed unknown-reason
        // message.
        QMessageBox::critical(this, tr("Burn failed"), error);
    }
}

} // namespace spindra

#include "burn_dialog.moc"
