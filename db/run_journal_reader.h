#pragma once

#include "db/run_journal.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

class QSqlQuery;

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

// A run as the journal holds it.
struct RunRecord {
    int run = 0;
    QDateTime started;
    QString login;
    QString host;
    QString salonUid;
    QString salonName;
    RunAction action = RunAction::PlaceHolds;
    std::optional<int> undoesRun;
    std::optional<RunTotals> totals; // absent while running, or when the run stopped without finishing
    QDateTime finished;
    // Not finished, and its process still holds the run's lock: at work now.
    bool running = false;
};

// What the journal says of a client's transaction. A pending entry was written
// but never marked (the program stopped between the two, or the run is still
// going): whether it committed is read from the client database
// (settledState, db/client_hold_state.h), which gives Committed or NotCommitted.
enum class EntryState { Pending, Committed, RolledBack, NotCommitted };

struct ClientEntry {
    qint64 entry = 0;
    ClientChange change;
    EntryState state = EntryState::Pending;
    // Of a committed entry: the order it committed in across the journal's
    // runs (RunJournal::takeCommitOrder); 0 for any other.
    qint64 order = 0;
};

// An entry of another run, with its run: what an undo needs to tell whether
// a change committed after the run's touched a client. The entry's packages
// are read only when it is pending (settling it against the database needs
// them).
struct LaterEntry {
    int run = 0;
    std::optional<int> undoesRun; // the run's
    ClientEntry entry;
};

// "place holds", "release holds", "undo".
QString runActionText(RunAction action);

// Reads a journal file; never writes it. Throws kv::Failure when the file
// exists but cannot be read.
class RunJournalReader {
public:
    explicit RunJournalReader(std::filesystem::path file = runJournalPath());
    ~RunJournalReader();
    RunJournalReader(const RunJournalReader&) = delete;
    RunJournalReader& operator=(const RunJournalReader&) = delete;

    const std::filesystem::path& file() const { return m_file; }
    // False when no run was ever recorded there.
    bool exists() const { return !m_connectionName.isEmpty(); }

    std::vector<RunRecord> runs() const; // oldest first
    std::optional<RunRecord> run(int number) const;
    std::vector<ClientEntry> entries(int run) const; // in the order they were written
    std::vector<int> undoneBy(int run) const;        // the undo runs of a run
    // The entries of every other run than `run` whose client is one of
    // `clients` (their UIDs' databaseKey, db/client_hold_state.h) that
    // committed after order `after`, or are pending: in the order they
    // committed, the pending ones last. Whatever the runs' numbers: runs that
    // went at once commit their changes in any order.
    std::vector<LaterEntry> entriesAfter(int run, const QSet<QByteArray>& clients, qint64 after) const;
    // The entries `run` left pending (a finished run: those whose commit was
    // never answered), with their packages.
    std::vector<ClientEntry> pendingOf(int run) const;
    // The entries runs before `run` left pending, with their packages; those
    // of runs still going are not among them (theirs to mark).
    std::vector<ClientEntry> pendingBefore(int run) const;

private:
    // The entries matching a fixed condition on one run number, with their packages.
    std::vector<ClientEntry> entriesWhere(const QString& condition, int run) const;
    RunRecord runOf(const QSqlQuery& query) const;

    std::filesystem::path m_file;
    QString m_connectionName;
};

} // namespace kv
