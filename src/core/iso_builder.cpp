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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

namespace spindra {

namespace {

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
        // The window validates before its worker validates again: read once.
        const VerificationResult verified = verify_imz_remembered(image.path, *status);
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

// Whether `input`, a file the build reads, is the file at `output` (whose
// entry is of `kind`): named the same once their folders are resolved, or
// the same file under another name. A link at the output is replaced rather
// than written through, so only a file there can be an input under another name.
bool is_input(const QString& input, const QString& output, EntryKind kind) {
    if (input.isEmpty())
        return false;
    try {
        if (resolve_folder_of(input) == output)
            return true;
    } catch (const Error&) {
        return false; // a path that cannot be resolved names no file the output could be
    }
    return kind == EntryKind::Regular && same_file(output, input);
}

// The absolute output path, its folder resolved. Refuses an output that is
// not a place for a new file, or that would destroy one of the build's inputs.
QString checked_output(const Project& project, const BuildOptions& options) {
    const QString output = resolve_folder_of(options.output_path);
    const EntryKind kind = entry_kind(output);
    // A folder, or a link to one, names where the ISO should go rather than
    // the ISO itself; the link is not the user's to lose to a file.
    const std::optional<FileStatus> target = stat_follow(output);
    if (kind == EntryKind::Directory ||
        (kind == EntryKind::SymbolicLink && target && target->directory))
        throw Error(QStringLiteral("The output '%1' is a folder. Give the path of the ISO file to "
                                   "write, such as '%2'.")
                        .arg(output, QDir(output).filePath(QStringLiteral("disc.iso"))));
    if (kind == EntryKind::Other)
        throw Error(QStringLiteral("The output '%1' is not a regular file. Choose another output "
                                   "path.")
                        .arg(output));

    const QString destroys =
        QStringLiteral("; writing the ISO there would destroy it. Choose another output path.");
    if (is_input(options.project_path, output, kind))
        throw Error(QStringLiteral("The output '%1' is the project file itself").arg(output) +
                    destroys);
    int number = 0;
    for (const FloppyImage& image : project.images) {
        ++number;
        if (is_input(image.path, output, kind))
            throw Error(QStringLiteral("The output '%1' is image %2 of the project")
                            .arg(output)
                            .arg(number) +
                        destroys);
    }
    if (is_input(project.background_image, output, kind))
        throw Error(
            QStringLiteral("The output '%1' is the project's background picture").arg(output) +
            destroys);
    return output;
}

// The start of the name of the file xorriso writes beside the output: the
// output's name, cut so that the whole name stays well within the usual
// 255-byte limit, and a mark of who left it should spindra be killed.
QString partial_iso_prefix(const QString& output) {
    QString name = QFileInfo(output).fileName();
    if (name.size() > 64)
        name.truncate(name.at(63).isHighSurrogate() ? 63 : 64);
    return name + QStringLiteral(".spindra-");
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
                .arg(format_mib(payload, 1), format_mib(CD_USABLE_BYTES, 0)));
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
    // xorriso reads its start-up files unless this is its very first argument.
    args.prepend(QStringLiteral("-no_rc"));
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
    const QString output = checked_output(project, options);

    const std::optional<QString> found = find_xorriso(options.xorriso_override);
    if (!found)
        throw Error(install_hint());
    const QString xorriso = resolve_path(*found);
    log(QStringLiteral("Using xorriso: ") + xorriso);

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
    log(QStringLiteral("Staging in: ") + staging_path);

    const BootloaderDescriptor& descriptor = backend_descriptor(project.bootloader);
    const std::unique_ptr<BootloaderBackend> backend = descriptor.create();
    log(QStringLiteral("Bootloader: ") + descriptor.label);
    const StagingResult staged = backend->stage(project, iso_root, progress, stop);
    throw_if_stopped(stop);

    progress(QStringLiteral("Building ISO..."), -1.0);
    // xorriso writes a new file beside the output, so that renaming it over
    // the output is one step on the same file system; it goes on any failure.
    ReplacingFile partial(output, partial_iso_prefix(output), QStringLiteral(".part"));
    std::optional<QString> failure = partial.open();
    if (!failure)
        failure = partial.close(); // xorriso writes it by name
    if (failure)
        throw Error(QStringLiteral("Cannot create '%1': %2").arg(partial.temp_path(), *failure));
    const QStringList args = detail::xorriso_arguments(
        partial.temp_path(), detail::volume_identifier(project.title), staged);
    // xorriso's own count of what it wrote, to check the file against.
    static const QRegularExpression PRODUCED(
        QStringLiteral("^ISO image produced: (\\d{1,15}) sectors"));
    std::optional<qint64> reported_bytes;
    const LogCallback watch = [&](const QString& line) {
        log(line);
        const QRegularExpressionMatch match = PRODUCED.match(line);
        if (match.hasMatch())
            reported_bytes = match.captured(1).toLongLong() * 2048;
    };
    const int status =
        run_streaming(QStringList{xorriso} + args, watch, {}, std::nullopt, staging_path, stop);
    if (status != 0)
        throw Error(QStringLiteral("xorriso exited with status %1").arg(status));

    std::error_code unreadable;
    const std::optional<FileStatus> iso = stat_follow(partial.temp_path(), unreadable);
    if (!iso)
        throw file_error(QStringLiteral("Cannot read"), partial.temp_path(), unreadable);
    if (!reported_bytes)
        throw Error(QStringLiteral("xorriso did not report the size of the ISO image, so it "
                                   "cannot be checked; '%1' was not changed.")
                        .arg(output));
    if (iso->size != *reported_bytes)
        throw Error(QStringLiteral("The new ISO image holds %1 bytes, not the %2 that xorriso "
                                   "reported. Check the free space in '%3' and build again; '%4' "
                                   "was not changed.")
                        .arg(iso->size)
                        .arg(*reported_bytes)
                        .arg(QFileInfo(output).path(), output));
    // The last moment a stop still leaves the output as it was.
    throw_if_stopped(stop);
    partial.commit();
    log(QStringLiteral("Built %1 (%2 MiB)").arg(output, format_mib(iso->size, 1)));
    progress(QStringLiteral("Build complete."), 1.0);

    BuildResult result;
    result.iso_path = output;
    if (options.keep_staging)
        result.staging_path = staging_path;
    return result;
}

} // namespace spindra
