#include "cli.h"

#include <QStringList>
#include <iostream>

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return spindra::cli::main(args, std::cout, std::cerr);
}
