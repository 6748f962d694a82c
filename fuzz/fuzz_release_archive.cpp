// The Syslinux release archive (.tar.gz): its required BIOS files are
// extracted or the archive is refused with Error.
#include "core/error.h"
#include "core/syslinux_fetcher.h"
#include "fuzz_support.h"

#include <QDir>
#include <cstdint>

using namespace spindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString archive = fuzz::input_file(QStringLiteral("release.tar.gz"), data, size);
    const QString out = fuzz::work_dir().filePath(QStringLiteral("out"));
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    try {
        detail::extract_release_files(archive, out);
    } catch (const Error&) {
    }
    return 0;
}
