/*
 * Answers modal dialogs by polling QApplication::activeModalWidget() from 10 ms timers owned by
 * qApp, which keep firing inside the dialog's own event loop. when_modal is the core that the
 * answer helpers wrap with their actions; its SeenDialog record is shared through a shared_ptr
 * that the timer's lambda keeps alive. Script applies the same polling to a chain of condition and
 * action steps held in shared State. The remaining helpers send synthetic drag and drop events,
 * build file URL mime data, move HOME and the XDG folders into a temporary folder, and wait while
 * processing events.
 */
#include "dialog_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace spindra::test {
namespace {

void record(SeenDialog& seen, QWidget* widget) {
    seen.seen = true;
    // This is filled before the action runs, so the values are taken while the dialog still shows
    // them; text, icon and buttons are filled only for a QMessageBox.
    seen.class_name = QString::fromLatin1(widget->metaObject()->className());
    seen.title = widget->windowTitle();
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons.append(b->text());
    }
}

QDialogButtonBox* button_box_of(QWidget* dialog) {
    return dialog->findChild<QDialogButtonBox*>();
}

} // namespace

Seen when_modal(std::function<void(QWidget*)> action, int timeout_ms) {
    auto seen = std::make_shared<SeenDialog>();
    // The modal widget active at call time is remembered, so a dialog already open is not taken
    // for the next one; if it is destroyed, QPointer becomes null and any modal then counts.
    QPointer<QWidget> before = QApplication::activeModalWidget();
    auto* timer = new QTimer(qApp);
    const QDeadlineTimer deadline(timeout_ms);
    // Using the timer as context ends the connection when the timer is deleted.
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, seen, before, deadline, action = std::move(action)] {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (modal && modal != before.data() && modal->isVisible()) {
                             // Stopping before the action means a nested event loop opened by the
                             // action cannot fire this handler a second time; deleteLater frees
                             // the timer once control returns to an event loop.
                             timer->stop();
                             timer->deleteLater();
                             record(*seen, modal);
                             action(modal);
                         } else if (deadline.hasExpired()) {
                             timer->stop();
                             timer->deleteLater();
                         }
                     });
    timer->start(10);
    return seen;
}

Seen answer_message_box(QMessageBox::StandardButton button) {
    return when_modal([button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // button() is null when the box lacks that standard button; closing the dialog instead
        // keeps the test from hanging in its loop.
        QAbstractButton* b = box ? box->button(button) : nullptr;
        if (b)
            b->click();
        else
            w->close();
    });
}

Seen press_button_with_role(QDialogButtonBox::ButtonRole role) {
    return when_modal([role](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            for (QAbstractButton* b : box->buttons()) {
                // The two ButtonRole enums share their values, so the cast compares the same role.
                if (box->buttonRole(b) == QMessageBox::ButtonRole(role)) {
                    b->click();
                    return;
                }
            }
        } else if (QDialogButtonBox* buttons = button_box_of(w)) {
            for (QAbstractButton* b : buttons->buttons()) {
                if (buttons->buttonRole(b) == role) {
                    b->click();
                    return;
                }
            }
        }
        // Reached when no button had the role, or the widget has no button box.
        w->close();
    });
}

void accept_file_dialog(QWidget* w, const QStringList& paths) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    // The name field is looked up by its object name in Qt's own file dialog; if it is absent, the
    // dialog is closed rather than left open.
    auto* name_edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!dialog || !name_edit) {
        w->close();
        return;
    }
    QString text;
    // One path is typed as is; {"/x", "/y"} becomes "/x" "/y", the quoted form the dialog splits
    // into several files.
    if (paths.size() == 1) {
        text = paths.first();
    } else {
        QStringList quoted;
        for (const QString& p : paths)
            quoted.append(u'"' + p + u'"');
        text = quoted.join(u' ');
    }
    name_edit->setText(text);
    QAbstractButton* accept = nullptr;
    if (QDialogButtonBox* buttons = button_box_of(w)) {
        for (QAbstractButton* b : buttons->buttons()) {
            if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
                accept = b;
                break;
            }
        }
    }
    // A disabled accept button leads to a reject, so the test still returns.
    if (accept && accept->isEnabled())
        accept->click();
    else
        dialog->reject();
}

Seen choose_files(const QStringList& paths) {
    return when_modal([paths](QWidget* w) { accept_file_dialog(w, paths); });
}

Seen cancel_file_dialog() {
    return when_modal([](QWidget* w) {
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else
            w->close();
    });
}

// A null pointer skips that value.
Seen inspect_file_dialog(QString* directory, QString* file_name, QString* filter) {
    return when_modal([directory, file_name, filter](QWidget* w) {
        if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
            if (directory)
                *directory = dialog->directory().absolutePath();
            if (file_name) {
                auto* name_edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                *file_name = name_edit ? name_edit->text() : QString();
            }
            if (filter)
                *filter = dialog->nameFilters().join(QStringLiteral(";;"));
            dialog->reject();
        } else {
            w->close();
        }
    });
}

bool drag_enter_accepted(QWidget* target, const QMimeData* mime) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton,
                          Qt::NoModifier);
    // Only an explicit acceptance by the target, or a parent it passes the event to, counts as
    // accepted.
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    return enter.isAccepted();
}

bool drop_on(QWidget* target, const QMimeData* mime) {
    // The window system delivers a drop only where the drag was accepted.
    if (!drag_enter_accepted(target, mime))
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton,
                    Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

std::unique_ptr<QMimeData> file_urls_mime(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls.append(QUrl::fromLocalFile(p));
    auto mime = std::make_unique<QMimeData>();
    mime->setUrls(urls);
    return mime;
}

void prepare_ui_test_environment() {
    // Lives as long as the test process; removed when it ends normally.
    static QTemporaryDir root;
    if (!root.isValid())
        qFatal("cannot create the test's private folder");
    for (const char* sub : {"home", "config", "cache", "runtime"})
        QDir(root.path()).mkpath(QString::fromLatin1(sub));
    // XDG_RUNTIME_DIR must be owner-only (0700), and Qt warns about a runtime folder with other
    // permissions.
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", QFile::encodeName(root.filePath(QStringLiteral("home"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("cache"))));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root.filePath(QStringLiteral("runtime"))));
    // Offscreen Qt has no native dialogs anyway; this keeps it so on a desktop too.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const QDeadlineTimer deadline(timeout_ms);
    // done is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// State is shared by Script and its timer lambda: next indexes the waiting step, acting marks a
// running action, and stuck_at names the step that timed out.
struct Script::State {
    struct Step {
        QString name;
        std::function<bool()> ready;
        std::function<void()> act;
    };
    QList<Step> steps;
    qsizetype next = 0;
    bool acting = false;
    QString stuck_at;
};

Script::Script() : state_(std::make_shared<State>()) {}

Script& Script::step(const QString& name, std::function<bool()> ready, std::function<void()> act) {
    state_->steps.append({name, std::move(ready), std::move(act)});
    return *this;
}

void Script::start(int timeout_ms) {
    auto* timer = new QTimer(qApp);
    const QDeadlineTimer deadline(timeout_ms);
    // The lambda holds its own State pointer, so the steps keep running after the Script object is
    // gone.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, state = state_, deadline] {
        // An action that opens a modal dialog does not return until that dialog closes, and the
        // timer keeps firing inside it; this return stops the next step from running early.
        if (state->acting)
            return; // the action's own dialog runs; the timer fires inside it
        if (state->next >= state->steps.size()) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        State::Step& step = state->steps[state->next];
        if (step.ready()) {
            state->acting = true;
            step.act();
            state->acting = false;
            // next advances only after act returns, so a step counts as run once its action has
            // completed.
            ++state->next;
        } else if (deadline.hasExpired()) {
            // The deadline covers the whole script, not each step.
            state->stuck_at = step.name;
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

bool Script::finished() const {
    // A script with no steps counts as finished at once.
    return state_->next >= state_->steps.size();
}

QString Script::stuck_at() const {
    return state_->stuck_at;
}

} // namespace spindra::test
