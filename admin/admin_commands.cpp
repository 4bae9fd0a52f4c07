#include "admin/admin_commands.h"

#include <ostream>

namespace kv::admin {

namespace {
constexpr const char* kUsage =
    "Usage: package-hold-admin COMMAND [ARGS]\n"
    "\n"
    "Commands:\n"
    "  set-credentials [--file PATH]  Read the database user name and password as two lines\n"
    "                                 from standard input and store them enciphered in\n"
    "                                 kestrova.INI (section ssu, keys ca and ky).\n"
    "  encrypt-file SRC DST           Encipher a file.\n"
    "  decrypt-file SRC DST           Decipher a file made by encrypt-file.\n"
    "  encode-file PATH               Print the encoded text of a file's first 1,048,576 bytes.\n"
    "  decode-file SRC DST            Decode a text file, line by line, into DST.\n"
    "  check                          Show what startup reads (never a password), the database\n"
    "                                 locations, and try the connections in setup order.\n"
    "  demo-data DIR [--force] [--clients N] [--packages-per-client M]\n"
    "                                 Write demo settings (DIR/kestrova) and embedded demo\n"
    "                                 databases (DIR/data); run the program on them with\n"
    "                                 XDG_CONFIG_HOME=DIR.\n"
    "  history                        List the runs recorded in the run journal\n"
    "                                 ($XDG_DATA_HOME/kestrova/journal.db): number, when, who,\n"
    "                                 salon, action, clients done and failed.\n"
    "  history RUN [--csv]            List each change of a run: client name and UID, package,\n"
    "                                 value before and after, and whether it committed; --csv\n"
    "                                 writes the same as CSV with a header row.\n"
    "  undo RUN [--dry-run]           Put back what a run wrote, one transaction per client,\n"
    "                                 wherever the database still holds what the run wrote;\n"
    "                                 anything changed since, or never committed, is left alone\n"
    "                                 and listed. The undo is recorded as a run of its own (so\n"
    "                                 it can be undone); --dry-run only shows what it would do.\n"
    "  --help                         Show this text.\n";
} // namespace

int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return kExitUsage;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return kExitOk;
    }
    if (command == "set-credentials")
        return setCredentials(rest, in, out, err);
    if (command == "encrypt-file" || command == "decrypt-file" || command == "encode-file" ||
        command == "decode-file")
        return fileCommand(command, rest, out, err);
    if (command == "check")
        return check(rest, out, err);
    if (command == "demo-data")
        return demoData(rest, out, err);
    if (command == "history")
        return history(rest, out, err);
    if (command == "undo")
        return undo(rest, out, err);
    err << "package-hold-admin: unknown command '" << command << "' (see --help)\n";
    return kExitUsage;
}

} // namespace kv::admin
