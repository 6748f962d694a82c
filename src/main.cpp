#include "app.h"
#include "cli.h"

#include <QStringList>

int main(int argc, char** argv) {
    // The window route of the command line opens the desktop window.
    spindra::cli::set_gui_launcher(
        [](const QStringList& gui_args) { return spindra::app::main(gui_args); });
    return spindra::cli::run_program(argc, argv);
}
