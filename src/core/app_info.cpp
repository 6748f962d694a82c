/*
 * Supplies the program's version text from the SPINDRA_VERSION macro, fixed at build time.
 */
#include "core/app_info.h"

#include "spindra_version.h"

namespace spindra {

QString program_version() {
    return QStringLiteral(SPINDRA_VERSION);
}

} // namespace spindra
