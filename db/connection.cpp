#include "db/connection.h"

#include "db/ado_codes.h"
#include "db/connection_string.h"
#include "db/driver_environment.h"
#include "db/field_value.h"
#include "db/sqlite/sqlite_statement.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/guard.h"
#include "profile/profile.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace kv {

namespace {

const QString kSqlitePrefix = QStringLiteral("sqlite:");

std::filesystem::path& sqliteBaseOverride() {
    static std::filesystem::path base;
    return base;
}

QString uniqueQtName(const QString& name) {
    static std::atomic<int> counter{0};
    return QStringLiteral("kv:%1#%2").arg(name).arg(++counter);
}

QString attribute(const ConnectionAttributes& attributes, const char* name) {
    const auto it = attributes.find(QString::fromLatin1(name));
    return it == attributes.end() ? QString() : it->second;
}

// A file: URI for SQLite, percent-encoded (blanks, '?', '#', '%' in the path),
// opened read-write and never created.
QString sqliteUri(const std::filesystem::path& file) {
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.lexically_normal().string()));
    url.setQuery(QStringLiteral("mode=rw"));
    return url.toString(QUrl::FullyEncoded);
}

std::filesystem::path sqliteDatabaseFile(const QString& directory, const QString& catalog) {
    std::filesystem::path dir = directory.toStdString();
    if (dir.is_relative())
        dir = sqliteDataSourceBase() / dir;
    return dir / (catalog + QStringLiteral(".db")).toStdString();
}

void runStatement(const QSqlDatabase& database, const QString& sql) {
    QSqlQuery query(database);
    // A scrollable query would make an ODBC driver open a server cursor.
    query.setForwardOnly(true);
    if (!query.exec(sql))
        throw sqlFailure(query.lastError());
}

} // namespace

Failure sqlFailure(const QSqlError& error) {
    // Native codes are numbers for SQLite and SQL Server; take the leading one
    // when a driver lists several.
    const QString code = error.nativeErrorCode().trimmed();
    qsizetype digitsEnd = code.startsWith(QLatin1Char('-')) ? 1 : 0;
    while (digitsEnd < code.size() && code[digitsEnd].isDigit())
        ++digitsEnd;
    bool isNumber = false;
    const int native = code.left(digitsEnd).toInt(&isNumber);
    const int number = isNumber && native != 0 ? native : ado::GenericProviderError;

    QString description = error.databaseText();
    if (description.isEmpty())
        description = error.driverText();
    if (description.isEmpty())
        description = QStringLiteral("Unknown database error");
    return Failure(number, description.toStdString());
}

bool isEmbeddedDataSource(const QString& dataSource) {
    return dataSource.startsWith(kSqlitePrefix, Qt::CaseInsensitive);
}

std::filesystem::path sqliteDataSourceBase() {
    if (!sqliteBaseOverride().empty())
        return sqliteBaseOverride();
    if (const auto salonIni = findProfileFile(kSalonIni))
        return salonIni->parent_path();
    // Without Salon.INI the start sequence stops before any connection opens;
    // the first place the file is looked for is the natural default.
    const auto directories = profileSearchDirectories();
    return directories.empty() ? std::filesystem::current_path() : directories.front();
}

void setSqliteDataSourceBase(std::filesystem::path base) {
    sqliteBaseOverride() = std::move(base);
}

Connection::Connection(QString name) : m_name(std::move(name)), m_qtName(uniqueQtName(m_name)) {}

Connection::~Connection() {
    m_statements.clear();
    endChainQuietly();
    m_odbc.reset();
    for (const QString& qtName : {m_activeQtName, m_qtName}) {
        if (qtName.isEmpty() || !QSqlDatabase::contains(qtName))
            continue;
        QSqlDatabase::database(qtName, false).close();
        QSqlDatabase::removeDatabase(qtName);
    }
}

int Connection::state() const {
    return database().isOpen() ? ado::StateOpen : ado::StateClosed;
}

void Connection::setConnectionString(const QString& connectionString) {
    m_connectionString = connectionString;
}

void Connection::setConnectionTimeout(int seconds) {
    if (seconds < 0)
        throw Failure(ado::ErrInvalidArgument, ado::InvalidArgumentText);
    m_connectionTimeout = seconds;
}

void Connection::setCommandTimeout(int seconds) {
    if (seconds < 0)
        throw Failure(ado::ErrInvalidArgument, ado::InvalidArgumentText);
    m_commandTimeout = seconds;
    if (sqlite3* handle = sqliteHandle(database()))
        sqlite3_busy_timeout(handle, sqliteBusyTimeoutMs());
}

int Connection::sqliteBusyTimeoutMs() const {
    return m_commandTimeout == 0 ? kSqliteBusyTimeoutNoLimitMs : m_commandTimeout * 1000;
}

QSqlDatabase Connection::freshDatabase(const QString& driverName) {
    // The Qt connection is re-created for each open: the backend may have changed.
    m_statements.clear();
    m_sqlite = nullptr;
    m_odbc.reset();
    for (const QString& qtName : {m_activeQtName, m_qtName})
        if (!qtName.isEmpty() && QSqlDatabase::contains(qtName))
            QSqlDatabase::removeDatabase(qtName);
    m_activeQtName = m_qtName;
    return QSqlDatabase::addDatabase(driverName, m_qtName);
}

void Connection::open() {
    if (state() == ado::StateOpen)
        throw Failure(ado::ErrObjectOpen, ado::ObjectOpenText);
    const auto attributes = parseConnectionString(m_connectionString);
    if (!attributes)
        throw Failure(ado::ErrBadConnectionString, ado::BadConnectionStringText);
    m_inTransaction = false;

    const QString dataSource = attribute(*attributes, "Data Source");
    if (isEmbeddedDataSource(dataSource)) {
        const auto file = sqliteDatabaseFile(dataSource.mid(kSqlitePrefix.size()),
                                             attribute(*attributes, "Initial Catalog"));
        QSqlDatabase db = freshDatabase(QStringLiteral("QSQLITE"));
        db.setConnectOptions(
            QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(sqliteBusyTimeoutMs()));
        db.setDatabaseName(sqliteUri(file));
        if (!db.open())
            throw sqlFailure(db.lastError());
        try {
            registerDateCollation(sqliteHandle(db));
            // SQLite reads the file lazily: read the schema now, so that a file
            // that is no database fails here and not at the first query.
            runStatement(db, QStringLiteral("PRAGMA schema_version"));
            // A file the program could only read, or one with no database in
            // it, would fail at the first Save: refuse it now.
            requireUsableDatabase(sqliteHandle(db), file.string());
            rebuildDateIndexesOnce(sqliteHandle(db));
            runStatement(db, QStringLiteral("PRAGMA synchronous=FULL"));
            runStatement(db, QStringLiteral("PRAGMA foreign_keys=ON"));
            // Reading pages through the memory map instead of a read call each
            // halves a 100,000-row load; writes still go through the journal.
            runStatement(db, QStringLiteral("PRAGMA mmap_size=268435456"));
        } catch (...) {
            db.close();
            throw;
        }
        m_sqlite = sqliteHandle(db);
        return;
    }

    QSqlDatabase db = freshDatabase(QStringLiteral("QODBC"));
    ignoreDriverEnvironment();
    m_odbc = openServerDatabase(db, *attributes, m_connectionTimeout, m_commandTimeout);
}

std::unique_ptr<OdbcRequests> openServerDatabase(QSqlDatabase& db, const ConnectionAttributes& attributes,
                                                 int loginTimeout, int commandTimeout,
                                                 const std::function<void()>& loggedIn) {
    if (odbcTrace() == OdbcTrace::Forced)
        throw Failure(ado::GenericProviderError, kForcedOdbcTraceText);
    const QString driver = installedSqlServerDriver();
    if (driver.isEmpty())
        throw Failure(ado::GenericProviderError,
                      "No ODBC driver for SQL Server is installed (looked for ODBC Driver 18 for SQL Server, "
                      "ODBC Driver 17 for SQL Server and FreeTDS)");
    const QString odbcText = odbcConnectionString(attributes, driver, commandTimeout);
    // Qt's ODBC driver reads a connection text holding ".dsn" as a file DSN.
    if (odbcText.contains(QLatin1String(".dsn"), Qt::CaseInsensitive))
        throw Failure(ado::GenericProviderError,
                      "A server, catalog, user name or password containing \".dsn\" cannot be passed to the "
                      "ODBC driver manager");
    // The whole login goes into the connection text: given a user name or
    // password, Qt would append ";UID=...;PWD=..." after its closing ';'.
    db.setDatabaseName(odbcText);
    // The driver manager's trace goes off first, before the login would be
    // written to it. The connection time-out bounds, for drivers that honour
    // it, every request that is no statement (commits, rollbacks).
    QString options =
        QStringLiteral("SQL_ATTR_TRACE=SQL_OPT_TRACE_OFF;SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout);
    if (commandTimeout > 0)
        options += QStringLiteral(";SQL_ATTR_CONNECTION_TIMEOUT=%1").arg(commandTimeout);
    db.setConnectOptions(options);
    if (!db.open())
        throw sqlFailure(db.lastError());
    if (loggedIn)
        loggedIn();
    try {
        auto requests = std::make_unique<OdbcRequests>(db);
        requests->run(QString::fromLatin1(kSqlServerSessionSql), {}, commandTimeout);
        return requests;
    } catch (...) {
        db.close();
        throw;
    }
}

void Connection::openFrom(LoginAhead& ahead) {
    if (state() == ado::StateOpen)
        throw Failure(ado::ErrObjectOpen, ado::ObjectOpenText);
    if (!ahead.isFor(m_connectionString, m_connectionTimeout, m_commandTimeout)) {
        open();
        return;
    }
    const QString qtName = ahead.take(); // throws the login's failure
    m_statements.clear();
    m_sqlite = nullptr;
    m_odbc.reset();
    if (m_activeQtName != m_qtName && !m_activeQtName.isEmpty() && QSqlDatabase::contains(m_activeQtName))
        QSqlDatabase::removeDatabase(m_activeQtName);
    m_activeQtName = qtName;
    m_inTransaction = false;
    m_odbc = std::make_unique<OdbcRequests>(database());
}

void Connection::close() {
    QSqlDatabase db = openDatabase();
    m_statements.clear(); // SQLite closes only a connection without statements
    m_sqlite = nullptr;
    endChainQuietly();
    m_odbc.reset();
    db.close();
    m_inTransaction = false;
}

void Connection::endChainQuietly() noexcept {
    // A driver refuses to disconnect inside a transaction.
    if (m_odbc && m_odbc->chained() && !m_odbc->lost()) {
        try {
            m_odbc->endChain();
        } catch (const Failure&) {
        }
    }
}

bool Connection::lost() const {
    return m_odbc && m_odbc->lost();
}

void Connection::reopen() {
    if (state() == ado::StateOpen) {
        try {
            close();
        } catch (const Failure&) {
            // A connection that is gone closes as far as it can.
        }
    }
    open();
}

QSqlDatabase Connection::openDatabase() const {
    QSqlDatabase db = database();
    if (!db.isOpen())
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    return db;
}

void Connection::beginTrans() {
    QSqlDatabase db = openDatabase();
    if (m_inTransaction)
        throw Failure(ado::ErrTransactionExists, ado::TransactionExistsText);
    if (m_odbc)
        m_odbc->beginChained();
    else if (!runTransactionStatement(db, QStringLiteral("BEGIN")))
        throw sqlFailure(db.lastError());
    m_inTransaction = true;
}

void Connection::commitTrans() {
    QSqlDatabase db = openDatabase();
    if (!m_inTransaction)
        throw Failure(ado::ErrNoTransaction, ado::NoTransactionText);
    if (m_odbc) {
        // Whatever the failure, the server may have committed before it: the
        // transaction is over either way, and only the data can tell.
        m_inTransaction = false;
        try {
            m_odbc->endChained(true);
        } catch (const Failure& failure) {
            throw CommitOutcomeUnknown(failure.info());
        }
        return;
    }
    // A failed commit leaves the transaction open for the caller to roll back.
    if (!runTransactionStatement(db, QStringLiteral("COMMIT")))
        throw sqlFailure(db.lastError());
    m_inTransaction = false;
}

void Connection::rollbackTrans() {
    QSqlDatabase db = openDatabase();
    if (!m_inTransaction)
        throw Failure(ado::ErrNoTransaction, ado::NoTransactionText);
    m_inTransaction = false;
    if (m_odbc)
        m_odbc->endChained(false);
    else if (!runTransactionStatement(db, QStringLiteral("ROLLBACK")))
        throw sqlFailure(db.lastError());
}

void Connection::endTransactions() {
    if (m_odbc && !m_odbc->lost())
        m_odbc->endChain();
}

bool Connection::runTransactionStatement(QSqlDatabase& db, const QString& sql) {
    if (sqlite3* handle = m_sqlite) {
        // A transaction takes the write lock as it begins, waiting its turn
        // (the busy time-out) behind another program's write: a deferred one
        // that read first could not write once another connection had
        // committed, and would fail at once however long it was let wait.
        const QString statement = sql == QLatin1String("BEGIN") ? QStringLiteral("BEGIN IMMEDIATE") : sql;
        // A failure throws SQLite's own code and message, as the Qt driver reports them.
        SqliteStatement(handle, statement, &m_statements).execute();
        return true;
    }
    return sql == QLatin1String("BEGIN")    ? db.transaction()
           : sql == QLatin1String("COMMIT") ? db.commit()
                                            : db.rollback();
}

int Connection::execute(const QString& sql, const QVariantList& parameters) {
    if (!m_sqlite)
        openDatabase();
    if (std::all_of(sql.begin(), sql.end(), [](QChar c) { return c.isSpace(); }))
        throw Failure(ado::ErrNoCommand, ado::NoCommandText);
    if (m_sqlite) {
        SqliteStatement statement(m_sqlite, sql, &m_statements);
        statement.bind(parameters);
        return statement.execute();
    }
    if (!m_odbc)
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    const std::vector<StatementResult> results = m_odbc->run(sql, parameters, m_commandTimeout);
    return results.empty() ? -1 : static_cast<int>(results.front().changed);
}

namespace {

// A server's driver gives each value in its column's own type (a datetime as a
// date and time, a varchar as text): as stored already.
void keepAsStored(StatementResult& result) {
    if (!result.hasRows || !result.rows.values)
        return;
    const std::size_t columns = static_cast<std::size_t>(result.rows.names.size());
    for (qint64 row = 0; row < result.rows.rows; ++row) {
        QVariantList values;
        values.reserve(static_cast<qsizetype>(columns));
        for (std::size_t column = 0; column < columns; ++column)
            values << result.rows.values->at(static_cast<std::size_t>(row), column).toVariant();
        result.stored.push_back(std::move(values));
    }
}

} // namespace

namespace {

bool isSavepointStatement(const QString& sql) {
    return sql.trimmed().startsWith(QLatin1String("save transaction"), Qt::CaseInsensitive);
}

// One request of several statements for a server: FreeTDS gives no count of
// its own for each statement of a request with bound values (it keeps the
// last, and none after a result's rows), so each change is followed by a
// query of its count, and only results with rows are read back. A savepoint
// answers nothing and is not counted.
struct ServerRequest {
    QString sql;
    QVariantList parameters;
    std::vector<const BatchStatement*> answering; // the statements that answer, in order
    std::vector<bool> counted;
};

ServerRequest serverRequest(const std::vector<BatchStatement>& statements) {
    ServerRequest request;
    for (const BatchStatement& statement : statements) {
        request.sql += (request.sql.isEmpty() ? QString() : QStringLiteral(";\n")) + statement.sql;
        request.parameters += statement.parameters;
        if (isSavepointStatement(statement.sql))
            continue;
        const bool query = statement.sql.trimmed().startsWith(QLatin1String("select"), Qt::CaseInsensitive);
        if (!query)
            request.sql += QStringLiteral(";\nselect @@ROWCOUNT");
        request.answering.push_back(&statement);
        request.counted.push_back(!query);
    }
    return request;
}

// The answer of the statement at `at` of a request: its rows, or its count.
StatementResult answerOf(const ServerRequest& request, std::size_t at, StatementResult answered) {
    if (!request.counted[at]) {
        if (request.answering[at]->asStored)
            keepAsStored(answered);
        return answered;
    }
    const ReadResult& count = answered.rows;
    StatementResult changed;
    if (count.rows == 1 && count.values && count.values->at(0, 0).isInteger())
        changed.changed = count.values->at(0, 0).integer();
    return changed;
}

} // namespace

RequestAnswer Connection::runEachStatement(const std::vector<BatchStatement>& statements) {
    openDatabase();
    if (!runsBatchesAsOneRequest())
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    RequestAnswer answer;
    if (statements.empty())
        return answer;
    const ServerRequest request = serverRequest(statements);
    std::vector<OdbcRequests::StatementFailure> failures;
    std::vector<StatementResult> answered =
        m_odbc->runEach(request.sql, request.parameters, m_commandTimeout, failures);
    // Each failure's place counted among the results with rows before it.
    std::vector<std::size_t> withRowsBefore(answered.size() + 1, 0);
    for (std::size_t at = 0; at < answered.size(); ++at)
        withRowsBefore[at + 1] = withRowsBefore[at] + (answered[at].hasRows ? 1 : 0);
    for (const OdbcRequests::StatementFailure& failed : failures)
        answer.failed.push_back({withRowsBefore[std::min(failed.after, answered.size())], failed.failure});
    for (StatementResult& result : answered) {
        if (!result.hasRows)
            continue;
        if (answer.results.size() >= request.answering.size())
            break;
        answer.results.push_back(answerOf(request, answer.results.size(), std::move(result)));
    }
    return answer;
}

bool Connection::commitBatch(const QString& rollbackTo, bool& rollbackFailed, bool checkFirst) {
    openDatabase();
    if (!m_inTransaction)
        throw Failure(ado::ErrNoTransaction, ado::NoTransactionText);
    if (!runsBatchesAsOneRequest())
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    // The transaction is over whatever comes back; the next one of the chain
    // is begun by the same request. @@TRANCOUNT before tells whether the
    // transaction was still open, after the commit whether it committed.
    m_inTransaction = false;
    rollbackFailed = false;
    QString sql = QStringLiteral("select @@TRANCOUNT");
    if (!rollbackTo.isEmpty())
        sql += QStringLiteral(";\nrollback transaction ") + rollbackTo;
    std::vector<OdbcRequests::StatementFailure> failures;
    std::vector<StatementResult> answered;
    if (checkFirst) {
        // Throws as it is: the commit was not sent.
        answered = m_odbc->runEach(sql, {}, m_commandTimeout, failures);
        if (m_odbc->lost())
            throw failures.empty() ? Failure(ado::GenericProviderError, "The connection was lost")
                                   : failures.front().failure;
        sql.clear();
    }
    sql += QStringLiteral("%1commit transaction;\nselect @@TRANCOUNT;\nbegin transaction")
               .arg(sql.isEmpty() ? QString() : QStringLiteral(";\n"));
    try {
        std::vector<OdbcRequests::StatementFailure> commitFailures;
        std::vector<StatementResult> committed = m_odbc->runEach(sql, {}, m_commandTimeout, commitFailures);
        answered.insert(answered.end(), std::make_move_iterator(committed.begin()),
                        std::make_move_iterator(committed.end()));
        failures.insert(failures.end(), commitFailures.begin(), commitFailures.end());
    } catch (const Failure& failure) {
        throw CommitOutcomeUnknown(failure.info());
    }
    std::erase_if(answered, [](const StatementResult& result) { return !result.hasRows; });
    const auto count = [&](std::size_t at) -> std::optional<qint64> {
        if (at >= answered.size())
            return std::nullopt;
        const ReadResult& rows = answered[at].rows;
        if (rows.rows != 1 || !rows.values || !rows.values->at(0, 0).isInteger())
            return std::nullopt;
        return rows.values->at(0, 0).integer();
    };
    const std::optional<qint64> before = count(0), after = count(1);
    if (before && *before == 0)
        return false; // the rollback and the commit failed for want of a transaction
    if (!before || !after)
        throw CommitOutcomeUnknown(
            Failure(ado::GenericProviderError, "The server did not tell whether the batch committed").info());
    if (*after != 0) {
        // The commit failed: the transaction is rolled back and the chain begun again.
        skipSilently([&] { m_odbc->endChained(false); });
        throw CommitOutcomeUnknown(failures.empty() ? Failure(ado::GenericProviderError, "The commit failed").info()
                                                    : failures.back().failure.info());
    }
    rollbackFailed = !rollbackTo.isEmpty() && !failures.empty();
    return true;
}

bool Connection::runsBatchesAsOneRequest() const {
    return m_odbc && m_odbc->takesBatches();
}

bool Connection::transactionStillOpen() const {
    if (m_sqlite)
        return m_inTransaction && sqlite3_get_autocommit(m_sqlite) == 0;
    return m_inTransaction;
}

const Connection::EmbeddedSavepoint& Connection::embeddedSavepoint(const QString& name) {
    if (m_savepoint.set.isEmpty() || m_savepoint.name != name)
        m_savepoint = {name, QStringLiteral("SAVEPOINT ") + name, QStringLiteral("ROLLBACK TO ") + name,
                       QStringLiteral("RELEASE ") + name};
    return m_savepoint;
}

void Connection::runEmbedded(const QString& sql) {
    SqliteStatement(m_sqlite, sql, &m_statements).execute();
}

void Connection::savepoint(const QString& name) {
    if (m_sqlite)
        runEmbedded(embeddedSavepoint(name).set);
    else
        execute((isSqlite() ? QStringLiteral("SAVEPOINT ") : QStringLiteral("save transaction ")) + name);
}

void Connection::rollbackToSavepoint(const QString& name) {
    if (m_sqlite)
        runEmbedded(embeddedSavepoint(name).rollbackTo);
    else
        execute((isSqlite() ? QStringLiteral("ROLLBACK TO ") : QStringLiteral("rollback transaction ")) + name);
}

void Connection::releaseSavepoint(const QString& name) {
    if (m_sqlite)
        runEmbedded(embeddedSavepoint(name).release);
    else if (isSqlite())
        execute(QStringLiteral("RELEASE ") + name);
}

std::vector<StatementResult> Connection::executeBatch(const std::vector<BatchStatement>& statements) {
    if (!m_sqlite)
        openDatabase();
    std::vector<StatementResult> results;
    if (statements.empty())
        return results;
    if (m_odbc && m_odbc->takesBatches()) {
        const ServerRequest request = serverRequest(statements);
        std::vector<StatementResult> answered = m_odbc->run(request.sql, request.parameters, m_commandTimeout);
        std::erase_if(answered, [](const StatementResult& result) { return !result.hasRows; });
        if (answered.size() != request.answering.size())
            throw Failure(ado::GenericProviderError,
                          "The server answered " + std::to_string(answered.size()) + " of " +
                              std::to_string(request.answering.size()) + " statements");
        for (std::size_t at = 0; at < answered.size(); ++at)
            results.push_back(answerOf(request, at, std::move(answered[at])));
        return results;
    }
    sqlite3* handle = m_sqlite;
    results.reserve(statements.size());
    for (const BatchStatement& statement : statements) {
        if (m_odbc) {
            std::vector<StatementResult> one = m_odbc->run(statement.sql, statement.parameters, m_commandTimeout);
            results.push_back(one.empty() ? StatementResult{} : std::move(one.front()));
            if (statement.asStored)
                keepAsStored(results.back());
            continue;
        }
        if (!handle)
            throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
        SqliteStatement prepared(handle, statement.sql, &m_statements);
        prepared.bind(statement.parameters);
        StatementResult result;
        if (statement.asStored && prepared.returnsRows()) {
            result.hasRows = true;
            result.stored = prepared.readStored();
            result.rows.rows = static_cast<qint64>(result.stored.size());
        } else if (prepared.returnsRows()) {
            result.hasRows = true;
            result.rows = prepared.readAll(0);
        } else {
            result.changed = prepared.execute();
        }
        results.push_back(std::move(result));
    }
    return results;
}

ReadResult Connection::query(const QString& sql, const QVariantList& parameters, int maxRecords) {
    openDatabase();
    if (!m_odbc)
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    std::vector<StatementResult> results = m_odbc->run(sql, parameters, m_commandTimeout, maxRecords);
    for (StatementResult& result : results)
        if (result.hasRows)
            return std::move(result.rows);
    ReadResult empty;
    empty.values = std::make_unique<RowStore>();
    return empty;
}

bool Connection::isSqlite() const {
    return database().driverName() == QLatin1String("QSQLITE");
}

QSqlDatabase Connection::database() const {
    if (m_activeQtName.isEmpty())
        return {};
    return QSqlDatabase::database(m_activeQtName, false);
}

void Connection::adoptOpenDatabase(const QSqlDatabase& database) {
    if (state() == ado::StateOpen)
        throw Failure(ado::ErrObjectOpen, ado::ObjectOpenText);
    if (!database.isOpen())
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    if (m_activeQtName != m_qtName && !m_activeQtName.isEmpty() && QSqlDatabase::contains(m_activeQtName))
        QSqlDatabase::removeDatabase(m_activeQtName);
    m_statements.clear();
    m_sqlite = nullptr;
    m_odbc.reset();
    m_activeQtName = database.connectionName();
    m_inTransaction = false;
    if (sqlite3* handle = sqliteHandle(database)) {
        registerDateCollation(handle);
        m_sqlite = handle;
    } else if (database.driverName() == QLatin1String("QODBC"))
        m_odbc = std::make_unique<OdbcRequests>(database);
}

} // namespace kv
