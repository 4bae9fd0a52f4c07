#include "admin/admin_commands.h"
#include "admin/client_database.h"
#include "admin/run_texts.h"

#include "db/client_hold_state.h"
#include "db/run_journal_reader.h"
#include "errors/error_info.h"

#include <charconv>
#include <iomanip>
#include <ostream>

namespace kv::admin {

namespace {

// The state of an entry, a pending one settled against the clients database
// when that can be opened (left "not settled" otherwise).
EntryState stateOf(const ClientEntry& entry, ClientDatabaseOnDemand& clients) {
    if (entry.state != EntryState::Pending)
        return entry.state;
    if (Connection* connection = clients.get())
        return settledState(*connection, entry);
    return EntryState::Pending;
}

// Escaped for the terminal (terminalText), then padded to `width` characters.
std::string padded(const QString& text, int width) {
    const QString shown = terminalText(text);
    std::string utf8 = shown.toStdString();
    const auto length = static_cast<int>(shown.size());
    if (length < width)
        utf8.append(static_cast<std::size_t>(width - length), ' ');
    return utf8;
}

void listRuns(const RunJournalReader& journal, ClientDatabaseOnDemand& clients, std::ostream& out) {
    const std::vector<RunRecord> runs = journal.runs();
    if (runs.empty()) {
        out << "No runs recorded in " << journal.file().string() << '\n';
        return;
    }
    out << "Runs recorded in " << journal.file().string() << ":\n";
    out << "   Run  When                 Who                       Salon                 Action"
           "              Done  Failed\n";
    for (const RunRecord& run : runs) {
        int done = 0, failed = 0, unsettled = 0;
        if (run.totals) {
            done = run.totals->done;
            failed = run.totals->failed;
        } else {
            // A run that never finished: count what its entries say.
            for (const ClientEntry& entry : journal.entries(run.run)) {
                const EntryState state = stateOf(entry, clients);
                ++(state == EntryState::Committed ? done : state == EntryState::Pending ? unsettled : failed);
            }
        }
        out << std::setw(6) << run.run << "  " << padded(momentText(run.started), 19) << "  "
            << padded(run.login + QLatin1Char('@') + run.host, 24) << "  " << padded(run.salonName, 20)
            << "  " << padded(actionText(run), 18) << std::setw(6) << done << std::setw(8) << failed;
        if (!run.totals)
            out << "  (not finished" << (unsettled ? ", " + std::to_string(unsettled) + " not settled" : "")
                << ')';
        else if (run.totals->cancelled)
            out << "  (cancelled)";
        out << '\n';
    }
    if (!clients.failure().empty())
        out << "The clients database could not be opened (" << clients.failure()
            << "): unmarked entries are shown as not settled.\n";
}

void describeRun(const RunJournalReader& journal, const RunRecord& run, std::ostream& out) {
    out << "Run " << run.run << ": " << actionText(run).toStdString() << ", salon "
        << terminalString(run.salonName) << " (" << terminalString(run.salonUid) << "), "
        << momentText(run.started).toStdString() << " by " << terminalString(run.login) << " on "
        << terminalString(run.host);
    if (run.totals)
        out << "; " << run.totals->done << " done, " << run.totals->failed << " failed, "
            << run.totals->skipped << " skipped" << (run.totals->cancelled ? ", cancelled" : "");
    else
        out << "; not finished";
    out << '\n';
    for (int undo : journal.undoneBy(run.run))
        out << "Undone by run " << undo << '\n';
}

void listChanges(const std::vector<ClientEntry>& entries, ClientDatabaseOnDemand& clients,
                 std::ostream& out) {
    for (const ClientEntry& entry : entries) {
        const ClientChange& change = entry.change;
        out << clientText(change).toStdString() << ": " << stateText(stateOf(entry, clients)).toStdString()
            << '\n';
        if (movesHold(change))
            out << "  hold: " << terminalString(holdText(change.before)) << " -> "
                << terminalString(holdText(change.after)) << '\n';
        for (const PackageChange& package : change.packages)
            out << "  " << packageText(package).toStdString() << ": "
                << terminalString(valueText(package.expirationBefore)) << " -> "
                << terminalString(valueText(package.expirationAfter)) << '\n';
    }
}

void writeCsv(int run, const std::vector<ClientEntry>& entries, ClientDatabaseOnDemand& clients,
              std::ostream& out) {
    const auto row = [&](const std::vector<QString>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i)
            out << (i ? "," : "") << csvField(fields[i]);
        out << "\r\n";
    };
    row({"Run", "Client UID", "Last name", "First name", "State", "Change", "Package", "Position", "Before",
         "After"});
    for (const ClientEntry& entry : entries) {
        const ClientChange& change = entry.change;
        const QString state = stateText(stateOf(entry, clients));
        const QString uid = valueText(change.clientUid);
        if (movesHold(change))
            row({QString::number(run),
                 uid,
                 change.lastName,
                 change.firstName,
                 state,
                 "hold",
                 {},
                 {},
                 holdText(change.before),
                 holdText(change.after)});
        for (const PackageChange& package : change.packages)
            row({QString::number(run), uid, change.lastName, change.firstName, state, "expiration date",
                 package.packageName, valueText(package.position), valueText(package.expirationBefore),
                 valueText(package.expirationAfter)});
    }
}

} // namespace

bool readRunNumber(const std::string& text, int& run) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), run);
    return ec == std::errc() && end == text.data() + text.size() && run > 0;
}

int history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<int> number;
    bool csv = false;
    for (const std::string& arg : args) {
        int value = 0;
        if (arg == "--csv")
            csv = true;
        else if (!number && readRunNumber(arg, value))
            number = value;
        else {
            err << "history: unexpected argument '" << arg << "' (usage: history [RUN [--csv]])\n";
            return kExitUsage;
        }
    }
    if (csv && !number) {
        err << "history: --csv needs a run number\n";
        return kExitUsage;
    }
    try {
        const RunJournalReader journal;
        ClientDatabaseOnDemand clients;
        if (!number) {
            listRuns(journal, clients, out);
            return kExitOk;
        }
        const std::optional<RunRecord> run = journal.run(*number);
        if (!run) {
            err << "history: no run " << *number << " in " << journal.file().string() << '\n';
            return kExitFailure;
        }
        const std::vector<ClientEntry> entries = journal.entries(run->run);
        if (csv) {
            writeCsv(run->run, entries, clients, out);
        } else {
            describeRun(journal, *run, out);
            listChanges(entries, clients, out);
        }
        if (!clients.failure().empty())
            err << "history: the clients database could not be opened (" << clients.failure()
                << "): unmarked entries are shown as not settled\n";
        return kExitOk;
    } catch (const Failure& failure) {
        err << "history: " << failure.info().Description << '\n';
        return kExitFailure;
    }
}

} // namespace kv::admin
