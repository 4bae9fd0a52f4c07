#pragma once

#include "db/row_store.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

// The rows of a result, read at once.
struct ReadResult {
    QStringList names;
    RowStore values;
    qint64 rows = 0;
};

// One statement on an embedded database, straight through the sqlite3 handle
// under the Qt connection: QtSql's per-value variants cost five times the
// engine's own work on a 100,000-row result, and QtSql cannot bind text whose
// bytes are not UTF-8. SQLite has no date type, so columns the schema
// declares as dates are read as dates. Every failure throws kv::Failure with
// SQLite's primary result code and message.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* handle, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds as QtSql's SQLite driver does (dates as ISO text), so that reads
    // and writes agree; raw text binds as its own bytes.
    void bind(const QVariantList& parameters);
    // Reads every row (up to maxRecords when it is above 0).
    ReadResult readAll(int maxRecords);
    // Runs a statement that returns no rows; the number of rows it changed.
    int execute();

private:
    int bindText(int index, const QString& text);
    [[noreturn]] void fail() const;

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace kv
