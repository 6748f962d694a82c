#pragma once

#include <QString>
#include <QStringList>

namespace spindra {

// The floppy images that `path` stands for (a file, or a folder walked with limits).
QStringList walk_floppy_images(const QString& path);

// The key by which two path texts are recognised as naming the same image.
QString normalize_for_dedup(const QString& path);

} // namespace spindra
