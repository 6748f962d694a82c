#include "app.h"
#include "cli.h"

#include <QStringList>
#include <iostream>

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The window route of the command line opens the desktop window.
    spindra::cli::set_gui_launcher(
        [](const QStringList& gui_args) { return spindra::app::main(gui_args); });
    return spindra::cli::main(args, std::cout, std::cerr);
}
