/*
 * Holds the administrators' program's help text and picks which command runs. A constant table of
 * commands, each with its synopsis, summary and details, feeds two writers: the command list shown
 * by --help, and the page shown by `help COMMAND` or `COMMAND --help`. runAdmin looks at the first
 * argument and handles --version and help itself. Otherwise it hands the remaining arguments to
 * the matching sub-command and returns that command's exit status. A missing, unknown or badly
 * asked command gives status 64, with the message on the error stream.
 */
#include "admin/admin_commands.h"
#include "admin/chain_runs.h"
#include "admin/messages.h"
#include "admin/text_wrap.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <string_view>

namespace kv::admin {

namespace {

// One command's help. The same entry feeds the command list and the command's own page, so a
// change here shows in both.
struct CommandHelp {
    // findCommand compares this exactly with the asked name. runAdmin dispatches on its own string
    // literals, so renaming an entry here does not rename the command that runs.
    std::string_view name;
    std::string_view synopsis; // the arguments after the name
    std::string_view summary;  // the lines of the overview
    std::string_view details;  // what `help COMMAND` adds
    // The arguments in the overview, where the full synopsis would not fit
    // its line: a head wrapped onto a second line reads, to help2man, as a
    // command of its own. `help COMMAND` gives the full one.
    std::string_view shortSynopsis = {};
};

// The command list shows the entries in this order. The line breaks inside a summary only matter
// in the source: both writers turn them into spaces and wrap the text anew. The details are
// written as they stand, so they keep their own breaks and end with a newline; an empty one adds
// nothing to the page.
constexpr auto kCommands = std::to_array<CommandHelp>({
    {"set-credentials", "[--file PATH]",
     "Read the database user name and password as two lines\n"
     "from standard input and store them enciphered in\n"
     "kestrova.INI (section ssu, keys ca and ky).",
     "At a terminal it asks for each, does not show the password as it is typed and\n"
     "asks for it twice: two that differ store nothing. Without --file it writes the\n"
     "user's own kestrova.INI ($XDG_CONFIG_HOME/kestrova); a new one starts as a copy\n"
     "of the system-wide file in effect. --file PATH must be in a directory that\n"
     "exists. Every other line of the file is kept; the file is readable by its owner\n"
     "only.\n"},
    {"encrypt-file", "SRC DST", "Encipher a file.", ""},
    {"decrypt-file", "SRC DST", "Decipher a file made by encrypt-file.", ""},
    {"encode-file", "PATH", "Print the encoded text of a file's first 1,048,576 bytes.", ""},
    {"decode-file", "SRC DST", "Decode a text file, line by line, into DST.", ""},
    {"check", "",
     "Show what startup reads (never a password), the error\n"
     "log, the database locations, and try the connections in\n"
     "setup order.",
     "Ends with status 2 when a database setting is missing and 3 when a connection\n"
     "does not open, as the window program would; what failed is said on standard\n"
     "error.\n"},
    {"demo-data", "DIR [--force] [--clients N] [--packages-per-client M]",
     "Write demo settings (DIR/kestrova) and embedded demo\n"
     "databases (DIR/data), then print the commands that run\n"
     "both programs on them.",
     "Refuses a directory that is not empty unless --force is given; DIR's parent\n"
     "must exist. N clients are shared among three salons; each client gets M\n"
     "packages. kestrova.INI is readable by its owner only. The commands printed\n"
     "give both programs the demo's settings and a run journal of its own\n"
     "(DIR/journal), apart from the user's own.\n"},
    {"history", "[RUN [--csv]]",
     "List the runs recorded in the run journal\n"
     "($XDG_DATA_HOME/kestrova/journal.db), or each change of\n"
     "one run.",
     "Without RUN: number, when, who, salon, action, clients done and failed.\n"
     "With RUN: each change of that run (client name and UID, package, value before\n"
     "and after, and whether it committed); --csv writes the same as CSV with a\n"
     "header row, for a spreadsheet or a mailing.\n"},
    {"hold", "(--salon ID|NAME)... | --all-salons [--from M/D/YYYY] [--start M/D/YYYY] [--client UID]... "
             "[--except UID]... [--yes] [--csv]",
     "Put the clients of the salons' active packages on hold,\n"
     "as the window's first tab does, in one run.",
     "--salon takes a salon's ID, its UID or its exact name (letter case aside) and\n"
     "may be given more than once; a name that fits several salons, or none, is\n"
     "refused. --from is the list's date (packages expiring on or after it; default\n"
     "today). --start is when the holds begin: today (the default) or the --from\n"
     "date; any other date is refused. --client UID (repeatable) takes only those\n"
     "clients of the lists, --except UID all but those; a --client UID that no list\n"
     "holds is refused, an --except UID that none holds is only mentioned.\n"
     "Without --yes nothing is written: it lists every client per salon with the\n"
     "totals (--csv: the whole list as CSV). With --yes it puts them on hold, each\n"
     "client whole or not at all, many clients to a commit, recorded as one run of\n"
     "the journal. SIGINT or SIGTERM stops it between clients. Exit status 0 when\n"
     "every client is on hold, 1 when any failed, ended unknown, was in use by\n"
     "another run or was not reached.\n",
     "(--salon ID|NAME)... | --all-salons [OPTION]..."},
    {"release", "(--salon ID|NAME)... | --all-salons [--since M/D/YYYY] [--client UID]... [--except UID]... "
                "[--yes] [--csv]",
     "Take the salons' clients on hold since a date off hold\n"
     "and extend their packages, as the window's second tab\n"
     "does, in one run.",
     "--salon, --client and --except as for hold. --since is the list's date\n"
     "(clients on hold since then or later; default 3/15/2020, as the window's\n"
     "tab). Without --yes nothing is written: it lists every client per salon with\n"
     "each package's date now and after, the packages left as they are (their date\n"
     "is not a date) and the clients left alone (their hold start is not a date),\n"
     "with the totals (--csv: as CSV). With --yes it takes them off hold, each\n"
     "client whole or not at all, many clients to a commit, recorded as one run of\n"
     "the journal. SIGINT or SIGTERM stops it between clients. Exit status 0 when\n"
     "every client is off hold, 1 when any failed, ended unknown, was left alone,\n"
     "was in use by another run or was not reached.\n",
     "(--salon ID|NAME)... | --all-salons [OPTION]..."},
    {"undo", "RUN [--dry-run] [--salon ID|NAME]",
     "Put back what a run wrote, where the database still holds\n"
     "what the run wrote.",
     "Each client whole or not at all. A client of which anything changed since, or\n"
     "that a later run changed, is left alone as a whole and listed, and so is what\n"
     "never committed. The undo is recorded as a run of its own, so it can be undone;\n"
     "--dry-run only shows what it would do. --salon undoes only what the run did to\n"
     "the clients that belong to that salon (for a run of hold or release over\n"
     "several salons).\n"},
});

// The column where every summary starts in the command list. A head's last line may fill at most
// 32 columns and still keep the summary's first line beside it, after at least one space.
constexpr std::size_t kSummaryColumn = 33;

// Searches the table in order and returns null for a name that is not in it; runAdmin takes null
// as an unknown command.
const CommandHelp* findCommand(std::string_view name) {
    const auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](auto& c) { return c.name == name; });
    return it == kCommands.end() ? nullptr : &*it;
}

// `head` (wrapped within the line width when it is long), then the summary,
// wrapped anew into the column from kSummaryColumn to the line width, its first
// line beside the head when there is room.
void writeSummary(std::ostream& out, const std::string& head, std::string_view summary) {
    std::string line = wrapped("  " + head, 6);
    // Every line of a wrapped head except the last is written at once. The last stays in `line`,
    // so the summary's first line can follow it on the same row.
    if (const std::size_t lastBreak = line.rfind('\n'); lastBreak != std::string::npos) {
        out << line.substr(0, lastBreak + 1);
        line.erase(0, lastBreak + 1);
    }
    std::string text(summary);
    // The summary is joined back into one paragraph, then wrapped to the width of its own column,
    // kLineWidth - kSummaryColumn.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::string_view rest;
    const std::string lines = wrapped(text, 0, kLineWidth - kSummaryColumn);
    rest = lines;
    bool first = true;
    // `first` forces one pass even for an empty summary, so the head is still written. Example: "
    // check" takes 7 columns, so it is padded to 33 and the summary starts beside it. A head whose
    // last line fills 33 or more columns gets a row of its own, and the summary starts on the next
    // row at the same column.
    while (!rest.empty() || first) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (columnsOf(line) + 1 > kSummaryColumn) {
            out << line << '\n';
            line.clear();
        }
        // After the first row `line` is empty, so the summary's later rows are indented by 33
        // spaces alone.
        line.resize(kSummaryColumn, ' ');
        out << line << rest.substr(0, end) << '\n';
        // Drops the row just written and its newline. The min stops the last row, which has no
        // newline, from moving past the end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        line.clear();
        first = false;
    }
}

// runAdmin sends this to standard error when no command is given, and to standard output when help
// is asked for.
void writeUsage(std::ostream& out) {
    // The "or:" lines are the form help2man takes into a manual page's synopsis.
    out << "Usage: package-hold-admin COMMAND [ARGS]\n"
           "  or:  package-hold-admin help COMMAND\n"
           "  or:  package-hold-admin COMMAND --help\n"
           "\n"
           "Commands:\n";
    for (const CommandHelp& command : kCommands) {
        std::string head(command.name);
        // Only hold and release have a short synopsis; their full one appears on their own page.
        const std::string_view synopsis = command.shortSynopsis.empty() ? command.synopsis : command.shortSynopsis;
        if (!synopsis.empty())
            head.append(" ").append(synopsis);
        writeSummary(out, head, command.summary);
    }
    // The program's own two options, set in the same columns as the commands.
    writeSummary(out, "--help", "Show this text.");
    writeSummary(out, "--version", "Show the program's version.");
}

// Writes the full usage line, then the summary over the whole line width, then the details, which
// are left out when empty.
void writeCommandHelp(std::ostream& out, const CommandHelp& command) {
    std::string usage = "Usage: package-hold-admin " + std::string(command.name);
    if (!command.synopsis.empty())
        usage.append(" ").append(command.synopsis);
    // The full synopses of hold and release run past the line width, so the usage is wrapped
    // before the blank line that follows it.
    out << wrapped(usage, 8) << "\n\n";
    // The summary is broken for the command list's narrow column: here it
    // takes the whole width.
    std::string summary(command.summary);
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    out << wrapped(summary, 0) << '\n';
    if (!command.details.empty())
        out << '\n' << command.details;
}

// True when --help or -h appears anywhere among a command's arguments, not only right after its
// name.
bool asksForHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

} // namespace

int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    // No command at all is a usage error: the command list goes to standard error and the status
    // is 64.
    if (args.empty()) {
        writeUsage(err);
        return kExitUsage;
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--version") {
        out << "package-hold-admin " << KV_VERSION << '\n';
        return kExitOk;
    }
    // A bare `help` does the same as --help.
    if (command == "--help" || command == "-h" || (command == "help" && rest.empty())) {
        writeUsage(out);
        return kExitOk;
    }
    if (command == "help") {
        // `rest` is not empty here, because a bare `help` has already returned. A name that is not
        // in the table, or more than one name, is refused with status 64.
        const CommandHelp* asked = findCommand(rest.front());
        if (!asked || rest.size() > 1) {
            Problem(err, "help") << "no help for '" << rest.front() << "' (see --help)";
            return kExitUsage;
        }
        writeCommandHelp(out, *asked);
        return kExitOk;
    }
    // A known command with --help or -h anywhere in its arguments shows its page and does not run,
    // whatever its other arguments are. An unknown one falls through to the error at the end.
    if (const CommandHelp* known = findCommand(command); known && asksForHelp(rest)) {
        writeCommandHelp(out, *known);
        return kExitOk;
    }
    // Each sub-command gets the arguments after its name and returns its own exit status.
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
    // hold and release share chainRun, which tells them apart by the RunAction it is given.
    if (command == "hold")
        return chainRun(RunAction::PlaceHolds, rest, out, err);
    if (command == "release")
        return chainRun(RunAction::ReleaseHolds, rest, out, err);
    // Anything else, an unknown option included, is a usage error with status 64.
    Problem(err, "") << "unknown command '" << command << "' (see --help)";
    return kExitUsage;
}

} // namespace kv::admin
