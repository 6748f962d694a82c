#include "core/bootloader.h"

namespace spindra::detail {

QString safe_label(const QString& name) { return name; }
QString write_isolinux_config(const Project&, const QStringList&, const QString&) { return {}; }

} // namespace spindra::detail
