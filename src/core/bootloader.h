#pragma once

#include "core/project.h"

#include <QString>
#include <QStringList>

namespace spindra::detail {

// The ISOLINUX label for a staged file name: letters and numbers (any script,
// any plane) stay, every other character becomes "_"; an empty name gives
// "entry". Different names may give the same label.
QString safe_label(const QString& name);

// The complete text of isolinux.cfg for `project`. `staged_names[i]` is the
// file name under which image i was placed in the disc's "images" directory;
// there must be exactly one per image, otherwise Error is thrown. Lines end
// with "\n"; the caller converts line ends when it writes the file. Touches
// no file.
QString write_isolinux_config(const Project& project, const QStringList& staged_names,
                              const QString& version);

} // namespace spindra::detail
