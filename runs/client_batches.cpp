#include "runs/client_batches.h"

#include "db/ado_codes.h"
#include "errors/report_error.h"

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
    // Its savepoint was rolled back, as the database confirmed: nothing of
    // it can commit, whatever becomes of the batch's commit.
    bool rolledBackAlone = false;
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

// SQLite's "database is locked": another connection held the write lock for
// the whole of the busy time-out.
constexpr int kSqliteBusy = 5;

class Batches {
public:
    Batches(Connection& connection, ReportingGuard& guard, RunRecorder* recorder,
            std::vector<BatchedClient>& clients, const std::function<bool(std::size_t)>& keepGoing,
            const std::function<void(std::size_t, const BatchedEnding&)>& done, const BatchLimits& limits)
        : m_connection(connection), m_guard(guard), m_recorder(recorder), m_clients(clients),
          m_keepGoing(keepGoing), m_done(done), m_limits(limits) {}

    BatchesEnd run() {
        std::size_t next = 0;
        while (next < m_clients.size() && !m_stopped) {
            if (!m_keepGoing(next))
                break;
            next = batch(next, m_limits.clients, true);
        }
        m_end.reached = next;
        return m_end;
    }

private:
    // A client of the batch about to run: its entry is known before anything of it is sent.
    Attempt attemptOf(std::size_t at) const {
        Attempt attempt;
        attempt.client = at;
        attempt.record.entry = m_clients[at].entry;
        return attempt;
    }
    // A client that failed with the whole of its batch, nothing of it committed.
    Attempt failedWithBatch(std::size_t at, const ErrorInfo& failure, bool report, LostAt lostAt) const {
        Attempt attempt = attemptOf(at);
        attempt.failure = failure;
        attempt.report = report;
        attempt.lostAt = lostAt;
        return attempt;
    }

    // A failure that is not the client's own but the embedded database's
    // whole: another program holds its write lock.
    bool lockedOut(const ErrorInfo& failure) const {
        return m_connection.isSqlite() && failure.Number == kSqliteBusy;
    }

    // Just before a batch's commit, while it holds its clients' rows: whether
    // the run's record is still where its readers look (when it is not, the
    // batch must not commit: see RunRecorder::checkInPlace), and the order
    // of the commit, which its entries keep.
    bool recordKept() {
        m_order = 0;
        if (!m_recorder)
            return true;
        if (skipSilently([&] {
                m_recorder->checkInPlace();
                m_order = m_recorder->commitOrder();
            }))
            return true;
        m_end.recordLost = true;
        m_stopped = true;
        skipSilently([&] {
            if (m_connection.inTransaction())
                m_connection.rollbackTrans();
        });
        return false;
    }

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
            const ErrorInfo failure = errorInfoFromCurrentException();
            // A connection lost, or a database another program keeps locked,
            // is no client's failure: the run stops before the client, which
            // was never sent.
            if (m_connection.lost()) {
                m_end.lostAt = LostAt::Begin;
                m_stopped = true;
                return from;
            }
            if (lockedOut(failure)) {
                m_end.locked = failure;
                m_stopped = true;
                return from;
            }
            // Nothing of the client ran: it fails, as its own transaction would.
            finish({failedWithBatch(from, failure, true, LostAt::Nowhere)}, false);
            return from + 1;
        }
        if (m_connection.runsBatchesAsOneRequest())
            runAsOneRequest(from, most, attempts, lostTransaction, rollbackFailed, unknown, commitFailure);
        else
            runStatementByStatement(from, most, attempts, lostTransaction, unknown, commitFailure);
        if (m_end.recordLost)
            return from; // nothing of the batch committed, and the run stops before it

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
            Attempt attempt = attemptOf(at);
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
            if (!ended && undo && attempt.failure && lockedOut(*attempt.failure)) {
                // The database stayed locked for the whole wait: every later
                // client would wait as long. The run stops before this one,
                // which changed nothing; the clients before it commit.
                m_end.locked = attempt.failure;
                m_stopped = true;
                break;
            }
            attempt.rolledBackAlone = undo && !ended;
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
        if (!recordKept())
            return;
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
    // savepoint and commits the clients before it. Every request stays under
    // the server's limit of bound values: a client whose statements alone
    // pass it goes alone, its statements in as many requests as they need,
    // all inside its savepoint.
    void runAsOneRequest(std::size_t from, std::size_t most, std::vector<Attempt>& attempts,
                         bool& lostTransaction, bool& rollbackFailed, bool& unknown,
                         std::optional<ErrorInfo>& commitFailure) {
        struct Request {
            std::vector<BatchStatement> statements;
            std::size_t answering = 0; // statements that answer (all but savepoints)
        };
        std::vector<Request> requests(1);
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
            requests.back().statements.push_back({Connection::savepointStatement(savepointName(end - from)), {}});
            firstResult.push_back(results);
            results += client.statements.size();
            if (clientValues <= m_limits.boundValues) {
                requests.back().statements.insert(requests.back().statements.end(), client.statements.begin(),
                                                  client.statements.end());
                requests.back().answering += client.statements.size();
                continue;
            }
            int inRequest = 0;
            for (const BatchStatement& statement : client.statements) {
                const int statementValues = static_cast<int>(statement.parameters.size());
                if (inRequest > 0 && inRequest + statementValues > m_limits.boundValues) {
                    requests.emplace_back();
                    inRequest = 0;
                }
                requests.back().statements.push_back(statement);
                ++requests.back().answering;
                inRequest += statementValues;
            }
            ++end;
            break;
        }
        firstResult.push_back(results);

        RequestAnswer answer;
        try {
            for (const Request& request : requests) {
                RequestAnswer part = m_connection.runEachStatement(request.statements);
                // A request cut off by a lost connection may end like a failed
                // statement: the connection tells.
                if (m_connection.lost())
                    throw part.failed.empty() ? Failure(ado::GenericProviderError, "The connection was lost")
                                              : part.failed.front().failure;
                const std::size_t before = answer.results.size();
                for (RequestAnswer::Failed& failed : part.failed) {
                    failed.statement += before;
                    answer.failed.push_back(std::move(failed));
                }
                const bool whole = part.results.size() >= request.answering;
                answer.results.insert(answer.results.end(), std::make_move_iterator(part.results.begin()),
                                      std::make_move_iterator(part.results.end()));
                // A client that failed is rolled back: nothing more of it is sent.
                if (!answer.failed.empty() || !whole)
                    break;
            }
        } catch (...) {
            // The request never came back: nothing of the batch committed.
            const ErrorInfo failure = errorInfoFromCurrentException();
            failBatch(from, end, failure, attempts);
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
            Attempt attempt = attemptOf(at);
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
        if (!recordKept())
            return;
        const bool rollsBack = !attempts.empty() && attempts.back().undo;
        // After a statement failed, the connection may have closed with it (an
        // error of severity 20): the commit then goes apart from the check,
        // so that a connection found closed before it commits nothing, known.
        const bool checkFirst = !answer.failed.empty();
        try {
            if (!m_connection.commitBatch(rollsBack ? savepointName(attempts.back().client - from) : QString(),
                                          rollbackFailed, checkFirst)) {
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
            const ErrorInfo failed = errorInfoFromCurrentException();
            if (checkFirst && m_connection.lost()) {
                // Lost before the commit was sent: nothing of the batch committed.
                attempts.clear();
                failBatch(from, end, failure.value_or(failed), attempts);
                return;
            }
            commitFailure = failed;
        }
        if (rollsBack && !rollbackFailed && !unknown && !commitFailure)
            attempts.back().rolledBackAlone = true;
    }

    // Every client of a batch that never committed fails with the batch; one report for them all.
    void failBatch(std::size_t from, std::size_t end, const ErrorInfo& failure, std::vector<Attempt>& attempts) {
        skipSilently([&] {
            if (m_connection.inTransaction())
                m_connection.rollbackTrans();
        });
        const LostAt lostAt = lostNow(LostAt::Statements);
        for (std::size_t at = from; at < end; ++at)
            attempts.push_back(failedWithBatch(at, failure, at == from, lostAt));
    }

    // `step` when the connection is found lost now.
    LostAt lostNow(LostAt step) const { return m_connection.lost() ? step : LostAt::Nowhere; }

    // Marks and tells each client of a batch that ended, in order. A client
    // known not to have committed is marked so; when the database refused
    // it, its mark is written at once, with the batch's other marks: left
    // waiting, a crash could leave its entry pending, and a later change by
    // another workstation to the same values would then pass for its own.
    void finish(std::vector<Attempt> attempts, bool unknown) {
        bool writeNow = false;
        for (Attempt& attempt : attempts) {
            if (!m_recorder || !attempt.record.entry)
                continue;
            const bool committed = !unknown && attempt.ending == Ending::Committed;
            const bool notCommitted = attempt.ending != Ending::Committed && attempt.ending != Ending::Unknown &&
                                      (!unknown || attempt.rolledBackAlone);
            skipSilently([&] {
                if (committed) {
                    m_recorder->committed(*attempt.record.entry, m_order);
                } else if (notCommitted) {
                    m_recorder->rolledBack(*attempt.record.entry);
                    writeNow = writeNow || attempt.record.markAtOnce || attempt.failure.has_value();
                }
            });
        }
        if (writeNow)
            skipSilently([&] { m_recorder->flush(); });
        for (Attempt& attempt : attempts) {
            if (attempt.failure && attempt.report && m_limits.report && attempt.ending == Ending::Failed)
                ReportError(*attempt.failure, m_guard.label(), "", m_clients[attempt.client].name.toStdString());
            // A server's lock time-out again and again is a table another
            // program keeps locked, as a locked embedded database is.
            const bool lockTimeOut = attempt.ending == Ending::Failed && attempt.failure &&
                                     attempt.failure->Number == kServerLockTimeOut;
            m_lockTimeOutsInARow = lockTimeOut ? m_lockTimeOutsInARow + 1 : 0;
            if (m_lockTimeOutsInARow >= kLockTimeOutsInARow && !m_end.locked) {
                m_end.locked = attempt.failure;
                m_stopped = true;
            }
            if (m_done)
                m_done(attempt.client,
                       BatchedEnding{attempt.ending, attempt.record,
                                     attempt.ending == Ending::Failed ? attempt.failure : std::nullopt,
                                     attempt.lostAt, m_order});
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
    int m_lockTimeOutsInARow = 0;
    qint64 m_order = 0; // of the batch's commit
    BatchesEnd m_end;
};

} // namespace

BatchesEnd runInBatches(Connection& connection, ReportingGuard& guard, RunRecorder* recorder,
                         std::vector<BatchedClient>& clients, const std::function<bool(std::size_t)>& keepGoing,
                         const std::function<void(std::size_t, const BatchedEnding&)>& done,
                         const BatchLimits& limits) {
    return Batches(connection, guard, recorder, clients, keepGoing, done, limits).run();
}

} // namespace kv
