#include "db/run_journal_reader.h"

#include "db/client_hold_state.h"
#include "db/run_journal_store.h"
#include "db/run_lock.h"
#include "errors/error_info.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <system_error>

namespace kv {

namespace {

using journal::fromStored;

// Any failed query becomes a Failure naming the journal file and carrying the driver's error text,
// so the caller can report a reader error the same way every time.
void execOrFail(QSqlQuery& query, const std::filesystem::path& file) {
    if (!query.exec())
        throw Failure(ErrorCode::PathFileAccess, "The run journal " + file.string() + " cannot be read: " +
                                                     query.lastError().text().toStdString());
}

// The fixed column order runRecordOf reads by index. %1 fills indices 13 and 14 with either the
// choice columns or NULL, NULL, so those indices exist in every journal.
constexpr const char* kRunColumns = "run, started, login, host, salon_uid, salon_name, action, undoes_run, "
                                    "clients_done, clients_failed, clients_skipped, cancelled, finished, %1";

// The choice columns, or nulls in their place in a journal of the first
// version (read as it is: a reader never writes).
QString runColumns(const QSqlDatabase& db) {
    QSqlQuery info(db);
    bool chosen = false;
    if (info.exec(QStringLiteral("PRAGMA table_info(runs)")))
        while (info.next())
            chosen = chosen || info.value(1).toString() == QLatin1String("clients_chosen");
    return QString::fromLatin1(kRunColumns)
        .arg(chosen ? QStringLiteral("clients_chosen, clients_listed") : QStringLiteral("NULL, NULL"));
}

// Totals are filled only when `finished` (index 12) is set. A run with no finish time has no
// totals, and runOf relies on that to decide whether the run may still be going.
RunRecord runRecordOf(const QSqlQuery& query) {
    RunRecord record;
    record.run = query.value(0).toInt();
    record.started = QDateTime::fromString(query.value(1).toString(), Qt::ISODate);
    record.login = query.value(2).toString();
    record.host = query.value(3).toString();
    record.salonUid = query.value(4).toString();
    record.salonName = query.value(5).toString();
    record.action = journal::actionFromText(query.value(6).toString());
    if (!query.value(7).isNull())
        record.undoesRun = query.value(7).toInt();
    if (!query.value(12).isNull()) {
        // A null choice column maps to -1, the same value RunTotals uses for "not told": a
        // first-version journal reads as chosen = -1, listed = -1. `cancelled` is stored as an
        // integer, and any nonzero value means true.
        record.totals = RunTotals{query.value(8).toInt(),       query.value(9).toInt(),
                                  query.value(10).toInt(),      query.value(11).toInt() != 0,
                                  query.value(13).isNull() ? -1 : query.value(13).toInt(),
                                  query.value(14).isNull() ? -1 : query.value(14).toInt()};
        record.finished = QDateTime::fromString(query.value(12).toString(), Qt::ISODate);
    }
    return record;
}

// Text that matches neither constant, including a null state (toString gives empty), reads as
// Pending, so unknown states are settled against the database rather than trusted.
EntryState stateOf(const QString& text) {
    if (text == QLatin1String(journal::kCommitted))
        return EntryState::Committed;
    if (text == QLatin1String(journal::kRolledBack))
        return EntryState::RolledBack;
    return EntryState::Pending;
}

// The columns of an entry, as entryOf reads them; all of the clients table.
constexpr const char* kEntryColumns =
    "entry, client_uid, client_uid_type, last_name, first_name, "
    "fhaccount_before, fhaccount_before_type, fhstart_before, fhstart_before_type, "
    "fhfeestatus_before, fhfeestatus_before_type, fhaccount_after, fhaccount_after_type, "
    "fhstart_after, fhstart_after_type, fhfeestatus_after, fhfeestatus_after_type, state, %1";
// This is the number of kEntryColumns with %1 included (indices 0 to 18). entriesAfter appends run
// and undoes_run after them, at 19 and 20.
constexpr int kEntryColumnCount = 19;

// An entry's commit order: in a journal written before it was kept (read as
// it is: a reader never writes), the order its entries were written in.
QString commitOrderOf(const QSqlDatabase& db) {
    QSqlQuery info(db);
    if (info.exec(QStringLiteral("PRAGMA table_info(clients)")))
        while (info.next())
            if (info.value(1).toString() == QLatin1String("commit_order"))
                return QStringLiteral("clients.commit_order");
    // Rows that are not committed get a null order, so the `> ?` test in entriesAfter never
    // selects them through the committed branch.
    return QStringLiteral("CASE WHEN clients.state = 'committed' THEN clients.entry END");
}

QString entryColumns(const QSqlDatabase& db) {
    return QString::fromLatin1(kEntryColumns).arg(commitOrderOf(db));
}

// An entry without its packages.
ClientEntry entryOf(const QSqlQuery& clients) {
    ClientEntry entry;
    entry.entry = clients.value(0).toLongLong();
    ClientChange& change = entry.change;
    change.clientUid = fromStored(clients.value(1), clients.value(2));
    change.lastName = clients.value(3).toString();
    change.firstName = clients.value(4).toString();
    // Each value is stored as a pair of value and type columns. "before" takes 5 to 10 and "after"
    // takes 11 to 16, so the loop ends on column 17, the state.
    int column = 5;
    for (HoldColumns* hold : {&change.before, &change.after}) {
        for (QVariant* value : {&hold->fhaccount, &hold->fhstart, &hold->fhfeestatus}) {
            *value = fromStored(clients.value(column), clients.value(column + 1));
            column += 2;
        }
    }
    entry.state = stateOf(clients.value(17).toString());
    // Only committed entries carry an order. Pending and rolled-back entries get 0.
    entry.order = entry.state == EntryState::Committed ? clients.value(18).toLongLong() : 0;
    return entry;
}

// Reads an entry's packages with `packages`, prepared as packagesQuery() does.
void readPackages(QSqlQuery& packages, ClientEntry& entry, const std::filesystem::path& file) {
    // The same prepared query is reused for every entry, with its single placeholder bound to this
    // entry's id.
    packages.addBindValue(entry.entry);
    execOrFail(packages, file);
    while (packages.next())
        entry.change.packages.push_back({fromStored(packages.value(0), packages.value(1)),
                                         packages.value(2).toString(),
                                         fromStored(packages.value(3), packages.value(4)),
                                         fromStored(packages.value(5), packages.value(6))});
}

QSqlQuery packagesQuery(const QSqlDatabase& db) {
    QSqlQuery packages(db);
    // Forward-only because each package row is read once, in order.
    packages.setForwardOnly(true);
    packages.prepare(QStringLiteral(
        "SELECT position, position_type, package_name, expiration_before, expiration_before_type, "
        "expiration_after, expiration_after_type FROM packages WHERE entry = ? ORDER BY seq"));
    return packages;
}

} // namespace

RunRecord RunJournalReader::runOf(const QSqlQuery& query) const {
    RunRecord record = runRecordOf(query);
    // A run that recorded totals is never running. One without totals counts as running only while
    // runIsLive says so, so a crashed run reads as ended.
    record.running = !record.totals && runIsLive(m_file, record.run);
    return record;
}

QString runActionText(RunAction action) {
    return journal::actionText(action);
}

RunJournalReader::RunJournalReader(std::filesystem::path file) : m_file(std::move(file)) {
    std::error_code ec;
    // std::filesystem::exists with an error code returns false on error, so an unreadable path is
    // treated like a missing journal: no connection is opened and m_connectionName stays empty.
    if (!std::filesystem::exists(m_file, ec))
        return;
    const QString name = journal::freshConnectionName();
    try {
        journal::openJournal(name, m_file, false);
    } catch (...) {
        // Any connection registered under the fresh name is removed before rethrowing, so a failed
        // open leaves no named connection behind.
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    m_connectionName = name;
}

RunJournalReader::~RunJournalReader() {
    if (m_connectionName.isEmpty())
        return;
    // The connection is closed before its name is removed. A reader that never opened the file
    // does nothing here.
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::vector<RunRecord> RunJournalReader::runs() const {
    std::vector<RunRecord> records;
    if (!exists())
        return records;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    // Runs come back in ascending number order.
    query.prepare(QStringLiteral("SELECT %1 FROM runs ORDER BY run").arg(runColumns(QSqlDatabase::database(m_connectionName, false))));
    execOrFail(query, m_file);
    while (query.next())
        records.push_back(runOf(query));
    return records;
}

std::optional<RunRecord> RunJournalReader::run(int number) const {
    if (!exists())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(QStringLiteral("SELECT %1 FROM runs WHERE run = ?").arg(runColumns(QSqlDatabase::database(m_connectionName, false))));
    query.addBindValue(number);
    execOrFail(query, m_file);
    // An unknown run number gives nullopt, not an error.
    if (!query.next())
        return std::nullopt;
    return runOf(query);
}

std::vector<ClientEntry> RunJournalReader::entries(int run) const {
    return entriesWhere(QStringLiteral("run = ?"), run);
}

std::vector<ClientEntry> RunJournalReader::pendingOf(int run) const {
    return entriesWhere(QStringLiteral("state = 'pending' AND run = ?"), run);
}

// Example: asked for run 9, with pending entries in runs 4 and 7 and run 7 still live, the
// condition becomes "state = 'pending' AND run < ? AND run NOT IN (7)", so only run 4's entries
// return.
std::vector<ClientEntry> RunJournalReader::pendingBefore(int run) const {
    if (!exists())
        return {};
    // The runs with pending entries, found by the index of those alone; the
    // ones still going are left out by number (never text from the file).
    QSqlQuery runs(QSqlDatabase::database(m_connectionName, false));
    runs.prepare(QStringLiteral("SELECT DISTINCT run FROM clients WHERE state = 'pending' AND run < ?"));
    runs.addBindValue(run);
    execOrFail(runs, m_file);
    QStringList going;
    while (runs.next())
        if (const int earlier = runs.value(0).toInt(); runIsLive(m_file, earlier))
            going << QString::number(earlier);
    QString condition = QStringLiteral("state = 'pending' AND run < ?");
    if (!going.isEmpty())
        condition += QStringLiteral(" AND run NOT IN (%1)").arg(going.join(QLatin1Char(',')));
    return entriesWhere(condition, run);
}

// `condition` must contain exactly one placeholder, which is bound to `run`. All client rows are
// read before any package query runs, so the two queries never interleave on the connection.
std::vector<ClientEntry> RunJournalReader::entriesWhere(const QString& condition, int run) const {
    std::vector<ClientEntry> entries;
    if (!exists())
        return entries;
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery clients(db);
    clients.prepare(QStringLiteral("SELECT %1 FROM clients WHERE %2 ORDER BY entry").arg(entryColumns(db), condition));
    clients.addBindValue(run);
    execOrFail(clients, m_file);
    while (clients.next())
        entries.push_back(entryOf(clients));

    QSqlQuery packages = packagesQuery(db);
    for (ClientEntry& entry : entries)
        readPackages(packages, entry, m_file);
    return entries;
}

std::vector<LaterEntry> RunJournalReader::entriesAfter(int run, const QSet<QByteArray>& clients,
                                                      qint64 after) const {
    std::vector<LaterEntry> later;
    if (!exists() || clients.isEmpty())
        return later;
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // The other runs' entries that committed later (or are pending) are read
    // once, and only those of the clients asked for are kept.
    const QString order = commitOrderOf(db);
    QSqlQuery entries(db);
    entries.setForwardOnly(true);
    entries.prepare(QStringLiteral("SELECT %1, clients.run, runs.undoes_run FROM clients "
                                   "JOIN runs ON runs.run = clients.run WHERE clients.run <> ? AND "
                                   "(clients.state = 'pending' OR (clients.state = 'committed' AND %2 > ?)) "
                                   "ORDER BY clients.state = 'pending', %2, clients.entry")
                        .arg(QString::fromLatin1(kEntryColumns).arg(order), order));
    entries.addBindValue(run);
    entries.addBindValue(after);
    execOrFail(entries, m_file);
    while (entries.next()) {
        // Stored UIDs keep their original type and bytes, so the match is made here through
        // databaseKey, comparing UIDs the way the database does, rather than in SQL.
        if (!clients.contains(databaseKey(fromStored(entries.value(1), entries.value(2)))))
            continue;
        LaterEntry entry;
        // These are the two columns appended after the entry's columns: the entry's run and the
        // run that one undoes.
        entry.run = entries.value(kEntryColumnCount).toInt();
        if (!entries.value(kEntryColumnCount + 1).isNull())
            entry.undoesRun = entries.value(kEntryColumnCount + 1).toInt();
        entry.entry = entryOf(entries);
        later.push_back(std::move(entry));
    }

    QSqlQuery packages = packagesQuery(db);
    // Only pending entries get their packages. Committed ones are returned with empty package
    // lists.
    for (LaterEntry& entry : later)
        if (entry.entry.state == EntryState::Pending)
            readPackages(packages, entry.entry, m_file);
    return later;
}

// The runs recorded as undoing `run`, in ascending order. The result is empty when there are none
// or no journal exists.
std::vector<int> RunJournalReader::undoneBy(int run) const {
    std::vector<int> runs;
    if (!exists())
        return runs;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.prepare(QStringLiteral("SELECT run FROM runs WHERE undoes_run = ? ORDER BY run"));
    query.addBindValue(run);
    execOrFail(query, m_file);
    while (query.next())
        runs.push_back(query.value(0).toInt());
    return runs;
}

} // namespace kv
