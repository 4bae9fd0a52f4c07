#pragma once

// The record a run keeps of its clients in the run journal: entries written
// ahead of a window of clients, each marked after the commit or rollback of
// its client's batch; and what reads a client's results in a batch.

#include "db/client_hold_state.h"
#include "db/connection.h"
#include "db/run_journal.h"
#include "db/sqlite/bulk_writes.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/guard.h"
#include "runs/run_summary.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace kv {

// Keeps the record of what a run changes, client by client. A run writes the
// entries of a window of clients ahead of their transactions (`recordAhead`,
// one write for the window); a client whose values changed between that write and
// its own transaction has its entry written again (`rewrite`) before it
// commits. A client without an entry ahead is recorded inside its transaction,
// before it commits (`record`). When a write throws, the client's transaction
// is rolled back and the client fails; once the record cannot be written,
// `failure` says why, and the run stops there: every later client would fail
// the same way, each after a wait.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual qint64 record(const ClientChange& change) = 0;
    virtual std::vector<qint64> recordAhead(const std::vector<ClientChange>& changes) {
        std::vector<qint64> entries;
        for (const ClientChange& change : changes)
            entries.push_back(record(change));
        return entries;
    }
    // recordAhead, leaving out the clients that another run still going holds
    // pending entries for: their entries are 0, and `inUse` gets them (by
    // databaseKey) with that run's number. `clients` is the clients
    // database's connection on the calling thread, for what the record reads
    // there first.
    virtual std::vector<qint64> recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                                       QHash<QByteArray, int>& inUse, Connection& clients) {
        (void)inUse;
        (void)clients;
        return recordAhead(changes);
    }
    // Whether recordAheadUnlessInUse may be called on another thread than the
    // run's own, while the run goes on (never at the same time as another
    // call): a run then writes the next window's entries ahead while the
    // clients of the window before go to the database.
    virtual bool writesAheadOnAnyThread() const { return false; }
    virtual void rewrite(qint64 entry, const ClientChange& change) = 0;
    // The order of a commit about to be made, taken while its clients' rows
    // are held (see RunJournal::takeCommitOrder); 0 where none is kept.
    // Throws when it cannot be taken: the batch then must not commit.
    virtual qint64 commitOrder() { return 0; }
    // Marks may wait for the next write; `flush` writes them at once (for a
    // client whose values moved under the run, whose entry must not stay
    // pending: the database alone could no longer tell what happened).
    virtual void committed(qint64 entry, qint64 order) = 0;
    virtual void rolledBack(qint64 entry) = 0;
    virtual void flush() {}
    // An entry written ahead for a client the run did not reach.
    virtual void drop(qint64) {}
    virtual std::optional<QString> failure() const { return std::nullopt; }
    // Throws when the record no longer goes where its readers look (its file
    // was moved or deleted): no client may commit after that, for its record
    // would be lost with the file. Called before each commit of a batch.
    virtual void checkInPlace() {}
};

// How many clients a run reads ahead and writes the entries of at once: a
// window of several batches (BatchLimits), so that over a network the read
// ahead is one request for four batches rather than one for each, and the
// journal syncs once for them. 256 keys stay well under a server's 2,100
// bound values per request, also for a release's two IN lists of them.
inline constexpr int kClientsRecordedAhead = 256;

// How a client's transaction ended.
enum class Ending { Committed, RolledBack, Failed, Unknown };

// A client's entry in the run's record, as its transaction goes.
struct ClientRecord {
    std::optional<qint64> entry;
    // The client's values moved after its entry was written ahead: a rollback
    // is marked at once, for the database alone could no longer tell.
    bool markAtOnce = false;
};

// An entry written ahead of a client's transaction, with what it holds.
struct AheadEntry {
    qint64 entry = 0;
    ClientChange change;
};

// Whether two values are the same stored value: same type, same value (a
// date's text rewritten in another form is another value).
bool sameStored(const QVariant& a, const QVariant& b);
bool sameStored(const HoldColumns& a, const HoldColumns& b);
// Whether an entry written ahead still says what the client's transaction does.
bool sameChange(const ClientChange& a, const ClientChange& b);

// Inside a client's transaction, once its change is known: its entry, written
// ahead (and written again when the change is no longer what it says) or
// written now.
void recordInTransaction(RunRecorder* recorder, const AheadEntry* ahead, const ClientChange& change,
                         ClientRecord& record);

// The entries of the next clients of a run, written ahead in one write: each
// client's change as its values stand now. `changesOf` reads them on
// `connection` for all the clients at once (one request) and gives each client's change, or none when
// it has nothing to change now (its transaction then records it, or finds
// nothing to do). A read that fails writes none. A client another live run
// holds gets no entry: `inUseBy` (one per client) then names that run, and
// the run leaves the client alone. Throws when the record cannot be written.
template <class Client, class ChangesOf>
std::vector<std::optional<AheadEntry>> writeAhead(RunRecorder& recorder, Connection& connection,
                                                  const std::vector<Client>& clients, ChangesOf&& changesOf,
                                                  std::vector<int>& inUseBy) {
    std::vector<std::optional<AheadEntry>> ahead(clients.size());
    inUseBy.assign(clients.size(), 0);
    std::vector<std::optional<ClientChange>> read;
    if (!skipSilently([&] { read = changesOf(connection, clients); }) || read.size() != clients.size())
        return ahead;
    std::vector<ClientChange> changes;
    std::vector<std::size_t> changed;
    for (std::size_t at = 0; at < clients.size(); ++at)
        if (read[at]) {
            changes.push_back(std::move(*read[at]));
            changed.push_back(at);
        }
    if (changes.empty())
        return ahead;
    QHash<QByteArray, int> inUse;
    const std::vector<qint64> entries = recorder.recordAheadUnlessInUse(changes, inUse, connection);
    for (std::size_t at = 0; at < changed.size() && at < entries.size(); ++at) {
        if (entries[at] == 0) {
            inUseBy[changed[at]] = inUse.value(databaseKey(changes[at].clientUid), -1);
            continue;
        }
        ahead[changed[at]] = AheadEntry{entries[at], std::move(changes[at])};
    }
    return ahead;
}

// Entries written ahead for clients the run did not reach go again.
void dropUnreached(RunRecorder* recorder, const std::vector<std::optional<AheadEntry>>& ahead, std::size_t from);

// Whether the run's record has stopped accepting entries; the summary then says why.
bool journalStopped(const RunRecorder* recorder, RunSummary& summary);

// The autocommit of a run's chained transactions comes back when the run ends.
// A run of many clients on an embedded database writes in bulk meanwhile
// (see BulkWrites); one client alone does not, so that it costs no checkpoint.
class TransactionRun {
public:
    enum class Clients { Many, One };
    explicit TransactionRun(Connection* connection, Clients clients = Clients::Many)
        : m_bulk(connection && clients == Clients::Many ? sqliteHandle(connection->database()) : nullptr),
          m_connection(connection) {}
    ~TransactionRun() {
        if (m_connection)
            skipSilently([&] { m_connection->endTransactions(); });
    }
    TransactionRun(const TransactionRun&) = delete;
    TransactionRun& operator=(const TransactionRun&) = delete;

private:
    // Ends after the transactions do.
    const BulkWrites m_bulk;
    Connection* m_connection;
};

// ---- reading the replies of a client's request

// An UPDATE of a run names one row; anything else rolls its client back.
void expectOneRow(int changed, const char* what);
// The rows of one result of a batch; throws when it has none.
const StatementResult& rowsOf(const std::vector<StatementResult>& results, std::size_t at);
// The rows one statement of a batch changed; -1 when the batch did not say.
qint64 changedBy(const std::vector<StatementResult>& results, std::size_t at);
// The hold columns of a result read as stored (see BatchStatement::asStored).
std::optional<HoldColumns> holdColumnsIn(const StatementResult& result);
bool isOnHold(const HoldColumns& hold);
// "?, ?, ?": the markers of an IN list of `count` values.
QString markers(std::size_t count);
// The hold columns of several clients as stored, read in one statement, by
// their keys as the database compares them (without regard to case).
BatchStatement holdColumnsRead(const QVariantList& keys);
QHash<QString, HoldColumns> holdColumnsByKey(const StatementResult& result);

} // namespace kv
