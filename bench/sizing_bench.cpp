// Sizes every .imz container in a folder twice in one process and prints the
// time of each pass: the first pass opens every archive, the second should be
// answered by the container size cache.
#include "core/image_prep.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTextStream>

using namespace Qt::StringLiterals;

using namespace spindra;

namespace {

struct Pass {
    double ms = 0;
    quint64 opens = 0;
    qint64 total = 0;
};

Pass size_all(const QStringList& paths) {
    const quint64 opens_before = detail::imz_sizing_open_count();
    QElapsedTimer timer;
    timer.start();
    Pass pass;
    pass.total = total_payload_size(paths);
    pass.ms = double(timer.nsecsElapsed()) / 1e6;
    pass.opens = detail::imz_sizing_open_count() - opens_before;
    return pass;
}

} // namespace

int main(int argc, char** argv) {
    QTextStream out(stdout);
    if (argc != 2) {
        QTextStream(stderr) << u"usage: spindra_bench_sizing FOLDER\n"_s;
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QStringList paths;
    for (const QString& name : folder.entryList({u"*.imz"_s}, QDir::Files, QDir::Name))
        paths << folder.filePath(name);

    const Pass cold = size_all(paths);
    const Pass warm = size_all(paths);
    if (cold.total != warm.total) {
        QTextStream(stderr) << u"passes disagree: "_s << cold.total << u" vs "_s << warm.total
                            << u"\n"_s;
        return 1;
    }
    out << u"containers: "_s << paths.size() << u" (payload "_s << cold.total << u" bytes)\n"_s;
    out << QString(u"cold: %1 ms (%2 archives opened)\n"_s).arg(cold.ms, 0, 'f', 2).arg(cold.opens);
    out << QString(u"warm: %1 ms (%2 archives opened)\n"_s).arg(warm.ms, 0, 'f', 2).arg(warm.opens);
    out << QString(u"cold/warm: %1\n"_s).arg(cold.ms / warm.ms, 0, 'f', 1);
    return 0;
}
