#include "db/run_journal.h"

#include "core/clock.h"
#include "db/run_journal_store.h"
#include "errors/error_info.h"
#include "profile/profile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <cstdlib>

#include <pwd.h>
#include <unistd.h>

namespace kv {

namespace {

using journal::failJournal;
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

void bindStored(QSqlQuery& query, const QVariant& value) {
    const StoredValue stored = toStored(value);
    query.addBindValue(stored.value);
    query.addBindValue(stored.typeName);
}

} // namespace

struct RunJournal::Impl {
    std::filesystem::path file;
    QString connectionName;
    int run = 0;
    // The mark of the last entry, written with the next entry or at the end,
    // so that each client costs one journal commit; at most this one entry is
    // ever unmarked.
    std::optional<std::pair<qint64, const char*>> pendingMark;

    ~Impl() {
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }

    QSqlDatabase db() const { return QSqlDatabase::database(connectionName, false); }

    void exec(QSqlQuery& query) const {
        if (!query.exec())
            failJournal(file, query.lastError().text().toStdString());
    }
    void execText(const QString& sql) const {
        QSqlQuery query(db());
        if (!query.exec(sql))
            failJournal(file, query.lastError().text().toStdString());
    }

    // Runs `work` in one journal transaction; a failure rolls it back.
    template <class Work> void inTransaction(Work&& work) {
        execText(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            work();
            execText(QStringLiteral("COMMIT"));
        } catch (...) {
            QSqlQuery(db()).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    }

    void writePendingMark() {
        if (!pendingMark)
            return;
        QSqlQuery query(db());
        query.prepare(QStringLiteral("UPDATE clients SET state = ? WHERE entry = ? AND run = ?"));
        query.addBindValue(QString::fromLatin1(pendingMark->second));
        query.addBindValue(pendingMark->first);
        query.addBindValue(run);
        exec(query);
    }
};

RunJournal::RunJournal(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

RunJournal::~RunJournal() {
    // A run that ends without finish() (an exception through the caller) still
    // gets its last mark; a failure here leaves that one entry for readers to check.
    if (m_impl && m_impl->pendingMark) {
        try {
            m_impl->inTransaction([&] { m_impl->writePendingMark(); });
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
    });
    if (impl->run <= 0)
        failJournal(impl->file, "the run was not given a number");
    return std::unique_ptr<RunJournal>(new RunJournal(std::move(impl)));
}

int RunJournal::run() const {
    return m_impl->run;
}

qint64 RunJournal::recordClient(const ClientChange& change) {
    qint64 entry = 0;
    m_impl->inTransaction([&] {
        m_impl->writePendingMark();
        QSqlQuery client(m_impl->db());
        client.prepare(QStringLiteral(
            "INSERT INTO clients (run, client_uid, client_uid_type, last_name, first_name, "
            "fhaccount_before, fhaccount_before_type, fhstart_before, fhstart_before_type, "
            "fhfeestatus_before, fhfeestatus_before_type, fhaccount_after, fhaccount_after_type, "
            "fhstart_after, fhstart_after_type, fhfeestatus_after, fhfeestatus_after_type) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        client.addBindValue(m_impl->run);
        bindStored(client, change.clientUid);
        client.addBindValue(change.lastName.isNull() ? QString(QLatin1String("")) : change.lastName);
        client.addBindValue(change.firstName.isNull() ? QString(QLatin1String("")) : change.firstName);
        for (const HoldColumns* hold : {&change.before, &change.after}) {
            bindStored(client, hold->fhaccount);
            bindStored(client, hold->fhstart);
            bindStored(client, hold->fhfeestatus);
        }
        m_impl->exec(client);
        entry = client.lastInsertId().toLongLong();

        QSqlQuery package(m_impl->db());
        package.prepare(QStringLiteral(
            "INSERT INTO packages (entry, seq, position, position_type, package_name, expiration_before, "
            "expiration_before_type, expiration_after, expiration_after_type) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        int seq = 0;
        for (const PackageChange& change : change.packages) {
            package.addBindValue(entry);
            package.addBindValue(++seq);
            bindStored(package, change.position);
            package.addBindValue(change.packageName.isNull() ? QString(QLatin1String(""))
                                                             : change.packageName);
            bindStored(package, change.expirationBefore);
            bindStored(package, change.expirationAfter);
            m_impl->exec(package);
        }
    });
    m_impl->pendingMark.reset();
    return entry;
}

void RunJournal::markCommitted(qint64 entry) {
    // Written with the next entry or at the end (see Impl::pendingMark); a mark
    // still waiting for an earlier entry goes first.
    if (m_impl->pendingMark && m_impl->pendingMark->first != entry)
        m_impl->inTransaction([&] { m_impl->writePendingMark(); });
    m_impl->pendingMark = std::pair{entry, journal::kCommitted};
}

void RunJournal::markRolledBack(qint64 entry) {
    if (m_impl->pendingMark && m_impl->pendingMark->first != entry)
        m_impl->inTransaction([&] { m_impl->writePendingMark(); });
    m_impl->pendingMark = std::pair{entry, journal::kRolledBack};
}

void RunJournal::finish(const RunTotals& totals) {
    m_impl->inTransaction([&] {
        m_impl->writePendingMark();
        QSqlQuery query(m_impl->db());
        query.prepare(
            QStringLiteral("UPDATE runs SET clients_done = ?, clients_failed = ?, clients_skipped = ?, "
                           "cancelled = ?, finished = ? WHERE run = ?"));
        query.addBindValue(totals.done);
        query.addBindValue(totals.failed);
        query.addBindValue(totals.skipped);
        query.addBindValue(totals.cancelled ? 1 : 0);
        query.addBindValue(momentText(Clock::now()));
        query.addBindValue(m_impl->run);
        m_impl->exec(query);
    });
    m_impl->pendingMark.reset();
}

std::filesystem::path runJournalPath() {
    const auto directory = userDataDirectory();
    if (!directory)
        throw Failure(ErrorCode::PathFileAccess,
                      "No place for the run journal: neither XDG_DATA_HOME nor a home directory is known");
    return *directory / "journal.db";
}

} // namespace kv
