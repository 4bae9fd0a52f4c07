#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

// The record the tool keeps of every run that changes the client database:
// who ran it, where, what each client's hold columns and each package's
// expiration date were before and after, and whether that client's
// transaction committed. It lives in an SQLite file of the tool's own, never
// in the shared client database.

enum class RunAction { PlaceHolds, ReleaseHolds, Undo };

// The hold columns of one client_general row, as read (a null stays null).
struct HoldColumns {
    QVariant fhaccount;
    QVariant fhstart;
    QVariant fhfeestatus;
};

// One package whose expiration date the run writes. The key is kept exactly
// as the database gave it (type and bytes), so an undo finds the same row.
struct PackageChange {
    QVariant position;
    QString packageName; // Groups / subGroups / Item / Subitem as the operator knows it, may be empty
    QVariant expirationBefore;
    QVariant expirationAfter;
};

// One client's part of a run: written before the client's transaction commits.
// Every value is kept with its type, and an undo writes "before" back as it is
// given: record it as the database holds it (currentHoldColumns and
// currentPackageExpirations in db/client_hold_state.h read it raw), so that an
// undo restores the stored text too, a time of day included.
struct ClientChange {
    QVariant clientUid; // exactly as read
    QString lastName;
    QString firstName;
    HoldColumns before;
    HoldColumns after;
    std::vector<PackageChange> packages;
};

struct RunTotals {
    int done = 0;
    int failed = 0;
    int skipped = 0; // already on hold / no longer on hold
    bool cancelled = false;
    // The clients the operator chose for the run out of those listed; -1
    // where not told (a run that took its whole list, an older journal).
    int chosen = -1;
    int listed = -1;
};

class RunJournal {
public:
    // Opens (creating when missing) the journal file and records the run's
    // header: now, the operator's login name and host, the salon, the action.
    // Throws kv::Failure with a description an operator can act on when the
    // journal cannot be written; the run must then not start.
    static std::unique_ptr<RunJournal> start(RunAction action, const QString& salonUid,
                                             const QString& salonName, std::optional<int> undoesRun = {});
    virtual ~RunJournal();

    int run() const;

    // Records one client's change before its transaction commits and returns
    // the entry's id, in a journal transaction of its own (with the marks
    // waiting). Throws kv::Failure when it cannot be written (the client's
    // transaction must then be rolled back).
    qint64 recordClient(const ClientChange& change);
    // Records the changes a batch of clients is about to make, ahead of their
    // transactions, in one journal transaction (with the marks waiting): each
    // entry is pending until marked, and a reader settles a pending one
    // against the database. Returns the entries, in order.
    std::vector<qint64> recordAhead(const std::vector<ClientChange>& changes);
    // The clients among `clientKeys` (their UIDs' databaseKey, see
    // db/client_hold_state.h: letter case aside, as the database compares
    // UIDs) that have a pending entry in another run still going, each with
    // that run's number. Such a client is that run's until it ends: a run
    // leaves it alone and says so ("in use by run 7"), so that no two live
    // runs ever hold pending entries for one client. Throws kv::Failure when
    // the journal cannot be read.
    QHash<QByteArray, int> clientsInOtherLiveRuns(const QSet<QByteArray>& clientKeys);
    // The entries runs that ended (a crash, a kill) left pending for clients
    // among `clientKeys`, by run: a run about to change one of those clients
    // settles them first (settleEarlier), while the database still tells.
    QHash<int, QSet<qint64>> pendingOfEndedRuns(const QSet<QByteArray>& clientKeys);
    // recordAhead, leaving out the clients another live run holds (as
    // clientsInOtherLiveRuns finds them, in the same journal transaction, so
    // that two runs starting on one client at once cannot both take it):
    // their entries are 0, and `inUse` gets them with the run that holds them.
    std::vector<qint64> recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                               QHash<QByteArray, int>& inUse);
    // Writes an entry's values again, at once: its client's values changed
    // between the write-ahead and the client's own transaction.
    void rewrite(qint64 entry, const ClientChange& change);
    // The journal-wide order of a commit about to be made (see CommitOrder,
    // db/commit_order.h): taken before each commit of a batch while its
    // clients' rows are held, kept with the entries it commits. Undo judges
    // what changed a client later by it. Throws kv::Failure when it cannot.
    qint64 takeCommitOrder();
    // After the client's transaction committed (in the order taken before
    // its commit; without one, now) / was rolled back. Marks wait and are
    // written with the next write (or by finish()), so that a batch of
    // clients costs one journal commit; until then these entries read as
    // pending, and readers settle them against the database.
    void markCommitted(qint64 entry, qint64 order);
    void markCommitted(qint64 entry) { markCommitted(entry, takeCommitOrder()); }
    void markRolledBack(qint64 entry);
    // Writes the marks waiting, at once.
    void writeMarks();
    // An entry written ahead for a client the run never reached (a cancel, a
    // stop): removed with the next write.
    void drop(qint64 entry);

    // Marks entries that earlier runs left pending (a run stopped by a crash,
    // a commit never answered), as their clients' values settle them now
    // (true: committed), before this run changes anything: once a later run
    // has made the same change, the database alone could no longer tell.
    void settleEarlier(const std::vector<std::pair<qint64, bool>>& entries);

    // The run's totals, written when it ends (also after a cancel).
    void finish(const RunTotals& totals);

    // Throws kv::Failure when the journal file this run writes is no longer
    // the file at runJournalPath() (moved, deleted, replaced), saying where
    // it is now when the system still knows. Reads nothing the run's writes
    // share: it may be called on any thread.
    void checkInPlace() const;
    bool inPlace() const;

private:
    struct Impl;
    explicit RunJournal(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// $XDG_DATA_HOME/kestrova/journal.db (XDG_DATA_HOME defaults to ~/.local/share).
std::filesystem::path runJournalPath();

} // namespace kv
