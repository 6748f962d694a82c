// Walks a folder for floppy images several times in one process and prints
// the median time of a walk and the number of images found.
#include "core/path_discovery.h"

#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

using namespace spindra;

int main(int argc, char** argv) {
    QTextStream out(stdout);
    const int runs = argc == 3 ? QByteArray(argv[2]).toInt() : 21;
    if (argc < 2 || argc > 3 || runs < 1) {
        QTextStream(stderr) << u"usage: spindra_bench_walk FOLDER [RUNS]\n"_s;
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);

    // One walk first, so every timed run meets the same warm caches.
    const qsizetype found = walk_floppy_images(folder).size();
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype n = walk_floppy_images(folder).size();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (n != found) {
            QTextStream(stderr) << u"walks disagree: "_s << n << u" vs "_s << found
                                << u" images\n"_s;
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    out << QString(u"walk: %1 ms median of %2 runs (%3 images found)\n"_s)
               .arg(ms[ms.size() / 2], 0, 'f', 3)
               .arg(runs)
               .arg(found);
    return 0;
}
