#include "db/run_journal.h"

#include "core/clock.h"
#include "db/client_hold_state.h"
#include "db/commit_order.h"
#include "db/run_journal_store.h"
#include "db/run_lock.h"
#include "db/sqlite/sqlite_statement.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"
#include "profile/profile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <cstdlib>
#include <cstring>

#include <sqlite3.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

using journal::failJournal;
using journal::reasonOf;
using journal::StoredValue;
using journal::toStored;

// The account that runs the program: the user database first (a login name
// from the environment can be anything), then the environment.
QString loginName() {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    for (const char* name : {"LOGNAME", "USER"})
        if (const char* value = std::getenv(name); value && *value)
            return QString::fromLocal8Bit(value);
    return QStringLiteral("uid %1").arg(getuid());
}

QString momentText(const QDateTime& moment) {
    // With its offset, so that the record stays unambiguous across a change of clocks.
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODate);
}

void addStored(QVariantList& values, const QVariant& value) {
    const StoredValue stored = toStored(value);
    values << stored.value << stored.typeName;
}

} // namespace

struct RunJournal::Impl {
    std::filesystem::path file;
    QString connectionName;
    sqlite3* handle = nullptr; // the connection's, set once it is open
    int run = 0;
    // Held from the transaction that numbers the run until it ends: while it
    // is, no other run settles this run's entries.
    RunLock lock;
    // Marks and drops waiting for the next write: a batch of clients costs one
    // journal commit. Entries waiting read as pending meanwhile.
    struct Mark {
        qint64 entry;
        const char* state;
        qint64 order; // of a commit; 0 for a rollback
    };
    std::vector<Mark> marks;
    std::vector<qint64> drops;
    // The order of commits, and the highest the journal held when the run began.
    CommitOrder commitOrder;
    qint64 orderFloor = 0;
    // Statements a run repeats for each client, prepared once, straight on
    // the engine: a client's entry is a few rows, and QtSql's per-value
    // handling would cost more than writing them.
    SqliteStatementCache statements;

    ~Impl() {
        statements.clear();
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }

    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }

    void exec(QSqlQuery& query) const {
        if (!query.exec())
            failJournal(file, reasonOf(query.lastError()));
    }
    // Straight on the engine, as everything a run writes for its clients:
    // a run may write its entries ahead on a thread of its own (see
    // RunRecorder::writesAheadOnAnyThread), and a Qt connection answers
    // only on the thread that opened it.
    void execText(const char* sql) const {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            failJournal(file, sqlite3_errmsg(handle));
    }

    // Runs `work` in one journal transaction, with the marks and drops
    // waiting; a failure rolls it back and keeps them waiting.
    template <class Work> void inTransaction(Work&& work) {
        execText("BEGIN IMMEDIATE");
        try {
            writeWaiting();
            work();
            execText("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(handle))
                sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        marks.clear();
        drops.clear();
        failIfMoved();
    }

    // A journal moved or deleted while open takes every later write into a
    // file nobody finds: the clients' commits that rely on this one must not
    // follow it.
    void failIfMoved() const {
        if (!inPlace())
            failJournal(file, movedText());
    }

    // The file the run writes, as the system knows it: set once it is open.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::optional<Identity> identity;

    void identify() {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0)
            identity = Identity{status.st_dev, status.st_ino};
    }
    bool inPlace() const {
        if (!identity)
            return true;
        struct stat status {};
        return ::stat(file.c_str(), &status) == 0 && status.st_dev == identity->device &&
               status.st_ino == identity->inode;
    }
    // What became of the file, as this process still holds it open.
    std::string movedText() const {
        std::string now;
        std::error_code ec;
        if (identity)
            for (const auto& open : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
                struct stat status {};
                if (::stat(open.path().c_str(), &status) != 0 || status.st_dev != identity->device ||
                    status.st_ino != identity->inode || status.st_nlink == 0)
                    continue;
                const std::filesystem::path target = std::filesystem::read_symlink(open.path(), ec);
                if (!ec && target.is_absolute()) {
                    now = target.string();
                    break;
                }
            }
        if (now.empty())
            return "it was deleted while the run was going, and the record of the clients this run changed "
                   "went with it; no file at " + file.string() + " is this run's record";
        return "it was moved to " + now + " while the run was going; the record of the clients this run "
               "changed is there now, not at " + file.string();
    }

    void writeWaiting() {
        // Marks of one state (and one commit order) go in one statement per
        // 64 entries: a batch of clients is marked at the cost of a
        // statement. The statement always names as many entries (the last
        // repeated), so that it is prepared once. An entry marked twice keeps
        // its last mark.
        constexpr qsizetype kEntriesPerStatement = 64; // a batch of clients (BatchLimits)
        const auto statement = [](const char* set) {
            QString text = QStringLiteral("UPDATE clients SET %1 WHERE run = ? AND entry IN (?").arg(QLatin1String(set));
            for (qsizetype at = 1; at < kEntriesPerStatement; ++at)
                text += QLatin1String(",?");
            return text + QLatin1Char(')');
        };
        static const QString committedSql = statement("state = ?, commit_order = ?");
        static const QString rolledBackSql = statement("state = ?");
        QHash<qint64, std::size_t> last; // each entry's last mark
        for (std::size_t at = 0; at < marks.size(); ++at)
            last.insert(marks[at].entry, at);
        std::vector<bool> written(marks.size(), false);
        for (std::size_t first = 0; first < marks.size(); ++first) {
            if (written[first] || last.value(marks[first].entry) != first)
                continue;
            // Every last mark of the same state and order as this one.
            const Mark& group = marks[first];
            const bool committed = std::strcmp(group.state, journal::kCommitted) == 0;
            QVariantList values{QString::fromLatin1(group.state)};
            if (committed)
                values << group.order;
            values << run;
            const qsizetype fixed = values.size();
            const auto writeGroup = [&] {
                if (values.size() == fixed)
                    return;
                while (values.size() < fixed + kEntriesPerStatement)
                    values << values.back();
                execute(committed ? committedSql : rolledBackSql, values);
                values.resize(fixed);
            };
            for (std::size_t at = first; at < marks.size(); ++at) {
                const Mark& mark = marks[at];
                if (written[at] || last.value(mark.entry) != at || std::strcmp(mark.state, group.state) != 0 ||
                    mark.order != group.order)
                    continue;
                written[at] = true;
                values << mark.entry;
                if (values.size() == fixed + kEntriesPerStatement)
                    writeGroup();
            }
            writeGroup();
        }
        for (const qint64 entry : drops) {
            execute(QStringLiteral("DELETE FROM packages WHERE entry = ?"), {entry});
            execute(QStringLiteral("DELETE FROM clients WHERE entry = ? AND run = ? AND state = ?"),
                {entry, run, QString::fromLatin1(journal::kPending)});
        }
    }

    static void addClient(QVariantList& values, const ClientChange& change) {
        addStored(values, change.clientUid);
        values << (change.lastName.isNull() ? QString(QLatin1String("")) : change.lastName);
        values << (change.firstName.isNull() ? QString(QLatin1String("")) : change.firstName);
        for (const HoldColumns* hold : {&change.before, &change.after}) {
            addStored(values, hold->fhaccount);
            addStored(values, hold->fhstart);
            addStored(values, hold->fhfeestatus);
        }
    }

    // Runs a statement of the run's own on the journal's connection.
    int execute(const QString& sql, const QVariantList& values) {
        try {
            SqliteStatement statement(handle, sql, &statements);
            statement.bind(values);
            return statement.execute();
        } catch (const Failure& failure) {
            failJournal(file, failure.info().Description);
        }
    }

    void insertPackages(qint64 entry, const ClientChange& change) {
        static const QString sql = QStringLiteral(
            "INSERT INTO packages (entry, seq, position, position_type, package_name, expiration_before, "
            "expiration_before_type, expiration_after, expiration_after_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        int seq = 0;
        for (const PackageChange& moved : change.packages) {
            QVariantList values{entry, ++seq};
            addStored(values, moved.position);
            values << (moved.packageName.isNull() ? QString(QLatin1String("")) : moved.packageName);
            addStored(values, moved.expirationBefore);
            addStored(values, moved.expirationAfter);
            execute(sql, values);
        }
    }

    // See RunJournal::clientsInOtherLiveRuns. Pending entries are few (the
    // index ix_clients_pending holds only those), and each run among them is
    // probed once.
    // With `ended`: the pending entries of ended runs for these clients, by run.
    QHash<QByteArray, int> inOtherLiveRuns(const QSet<QByteArray>& keys, QHash<int, QSet<qint64>>* ended = nullptr) {
        QHash<QByteArray, int> held;
        if (keys.isEmpty())
            return held;
        std::vector<QVariantList> pending;
        try {
            SqliteStatement query(handle, QStringLiteral("SELECT client_uid, client_uid_type, run, entry FROM clients "
                                                         "WHERE state = 'pending' AND run <> ? ORDER BY run, entry"),
                                  &statements);
            query.bind({run});
            pending = query.readStored();
        } catch (const Failure& failure) {
            failJournal(file, failure.info().Description);
        }
        QHash<int, bool> live;
        for (const QVariantList& row : pending) {
            if (row.size() < 4)
                continue;
            const QByteArray key = databaseKey(journal::fromStored(row[0], row[1]));
            if (!keys.contains(key))
                continue;
            const int other = row[2].toInt();
            auto known = live.constFind(other);
            if (known == live.constEnd())
                known = live.insert(other, runIsLive(file, other));
            if (*known) {
                if (!held.contains(key))
                    held.insert(key, other);
            } else if (ended) {
                (*ended)[other].insert(row[3].toLongLong());
            }
        }
        return held;
    }

    qint64 insertClient(const ClientChange& change) {
        static const QString sql = QStringLiteral(
            "INSERT INTO clients (run, client_uid, client_uid_type, last_name, first_name, "
            "fhaccount_before, fhaccount_before_type, fhstart_before, fhstart_before_type, "
            "fhfeestatus_before, fhfeestatus_before_type, fhaccount_after, fhaccount_after_type, "
            "fhstart_after, fhstart_after_type, fhfeestatus_after, fhfeestatus_after_type) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        QVariantList values;
        values.reserve(17); // the statement's values: grown one by one they were copied again and again
        values << run;
        addClient(values, change);
        execute(sql, values);
        const qint64 entry = sqlite3_last_insert_rowid(handle);
        insertPackages(entry, change);
        return entry;
    }
};

RunJournal::RunJournal(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RunJournal::~RunJournal() {
    // A run that ends without finish() (an exception through the caller) still
    // gets its marks; a failure here leaves those entries for readers to check.
    if (m_impl && (!m_impl->marks.empty() || !m_impl->drops.empty())) {
        try {
            m_impl->inTransaction([] {});
        } catch (...) {
        }
    }
}

std::unique_ptr<RunJournal> RunJournal::start(RunAction action, const QString& salonUid,
                                              const QString& salonName, std::optional<int> undoesRun) {
    auto impl = std::make_unique<Impl>();
    impl->file = runJournalPath();
    impl->connectionName = journal::freshConnectionName();
    journal::openJournal(impl->connectionName, impl->file, true);
    impl->handle = sqliteHandle(impl->db());
    if (!impl->handle)
        failJournal(impl->file, "the database driver gives no handle to write through");
    impl->identify();
    impl->inTransaction([&] {
        QSqlQuery query(impl->db());
        query.prepare(QStringLiteral("INSERT INTO runs (started, login, host, salon_uid, salon_name, action, "
                                     "undoes_run) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        query.addBindValue(momentText(Clock::now()));
        query.addBindValue(loginName());
        query.addBindValue(QSysInfo::machineHostName());
        query.addBindValue(salonUid.isNull() ? QString(QLatin1String("")) : salonUid);
        query.addBindValue(salonName.isNull() ? QString(QLatin1String("")) : salonName);
        query.addBindValue(journal::actionText(action));
        query.addBindValue(undoesRun ? QVariant(*undoesRun) : QVariant());
        impl->exec(query);
        impl->run = query.lastInsertId().toInt();
        if (impl->run <= 0)
            failJournal(impl->file, "the run was not given a number");
        // Before the number is visible to any other run: a run is never seen
        // without its lock held while its process lives.
        impl->lock = RunLock(impl->file, impl->run);
        QSqlQuery highest(impl->db());
        if (!highest.exec(QStringLiteral("SELECT max(commit_order) FROM clients")) || !highest.next())
            failJournal(impl->file, reasonOf(highest.lastError()));
        impl->orderFloor = highest.value(0).toLongLong();
    });
    impl->commitOrder = CommitOrder(impl->file);
    removeEndedRunLocks(impl->file, impl->run);
    return std::unique_ptr<RunJournal>(new RunJournal(std::move(impl)));
}

int RunJournal::run() const {
    return m_impl->run;
}

qint64 RunJournal::recordClient(const ClientChange& change) {
    return recordAhead({change}).front();
}

std::vector<qint64> RunJournal::recordAhead(const std::vector<ClientChange>& changes) {
    std::vector<qint64> entries;
    m_impl->inTransaction([&] {
        entries.clear();
        for (const ClientChange& change : changes)
            entries.push_back(m_impl->insertClient(change));
    });
    return entries;
}

QHash<QByteArray, int> RunJournal::clientsInOtherLiveRuns(const QSet<QByteArray>& clientKeys) {
    return m_impl->inOtherLiveRuns(clientKeys);
}

QHash<int, QSet<qint64>> RunJournal::pendingOfEndedRuns(const QSet<QByteArray>& clientKeys) {
    QHash<int, QSet<qint64>> ended;
    m_impl->inOtherLiveRuns(clientKeys, &ended);
    return ended;
}

std::vector<qint64> RunJournal::recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                                       QHash<QByteArray, int>& inUse) {
    std::vector<qint64> entries;
    m_impl->inTransaction([&] {
        entries.clear();
        std::vector<QByteArray> keyOf;
        keyOf.reserve(changes.size());
        QSet<QByteArray> keys;
        for (const ClientChange& change : changes)
            keys.insert(keyOf.emplace_back(databaseKey(change.clientUid)));
        inUse = m_impl->inOtherLiveRuns(keys);
        for (std::size_t at = 0; at < changes.size(); ++at)
            entries.push_back(inUse.contains(keyOf[at]) ? 0 : m_impl->insertClient(changes[at]));
    });
    return entries;
}

void RunJournal::rewrite(qint64 entry, const ClientChange& change) {
    m_impl->inTransaction([&] {
        QVariantList values;
        Impl::addClient(values, change);
        values << entry << m_impl->run;
        const int changed = m_impl->execute(
            QStringLiteral(
                "UPDATE clients SET client_uid = ?, client_uid_type = ?, last_name = ?, first_name = ?, "
                "fhaccount_before = ?, fhaccount_before_type = ?, fhstart_before = ?, fhstart_before_type = ?, "
                "fhfeestatus_before = ?, fhfeestatus_before_type = ?, fhaccount_after = ?, "
                "fhaccount_after_type = ?, fhstart_after = ?, fhstart_after_type = ?, fhfeestatus_after = ?, "
                "fhfeestatus_after_type = ? WHERE entry = ? AND run = ?"),
            values);
        if (changed != 1)
            failJournal(m_impl->file, "entry " + std::to_string(entry) + " is not in the run");
        m_impl->execute(QStringLiteral("DELETE FROM packages WHERE entry = ?"), {entry});
        m_impl->insertPackages(entry, change);
    });
}

qint64 RunJournal::takeCommitOrder() {
    return m_impl->commitOrder.take(m_impl->orderFloor);
}

void RunJournal::markCommitted(qint64 entry, qint64 order) {
    m_impl->marks.push_back({entry, journal::kCommitted, order});
}

void RunJournal::markRolledBack(qint64 entry) {
    m_impl->marks.push_back({entry, journal::kRolledBack, 0});
}

void RunJournal::writeMarks() {
    if (!m_impl->marks.empty() || !m_impl->drops.empty())
        m_impl->inTransaction([] {});
}

void RunJournal::settleEarlier(const std::vector<std::pair<qint64, bool>>& entries) {
    if (entries.empty())
        return;
    // Those found committed committed before now, and before any change this
    // run makes: they take their order now.
    const qint64 order = takeCommitOrder();
    m_impl->inTransaction([&] {
        for (const auto& [entry, committed] : entries)
            m_impl->execute(
                QStringLiteral("UPDATE clients SET state = ?, commit_order = ? WHERE entry = ? AND state = ?"),
                {QString::fromLatin1(committed ? journal::kCommitted : journal::kRolledBack),
                 committed ? QVariant(order) : QVariant(QMetaType::fromType<qint64>()), entry,
                 QString::fromLatin1(journal::kPending)});
    });
}

void RunJournal::drop(qint64 entry) {
    m_impl->drops.push_back(entry);
}

void RunJournal::finish(const RunTotals& totals) {
    m_impl->inTransaction([&] {
        QSqlQuery query(m_impl->db());
        query.prepare(
            QStringLiteral("UPDATE runs SET clients_done = ?, clients_failed = ?, clients_skipped = ?, "
                           "cancelled = ?, clients_chosen = ?, clients_listed = ?, finished = ? WHERE run = ?"));
        query.addBindValue(totals.done);
        query.addBindValue(totals.failed);
        query.addBindValue(totals.skipped);
        query.addBindValue(totals.cancelled ? 1 : 0);
        query.addBindValue(totals.chosen >= 0 ? QVariant(totals.chosen) : QVariant(QMetaType::fromType<int>()));
        query.addBindValue(totals.listed >= 0 ? QVariant(totals.listed) : QVariant(QMetaType::fromType<int>()));
        query.addBindValue(momentText(Clock::now()));
        query.addBindValue(m_impl->run);
        m_impl->exec(query);
    });
    m_impl->lock.release();
}

void RunJournal::checkInPlace() const {
    m_impl->failIfMoved();
}

bool RunJournal::inPlace() const {
    return m_impl->inPlace();
}

std::filesystem::path runJournalPath() {
    const auto directory = userDataDirectory();
    if (!directory)
        throw Failure(ErrorCode::PathFileAccess,
                      "No place for the run journal: neither XDG_DATA_HOME nor a home directory is known");
    return *directory / "journal.db";
}

} // namespace kv
