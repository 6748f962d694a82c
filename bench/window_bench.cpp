// Times the window with many images on the offscreen platform: a project
// opened and shown, every row re-rendered, Set as Default, and a folder
// dropped on the list, each the median of several warm runs; then, given a
// project to build, two Save ISO runs: how long each validates before its
// worker starts, and how late a 10 ms timer fires while the worker builds.
#include "core/project.h"
#include "core/project_file.h"
#include "ui/image_list.h"
#include "ui/main_window.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <vector>

using namespace spindra;

namespace {

QTextStream out(stdout);

// Median milliseconds of `runs` timed calls of `timed`, each after `prepare`
// (untimed), following one untimed warm-up of both.
double median_ms(int runs, const std::function<void()>& prepare,
                 const std::function<void()>& timed) {
    std::vector<double> ms;
    for (int i = 0; i <= runs; ++i) {
        prepare();
        QElapsedTimer timer;
        timer.start();
        timed();
        const double elapsed = double(timer.nsecsElapsed()) / 1e6;
        if (i > 0)
            ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void report(const QString& what, double ms, qsizetype rows) {
    out << what
        << QStringLiteral(": %1 ms median, %2 us per row (%3 rows)\n")
               .arg(ms, 0, 'f', 2)
               .arg(ms * 1000.0 / double(rows), 0, 'f', 1)
               .arg(rows);
    out.flush();
}

// Paints everything that is due, as the event loop would before the next input.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    QApplication::processEvents();
}

void drop_folder(ImageListWidget* list, const QString& folder) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
}

struct SaveIsoRun {
    double validation_ms = 0; // from the file dialog's end to the worker's start
    double worst_late_ms = 0; // of a 10 ms timer while the worker builds
    double build_ms = 0;
};

// Save ISO into `iso` through the real file dialog, answered by a timer as
// a user would; waits for the "ISO built" box and closes it.
SaveIsoRun save_iso(MainWindow& window, const QString& iso) {
    SaveIsoRun run;
    QElapsedTimer clock;
    QTimer answer;
    bool built = false;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(iso);
            // Timed from the dialog's end: taking it down waits for its
            // folder-watching thread, which is the dialog's cost, not the build's.
            QObject::connect(dialog, &QObject::destroyed, &answer, [&] { clock.start(); });
            for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons()) {
                if (dialog->findChild<QDialogButtonBox*>()->buttonRole(b) ==
                    QDialogButtonBox::AcceptRole) {
                    b->click();
                    break;
                }
            }
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            built = box->windowTitle() == u"ISO built";
            if (!built)
                QTextStream(stderr) << box->text() << '\n';
            box->close();
        }
    });
    answer.start(5);
    window.findChild<QAction*>(QStringLiteral("save_iso_action"))->trigger();
    run.validation_ms = double(clock.nsecsElapsed()) / 1e6;

    QElapsedTimer since_start;
    since_start.start();
    QElapsedTimer tick_clock;
    tick_clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = tick_clock.nsecsElapsed();
        if (window.is_building())
            run.worst_late_ms = std::max(run.worst_late_ms, double(now - last) / 1e6 - 10.0);
        last = now;
    });
    last = tick_clock.nsecsElapsed();
    tick.start(10);
    while (window.is_building())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.build_ms = double(since_start.nsecsElapsed()) / 1e6;
    tick.stop();
    while (QApplication::activeModalWidget())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!built)
        QTextStream(stderr) << "the build did not succeed\n";
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 6) {
        QTextStream(stderr) << "usage: spindra_bench_window PROJECT.spnd FOLDER RUNS "
                               "[BUILD_PROJECT.spnd OUTPUT_FOLDER]\n";
        return 2;
    }
    const QString project = args[1];
    const QString folder = args[2];
    const int runs = std::max(1, args[3].toInt());

    std::unique_ptr<MainWindow> window;
    const auto fresh_window = [&] {
        window = std::make_unique<MainWindow>();
        window->show();
        settle();
    };

    // Opened and shown: loading, one row per entry with its size, the
    // indicator, and the first paint.
    qsizetype rows = 0;
    const double open_ms = median_ms(runs, fresh_window, [&] {
        window->open_project_path(project);
        settle();
        rows = qsizetype(window->project().images.size());
    });
    report(QStringLiteral("open and show"), open_ms, rows);

    // Its parts: reading the file alone.
    const double load_ms = median_ms(
        runs, [] {}, [&] { read_project_file(project); });
    report(QStringLiteral("  of which loading the file"), load_ms, rows);

    auto* list = window->findChild<ImageListWidget*>(QStringLiteral("list_widget"));
    const double render_ms = median_ms(
        runs, [] {},
        [&] {
            for (int row = 0; row < list->count(); ++row)
                list->update_item(row);
            settle();
        });
    report(QStringLiteral("re-render every row"), render_ms, list->count());

    auto* set_default = window->findChild<QPushButton*>(QStringLiteral("set_default_btn"));
    int target = 0;
    const double default_ms = median_ms(
        runs,
        [&] {
            list->clearSelection();
            list->item(target++ % list->count())->setSelected(true);
            settle();
        },
        [&] {
            set_default->click();
            settle();
        });
    report(QStringLiteral("Set as Default"), default_ms, list->count());

    qsizetype dropped = 0;
    const double drop_ms = median_ms(runs, fresh_window, [&] {
        auto* empty_list = window->findChild<ImageListWidget*>(QStringLiteral("list_widget"));
        drop_folder(empty_list, folder);
        settle();
        dropped = qsizetype(window->project().images.size());
    });
    report(QStringLiteral("drop a folder"), drop_ms, dropped);
    // Its parts: the walk and duplicate check of the drop, without any rows.
    const double parse_ms = median_ms(
        runs, [] {}, [&] { parse_dropped_urls({QUrl::fromLocalFile(folder)}, {}); });
    report(QStringLiteral("  of which walking the folder"), parse_ms, dropped);
    out << QStringLiteral("drop: %1 ms\n").arg(drop_ms, 0, 'f', 3);
    window.reset();
    if (args.size() == 4)
        return 0;

    fresh_window();
    window->open_project_path(args[4]);
    settle();
    const qsizetype images = qsizetype(window->project().images.size());
    const QDir output(args[5]);
    for (int i = 1; i <= 2; ++i) {
        const SaveIsoRun run =
            save_iso(*window, output.filePath(QStringLiteral("run%1.iso").arg(i)));
        out << QStringLiteral("save iso %1: validation %2 ms, build %3 ms, worst timer lateness "
                              "%4 ms (%5 images)\n")
                   .arg(i)
                   .arg(run.validation_ms, 0, 'f', 2)
                   .arg(run.build_ms, 0, 'f', 0)
                   .arg(run.worst_late_ms, 0, 'f', 1)
                   .arg(images);
        out << QStringLiteral("validation%1: %2\nlateness%1: %3\n")
                   .arg(i)
                   .arg(run.validation_ms, 0, 'f', 3)
                   .arg(run.worst_late_ms, 0, 'f', 3);
        out.flush();
    }
    window.reset();
    return 0;
}
