// Child processes on Windows.

#include "core/process_util.h"

#include <QProcess>

namespace spindra::detail {

void tie_to_parent(QProcess& process) {
    // Windows has no signal on the parent's death; a stop requested through
    // the token still ends the child.
    Q_UNUSED(process);
}

} // namespace spindra::detail
