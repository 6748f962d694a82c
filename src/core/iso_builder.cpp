#include "core/iso_builder.h"

#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/json_text.h"

#include <optional>

namespace spindra {

namespace {

constexpr double MIB = 1048576.0;

// At most one problem per entry. Adds the entry to `payload_paths` when it
// names a regular file, whatever its other problems.
std::optional<QString> check_image(const FloppyImage& image, int number,
                                   QStringList& payload_paths) {
    const std::optional<FileStatus> status = stat_follow(image.path);
    if (!status || !status->regular)
        return QStringLiteral("Image %1 not found: %2").arg(number).arg(image.path);
    payload_paths.append(image.path);

    const QString file_name = last_path_component(image.path);
    if (status->size == 0)
        return QStringLiteral("Image %1 (%2) is empty.").arg(number).arg(file_name);
    qint64 effective_size = status->size;
    if (is_compressed(image.path)) {
        const VerificationResult verified = verify_imz_readable(image.path);
        if (verified.error)
            return QStringLiteral("Image %1 (%2): %3").arg(number).arg(file_name, *verified.error);
        effective_size = verified.inner_size;
    }
    if (effective_size > LARGE_IMAGE_BYTES) {
        return QStringLiteral("Image %1 (%2) is %3 MiB which is unusually large for a floppy "
                              "image. memdisk supports it but boot times may be very long.")
            .arg(number)
            .arg(file_name)
            .arg(effective_size / 1048576);
    }
    return std::nullopt;
}

} // namespace

QStringList validate_project(const Project& project) {
    QStringList problems;
    if (project.images.empty())
        problems.append(QStringLiteral("No floppy images added."));

    QStringList payload_paths;
    int number = 0;
    for (const FloppyImage& image : project.images) {
        if (std::optional<QString> problem = check_image(image, ++number, payload_paths))
            problems.append(*problem);
    }

    const bool vesa = project.menu_style == u"vesa";
    if (vesa && !project.background_image.isEmpty()) {
        const std::optional<FileStatus> status = stat_follow(project.background_image);
        if (!status || !status->regular)
            problems.append(
                QStringLiteral("Background image not found: %1").arg(project.background_image));
    }

    const qint64 payload = total_disc_payload(
        payload_paths, vesa ? std::optional<QString>(project.background_image) : std::nullopt);
    if (payload > CD_USABLE_BYTES) {
        problems.append(
            QStringLiteral("Total floppy payload is %1 MiB which exceeds the %2 MiB usable on an "
                           "80-minute 700 MiB CD-R (after bootloader and ISO 9660 overhead). "
                           "Remove some images or burn to DVD media.")
                .arg(format_fixed(static_cast<double>(payload) / MIB, 1),
                     format_fixed(static_cast<double>(CD_USABLE_BYTES) / MIB, 0)));
    }
    return problems;
}

} // namespace spindra
