// Child processes on POSIX hosts.

#include "core/process_util.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace spindra::detail {

void tie_to_parent(QProcess& process) {
#ifdef Q_OS_LINUX
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (::getppid() != parent)
            ::_exit(127);
    });
#else
    // macOS and the BSDs have no signal on the parent's death; a stop
    // requested through the token still ends the child.
    Q_UNUSED(process);
#endif
}

} // namespace spindra::detail
