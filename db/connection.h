#pragma once

#include "db/connection_string.h"
#include "db/login_ahead.h"
#include "db/odbc/odbc_requests.h"
#include "db/sqlite/sqlite_statement.h"
#include "errors/error_info.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QSqlError;

namespace kv {

class LoginAhead;

// A commit whose answer never came (the link failed or the time-out ran out
// while the server had it): the server may have committed or not.
class CommitOutcomeUnknown : public Failure {
public:
    using Failure::Failure;
};

// One statement of a batch and the values for its '?' placeholders.
struct BatchStatement {
    QString sql;
    QVariantList parameters;
    // Rows are also given as stored (StatementResult::stored): on an embedded
    // database a date column then gives its text, a blob its bytes, so that
    // writing a value back restores it exactly.
    bool asStored = false;
};

// What a request of many statements gave back when its statements may fail
// one by one (a batch of clients over a server): for each statement, in
// order, its rows or its count (as executeBatch gives them), as far as the
// server ran them; and each statement that failed, by its place among them.
struct RequestAnswer {
    std::vector<StatementResult> results;
    struct Failed {
        std::size_t statement = 0; // the place of the statement that failed
        Failure failure;
    };
    std::vector<Failed> failed;
};

// A database connection with the operations the program relies on: state,
// connection string, time-outs, open/close, transactions, statements without
// rows. The connection string is the OLE DB form the start sequence builds;
// its Data Source decides the backend:
//   "sqlite:DIR"  the embedded SQLite database DIR/<Initial Catalog>.db, opened
//                 read-write and never created (a relative DIR is taken from
//                 the directory that holds Salon.INI);
//   anything else a SQL Server, reached through ODBC.
// Every failing operation throws kv::Failure with a number and a description.
class Connection {
public:
    explicit Connection(QString name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const QString& name() const { return m_name; }
    int state() const; // ado::StateClosed or ado::StateOpen

    void setConnectionString(const QString& connectionString);
    const QString& connectionString() const { return m_connectionString; }
    void setConnectionTimeout(int seconds);
    int connectionTimeout() const { return m_connectionTimeout; }
    // How long a statement, a commit or a rollback may take before it fails;
    // 0: no limit. On SQLite it is how long a statement waits for a lock held
    // by another connection; "no limit" waits kSqliteBusyTimeoutNoLimitMs.
    void setCommandTimeout(int seconds);
    int commandTimeout() const { return m_commandTimeout; }

    // Opens with the connection string alone. Opening an open connection, and
    // closing a closed one, fail as the platform's objects do (3705, 3704).
    void open();
    // Opens with a login made ahead (see LoginAhead) when it was made with
    // this connection's string and time-outs; otherwise as open() does.
    void openFrom(LoginAhead& ahead);
    void close();

    // On a server, transactions are chained: the first begin turns autocommit
    // off, and each commit or rollback begins the next transaction in the same
    // request, so that a run of transactions costs one request per client.
    // endTransactions() turns autocommit back on when the run is over.
    // A commit that fails on a server throws CommitOutcomeUnknown.
    void beginTrans();
    void commitTrans();
    void rollbackTrans();
    void endTransactions();
    bool inTransaction() const { return m_inTransaction; }
    // Whether the database still has the transaction open: an embedded
    // database ends it by itself on some errors (disk full, I/O error, out of
    // memory, a trigger's RAISE(ROLLBACK)); elsewhere, whether one was begun.
    bool transactionStillOpen() const;

    // Savepoints inside the open transaction, by a name the program makes
    // (never outside input): SAVEPOINT / SAVE TRANSACTION, ROLLBACK TO /
    // ROLLBACK TRANSACTION, and on an embedded database RELEASE.
    void savepoint(const QString& name);
    void rollbackToSavepoint(const QString& name);
    void releaseSavepoint(const QString& name);
    static QString savepointStatement(const QString& name) { return QStringLiteral("save transaction ") + name; }

    // On a server that takes batches: runs `statements` as one request, as
    // executeBatch does, but a statement that fails does not fail the
    // request (see RequestAnswer). Throws only when the request as a whole
    // fails (the connection lost). Statements that begin "save transaction"
    // answer nothing and get no place among the results.
    RequestAnswer runEachStatement(const std::vector<BatchStatement>& statements);
    // On a server: ends the transaction of a batch in one request. It reads
    // whether the transaction is still open (@@TRANCOUNT), rolls back to
    // `rollbackTo` when one is given, commits, and begins the next
    // transaction of the chain. Returns false when the transaction had
    // already ended (nothing of it committed); `rollbackFailed` tells that the
    // rollback to the savepoint failed while the rest committed. Throws
    // CommitOutcomeUnknown when the commit's answer never came or it failed.
    // With `checkFirst` the check and the rollback go in a request of their
    // own before the commit's: a connection found lost there throws a plain
    // Failure, for no commit was sent.
    bool commitBatch(const QString& rollbackTo, bool& rollbackFailed, bool checkFirst = false);
    // Whether a batch runs as one request of all its clients (a server that
    // takes batches) or statement by statement (an embedded database).
    bool runsBatchesAsOneRequest() const;

    // Runs a statement that returns no rows; values bind to its '?' placeholders.
    // Returns the number of rows it changed, or -1 when the driver cannot tell.
    int execute(const QString& sql, const QVariantList& parameters = {});

    // Runs statements in order and returns what each gave back. A server that
    // takes batches gets them as one request; elsewhere they run one by one.
    // The first failing statement fails the whole batch.
    std::vector<StatementResult> executeBatch(const std::vector<BatchStatement>& statements);

    // Reads the rows of a query on a server connection (see Recordset).
    ReadResult query(const QString& sql, const QVariantList& parameters, int maxRecords);

    // Whether a server connection was found lost (a link failure, a time-out
    // that was never answered). A lost connection fails every later request;
    // reopen() opens it again with the same connection string.
    bool lost() const;
    void reopen();

    bool isSqlite() const;
    // Whether a date written as a bound date would be kept as other text than
    // the short date text its programs write (M/D/YYYY): SQLite has no date
    // type and keeps the text it is given.
    bool keepsDatesAsText() const { return isSqlite(); }
    // The prepared statements kept for this connection's embedded database;
    // emptied whenever the database closes or changes.
    SqliteStatementCache& sqliteStatements() { return m_statements; }
    // The open Qt database (for recordsets on this connection).
    QSqlDatabase database() const;

    // Takes over a database that the caller has configured and opened, for
    // instance through an ODBC driver of its own choosing. The connection then
    // owns that Qt connection: it removes it when it goes.
    void adoptOpenDatabase(const QSqlDatabase& database);

    // How long a SQLite statement waits for a lock when the command time-out is 0.
    static constexpr int kSqliteBusyTimeoutNoLimitMs = 60'000;
    static constexpr int kDefaultCommandTimeout = 30;

private:
    QSqlDatabase freshDatabase(const QString& driverName);
    QSqlDatabase openDatabase() const; // throws 3704 when closed
    int sqliteBusyTimeoutMs() const;
    void endChainQuietly() noexcept;
    // BEGIN, COMMIT or ROLLBACK: straight on an embedded database, where the
    // Qt driver would prepare the statement anew each time.
    bool runTransactionStatement(QSqlDatabase& db, const QString& sql);

    // The statements of a savepoint on an embedded database, kept for the
    // last name used: a batch sets and releases one for every client.
    struct EmbeddedSavepoint {
        QString name, set, rollbackTo, release;
    };
    const EmbeddedSavepoint& embeddedSavepoint(const QString& name);
    void runEmbedded(const QString& sql);

    QString m_name;
    QString m_qtName;       // this connection's own Qt connection name
    QString m_activeQtName; // the Qt connection in use: our own or an adopted one
    QString m_connectionString;
    int m_connectionTimeout = 15;
    int m_commandTimeout = kDefaultCommandTimeout;
    bool m_inTransaction = false;
    SqliteStatementCache m_statements;
    // The embedded database's handle while it is open, taken once rather
    // than looked up by name for every statement. The Qt connection is this
    // object's own: it opens and closes only through it.
    sqlite3* m_sqlite = nullptr;
    EmbeddedSavepoint m_savepoint;
    std::unique_ptr<OdbcRequests> m_odbc; // requests on an open server connection
};

// The failure for an error a Qt SQL driver reports: the driver's native code
// where it is a non-zero number, otherwise the generic provider failure; the
// driver's own text as the description.
Failure sqlFailure(const QSqlError& error);

// Opens `database` (a fresh QODBC connection) on the SQL Server the
// attributes name and sets its session up; the requests on it. `loggedIn`,
// when given, is told as soon as the server accepted the login, before the
// session is set up. Throws kv::Failure with the driver's error.
std::unique_ptr<OdbcRequests> openServerDatabase(QSqlDatabase& database, const ConnectionAttributes& attributes,
                                                 int loginTimeout, int commandTimeout,
                                                 const std::function<void()>& loggedIn = {});

// Whether a Data Source names an embedded SQLite database ("sqlite:DIR").
bool isEmbeddedDataSource(const QString& dataSource);

// The directory a relative "sqlite:" data source is taken from. Defaults to
// the directory of the Salon.INI profile file that is found; tests may set it.
std::filesystem::path sqliteDataSourceBase();
void setSqliteDataSourceBase(std::filesystem::path base); // empty path: back to the default

} // namespace kv
