// The administrators' command-line program.
#include "admin/admin_commands.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kv::admin::runAdmin(args, std::cin, std::cout, std::cerr);
}
