/*
 * Builds a ProjectSummary from a Project and renders it as a plain-text report or as JSON.
 * project_summary copies the headline fields, checks each image on disk and sizes only those
 * found, adding the background picture only in the "vesa" style. text() and json() only format the
 * stored values.
 */
#include "core/project_summary.h"

#include "core/format.h"
#include "core/image_prep.h"
#include "core/json_text.h"
#include "core/project_json.h"

#include <QStringList>
#include <optional>

namespace spindra {

ProjectSummary project_summary(const Project& project) {
    ProjectSummary summary;
    summary.title = project.title;
    summary.bootloader = project.bootloader;
    summary.menu_style = project.menu_style;
    summary.timeout_secs = project.timeout_secs;
    summary.taken_over = project.taken_over;
    summary.image_count = static_cast<qint64>(project.images.size());

    QStringList existing;
    bool default_found = false;
    for (const auto& image : project.images) {
        if (image.exists())
            existing << image.path;
        else
            ++summary.missing_images;
        // Only the first flagged entry is named, so with two flagged the second is ignored; with
        // none flagged, default_entry stays empty and text() shows "(none)".
        if (image.is_default && !default_found) {
            summary.default_entry = image.display_label();
            default_found = true;
        }
    }
    summary.existing_images = existing.size();

    std::optional<QString> background;
    // In any other style, `background` stays empty and the picture is not counted, even when a
    // path is set.
    if (project.menu_style == u"vesa")
        background = project.background_image;
    summary.payload_bytes = total_disc_payload(existing, background);
    constexpr double MIB = 1048576.0;
    // Example: 1600000 bytes is 1.5259 MiB, which rounds to 1.5.
    summary.payload_mib = round_to(static_cast<double>(summary.payload_bytes) / MIB, 1);
    summary.cd_usable_mib = round_to(static_cast<double>(CD_USABLE_BYTES) / MIB, 1);
    return summary;
}

QString ProjectSummary::text() const {
    const QString shown_default =
        default_entry.isEmpty() ? QStringLiteral("(none)") : default_entry;
    QString text = QStringLiteral("Title: ") + title + u'\n';
    text += QStringLiteral("Bootloader: ") + bootloader + u'\n';
    text += QStringLiteral("Menu style: ") + menu_style + u'\n';
    text += QStringLiteral("Timeout: %1s\n").arg(timeout_secs);
    text += QStringLiteral("Images: %1 (%2 existing, %3 missing)\n")
                .arg(image_count)
                .arg(existing_images)
                .arg(missing_images);
    text += QStringLiteral("Default entry: ") + shown_default + u'\n';
    text += QStringLiteral("Payload: %1 MiB / %2 MiB usable CD budget\n")
                .arg(format_fixed(payload_mib, 1), format_fixed(cd_usable_mib, 1));
    return text;
}

QString ProjectSummary::json() const {
    Json object = Json::object();
    // These four fields go through field_json, so a title read from the number 7 is written as 7
    // again; the counts and sizes below are always plain integers.
    object["title"] = field_json("title", title, taken_over);
    object["bootloader"] = field_json("bootloader", bootloader, taken_over);
    object["menu_style"] = field_json("menu_style", menu_style, taken_over);
    object["timeout_secs"] = field_json("timeout_secs", timeout_secs, taken_over);
    object["image_count"] = static_cast<std::int64_t>(image_count);
    object["default_entry"] = default_entry.toStdString();
    object["existing_images"] = static_cast<std::int64_t>(existing_images);
    object["missing_images"] = static_cast<std::int64_t>(missing_images);
    object["payload_bytes"] = static_cast<std::int64_t>(payload_bytes);
    object["payload_mib"] = payload_mib;
    object["cd_usable_mib"] = cd_usable_mib;
    // The writer escapes everything outside printable ASCII.
    return QString::fromStdString(write_json(object)) + u'\n';
}

} // namespace spindra
