// One .imz container: sized from its directory, verified end to end and
// extracted. Each may report a problem; none may crash, hang or disagree
// with another about a sound container.
#include "core/error.h"
#include "core/image_prep.h"
#include "fuzz_support.h"

#include <QFileInfo>
#include <cstdint>
#include <cstdlib>

using namespace spindra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = fuzz::input_file(QStringLiteral("input.imz"), data, size);

    qint64 recorded = 0;
    try {
        const ImzMember member =
            detail::pick_inner_member(detail::open_imz(path), QStringLiteral("input.imz"));
        recorded = member.encrypted() ? 0 : member.uncompressed_size;
    } catch (const Error&) {
    }

    const VerificationResult verified = verify_imz_readable(path);
    if (verified.error ? verified.inner_size != 0 : verified.inner_size != recorded)
        std::abort();

    // What verified sound extracts, to exactly the size that was checked.
    const QString staged_name = QStringLiteral("staged.ima");
    try {
        const QString staged = stage_image(path, fuzz::work_dir().path(), staged_name);
        if (!verified.error && QFileInfo(staged).size() != verified.inner_size)
            std::abort();
    } catch (const Error&) {
        if (!verified.error)
            std::abort();
    }
    QFile::remove(fuzz::work_dir().filePath(staged_name));
    return 0;
}
