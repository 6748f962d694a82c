#pragma once

#include "core/project.h"

#include <QString>

namespace spindra {

// What `inspect` reports about a project, and what the window's status bar
// shows. It reports the project as its file holds it: no default entry is
// filled in.
struct ProjectSummary {
    QString title;
    QString bootloader;
    QString menu_style;
    qint64 timeout_secs = 0;
    qint64 image_count = 0;
    QString default_entry;      // display label of the first flagged entry; "" when none is flagged
    qint64 existing_images = 0; // entries whose path names a regular file, links followed
    qint64 missing_images = 0;
    // The existing images as the disc holds them, with the background picture
    // only in the "vesa" menu style.
    qint64 payload_bytes = 0;
    double payload_mib = 0.0;   // rounded to one decimal place
    double cd_usable_mib = 0.0; // the CD budget, rounded likewise
    // The project's taken-over values, so that the JSON form shows title,
    // bootloader, menu style and timeout with the JSON types the file gave them.
    TakenOverValues taken_over;

    // The seven lines `inspect` prints, each ending in LF.
    QString text() const;
    // The JSON object `inspect --json` prints, in the project file's form,
    // followed by LF.
    QString json() const;

    bool operator==(const ProjectSummary&) const = default;
};

// The summary of `project`; missing images are counted, not sized.
ProjectSummary project_summary(const Project& project);

} // namespace spindra
