#pragma once

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace spindra {

class MainWindow;

namespace app {

// The application object of the desktop window. It routes paths into the
// window: a project file opens, anything else is searched for floppy images
// that are added. File-open events that arrive before the window exists wait
// for it.
class SpindraApplication : public QApplication {
    Q_OBJECT

public:
    SpindraApplication(int& argc, char** argv);

    // Loads plug-ins, creates the main window, attaches it and dispatches the
    // paths among `args` (the arguments after the command name) as one batch.
    std::unique_ptr<MainWindow> open_main_window(const QStringList& args);

    // Attaches the window that receives paths and flushes the waiting ones as
    // one batch.
    void set_main_window(MainWindow* win);

    // The application icon from the resources; empty when they lack it.
    static QIcon load_app_icon();

protected:
    bool event(QEvent* ev) override;

private:
    static QString canonicalize(const QString& path);
    static QStringList parse_cli_paths(const QStringList& argv);
    void dispatch(const QString& path);
    void dispatch_canonical(const QString& canonical);
    void dispatch_batch(const QStringList& paths);

    QStringList pending_open_paths_;
    QPointer<MainWindow> main_window_;
};

// Starts the desktop window for `argv` ("spindra" followed by the arguments
// meant for the window) and runs it until it closes; returns the event loop's
// result.
int main(const QStringList& argv);

} // namespace app
} // namespace spindra
