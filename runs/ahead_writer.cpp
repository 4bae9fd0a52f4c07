#include "runs/ahead_writer.h"

#include "db/connection.h"
#include "db/sqlite/sqlite_support.h"

#include <QSqlDatabase>

#include <atomic>
#include <cstring>

#include <sqlite3.h>

namespace kv {

// ---- SharedRecorder

template <class Call> auto SharedRecorder::forwarding(Call&& call) {
    const std::lock_guard lock(m_mutex);
    // The first failure is kept: one the run's thread found itself (a check
    // of the record's place) is not the record's own to tell.
    struct ReadFailure {
        SharedRecorder& shared;
        ~ReadFailure() {
            if (!shared.m_failure)
                shared.m_failure = shared.m_recorder.failure();
        }
    } readFailure{*this};
    // A mark that cannot be handed on leaves its entry pending: readers
    // settle it against the database.
    for (const Waiting& waiting : m_waiting)
        skipSilently([&] {
            switch (waiting.what) {
            case Wait::Committed:
                m_recorder.committed(waiting.entry, waiting.order);
                break;
            case Wait::RolledBack:
                m_recorder.rolledBack(waiting.entry);
                break;
            case Wait::Drop:
                m_recorder.drop(waiting.entry);
                break;
            }
        });
    m_waiting.clear();
    return call();
}

qint64 SharedRecorder::record(const ClientChange& change) {
    return forwarding([&] { return m_recorder.record(change); });
}

std::vector<qint64> SharedRecorder::recordAhead(const std::vector<ClientChange>& changes) {
    return forwarding([&] { return m_recorder.recordAhead(changes); });
}

std::vector<qint64> SharedRecorder::recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                                           QHash<QByteArray, int>& inUse, Connection& clients) {
    // Perhaps on the thread writing ahead: the waiting marks and the failure
    // read are the run's thread's, and stay as they are.
    const std::lock_guard lock(m_mutex);
    return m_recorder.recordAheadUnlessInUse(changes, inUse, clients);
}

void SharedRecorder::rewrite(qint64 entry, const ClientChange& change) {
    forwarding([&] { m_recorder.rewrite(entry, change); });
}

void SharedRecorder::flush() {
    forwarding([&] { m_recorder.flush(); });
}

template <class Call> auto SharedRecorder::keepingFailure(Call&& call) {
    try {
        return call();
    } catch (const Failure& failure) {
        if (!m_failure)
            m_failure = QString::fromStdString(failure.info().Description);
        throw;
    }
}

void SharedRecorder::checkInPlace() {
    keepingFailure([&] { m_recorder.checkInPlace(); });
}

qint64 SharedRecorder::commitOrder() {
    return keepingFailure([&] { return m_recorder.commitOrder(); });
}

void SharedRecorder::handOver() {
    forwarding([] {});
}

// ---- AheadWriter

namespace {

// SQLite counts every allocation under one lock of the whole process unless
// told otherwise before it starts; with a write-ahead on its thread beside
// the run's, both threads would queue on that lock at every allocation (the
// run's clients took 60% more time that way). Nothing here reads the counts.
const bool kAllocationsUncounted = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

// Whether the run's connection is an embedded database a second connection
// can read beside it: a file, in write-ahead-log mode.
std::string sharedDatabaseFile(sqlite3* handle) {
    if (!handle)
        return {};
    const char* file = sqlite3_db_filename(handle, "main");
    if (!file || !*file)
        return {};
    sqlite3_stmt* statement = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        wal = mode && std::strcmp(mode, "wal") == 0;
    }
    sqlite3_finalize(statement);
    return wal ? std::string(file) : std::string();
}

// A read-only connection to the same file as the Qt connection `qtName`,
// opened on the calling thread; none when it cannot be had.
std::unique_ptr<Connection> openReader(const QString& qtName, const std::string& file) {
    static std::atomic<int> serial{0};
    const QString name = QStringLiteral("kv-read-ahead-%1").arg(++serial);
    auto reader = std::make_unique<Connection>(name);
    bool adopted = false;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(qtName, name);
        sqlite3* handle = db.open() ? sqliteHandle(db) : nullptr;
        const char* opened = handle ? sqlite3_db_filename(handle, "main") : nullptr;
        if (opened && file == opened) {
            // It reads; nothing it runs may ever write. It reads a few pages
            // a window, through the page cache: mapped as well, its page
            // faults slowed the run's own thread (a hold with the journal
            // took 1.27-1.34 times the floor with the map, 1.20-1.25 without).
            sqlite3_exec(handle, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
            adopted = skipSilently([&] { reader->adoptOpenDatabase(db); });
        }
        if (!adopted)
            db.close();
    }
    if (adopted)
        return reader;
    QSqlDatabase::removeDatabase(name);
    return nullptr;
}

} // namespace

AheadWriter::AheadWriter(Connection* connection, SharedRecorder* recorder)
    : m_connection(connection), m_recorder(recorder) {
    if (!connection || !recorder || !recorder->writesAheadOnAnyThread())
        return;
    const QSqlDatabase database = connection->database();
    const std::string file = sharedDatabaseFile(sqliteHandle(database));
    if (file.empty())
        return;
    m_handover = std::make_unique<Handover>();
    m_thread = std::thread(runThread, std::ref(*m_handover), std::ref(*recorder), database.connectionName(), file);
}

AheadWriter::~AheadWriter() {
    discard();
    if (!m_thread.joinable())
        return;
    {
        const std::lock_guard lock(m_handover->mutex);
        m_handover->quit = true;
    }
    m_handover->changed.notify_all();
    m_thread.join();
}

void AheadWriter::start(Job job) {
    m_started = true;
    m_job = std::move(job);
    if (!hasThreadOfItsOwn() || !m_job)
        return;
    // The thread is idle: the marks of the windows before go with this write.
    m_recorder->handOver();
    {
        const std::lock_guard lock(m_handover->mutex);
        m_handover->job = m_job;
    }
    m_handover->changed.notify_all();
}

AheadWriter::Done AheadWriter::waitForThread() {
    if (!hasThreadOfItsOwn() || !m_job)
        return {};
    std::unique_lock lock(m_handover->mutex);
    m_handover->changed.wait(lock, [&] { return m_handover->done.has_value(); });
    Done done = std::move(*m_handover->done);
    m_handover->done.reset();
    return done;
}

std::vector<std::optional<AheadEntry>> AheadWriter::wait(std::vector<int>& inUseBy) {
    m_started = false;
    Done done = waitForThread();
    if (!done.ran && m_job && m_connection && m_recorder) {
        m_recorder->handOver();
        done = runHere(m_job, *m_connection, *m_recorder);
    }
    m_job = nullptr;
    if (m_recorder)
        m_recorder->handOver();
    if (done.failure)
        std::rethrow_exception(done.failure);
    inUseBy = std::move(done.inUseBy);
    return std::move(done.entries);
}

std::vector<std::optional<AheadEntry>> AheadWriter::discard() {
    if (!m_started)
        return {};
    m_started = false;
    Done done = waitForThread();
    m_job = nullptr;
    if (m_recorder)
        m_recorder->handOver();
    return std::move(done.entries);
}

AheadWriter::Done AheadWriter::runHere(const Job& job, Connection& clients, RunRecorder& recorder) {
    Done done;
    done.ran = true;
    try {
        done.entries = job(clients, recorder, done.inUseBy);
    } catch (...) {
        done.failure = std::current_exception();
    }
    return done;
}

void AheadWriter::runThread(Handover& handover, SharedRecorder& recorder, const QString& qtName,
                            const std::string& file) {
    std::unique_ptr<Connection> reader;
    bool readerTried = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(handover.mutex);
            handover.changed.wait(lock, [&] { return handover.job || handover.quit; });
            if (!handover.job)
                break;
            job = std::move(handover.job);
            handover.job = nullptr;
        }
        if (!readerTried) {
            readerTried = true;
            skipSilently([&] { reader = openReader(qtName, file); });
        }
        // Without a connection of its own, the run's thread writes it at wait.
        Done done = reader ? runHere(job, *reader, recorder) : Done{};
        job = nullptr;
        {
            const std::lock_guard lock(handover.mutex);
            handover.done = std::move(done);
        }
        handover.changed.notify_all();
    }
    // Its Qt connection goes on the thread that opened it.
    reader.reset();
}

} // namespace kv
