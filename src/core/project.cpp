/*
 * Implements the project model's helpers: image queries go to the file-system helpers, and save
 * and load hand over to the project file's writer and reader.
 */
#include "core/project.h"

#include "core/fs_util.h"
#include "core/project_file.h"

namespace spindra {

QString FloppyImage::filename() const {
    return last_path_component(path);
}

QString FloppyImage::display_label() const {
    return label.isEmpty() ? filename() : label;
}

bool FloppyImage::exists() const {
    return is_regular_file(path);
}

// A file that cannot be examined counts as zero bytes.
qint64 FloppyImage::size_bytes() const {
    const auto st = stat_follow(path);
    return st ? st->size : 0;
}

void Project::save(const QString& path) const {
    write_project_file(*this, path);
}

Project Project::load(const QString& path) {
    return read_project_file(path);
}

bool Project::has_default() const {
    for (const auto& image : images)
        if (image.is_default)
            return true;
    return false;
}

// With images [A, B] and none flagged, A becomes the default; an existing flag on any entry is
// left alone, and an empty list stays empty.
void Project::ensure_one_default() {
    if (!images.empty() && !has_default())
        images.front().is_default = true;
}

} // namespace spindra
