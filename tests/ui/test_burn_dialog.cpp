// The burn dialog with its real widgets and message boxes on the offscreen
// platform: a stand-in backend for the drives that cannot exist here, and
// the real Linux backend burning onto a file through xorriso.
#include "core/burner_linux.h"
#include "support/dialog_driver.h"
#include "support/guards.h"
#include "support/iso_fixture.h"
#include "support/stand_in_burner.h"
#include "support/zip_fixture.h"
#include "ui/burn_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace spindra;
using namespace spindra::test;

namespace {

// Never created here: with StandInBurner the dialog only shows its file name and passes the path
// on, as the recorded burns show.
const QString ISO = QStringLiteral("/work/out/spindra_temp.iso");

QStringList combo_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

QString log_text(const QWidget& dialog) {
    return child<QPlainTextEdit>(dialog, "log_view")->toPlainText();
}

// Builds a drive with no value in its third field; an empty device is used for a drive whose tool
// picks the device itself.
OpticalDrive drive(const char* device, const char* name = "") {
    return OpticalDrive{QString::fromUtf8(device), QString::fromUtf8(name), std::nullopt};
}

// The widgets' state that a burn changes.
struct Look {
    bool burn_enabled;
    bool refresh_enabled;
    int minimum;
    int maximum;
    int value;
    QString status;
    // Defaulted comparison lets QCOMPARE compare two Looks field by field.
    bool operator==(const Look&) const = default;
};

Look look_of(const QWidget& d) {
    const auto* bar = child<QProgressBar>(d, "progress_bar");
    return {child<QPushButton>(d, "burn_btn")->isEnabled(),
            child<QPushButton>(d, "refresh_btn")->isEnabled(),
            bar->minimum(),
            bar->maximum(),
            bar->value(),
            child<QLabel>(d, "status_label")->text()};
}

// Found by QTest through argument-dependent lookup, so a failed Look comparison prints every
// field; QTest::toString allocates the string that QTest frees.
char* toString(const Look& l) {
    return QTest::toString(QStringLiteral("burn %1 refresh %2 bar %3..%4=%5 status '%6'")
                               .arg(l.burn_enabled)
                               .arg(l.refresh_enabled)
                               .arg(l.minimum)
                               .arg(l.maximum)
                               .arg(l.value)
                               .arg(l.status));
}

// Presses "Burn" and answers the confirmation with `answer`; what it asked.
Seen confirm_burn(QWidget& dialog, QMessageBox::StandardButton answer) {
    // Arranged before the click, since mouseClick returns only after the modal question has been
    // answered.
    const Seen question = answer_message_box(answer);
    QTest::mouseClick(child<QPushButton>(dialog, "burn_btn"), Qt::LeftButton);
    // Warns instead of failing because QVERIFY returns void and cannot be used in a function that
    // returns a value; callers check seen themselves.
    if (!question->seen)
        qWarning("no confirmation was asked");
    return question;
}

} // namespace

// Registers the vector so QTest::addColumn can use it as a data column.
Q_DECLARE_METATYPE(std::vector<spindra::OpticalDrive>)

class TestBurnDialog : public QObject {
    Q_OBJECT

private slots:
    void init();

    void layout();
    void drives_data();
    void drives();
    void slow_listing_keeps_the_window_responsive();
    void refresh_after_a_failed_listing();
    void confirmation_data();
    void confirmation();
    void successful_burn();
    void failed_burn();
    void two_burns_in_a_row();
    void closing_during_a_burn_is_refused_data();
    void closing_during_a_burn_is_refused();
    void closing_during_a_listing_waits_for_it();
    void real_linux_backend_burns_to_a_file();

private:
    // A dialog for the stand-in backend whose drives are listed.
    std::unique_ptr<BurnDialog> listed_dialog() {
        // The dialog starts listing drives when it is built; waiting here lets each test begin
        // from the listed state.
        auto dialog = std::make_unique<BurnDialog>(std::make_shared<StandInBurner>(state_),
                                                   QStringLiteral("Stand-in burner"), ISO);
        dialog->show();
        if (!wait_until([&] { return !dialog->listing_drives(); }))
            qWarning("the drive listing did not end");
        return dialog;
    }
    // Burns with the stand-in and waits for the box that ends it.
    Seen burn_to_the_end(BurnDialog& dialog, QMessageBox::StandardButton end_answer) {
        // The question is answered at once, so this returns while the burn is already running.
        confirm_burn(dialog, QMessageBox::Yes);
        // Arranged only now: the box comes once the window's thread serves the worker's end.
        const Seen end = answer_message_box(end_answer);
        // Warns rather than fails for the same reason as confirm_burn; callers then read the
        // returned box.
        if (!wait_until([&] { return end->seen; }))
            qWarning("the burn did not end");
        return end;
    }

    // Shared between the test and each StandInBurner it creates; the test changes error fields
    // under its mutex because a worker may read them while it runs.
    std::shared_ptr<StandInBurnerState> state_;
};

void TestBurnDialog::init() {
    state_ = std::make_shared<StandInBurnerState>();
    // Two drives by default, one with a name and one without, so the combo has two entries and
    // Burn is enabled.
    state_->drives = {drive("/dev/sr0", "HL-DT-ST DVDRAM GH24NSD1"), drive("/dev/sr1")};
}

// Built and not shown, yet the listing has already started; the backend name is HTML-escaped in
// the rich-text info label, and only the ISO's file name is shown.
void TestBurnDialog::layout() {
    BurnDialog d(std::make_shared<StandInBurner>(state_), QStringLiteral("Stand-in <burner>"), ISO);
    QCOMPARE(d.windowTitle(), QStringLiteral("Burn ISO to Disc"));
    QCOMPARE(d.size(), QSize(560, 420));
    const auto* info = child<QLabel>(d, "info_label");
    QCOMPARE(info->textFormat(), Qt::RichText);
    QCOMPARE(info->text(), QStringLiteral("<b>ISO:</b> spindra_temp.iso<br><b>Backend:</b> "
                                          "Stand-in &lt;burner&gt;"));
    QVERIFY(child<QCheckBox>(d, "verify_check")->isChecked());
    QVERIFY(child<QCheckBox>(d, "eject_check")->isChecked());
    QCOMPARE(child<QCheckBox>(d, "verify_check")->text(), QStringLiteral("Verify after burning"));
    QCOMPARE(child<QCheckBox>(d, "eject_check")->text(), QStringLiteral("Eject when done"));
    QCOMPARE(child<QLabel>(d, "status_label")->text(), QStringLiteral("Ready."));
    const auto* log = child<QPlainTextEdit>(d, "log_view");
    QVERIFY(log->isReadOnly());
    QCOMPARE(log->minimumHeight(), 120);
    QCOMPARE(log->font().families(),
             (QStringList{QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                          QStringLiteral("monospace")}));
    auto* buttons = child<QDialogButtonBox>(d, "button_box");
    QVERIFY(buttons->button(QDialogButtonBox::Close));
    auto* burn = child<QPushButton>(d, "burn_btn");
    QCOMPARE(burn->text(), QStringLiteral("Burn"));
    QCOMPARE(buttons->buttonRole(burn), QDialogButtonBox::AcceptRole);
    QVERIFY(burn->isDefault());
    QCOMPARE(child<QPushButton>(d, "refresh_btn")->text(), QStringLiteral("Refresh"));

    // The listing runs on a worker: until it reports, nothing can be chosen.
    QVERIFY(d.listing_drives());
    QCOMPARE(combo_texts(child<QComboBox>(d, "drive_combo")),
             QStringList{QStringLiteral("Looking for drives...")});
    QVERIFY(!burn->isEnabled());
    QVERIFY(!child<QPushButton>(d, "refresh_btn")->isEnabled());
    // Waits so the dialog is not destroyed while its worker is still listing.
    QVERIFY(wait_until([&] { return !d.listing_drives(); }));
}

// A listing error replaces any listed drives with the placeholder, disables Burn and writes the
// error to the log with a "Could not list drives:" prefix; an empty device still yields an entry
// beginning with a space and the dash.
void TestBurnDialog::drives_data() {
    QTest::addColumn<std::vector<OpticalDrive>>("listed");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("burn_enabled");
    QTest::addColumn<QString>("log");

    QTest::newRow("two drives") << std::vector<OpticalDrive>{drive("/dev/sr0", "HL-DT-ST DVDRAM"),
                                                             drive("/dev/sr1")}
                                << QString()
                                << QStringList{QStringLiteral("/dev/sr0 \u2014 HL-DT-ST DVDRAM"),
                                               QStringLiteral("/dev/sr1")}
                                << true << QString();
    QTest::newRow("a drive the tool picks itself")
        << std::vector<OpticalDrive>{drive("", "Default optical drive")} << QString()
        << QStringList{QStringLiteral(" \u2014 Default optical drive")} << true << QString();
    QTest::newRow("no drives") << std::vector<OpticalDrive>{} << QString()
                               << QStringList{QStringLiteral("(no drives detected)")} << false
                               << QString();
    QTest::newRow("listing fails")
        << std::vector<OpticalDrive>{drive("/dev/sr0")}
        << QStringLiteral("Program timed out after 10 s: xorriso")
        << QStringList{QStringLiteral("(no drives detected)")} << false
        << QStringLiteral("Could not list drives: Program timed out after 10 s: xorriso");
}

void TestBurnDialog::drives() {
    QFETCH(std::vector<OpticalDrive>, listed);
    QFETCH(QString, failure);
    state_->drives = listed;
    state_->list_error = failure;
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    auto* combo = child<QComboBox>(*d, "drive_combo");
    QTEST(combo_texts(combo), "entries");
    QTEST(child<QPushButton>(*d, "burn_btn")->isEnabled(), "burn_enabled");
    QVERIFY(child<QPushButton>(*d, "refresh_btn")->isEnabled());
    QTEST(log_text(*d), "log");
    QCOMPARE(combo->currentIndex(), 0);
    // Each entry carries its drive; the placeholder carries none.
    if (failure.isEmpty() && !listed.empty()) {
        for (int i = 0; i < combo->count(); ++i)
            QCOMPARE(combo->itemData(i).value<OpticalDrive>().device, listed[size_t(i)].device);
    } else {
        QVERIFY(!combo->itemData(0).isValid());
    }
    // One listing per dialog: showing it does not start a second one.
    QCOMPARE(state_->listings.load(), 1);
}

// The worker holds the listing for 1500 ms while a 10 ms timer measures how late the window's
// thread serves it: ticks at 10, 20 and 30 ms count as 0 lateness, while a thread blocked for the
// whole listing would show about 1490 ms.
void TestBurnDialog::slow_listing_keeps_the_window_responsive() {
    state_->list_delay_ms = 1500;
    BurnDialog d(std::make_shared<StandInBurner>(state_), QStringLiteral("Stand-in"), ISO);
    d.show();
    // A timer every 10 ms measures how late the window's thread serves it.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - 10);
        last = now;
    });
    tick.start(10);
    QVERIFY(wait_until([&] { return !d.listing_drives(); }, 5000));
    tick.stop();
    // Without this the listing could have ended early, and a low lateness would prove nothing.
    QVERIFY2(clock.elapsed() >= 1400, "the listing cannot have taken its time");
    QVERIFY2(worst < 300, qPrintable(QStringLiteral("worst lateness %1 ms").arg(worst)));
    QCOMPARE(combo_texts(child<QComboBox>(d, "drive_combo")).size(), 2);
    QVERIFY(child<QPushButton>(d, "burn_btn")->isEnabled());
}

// After a failed listing, Refresh must list again: during the 200 ms delay it shows the
// placeholder and is disabled, and afterwards the drives reappear while the log keeps only the
// earlier failure line.
void TestBurnDialog::refresh_after_a_failed_listing() {
    state_->list_error = QStringLiteral("xorriso : FAILURE : Cannot open busy device");
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    QVERIFY(!child<QPushButton>(*d, "burn_btn")->isEnabled());
    {
        const std::lock_guard lock(state_->mutex);
        state_->list_error.clear();
    }
    state_->list_delay_ms = 200;
    QTest::mouseClick(child<QPushButton>(*d, "refresh_btn"), Qt::LeftButton);
    QVERIFY(d->listing_drives());
    QCOMPARE(combo_texts(child<QComboBox>(*d, "drive_combo")),
             QStringList{QStringLiteral("Looking for drives...")});
    QVERIFY(!child<QPushButton>(*d, "refresh_btn")->isEnabled());
    QVERIFY(wait_until([&] { return !d->listing_drives(); }));
    QCOMPARE(combo_texts(child<QComboBox>(*d, "drive_combo")).size(), 2);
    QVERIFY(child<QPushButton>(*d, "burn_btn")->isEnabled());
    QCOMPARE(log_text(*d),
             QStringLiteral("Could not list drives: xorriso : FAILURE : Cannot open busy device"));
    QCOMPARE(state_->listings.load(), 2);
}

void TestBurnDialog::confirmation_data() {
    QTest::addColumn<OpticalDrive>("listed");
    QTest::addColumn<QString>("question");
    QTest::newRow("drive with a name")
        << drive("/dev/sr0", "HL-DT-ST DVDRAM")
        << QStringLiteral(
               "Burn spindra_temp.iso to /dev/sr0 \u2014 HL-DT-ST DVDRAM?\n\nMake sure a "
               "blank or rewritable disc is inserted.");
    QTest::newRow("drive the tool picks")
        << drive("", "Default optical drive")
        << QStringLiteral("Burn spindra_temp.iso to  \u2014 Default optical drive?\n\nMake sure a "
                          "blank or rewritable disc is inserted.");
}

// Answering No must leave every widget as it was, start no burn and record none.
void TestBurnDialog::confirmation() {
    QFETCH(OpticalDrive, listed);
    state_->drives = {listed};
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    const Look before = look_of(*d);
    const Seen asked = confirm_burn(*d, QMessageBox::No);
    QVERIFY(asked->seen);
    QCOMPARE(asked->title, QStringLiteral("Confirm burn"));
    QCOMPARE(asked->icon, QMessageBox::Question);
    QTEST(asked->text, "question");
    QCOMPARE(look_of(*d), before);
    QVERIFY(!d->burning());
    QCOMPARE(state_->burns.size(), size_t(0));
}

// released false holds the StandInBurner's burn in progress; the scope guard releases it on an
// early return so its worker can end.
void TestBurnDialog::successful_burn() {
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    child<QComboBox>(*d, "drive_combo")->setCurrentIndex(1);
    state_->released = false;
    const auto release = qScopeGuard([this] { state_->released = true; });
    QVERIFY(confirm_burn(*d, QMessageBox::Yes)->seen);
    // Arranged before the release so the box that ends the burn is answered.
    const Seen done = answer_message_box(QMessageBox::Ok);
    QVERIFY(d->burning());
    // A first log line shows the worker has started before the running state is checked; a 0..0
    // range puts QProgressBar into its busy display.
    QVERIFY(wait_until([&] { return !log_text(*d).isEmpty(); }));
    QCOMPARE(look_of(*d), (Look{false, false, 0, 0, 0, QStringLiteral("Burning...")}));
    // Still enabled, but the running burn took its values when it started.
    QVERIFY(child<QComboBox>(*d, "drive_combo")->isEnabled());
    auto* verify = child<QCheckBox>(*d, "verify_check");
    QVERIFY(verify->isEnabled());
    // Unchecked after the start: the recorded burn below must still have verify set.
    verify->setChecked(false);

    state_->released = true;
    QVERIFY(wait_until([&] { return done->seen; }));
    QCOMPARE(done->title, QStringLiteral("Done"));
    QCOMPARE(done->text, QStringLiteral("Burn completed successfully."));
    QCOMPARE(done->icon, QMessageBox::Information);
    // On success the bar ends at 100 of 0..100, both buttons come back, and the dialog stays open.
    QCOMPARE(look_of(*d), (Look{true, true, 0, 100, 100, QStringLiteral("\u2713 Burn complete.")}));
    QCOMPARE(log_text(*d),
             QStringLiteral("burning ") + ISO + QStringLiteral("\nTrack 01: 1 of 2 MB written"));
    QVERIFY(d->isVisible());
    QVERIFY(!d->burning());
    QCOMPARE(state_->burns.size(), size_t(1));
    const StandInBurnerState::Burn& burn = state_->burns.front();
    QCOMPARE(burn.iso_path, ISO);
    QCOMPARE(burn.drive->device, QStringLiteral("/dev/sr1"));
    QVERIFY(burn.verify);
    QVERIFY(burn.eject);
    QVERIFY(!state_->overlapped);
}

void TestBurnDialog::failed_burn() {
    state_->burn_error = QStringLiteral("wodim exited with status 255");
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    const Seen failed = burn_to_the_end(*d, QMessageBox::Ok);
    QCOMPARE(failed->title, QStringLiteral("Burn failed"));
    QCOMPARE(failed->text, QStringLiteral("wodim exited with status 255"));
    QCOMPARE(failed->icon, QMessageBox::Critical);
    // A failure also brings the buttons back, but leaves the bar at 0 of 0..100.
    QCOMPARE(look_of(*d), (Look{true, true, 0, 100, 0, QStringLiteral("\u2717 Burn failed.")}));
    QVERIFY(d->isVisible());
}

// Three burns on one dialog: the eject box unchecked after the first is seen by the second, a
// failure in the middle does not block the third, and no two burns overlap.
void TestBurnDialog::two_burns_in_a_row() {
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    QCOMPARE(burn_to_the_end(*d, QMessageBox::Ok)->title, QStringLiteral("Done"));
    child<QCheckBox>(*d, "eject_check")->setChecked(false);
    {
        const std::lock_guard lock(state_->mutex);
        state_->burn_error = QStringLiteral("xorriso exited with status 5");
    }
    QCOMPARE(burn_to_the_end(*d, QMessageBox::Ok)->title, QStringLiteral("Burn failed"));
    {
        const std::lock_guard lock(state_->mutex);
        state_->burn_error.clear();
    }
    QCOMPARE(burn_to_the_end(*d, QMessageBox::Ok)->title, QStringLiteral("Done"));
    QCOMPARE(state_->burns.size(), size_t(3));
    QVERIFY(state_->burns[0].eject);
    QVERIFY(!state_->burns[1].eject);
    QCOMPARE(state_->burns[2].iso_path, ISO);
    // Lines from all three burns remain in the log, six in all, so it is not cleared between
    // burns.
    QCOMPARE(child<QPlainTextEdit>(*d, "log_view")->blockCount(), 6);
    QVERIFY(!state_->overlapped);
}

void TestBurnDialog::closing_during_a_burn_is_refused_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << QStringLiteral("button");
    QTest::newRow("Escape key") << QStringLiteral("escape");
    QTest::newRow("window's close button") << QStringLiteral("close");
}

// Each of the three ways to close must be refused with an explanation while the burn runs, and
// must work once it has ended.
void TestBurnDialog::closing_during_a_burn_is_refused() {
    QFETCH(QString, how);
    const std::unique_ptr<BurnDialog> d = listed_dialog();
    // The window must be active for the Escape key to reach it.
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    state_->released = false;
    const auto release = qScopeGuard([this] { state_->released = true; });
    QVERIFY(confirm_burn(*d, QMessageBox::Yes)->seen);
    QVERIFY(d->burning());
    // "button" uses the box's Close button, "escape" sends the key, and any other value calls
    // close(), which goes through the close event.
    const auto try_to_close = [&] {
        if (how == u"button")
            child<QDialogButtonBox>(*d, "button_box")->button(QDialogButtonBox::Close)->click();
        else if (how == u"escape")
            QTest::keyClick(d.get(), Qt::Key_Escape);
        else
            d->close();
    };
    // Arranged before the attempt because the refusal box is modal and shows within it.
    const Seen refused = answer_message_box(QMessageBox::Ok);
    try_to_close();
    QVERIFY(refused->seen);
    QCOMPARE(refused->title, QStringLiteral("Burn in progress"));
    QCOMPARE(refused->text,
             QStringLiteral("The disc is still being written. Closing now would leave it "
                            "unfinished and unusable, so this window stays open until the burn "
                            "has ended."));
    QVERIFY(d->isVisible());
    QVERIFY(d->burning());

    const Seen done = answer_message_box(QMessageBox::Ok);
    state_->released = true;
    QVERIFY(wait_until([&] { return done->seen; }));
    QCOMPARE(done->title, QStringLiteral("Done"));
    d->activateWindow(); // offscreen gives it back to nobody when the box goes
    QVERIFY(QTest::qWaitForWindowActive(d.get()));
    try_to_close();
    QVERIFY(!d->isVisible());
    // Closing by any of the three ways ends the dialog as rejected.
    QCOMPARE(d->result(), int(QDialog::Rejected));
}

// reject() during a listing keeps the window open with a waiting status; it hides once the listing
// ends, and no second listing starts.
void TestBurnDialog::closing_during_a_listing_waits_for_it() {
    state_->list_delay_ms = 800;
    BurnDialog d(std::make_shared<StandInBurner>(state_), QStringLiteral("Stand-in"), ISO);
    d.show();
    d.reject();
    QVERIFY(d.isVisible());
    QCOMPARE(child<QLabel>(d, "status_label")->text(),
             QStringLiteral("Closing once the drive search has ended..."));
    QVERIFY(wait_until([&] { return !d.isVisible(); }, 5000));
    QVERIFY(!d.listing_drives());
    QCOMPARE(state_->listings.load(), 1);
}

// Uses LinuxBurner and the xorriso it calls on this host, with SPINDRA_FILE_DRIVE naming a file as
// its only drive.
void TestBurnDialog::real_linux_backend_burns_to_a_file() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString iso = dir.filePath(QStringLiteral("spindra_temp.iso"));
    master_small_iso(iso);

    // The host's own backend, offered a file as its only drive.
    const QString disc = dir.filePath(QStringLiteral("disc.bin"));
    const EnvGuard file_drive("SPINDRA_FILE_DRIVE", QFile::encodeName(disc));
    auto backend = std::make_shared<LinuxBurner>();
    BurnDialog d(backend, LinuxBurner::descriptor().label, iso);
    d.show();
    // Longer than the other waits because a real program lists the drives.
    QVERIFY(wait_until([&] { return !d.listing_drives(); }, 15000));
    QCOMPARE(combo_texts(child<QComboBox>(d, "drive_combo")),
             QStringList{disc + QStringLiteral(" \u2014 Disc image file")});
    child<QCheckBox>(d, "eject_check")->setChecked(false);

    QVERIFY(confirm_burn(d, QMessageBox::Yes)->seen);
    const Seen done = answer_message_box(QMessageBox::Ok);
    QVERIFY(wait_until([&] { return done->seen; }, 60000));
    QCOMPARE(done->title, QStringLiteral("Done"));
    const QByteArray image = read_file(iso);
    // Guards against a nearly empty image, whose match below would mean little.
    QVERIFY(image.size() > 300000);
    // Only the first image.size() bytes of the written file are compared with the image.
    QCOMPARE(read_file(disc).left(image.size()), image);
    const QStringList log = log_text(d).split(u'\n');
    // The program's own path is not checked, only the "$ " prefix and the arguments ending in the
    // file drive and the ISO.
    QVERIFY2(log.first().startsWith(u"$ ") &&
                 log.first().endsWith(QStringLiteral(" -as cdrecord -v dev=") + disc +
                                      QStringLiteral(" -dao ") + iso),
             qPrintable(log.first()));
    // verify_check was left checked, so the log must end with the verify lines.
    QCOMPARE(log.mid(log.size() - 2),
             (QStringList{QStringLiteral("Verifying burn (reading disc and comparing)..."),
                          QStringLiteral("Verify OK.")}));
    QCOMPARE(child<QLabel>(d, "status_label")->text(), QStringLiteral("\u2713 Burn complete."));
}

SPINDRA_UI_TEST_MAIN(TestBurnDialog, QApplication)
#include "test_burn_dialog.moc"
