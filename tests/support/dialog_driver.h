#pragma once

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class QMimeData;

// Drives the real modal dialogs that the window opens. A dialog runs its own
// event loop inside the call that opened it, so the test arranges the answer
// first: a timer waits for QApplication::activeModalWidget() to show a new
// modal widget and acts on it.
namespace spindra::test {

// The child of `parent` of type T named `name`. Without it no later step of
// the test could run, so the run ends here, naming it.
template <typename T> T* child(const QWidget& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no widget named %s", name);
    return found;
}

// What a handled dialog showed.
struct SeenDialog {
    bool seen = false;
    QString class_name; // "QMessageBox", "QFileDialog", ...
    QString title;
    QString text; // a message box's text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; // a message box's button texts
};
using Seen = std::shared_ptr<SeenDialog>;

// Runs `action` on the next modal widget that becomes active (one that is not
// already active now), within `timeout_ms`. The returned record says whether
// it came and what it showed.
Seen when_modal(std::function<void(QWidget*)> action, int timeout_ms = 10000);

// Presses the standard button `button` of the next message box.
Seen answer_message_box(QMessageBox::StandardButton button);
// Presses the first button of role `role` in the next dialog's button box
// (a message box, or a dialog holding a QDialogButtonBox).
Seen press_button_with_role(QDialogButtonBox::ButtonRole role);

// Types `paths` into the next file dialog's file-name field (several paths
// quoted, as the dialog reads them) and presses its accept button.
Seen choose_files(const QStringList& paths);
// The same for the file dialog `dialog` that is open now.
void accept_file_dialog(QWidget* dialog, const QStringList& paths);
// Rejects the next file dialog, as its Cancel button does.
Seen cancel_file_dialog();
// The folder the next file dialog starts in and the file name it proposes;
// the dialog is then cancelled.
Seen inspect_file_dialog(QString* directory, QString* file_name, QString* filter = nullptr);

// Sends a drag of `mime` to `target` as the window system does; true when
// `target` (or a parent it passes the event to) accepted it.
bool drag_enter_accepted(QWidget* target, const QMimeData* mime);
// A drag and, when it was accepted, its drop; true when the drop was accepted.
bool drop_on(QWidget* target, const QMimeData* mime);
// Mime data holding the file URLs of `paths`, as a file manager's drag does.
std::unique_ptr<QMimeData> file_urls_mime(const QStringList& paths);

// Sets up what every window test needs before its application object
// exists: settings, cache and home in a private temporary folder (so no test
// reads or writes the user's), and Qt's own file dialogs.
void prepare_ui_test_environment();

// Waits, processing events, until `done` holds or `timeout_ms` pass.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000);

// Steps that drive the windows while a modal dialog runs its own event loop
// inside a call the test cannot return from: a timer runs each step's action
// once its condition holds, one step after the other. An action that opens
// a modal dialog of its own is not interrupted by the next step.
class Script {
public:
    Script();
    Script& step(const QString& name, std::function<bool()> ready, std::function<void()> act);
    // Starts the timer; the script gives up after `timeout_ms`.
    void start(int timeout_ms = 30000);
    // Whether every step has run.
    bool finished() const;
    // The step that was waiting when the script gave up; empty otherwise.
    QString stuck_at() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace spindra::test

// main() of a window test whose application object is `App`.
#define SPINDRA_UI_TEST_MAIN(TestObject, App)                                                      \
    int main(int argc, char** argv) {                                                              \
        spindra::test::prepare_ui_test_environment();                                              \
        App app(argc, argv);                                                                       \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
