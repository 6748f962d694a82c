// Times the window with many images on the offscreen platform: a project
// opened and shown, every row re-rendered, Set as Default, and a folder
// dropped on the list. Prints the median of several warm runs of each.
#include "core/project.h"
#include "core/project_file.h"
#include "ui/image_list.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPushButton>
#include <QTextStream>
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        QTextStream(stderr) << "usage: spindra_bench_window PROJECT.spnd FOLDER RUNS\n";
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
    return 0;
}
