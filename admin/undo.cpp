#include "admin/admin_commands.h"
#include "admin/client_database.h"
#include "admin/run_texts.h"

#include "core/count_text.h"
#include "db/client_hold_state.h"
#include "db/connection.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "errors/error_info.h"

#include <ostream>

namespace kv::admin {

namespace {

// Each write is guarded by the value read a moment before in the same
// transaction, so that a change another workstation commits in between is
// not overwritten (the client's transaction then fails as a whole).
constexpr QLatin1StringView kRestoreHoldSql{
    "update client_general set fhaccount =?, fhstart =?, fhfeestatus =? where clientuid =? and fhaccount =? "
    "and fhfeestatus =? and fhstart =?"};
constexpr QLatin1StringView kRestoreHoldFromNullStartSql{
    "update client_general set fhaccount =?, fhstart =?, fhfeestatus =? where clientuid =? and fhaccount =? "
    "and fhfeestatus =? and fhstart is null"};
constexpr QLatin1StringView kRestoreExpirationSql{
    "update Client_tanservices set expirationdate =? where position =? and expirationdate =?"};

struct Outcome {
    int restored = 0;
    int failed = 0;
    int leftAlone = 0;        // clients
    int changesLeftAlone = 0; // hold columns or packages of clients otherwise restored
};

// What is to be undone of one client: the parts whose database values are
// still what the run wrote. `change` is the undo's own record of them.
struct ClientUndo {
    ClientChange change;
    bool restoreHold = false;
    std::vector<QString> leftAlone;
    bool anything() const { return restoreHold || !change.packages.empty(); }
};

QString shownValue(const QVariant& value) {
    return value.isNull() ? QStringLiteral("(none)") : valueText(value);
}

ClientUndo plan(Connection& clients, const ClientChange& original) {
    ClientUndo undo;
    undo.change.clientUid = original.clientUid;
    undo.change.lastName = original.lastName;
    undo.change.firstName = original.firstName;

    const std::optional<HoldColumns> hold = currentHoldColumns(clients, original.clientUid);
    if (hold) {
        undo.change.before = *hold;
        undo.change.after = *hold;
    }
    if (movesHold(original)) {
        if (!hold) {
            undo.leftAlone.push_back(QStringLiteral("hold: the client is no longer in the database"));
        } else if (!sameHoldColumns(*hold, original.after)) {
            undo.leftAlone.push_back(QStringLiteral("hold: changed since (the run wrote \"%1\", now \"%2\")")
                                         .arg(holdText(original.after), holdText(*hold)));
        } else {
            undo.restoreHold = true;
            undo.change.after = original.before;
        }
    }
    for (const PackageChange& package : original.packages) {
        if (!movesPackage(package))
            continue;
        const std::optional<QVariant> now = currentExpiration(clients, package.position);
        if (!now) {
            undo.leftAlone.push_back(packageText(package) + QStringLiteral(": no longer in the database"));
        } else if (!sameStoredValue(*now, package.expirationAfter)) {
            undo.leftAlone.push_back(packageText(package) +
                                     QStringLiteral(": changed since (the run wrote %1, now %2)")
                                         .arg(shownValue(package.expirationAfter), shownValue(*now)));
        } else {
            undo.change.packages.push_back(
                {package.position, package.packageName, *now, package.expirationBefore});
        }
    }
    return undo;
}

void expectOneRow(int changed) {
    if (changed != 1)
        throw Failure(ErrorCode::InvalidArgument, changed < 0
                                                      ? "the database did not tell whether a row was restored"
                                                      : "a row changed while it was being restored");
}

void write(Connection& clients, const ClientUndo& undo) {
    if (undo.restoreHold) {
        const HoldColumns& now = undo.change.before;
        const HoldColumns& restored = undo.change.after;
        QVariantList parameters = {restored.fhaccount,    restored.fhstart, restored.fhfeestatus,
                                   undo.change.clientUid, now.fhaccount,    now.fhfeestatus};
        if (!now.fhstart.isNull())
            parameters << now.fhstart;
        expectOneRow(clients.execute(
            QString(now.fhstart.isNull() ? kRestoreHoldFromNullStartSql : kRestoreHoldSql), parameters));
    }
    for (const PackageChange& package : undo.change.packages)
        expectOneRow(clients.execute(QString(kRestoreExpirationSql),
                                     {package.expirationAfter, package.position, package.expirationBefore}));
}

void listLeftAlone(const ClientChange& change, const std::vector<QString>& items, std::ostream& out) {
    for (const QString& item : items)
        out << "  left alone: " << clientText(change).toStdString() << ", " << terminalString(item) << '\n';
}

std::string clientCount(int count) {
    return countedText(count, "client", "clients").toStdString();
}

std::string restoredText(const ClientUndo& undo) {
    std::string text;
    if (undo.restoreHold)
        text = "hold columns";
    if (!undo.change.packages.empty())
        text += (text.empty() ? "" : ", ") +
                countedText(static_cast<qint64>(undo.change.packages.size()), "package", "packages")
                    .toStdString();
    return text;
}

} // namespace

int undo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::optional<int> number;
    bool dryRun = false;
    for (const std::string& arg : args) {
        int value = 0;
        if (arg == "--dry-run")
            dryRun = true;
        else if (!number && readRunNumber(arg, value))
            number = value;
        else {
            err << "undo: unexpected argument '" << arg << "' (usage: undo RUN [--dry-run])\n";
            return kExitUsage;
        }
    }
    if (!number) {
        err << "undo: expected RUN (see history)\n";
        return kExitUsage;
    }

    std::unique_ptr<RunJournal> record;
    Outcome outcome;
    try {
        const RunJournalReader journal;
        const std::optional<RunRecord> run = journal.run(*number);
        if (!run) {
            err << "undo: no run " << *number << " in " << journal.file().string() << '\n';
            return kExitFailure;
        }
        const std::vector<ClientEntry> entries = journal.entries(run->run);
        const std::unique_ptr<Connection> clients = openClientDatabase();

        out << (dryRun ? "Dry run: undoing run " : "Undoing run ") << run->run << " ("
            << actionText(*run).toStdString() << ", salon " << terminalString(run->salonName) << ", "
            << momentText(run->started).toStdString() << " by " << terminalString(run->login) << ")\n";
        for (int earlier : journal.undoneBy(run->run))
            out << "  note: run " << run->run << " was undone before, by run " << earlier << '\n';
        if (!run->totals)
            out << "  note: run " << run->run << " did not finish (stopped, or still running)\n";

        // The undo is a run of its own, recorded before anything changes.
        if (!dryRun)
            record = RunJournal::start(RunAction::Undo, run->salonUid, run->salonName, run->run);

        // Last entry first: when a client was written twice, its first value comes back last.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            const ClientEntry& entry = *it;
            const EntryState state = settledState(*clients, entry);
            if (state != EntryState::Committed) {
                ++outcome.leftAlone;
                listLeftAlone(entry.change, {stateText(state)}, out);
                continue;
            }
            std::optional<ClientUndo> undo;
            const auto failed = [&](const Failure& failure) {
                if (clients->inTransaction())
                    clients->rollbackTrans();
                ++outcome.failed;
                out << "  failed: " << clientText(entry.change).toStdString() << ": "
                    << failure.info().Description << " (nothing of this client was changed)\n";
            };
            try {
                clients->beginTrans();
                undo = plan(*clients, entry.change);
                if (!undo->anything() || dryRun)
                    clients->rollbackTrans();
                else
                    write(*clients, *undo);
            } catch (const Failure& failure) {
                failed(failure);
                continue;
            }
            if (clients->inTransaction()) {
                qint64 recorded = 0;
                try {
                    recorded = record->recordClient(undo->change);
                } catch (...) {
                    // Without its record the change must not happen; nor may the next.
                    clients->rollbackTrans();
                    throw;
                }
                try {
                    clients->commitTrans();
                } catch (const Failure& failure) {
                    failed(failure);
                    record->markRolledBack(recorded);
                    continue;
                }
                record->markCommitted(recorded);
            }
            if (undo->anything()) {
                ++outcome.restored;
                out << (dryRun ? "  would restore " : "  restored ") << clientText(undo->change).toStdString()
                    << ": " << restoredText(*undo) << '\n';
            } else {
                ++outcome.leftAlone;
            }
            if (undo->anything())
                outcome.changesLeftAlone += static_cast<int>(undo->leftAlone.size());
            listLeftAlone(entry.change, undo->leftAlone, out);
        }
        const std::string changesLeftAlone =
            outcome.changesLeftAlone == 0
                ? std::string()
                : "; " + std::to_string(outcome.changesLeftAlone) +
                      (outcome.changesLeftAlone == 1 ? " change" : " changes") + " left alone";

        if (dryRun) {
            out << "Dry run: " << clientCount(outcome.restored) << " would be restored, " << outcome.leftAlone
                << " left alone" << changesLeftAlone << "; nothing was changed.\n";
            return kExitOk;
        }
        record->finish({outcome.restored, outcome.failed, outcome.leftAlone, false});
        out << "Recorded as run " << record->run() << ": " << clientCount(outcome.restored) << " restored, "
            << outcome.failed << " failed, " << outcome.leftAlone << " left alone" << changesLeftAlone
            << ".\n";
        return outcome.failed ? kExitFailure : kExitOk;
    } catch (const Failure& failure) {
        if (record) {
            try {
                record->finish({outcome.restored, outcome.failed, outcome.leftAlone, true});
            } catch (const Failure&) {
            }
        }
        err << "undo: " << failure.info().Description << '\n';
        return kExitFailure;
    }
}

} // namespace kv::admin
