#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <filesystem>

namespace kv {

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
    void setCommandTimeout(int seconds); // 0: no limit
    int commandTimeout() const { return m_commandTimeout; }

    // Opens with the connection string alone.
    void open();
    void close();

    void beginTrans();
    void commitTrans();
    void rollbackTrans();
    bool inTransaction() const { return m_inTransaction; }

    // Runs a statement that returns no rows; values bind to its '?' placeholders.
    void execute(const QString& sql, const QVariantList& parameters = {});

    bool isSqlite() const;
    // The open Qt database (for recordsets on this connection).
    QSqlDatabase database() const;

    // Takes over a database that the caller has configured and opened, for
    // instance through an ODBC driver of its own choosing.
    void adoptOpenDatabase(const QSqlDatabase& database);

private:
    QString m_name;
    QString m_qtName;
    QString m_connectionString;
    int m_connectionTimeout = 15;
    int m_commandTimeout = 30;
    bool m_inTransaction = false;
};

// The directory a relative "sqlite:" data source is taken from. Defaults to
// the directory of the Salon.INI profile file that is found; tests may set it.
std::filesystem::path sqliteDataSourceBase();
void setSqliteDataSourceBase(std::filesystem::path base); // empty path: back to the default

} // namespace kv
