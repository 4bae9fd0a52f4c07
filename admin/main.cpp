// The administrators' command-line program.
#include "admin/admin_commands.h"
#include "app/core_dumps.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    // set-credentials and check hold the database password in memory.
    kv::disableCoreDumps();
    QCoreApplication application(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kv::admin::runAdmin(args, std::cin, std::cout, std::cerr);
}
