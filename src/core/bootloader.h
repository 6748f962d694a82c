#pragma once

#include "core/project.h"

#include <QString>
#include <QStringList>

namespace spindra::detail {

QString safe_label(const QString& name);
QString write_isolinux_config(const Project& project, const QStringList& staged_names,
                              const QString& version);

} // namespace spindra::detail
