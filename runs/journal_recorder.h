#pragma once

#include "db/run_journal.h"
#include "errors/error_info.h"
#include "runs/recorded_transaction.h"

#include <memory>
#include <type_traits>

namespace kv {

// Lets a run of the window write its record into the run journal. The first
// write that fails is kept: the run stops there (see RunRecorder::failure).
// Entries that runs which ended while this one went (a kill) left pending for
// these clients are settled against the database and marked, before this run
// changes them: once it has, the database alone could no longer tell whether
// the ended run's change committed. When that cannot be done they stay pending.
void settleEndedRunsOf(RunJournal& journal, const std::vector<ClientChange>& changes, Connection& clients);

class JournalRecorder final : public RunRecorder {
public:
    explicit JournalRecorder(RunJournal& journal) : m_journal(journal) {}

    qint64 record(const ClientChange& change) override {
        return noting([&] { return m_journal.recordClient(change); });
    }
    std::vector<qint64> recordAhead(const std::vector<ClientChange>& changes) override {
        return noting([&] { return m_journal.recordAhead(changes); });
    }
    std::vector<qint64> recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                               QHash<QByteArray, int>& inUse, Connection& clients) override {
        return noting([&] {
            settleEndedRunsOf(m_journal, changes, clients);
            return m_journal.recordAheadUnlessInUse(changes, inUse);
        });
    }
    // Its writes go straight to the journal's engine, which takes calls from
    // any thread one at a time.
    bool writesAheadOnAnyThread() const override { return true; }
    void rewrite(qint64 entry, const ClientChange& change) override {
        noting([&] { m_journal.rewrite(entry, change); });
    }
    void flush() override {
        noting([&] { m_journal.writeMarks(); });
    }
    void drop(qint64 entry) override { m_journal.drop(entry); }
    void committed(qint64 entry, qint64 order) override {
        noting([&] { m_journal.markCommitted(entry, order); });
    }
    void rolledBack(qint64 entry) override {
        noting([&] { m_journal.markRolledBack(entry); });
    }
    std::optional<QString> failure() const override { return m_failure; }
    // On any thread: the journal's check is a look at its file alone. The
    // failure is kept by whoever asks (see SharedRecorder).
    void checkInPlace() override { m_journal.checkInPlace(); }
    qint64 commitOrder() override { return m_journal.takeCommitOrder(); }

private:
    template <class Write> std::invoke_result_t<Write> noting(Write&& write) {
        try {
            return write();
        } catch (const Failure& failure) {
            if (!m_failure)
                m_failure = QString::fromStdString(failure.info().Description);
            throw;
        }
    }

    RunJournal& m_journal;
    std::optional<QString> m_failure;
};

// Starts the record of a run that changes the clients database. Entries that
// earlier runs left pending are first settled against the database and marked
// (see RunJournal::settleEarlier); when that cannot be done they stay pending,
// as before. Throws kv::Failure when the record cannot be started, its
// description the reason alone: the caller names the journal's path.
std::unique_ptr<RunJournal> startRecordedRun(RunAction action, const QString& salonUid, const QString& salonName);

} // namespace kv
