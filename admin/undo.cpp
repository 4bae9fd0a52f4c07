/*
 * Carries out the undo command: it reads a run number, an optional --dry-run and an optional
 * --salon, finds the run in the run journal and passes the work to undoRun, which reports each
 * client to an UndoPrinter. The undo is first played into a string buffer with no journal record.
 * Only when that preview would restore something, and it is no dry run, is a new journal run
 * started and undoRun called a second time against it. The counts of the pass that ran last decide
 * the summary and the exit code.
 */
#include "admin/admin_commands.h"
#include "admin/chain_runs.h"
#include "admin/client_database.h"
#include "admin/messages.h"
#include "admin/run_texts.h"

#include "core/count_text.h"
#include "db/connection.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "errors/error_info.h"
#include "runs/undo_run.h"

#include <algorithm>
#include <ostream>
#include <sstream>

namespace kv::admin {

namespace {

QString shownValue(const QVariant& value) {
    // valueText shows null as empty text, which would leave a blank in "wrote X, now Y"; "(none)"
    // fills it.
    return value.isNull() ? QStringLiteral("(none)") : valueText(value);
}

// "changed by later run 4", "changed by later runs 4, 6 and 9".
QString laterRunsText(const std::vector<int>& runs) {
    // For {4, 6, 9} the loop adds " 4", ", 6", " and 9"; an empty list gives the heading with no
    // number.
    QString text =
        runs.size() == 1 ? QStringLiteral("changed by later run") : QStringLiteral("changed by later runs");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        text += i == 0                 ? QStringLiteral(" ")
                : i + 1 == runs.size() ? QStringLiteral(" and ")
                                       : QStringLiteral(", ");
        text += QString::number(runs[i]);
    }
    return text;
}

QString reasonText(const UndoLeftAlone& reason) {
    switch (reason.kind) {
    case UndoLeftAlone::Kind::HoldGone:
        return QStringLiteral("hold: the client is no longer in the database");
    case UndoLeftAlone::Kind::HoldChanged:
        return QStringLiteral("hold: changed since (the run wrote \"%1\", now \"%2\")")
            .arg(holdText(reason.wrote), holdText(reason.now));
    case UndoLeftAlone::Kind::PackageGone:
        return packageText(reason.package) + QStringLiteral(": no longer in the database");
    case UndoLeftAlone::Kind::PackageChanged:
        return packageText(reason.package) + QStringLiteral(": changed since (the run wrote %1, now %2)")
                                                 .arg(shownValue(reason.package.expirationAfter),
                                                      shownValue(reason.nowDate));
    case UndoLeftAlone::Kind::LaterRuns:
        // LaterRuns leaves the switch to reach the shared return below, as does any kind the
        // switch does not name.
        break;
    }
    return laterRunsText(reason.runs);
}

void listLeftAlone(const ClientChange& change, const QString& item, std::ostream& out) {
    // clientText escapes the client already; the item is escaped here because a reason can quote
    // database text.
    out << "  left alone: " << clientText(change).toStdString() << ", " << terminalString(item) << '\n';
}

std::string clientCount(int count) {
    return countedText(count, "client", "clients").toStdString();
}

// Prints each client as the undo reaches it.
class UndoPrinter final : public UndoListener {
public:
    // m_record shows only in unknown(): the preview passes 0, the recorded pass the new run's
    // number.
    UndoPrinter(std::ostream& out, bool dryRun, int record) : m_out(out), m_dryRun(dryRun), m_record(record) {}
    void entryNotCommitted(const ClientChange& change, EntryState state) override {
        listLeftAlone(change, stateText(state), m_out);
    }
    void restored(const ClientChange& client, bool hold, int packages) override {
        // "hold columns, 2 packages"
        std::string text = hold ? "hold columns" : "";
        if (packages > 0)
            text += (text.empty() ? "" : ", ") + countedText(packages, "package", "packages").toStdString();
        m_out << (m_dryRun ? "  would restore " : "  restored ") << clientText(client).toStdString() << ": " << text
              << '\n';
    }
    void leftAlone(const ClientChange& client, const std::vector<UndoLeftAlone>& reasons) override {
        for (const UndoLeftAlone& reason : reasons)
            listLeftAlone(client, reasonText(reason), m_out);
    }
    void failed(const ClientChange& client, const std::string& why) override {
        m_out << "  failed: " << clientText(client).toStdString() << ": " << why
              << " (nothing of this client was changed)\n";
    }
    void unknown(const ClientChange& client) override {
        m_out << "  Unknown: " << clientText(client).toStdString()
              << ": the database did not answer the commit, so it may or may not have been restored; "
                 "package-hold-admin history "
              << m_record << " settles it against the database\n";
    }

private:
    std::ostream& m_out;
    bool m_dryRun;
    int m_record;
};

} // namespace

int undo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<int> number;
    bool dryRun = false;
    std::optional<std::string> salonText;
    // A second number is an unexpected argument ("undo 17 18"), and so is a second --salon,
    // because it starts with "--" once salonText is set.
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        int value = 0;
        if (arg == "--dry-run")
            dryRun = true;
        else if (arg == "--salon" && !salonText && at + 1 < args.size())
            salonText = args[++at];
        else if (!number && readRunNumber(arg, value))
            number = value;
        else if (!number && arg.rfind("--", 0) != 0) {
            // The rejected text is escaped, since it is echoed to the terminal.
            Problem(err, "undo") << "RUN must be a run number (see history), not '" << terminalString(QString::fromStdString(arg))
                                 << "'";
            return kExitUsage;
        } else {
            Problem(err, "undo") << "unexpected argument '" << arg
                                 << "' (usage: undo RUN [--dry-run] [--salon ID|NAME])";
            return kExitUsage;
        }
    }
    if (!number) {
        Problem(err, "undo") << "expected RUN (see history)";
        return kExitUsage;
    }
    // Only the clients that belong to that salon now (client_general.salonuid).
    std::optional<Salon> onlySalon;
    if (salonText) {
        std::string refusal;
        std::vector<Salon> named;
        try {
            // The databases are opened here only when a salon is named; namedSalons gives an empty
            // list and fills refusal when the name matches none.
            openDatabases();
            named = namedSalons(readSalons(), {*salonText}, refusal);
        } catch (const Failure& failure) {
            Problem(err, "undo") << "the salons cannot be read: " << failure.info().Description;
            return kExitFailure;
        }
        if (named.empty()) {
            // The salons to choose from follow the one-line message, one a line.
            err << kProgramPrefix << "undo: " << refusal << '\n';
            return kExitUsage;
        }
        onlySalon = named.front();
    }

    // Declared outside the try so that the catch can still finish the record and report the counts
    // reached so far.
    std::unique_ptr<RunJournal> record;
    UndoCounts outcome;
    try {
        const RunJournalReader journal;
        const std::optional<RunRecord> run = journal.run(*number);
        if (!run) {
            Problem(err, "undo") << "no run " << *number << " in " << journal.file().string();
            return kExitFailure;
        }
        // A run still in progress cannot be undone.
        if (run->running) {
            Problem(err, "undo") << "run " << run->run << " is still running";
            return kExitFailure;
        }
        const std::unique_ptr<Connection> clients = openClientDatabase();

        out << (dryRun ? "Dry run: undoing run " : "Undoing run ") << run->run << " ("
            << actionText(*run).toStdString() << ", salon " << terminalString(run->salonName) << ", "
            << momentText(run->started).toStdString() << " by " << terminalString(run->login) << ")";
        if (onlySalon)
            out << " for the clients of salon " << terminalString(onlySalon->shownName()) << " only";
        out << '\n';
        // Only an undo that restored something undid the run.
        for (int earlier : journal.undoneBy(run->run)) {
            const std::vector<ClientEntry> restored = journal.entries(earlier);
            if (std::any_of(restored.begin(), restored.end(),
                            [](const ClientEntry& entry) { return entry.state != EntryState::RolledBack; }))
                out << "  note: run " << run->run << " was undone before, by run " << earlier << '\n';
        }
        // A run without totals never called finish.
        if (!run->totals)
            out << "  note: run " << run->run << " did not finish (stopped, or still running)\n";

        const std::optional<QString> salonUid =
            onlySalon ? std::optional<QString>(onlySalon->uid) : std::nullopt;
        // What the undo would do, first: one that would restore nothing
        // records no run (a run of nothing would stand in history as an
        // undo, and in the way of the next).
        std::ostringstream planned;
        UndoPrinter preview(planned, dryRun, 0);
        // No journal record is passed on this pass, and its lines go to the buffer; only its
        // counts decide what follows.
        undoRun(journal, run->run, *clients, nullptr, salonUid, preview, outcome);
        // A dry run always exits with success. A run that has nothing to restore fails when
        // clients were left alone, for example restored 0 and leftAlone 3, and succeeds when
        // leftAlone is 0.
        if (dryRun || outcome.restored == 0) {
            out << planned.str();
            if (dryRun)
                out << "Dry run: " << clientCount(outcome.restored) << " would be restored, " << outcome.leftAlone
                    << " left alone; nothing was changed.\n";
            else
                out << "Nothing to restore: " << outcome.leftAlone
                    << " left alone; nothing was changed, and no run is recorded.\n";
            // A dry run says what it would do, as hold and release do: that is its success.
            return dryRun || outcome.leftAlone == 0 ? kExitOk : kExitFailure;
        }
        // The second pass counts from zero, not on top of the preview's numbers.
        outcome = {};

        // The undo is a run of its own, recorded before anything changes.
        record = onlySalon ? RunJournal::start(RunAction::Undo, onlySalon->uid, onlySalon->shownName(), run->run)
                           : RunJournal::start(RunAction::Undo, run->salonUid, run->salonName, run->run);

        UndoPrinter printer(out, dryRun, record->run());
        undoRun(journal, run->run, *clients, record.get(), salonUid, printer, outcome);
        // The last field is false here and true in the failure path below.
        record->finish({outcome.restored, outcome.failed, outcome.leftAlone, false});
        out << "Recorded as run " << record->run() << ": " << clientCount(outcome.restored) << " restored, "
            << outcome.failed << " failed, " << outcome.leftAlone << " left alone"
            << (outcome.unknown > 0 ? ", " + std::to_string(outcome.unknown) + " unknown" : std::string()) << ".\n";
        // Any failed, unknown or left-alone client makes the exit a failure, so 5 restored with 1
        // left alone still exits with failure.
        return outcome.failed || outcome.unknown || outcome.leftAlone ? kExitFailure : kExitOk;
    } catch (const Failure& failure) {
        if (record) {
            // A second failure while finishing is swallowed, so that the first failure's
            // description is the one reported.
            try {
                record->finish({outcome.restored, outcome.failed, outcome.leftAlone, true});
            } catch (const Failure&) {
            }
        }
        Problem(err, "undo") << failure.info().Description;
        // When the record is not in place, the clients already restored are counted here, because
        // history will not list this undo.
        if (record && !record->inPlace())
            out << clientCount(outcome.restored) << " restored before the undo stopped; the run journal holds "
                << "no record of this undo, so history does not list it.\n";
        return kExitFailure;
    }
}

} // namespace kv::admin
