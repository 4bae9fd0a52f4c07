#pragma once

// A run's next window of entries, written ahead while the clients of the
// window before go to the database. On an embedded database the write-ahead
// (a read of the window's clients, then one journal transaction with its
// sync) takes a thread and a read-only connection of its own, so that the
// run's own thread spends its time on the clients alone; elsewhere it is
// written on the run's thread, just before its window, as it always was.

#include "runs/recorded_transaction.h"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kv {

// The run's record as its own thread and the thread writing ahead share it:
// one call at a time. The marks and drops of the run's thread wait in here
// (they would otherwise wait on a write-ahead going on) and go on to the
// record with handOver, or before any call that writes at once.
class SharedRecorder final : public RunRecorder {
public:
    explicit SharedRecorder(RunRecorder& recorder) : m_recorder(recorder) {}

    qint64 record(const ClientChange& change) override;
    std::vector<qint64> recordAhead(const std::vector<ClientChange>& changes) override;
    std::vector<qint64> recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                               QHash<QByteArray, int>& inUse, Connection& clients) override;
    void rewrite(qint64 entry, const ClientChange& change) override;
    void committed(qint64 entry, qint64 order) override { m_waiting.push_back({entry, Wait::Committed, order}); }
    void rolledBack(qint64 entry) override { m_waiting.push_back({entry, Wait::RolledBack, 0}); }
    void drop(qint64 entry) override { m_waiting.push_back({entry, Wait::Drop, 0}); }
    void flush() override;
    // As the record said when the run's thread last called it or waited for
    // a write-ahead: read between clients, it must never wait.
    std::optional<QString> failure() const override { return m_failure; }
    bool writesAheadOnAnyThread() const override { return m_recorder.writesAheadOnAnyThread(); }
    // Without waiting for a write-ahead: the record's check and its order
    // of commits share nothing with its writes.
    void checkInPlace() override;
    qint64 commitOrder() override;

    // On the run's thread, while no write-ahead goes on: the marks and drops
    // waiting go on to the record (written with its next write), and the
    // failure it tells is read again.
    void handOver();

private:
    enum class Wait { Committed, RolledBack, Drop };
    struct Waiting {
        qint64 entry;
        Wait what;
        qint64 order;
    };
    // Under the lock: the waiting marks first, then `call`; the failure read after.
    template <class Call> auto forwarding(Call&& call);
    // Without the lock: `call`, its failure kept as the run's.
    template <class Call> auto keepingFailure(Call&& call);

    RunRecorder& m_recorder;
    std::mutex m_mutex;
    std::vector<Waiting> m_waiting; // the run's thread's alone
    std::optional<QString> m_failure;
};

// Writes the entries of one window of a run ahead, at a time.
class AheadWriter {
public:
    // Reads the window's clients on the connection given and writes their
    // entries into the record given; `inUseBy` gets, per client, the live run
    // that holds it (0: none). Throws when the record cannot be written.
    using Job = std::function<std::vector<std::optional<AheadEntry>>(Connection& clients, RunRecorder& recorder,
                                                                     std::vector<int>& inUseBy)>;

    // `connection` is the run's own. A thread of its own is used when the
    // record may be written from one and the database is an embedded one in
    // write-ahead-log mode, where a reader never waits on the run's writes.
    AheadWriter(Connection* connection, SharedRecorder* recorder);
    ~AheadWriter();
    AheadWriter(const AheadWriter&) = delete;
    AheadWriter& operator=(const AheadWriter&) = delete;

    bool hasThreadOfItsOwn() const { return m_thread.joinable(); }

    // Starts the write-ahead of a window (on the run's thread: at wait).
    void start(Job job);
    // The window's entries once written; rethrows the write's failure. On the
    // thread of its own, a job that found no connection to read on runs here.
    std::vector<std::optional<AheadEntry>> wait(std::vector<int>& inUseBy);
    // A started write-ahead the run will not use (it stopped before the
    // window): the entries it wrote, for the run to drop. One that was to be
    // written on the run's thread is not written at all.
    std::vector<std::optional<AheadEntry>> discard();

private:
    struct Done {
        bool ran = false;
        std::vector<std::optional<AheadEntry>> entries;
        std::vector<int> inUseBy;
        std::exception_ptr failure;
    };
    // What the run's thread and the thread of its own hand each other, under the lock.
    struct Handover {
        std::mutex mutex;
        std::condition_variable changed;
        Job job; // waiting for the thread
        bool quit = false;
        std::optional<Done> done;
    };
    static void runThread(Handover& handover, SharedRecorder& recorder, const QString& qtName,
                          const std::string& file);
    static Done runHere(const Job& job, Connection& clients, RunRecorder& recorder);
    Done waitForThread();

    Connection* m_connection;
    SharedRecorder* m_recorder;
    bool m_started = false;
    Job m_job; // the one started, kept on the run's thread
    std::unique_ptr<Handover> m_handover; // with a thread of its own
    std::thread m_thread;
};

} // namespace kv
