#include "core/path_discovery.h"

namespace spindra {

QStringList walk_floppy_images(const QString&) { return {}; }
QString normalize_for_dedup(const QString& path) { return path; }

} // namespace spindra
