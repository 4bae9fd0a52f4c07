#include "runs/client_batches.h"

#include "db/ado_codes.h"

#include <QElapsedTimer>

namespace kv {

namespace {

// A savepoint's name: the client's place in its batch (the program's own text).
QString savepointName(std::size_t inBatch) {
    return QStringLiteral("c%1").arg(inBatch + 1);
}

// On an embedded database each client's savepoint is released before the
// next client's is set: one name serves them all, so that its three
// statements stay prepared rather than crowd the others out of the
// connection's statement cache.
const QString& embeddedSavepoint() {
    static const QString name = QStringLiteral("client");
    return name;
}

bool changedAnyRow(const std::vector<StatementResult>& results) {
    for (const StatementResult& result : results)
        if (!result.hasRows && result.changed > 0)
            return true;
    return false;
}

// A client of the batch in hand, as it went.
struct Attempt {
    std::size_t client = 0;
    ClientRecord record;
    bool keep = false;
    bool undo = false; // its savepoint is rolled back
    std::optional<ErrorInfo> failure;
    Ending ending = Ending::Failed;
    bool report = true; // its failure is reported (once for a batch that failed as a whole)
    LostAt lostAt = LostAt::Nowhere;
};

// What a client's work makes of its statements' results.
void judge(BatchedClient& client, const std::vector<StatementResult>& results, Attempt& attempt) {
    try {
        attempt.keep = client.work(results, attempt.record);
        attempt.undo = !attempt.keep && changedAnyRow(results);
    } catch (...) {
        attempt.keep = false;
        attempt.undo = true;
        attempt.failure = errorInfoFromCurrentException();
    }
}

ErrorInfo failureInfo(const char* text) {
    return Failure(ado::GenericProviderError, text).info();
}

class Batches {
public:
    Batches(Connection& connection, ReportingGuard& guard, RunRecorder* recorder,
            std::vector<BatchedClient>& clients, const std::function<bool(std::size_t)>& keepGoing,
            const std::function<void(std::size_t, const BatchedEnding&)>& done, const BatchLimits& limits)
        : m_connection(connection), m_guard(guard), m_recorder(recorder), m_clients(clients),
          m_keepGoing(keepGoing), m_done(done), m_limits(limits) {}

    std::size_t run() {
        std::size_t next = 0;
        while (next < m_clients.size() && !m_stopped) {
            if (!m_keepGoing(next))
                break;
            next = batch(next, m_limits.clients, true);
        }
        return next;
    }

private:
    // Runs one batch from client `from`, of at most `most` clients; returns
    // the client after the last one decided.
    std::size_t batch(std::size_t from, std::size_t most, bool mayRetry) {
        std::vector<Attempt> attempts;
        bool lostTransaction = false;
        bool rollbackFailed = false;
        std::optional<ErrorInfo> commitFailure;
        bool unknown = false;
        try {
            m_connection.beginTrans();
        } catch (...) {
            // Nothing of the client ran: it fails, as its own transaction would.
            finish({Attempt{from, {}, false, false, errorInfoFromCurrentException(), Ending::Failed, true,
                            lostNow(LostAt::Begin)}},
                   false);
            return from + 1;
        }
        if (m_connection.runsBatchesAsOneRequest())
            runAsOneRequest(from, most, attempts, lostTransaction, rollbackFailed, unknown, commitFailure);
        else
            runStatementByStatement(from, most, attempts, lostTransaction, unknown, commitFailure);

        std::size_t end = from + attempts.size();
        if (lostTransaction) {
            // Nothing of the batch committed: the clients kept run again, one
            // by one, before the one that failed is told.
            Attempt failed = std::move(attempts.back());
            attempts.pop_back();
            std::size_t rerun = from;
            if (mayRetry)
                while (rerun < failed.client && !m_stopped)
                    rerun = batch(rerun, 1, false);
            if (rerun < failed.client) // the run stopped meanwhile
                return rerun;
            finish({std::move(failed)}, false);
            return end;
        }
        const LostAt lostAtCommit = unknown || commitFailure ? lostNow(LostAt::Commit) : LostAt::Nowhere;
        for (Attempt& attempt : attempts) {
            if (attempt.lostAt == LostAt::Nowhere)
                attempt.lostAt = lostAtCommit;
            if (unknown)
                attempt.ending = attempt.keep ? Ending::Unknown : Ending::Failed;
            else if (commitFailure && attempt.keep) {
                attempt.ending = Ending::Failed;
                attempt.failure = commitFailure;
            } else
                attempt.ending = attempt.keep ? Ending::Committed
                                 : attempt.failure ? Ending::Failed
                                                   : Ending::RolledBack;
        }
        if (rollbackFailed && !attempts.empty()) {
            // The failed client's changes may have committed with the rest.
            attempts.back().ending = Ending::Unknown;
            attempts.back().failure.reset();
        }
        finish(std::move(attempts), unknown);
        return end;
    }

    // An embedded database: each client's statements run one by one inside
    // its savepoint, and the batch ends at the first client rolled back, at
    // the local work limit, or at a stop.
    void runStatementByStatement(std::size_t from, std::size_t most, std::vector<Attempt>& attempts,
                                 bool& lostTransaction, bool& unknown, std::optional<ErrorInfo>& commitFailure) {
        QElapsedTimer timer;
        timer.start();
        for (std::size_t at = from; at < m_clients.size() && at - from < most; ++at) {
            if (at > from) {
                if (timer.elapsed() >= m_limits.localWorkMs)
                    break;
                if (!m_keepGoing(at)) {
                    m_stopped = true;
                    break;
                }
            }
            Attempt attempt;
            attempt.client = at;
            const QString& name = embeddedSavepoint();
            try {
                m_connection.savepoint(name);
                judge(m_clients[at], m_connection.executeBatch(m_clients[at].statements), attempt);
            } catch (...) {
                attempt.keep = false;
                attempt.undo = true;
                attempt.failure = errorInfoFromCurrentException();
            }
            const bool undo = attempt.undo;
            if (undo && !m_connection.transactionStillOpen()) {
                // The database ended the whole transaction (disk full, I/O
                // error, a trigger's RAISE(ROLLBACK)): the batch is lost.
                attempts.push_back(std::move(attempt));
                lostTransaction = true;
                break;
            }
            const bool ended = !skipSilently([&] {
                if (undo)
                    m_connection.rollbackToSavepoint(name);
                m_connection.releaseSavepoint(name);
            });
            attempts.push_back(std::move(attempt));
            if (ended) {
                lostTransaction = true;
                break;
            }
            if (undo)
                break; // the clients after it go in the next batch
        }
        if (lostTransaction) {
            skipSilently([&] {
                if (m_connection.inTransaction())
                    m_connection.rollbackTrans();
            });
            return;
        }
        try {
            m_connection.commitTrans();
        } catch (const CommitOutcomeUnknown&) {
            unknown = true;
        } catch (...) {
            commitFailure = errorInfoFromCurrentException();
            skipSilently([&] {
                if (m_connection.inTransaction())
                    m_connection.rollbackTrans();
            });
        }
    }

    // A server: the first request carries every client's savepoint and
    // statements; the replies tell how far the server ran them and which
    // client failed first. The second request rolls back to that client's
    // savepoint and commits the clients before it.
    void runAsOneRequest(std::size_t from, std::size_t most, std::vector<Attempt>& attempts,
                         bool& lostTransaction, bool& rollbackFailed, bool& unknown,
                         std::optional<ErrorInfo>& commitFailure) {
        std::vector<BatchStatement> statements;
        std::vector<std::size_t> firstResult; // of each client, and the end
        int values = 0;
        std::size_t results = 0;
        std::size_t end = from;
        for (; end < m_clients.size() && end - from < most; ++end) {
            const BatchedClient& client = m_clients[end];
            int clientValues = 0;
            for (const BatchStatement& statement : client.statements)
                clientValues += static_cast<int>(statement.parameters.size());
            if (end > from) {
                if (values + clientValues > m_limits.boundValues)
                    break;
                if (!m_keepGoing(end)) {
                    m_stopped = true;
                    break;
                }
            }
            values += clientValues;
            statements.push_back({Connection::savepointStatement(savepointName(end - from)), {}});
            statements.insert(statements.end(), client.statements.begin(), client.statements.end());
            firstResult.push_back(results);
            results += client.statements.size();
        }
        firstResult.push_back(results);

        RequestAnswer answer;
        try {
            answer = m_connection.runEachStatement(statements);
            // A request cut off by a lost connection may end like a failed
            // statement: the connection tells.
            if (m_connection.lost())
                throw answer.failed.empty() ? Failure(ado::GenericProviderError, "The connection was lost")
                                            : answer.failed.front().failure;
        } catch (...) {
            // The request never came back: nothing of the batch committed.
            const ErrorInfo failure = errorInfoFromCurrentException();
            skipSilently([&] {
                if (m_connection.inTransaction())
                    m_connection.rollbackTrans();
            });
            // One report for the batch: every client of it fails the same way.
            const LostAt lostAt = lostNow(LostAt::Statements);
            for (std::size_t at = from; at < end; ++at)
                attempts.push_back(Attempt{at, {}, false, false, failure, Ending::Failed, at == from, lostAt});
            return;
        }
        // The first client with a statement that failed or never ran.
        std::size_t failedAt = end;
        std::optional<ErrorInfo> failure;
        if (!answer.failed.empty()) {
            const std::size_t slot = answer.failed.front().statement;
            for (failedAt = from; failedAt + 1 < end && firstResult[failedAt - from + 1] <= slot; ++failedAt) {
            }
            failure = answer.failed.front().failure.info();
        }
        if (answer.results.size() < results) {
            std::size_t short_ = from;
            while (short_ < end && firstResult[short_ - from + 1] <= answer.results.size())
                ++short_;
            if (short_ < failedAt) {
                failedAt = short_;
                failure = failureInfo("The server did not run every statement of the batch");
            }
        }
        for (std::size_t at = from; at < end && at <= failedAt; ++at) {
            Attempt attempt;
            attempt.client = at;
            if (at == failedAt) {
                attempt.undo = true;
                attempt.failure = failure;
                attempts.push_back(std::move(attempt));
                break;
            }
            const std::vector<StatementResult> slice(
                std::make_move_iterator(answer.results.begin() + static_cast<std::ptrdiff_t>(firstResult[at - from])),
                std::make_move_iterator(answer.results.begin() +
                                        static_cast<std::ptrdiff_t>(firstResult[at - from + 1])));
            judge(m_clients[at], slice, attempt);
            const bool undo = attempt.undo;
            attempts.push_back(std::move(attempt));
            if (undo)
                break;
        }
        const bool rollsBack = !attempts.empty() && attempts.back().undo;
        try {
            if (!m_connection.commitBatch(rollsBack ? savepointName(attempts.back().client - from) : QString(),
                                          rollbackFailed)) {
                // The server ended the transaction (a deadlock, a trigger):
                // nothing committed. The request began the next one.
                if (!rollsBack) {
                    attempts.back().undo = true;
                    attempts.back().keep = false;
                    attempts.back().failure = failureInfo("The server ended the transaction");
                }
                lostTransaction = true;
            }
        } catch (const CommitOutcomeUnknown&) {
            unknown = true;
        } catch (...) {
            commitFailure = errorInfoFromCurrentException();
        }
    }

    // `step` when the connection is found lost now.
    LostAt lostNow(LostAt step) const { return m_connection.lost() ? step : LostAt::Nowhere; }

    // Marks and tells each client of a batch that ended, in order.
    void finish(std::vector<Attempt> attempts, bool unknown) {
        for (Attempt& attempt : attempts) {
            if (m_recorder && attempt.record.entry && !unknown) {
                skipSilently([&] {
                    if (attempt.ending == Ending::Committed) {
                        m_recorder->committed(*attempt.record.entry);
                    } else if (attempt.ending != Ending::Unknown) {
                        m_recorder->rolledBack(*attempt.record.entry);
                        if (attempt.record.markAtOnce)
                            m_recorder->flush();
                    }
                });
            }
            if (attempt.failure && attempt.report && m_limits.report && attempt.ending == Ending::Failed) {
                const Failure failure(*attempt.failure);
                m_guard.run([&] { throw failure; });
            }
            if (m_done)
                m_done(attempt.client,
                       BatchedEnding{attempt.ending, attempt.record,
                                     attempt.ending == Ending::Failed ? attempt.failure : std::nullopt,
                                     attempt.lostAt});
        }
    }

    Connection& m_connection;
    ReportingGuard& m_guard;
    RunRecorder* m_recorder;
    std::vector<BatchedClient>& m_clients;
    const std::function<bool(std::size_t)>& m_keepGoing;
    const std::function<void(std::size_t, const BatchedEnding&)>& m_done;
    BatchLimits m_limits;
    bool m_stopped = false;
};

} // namespace

std::size_t runInBatches(Connection& connection, ReportingGuard& guard, RunRecorder* recorder,
                         std::vector<BatchedClient>& clients, const std::function<bool(std::size_t)>& keepGoing,
                         const std::function<void(std::size_t, const BatchedEnding&)>& done,
                         const BatchLimits& limits) {
    return Batches(connection, guard, recorder, clients, keepGoing, done, limits).run();
}

} // namespace kv
