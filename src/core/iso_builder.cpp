#include "core/iso_builder.h"

#include "core/error.h"
#include "core/format.h"
#include "core/fs_util.h"
#include "core/image_prep.h"
#include "core/process_util.h"
#include "core/tools.h"
#include "core/utf8_text.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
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
        if (!is_regular_file(project.background_image))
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

namespace detail {

QString volume_identifier(const QString& title) {
    if (title.isEmpty())
        return QStringLiteral("SPINDRA");
    // ISO 9660 holds 32 bytes, and xorriso refuses a longer identifier.
    return utf8_prefix(title, 32);
}

QStringList xorriso_arguments(const QString& output_path, const QString& volume_id,
                              const StagingResult& staging) {
    QStringList args{QStringLiteral("-as"), QStringLiteral("mkisofs"),
                     QStringLiteral("-o"),  output_path,
                     QStringLiteral("-V"),  volume_id,
                     QStringLiteral("-J"),  QStringLiteral("-R"),
                     QStringLiteral("-b"),  staging.boot_image_relpath,
                     QStringLiteral("-c"),  staging.boot_catalog_relpath};
    args << staging.extra_xorriso_args << QStringLiteral("iso");
    return args;
}

} // namespace detail

BuildResult build(const Project& project, const BuildOptions& options,
                  const ProgressCallback& progress_in, const LogCallback& log_in,
                  const std::stop_token& stop) {
    throw_if_stopped(stop);
    const ProgressCallback progress = or_ignore(progress_in);
    const LogCallback log = or_ignore(log_in);

    const QStringList problems = validate_project(project);
    if (!problems.isEmpty())
        throw Error(QStringLiteral("Project has problems:\n  \u2022 ") +
                    problems.join(QStringLiteral("\n  \u2022 ")));
    // Checking containers reads them whole, which takes a while for many.
    throw_if_stopped(stop);

    const std::optional<QString> found = find_xorriso(options.xorriso_override);
    if (!found)
        throw Error(install_hint());
    const QString xorriso = resolve_path(*found);
    log("Using xorriso: " + xorriso);

    // Private to the user (0700), removed with everything in it when this
    // object goes away, on success and on failure alike, unless kept.
    QTemporaryDir staging(QDir(QDir::tempPath()).filePath(QStringLiteral("spindra_XXXXXX")));
    if (!staging.isValid())
        throw Error(QStringLiteral("Cannot create a staging folder in '%1': %2")
                        .arg(QDir::tempPath(), staging.errorString()));
    staging.setAutoRemove(!options.keep_staging);
    const QString staging_path = staging.path();
    const QString iso_root = QDir(staging_path).filePath(QStringLiteral("iso"));
    make_directories(iso_root);
    log("Staging in: " + staging_path);

    const BootloaderDescriptor& descriptor = backend_descriptor(project.bootloader);
    const std::unique_ptr<BootloaderBackend> backend = descriptor.create();
    log("Bootloader: " + descriptor.label);
    const StagingResult staged = backend->stage(project, iso_root, progress, stop);
    throw_if_stopped(stop);

    progress(QStringLiteral("Building ISO..."), -1.0);
    const QString output = resolve_path(options.output_path);
    const QStringList args =
        detail::xorriso_arguments(output, detail::volume_identifier(project.title), staged);
    const int status =
        run_streaming(QStringList{xorriso} + args, log, {}, std::nullopt, staging_path, stop);
    if (status != 0)
        throw Error(QStringLiteral("xorriso exited with status %1").arg(status));

    const std::optional<FileStatus> iso = stat_follow(output);
    if (!iso)
        throw file_error(QStringLiteral("Cannot read"), output, errno);
    log(QStringLiteral("Built %1 (%2 MiB)")
            .arg(output, format_fixed(static_cast<double>(iso->size) / MIB, 1)));
    progress(QStringLiteral("Build complete."), 1.0);

    BuildResult result;
    result.iso_path = output;
    if (options.keep_staging)
        result.staging_path = staging_path;
    return result;
}

} // namespace spindra
