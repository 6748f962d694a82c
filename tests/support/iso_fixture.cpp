/*
 * Masters a small ISO 9660 image by writing a 300000-byte letter file into a "root" folder beside
 * the image and running xorriso in mkisofs mode on that folder, with volume id VERIFY.
 */
#include "support/iso_fixture.h"

#include "support/command.h"
#include "support/zip_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

namespace spindra::test {

void master_small_iso(const QString& iso) {
    const QString root = QFileInfo(iso).dir().filePath(QStringLiteral("root"));
    if (!QDir().mkpath(root))
        throw std::runtime_error("cannot make the folder of the test image");
    QByteArray payload;
    // Letter index (i*7)%26 gives a, h, o, v and so on. Because 7 and 26 share no factor, each run
    // of 26 bytes holds all 26 letters.
    for (int i = 0; i < 300000; ++i)
        payload += char('a' + (i * 7) % 26);
    write_file(QDir(root).filePath(QStringLiteral("data.txt")), payload);
    const CommandRun xorriso = run_command(
        QStringLiteral("xorriso"),
        {QStringLiteral("-as"), QStringLiteral("mkisofs"), QStringLiteral("-quiet"),
         QStringLiteral("-V"), QStringLiteral("VERIFY"), QStringLiteral("-o"), iso, root});
    if (!xorriso.succeeded())
        throw std::runtime_error("xorriso could not master the test image: " +
                                 xorriso.output().toStdString());
}

} // namespace spindra::test
