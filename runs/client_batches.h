#pragma once

// Many clients per commit: a batch of clients runs in one transaction, each
// client inside a savepoint of its own, so that a client fails alone while a
// batch costs one commit (one disk sync on an embedded database, two requests
// on a server) instead of one per client.

#include "db/connection.h"
#include "errors/guard.h"
#include "runs/recorded_transaction.h"

#include <functional>
#include <optional>
#include <vector>

namespace kv {

// Where a batch ends, whichever comes first. 64 clients keep a batch's row
// locks short (other workstations wait on them), and four batches make a
// window of the journal's write-ahead (kClientsRecordedAhead); 100 ms of local work (time waiting on the network does not
// count) bounds how long another program on this machine waits for the
// embedded database's write lock; a server takes at most 2,100 bound values
// in one request (sp_executesql), and a batch stays a little under that.
struct BatchLimits {
    std::size_t clients = 64;
    int localWorkMs = 100;
    int boundValues = 2000;
    // Whether a client's failure is reported under the guard's label; a
    // caller that tells its failures itself reads them in BatchedEnding.
    bool report = true;
};

// A window of entries written ahead ends on a batch's end, so that no batch
// is cut short at every window.
static_assert(kClientsRecordedAhead % BatchLimits{}.clients == 0);


// One client of a batch: the statements of its work (reads and guarded
// writes, run in order inside its savepoint) and what to make of their
// results. `work` says what becomes of the client: true keeps its changes,
// false leaves it (its savepoint is rolled back when it changed a row), a
// throw fails it; it may write the client's record (recordInTransaction).
struct BatchedClient {
    std::vector<BatchStatement> statements;
    std::function<bool(const std::vector<StatementResult>&, ClientRecord&)> work;
    // The client's entry written ahead, if any: marked as its client ends
    // even when the database refused a statement before `work` ran.
    std::optional<qint64> entry;
    // "Last, First (UID)": the error log names the client a failure is of.
    QString name;
};

// How a client of a batch ended, known once the batch committed; `record`
// holds the entry its run's record keeps of it, `failure` why a client that
// failed did (the error's text, as reported).
struct BatchedEnding {
    Ending ending = Ending::Failed;
    ClientRecord record;
    std::optional<ErrorInfo> failure; // why a failed client failed
    LostAt lostAt = LostAt::Nowhere;  // the connection was lost at this request of the client's batch
    qint64 order = 0;                 // of its batch's commit (RunRecorder::commitOrder)
    // Why it failed, as the database said it; empty when it did not fail.
    QString failureText() const { return failure ? QString::fromStdString(failure->Description) : QString(); }
};

// How the batches ended.
struct BatchesEnd {
    std::size_t reached = 0; // clients told, in order
    // Why they stopped before the last client, other than at keepGoing:
    // the connection found lost before any client of a batch was sent ...
    LostAt lostAt = LostAt::Nowhere;
    // ... the database still locked by another program after the wait
    // its command time-out allows (every later client would wait as long) ...
    std::optional<ErrorInfo> locked;
    // ... or the record no longer kept where readers look (the recorder's
    // failure says why): no client commits without its record.
    bool recordLost = false;
};

// A server's lock time-out ("Lock request time out period exceeded"): three
// clients in a row that fail on it stop a run as a locked database does.
inline constexpr int kServerLockTimeOut = 1222;
inline constexpr int kLockTimeOutsInARow = 3;

// Runs the clients in order in batches of one transaction each, as far as
// `keepGoing` lets it: asked before every client but the first of a batch
// (the clients reached so far), false stops the run at that client boundary
// (the clients before it commit). When client k fails, its savepoint is rolled
// back, clients 1..k-1 commit, and the clients after k run in the next batch.
// A batch whose transaction the database ended (or the connection lost) has
// nothing committed: its clients run again one by one. `done` is told of each
// client after its batch's commit (or rollback), in order; failures are
// reported under the guard's label after the commit, so that no lock waits
// while an error box does. Entries are marked after the commit; an entry of
// a client known not to have committed (its savepoint rolled back, its batch
// ended or never committed) is marked so in the same write, never left
// pending: only a commit never answered leaves entries pending. Before each
// commit the record is checked to be still in place (RunRecorder::checkInPlace).
BatchesEnd runInBatches(Connection& connection, ReportingGuard& guard, RunRecorder* recorder,
                         std::vector<BatchedClient>& clients, const std::function<bool(std::size_t)>& keepGoing,
                         const std::function<void(std::size_t, const BatchedEnding&)>& done,
                         const BatchLimits& limits = {});

} // namespace kv
