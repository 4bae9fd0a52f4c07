#pragma once

#include "db/row_store.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kv {

// The rows of a result, read at once.
struct ReadResult {
    QStringList names;
    std::unique_ptr<ResultRows> values;
    qint64 rows = 0;
};

// The prepared statements of one connection, kept for reuse: a run that
// repeats the same few statements for thousands of clients would otherwise
// spend more on parsing and planning them than on running them. A statement
// is lent out at most once at a time; a kept statement goes back reset, with
// its values unbound, so that it holds no lock and no value between uses.
class SqliteStatementCache {
public:
    // A kept statement; its address stays the same while it is lent out.
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool lent = false;
        bool dropped = false; // cleared away while lent: finalized on its return
    };

    SqliteStatementCache() = default;
    ~SqliteStatementCache();
    SqliteStatementCache(const SqliteStatementCache&) = delete;
    SqliteStatementCache& operator=(const SqliteStatementCache&) = delete;

    // A kept statement of `sql` on `handle` that is not lent out, or nullptr.
    Entry* lend(sqlite3* handle, const QString& sql);
    // Keeps a statement just prepared with SQLITE_PREPARE_PERSISTENT, lent
    // out; nullptr when it is not kept (the caller then finalizes it).
    Entry* keep(sqlite3* handle, const QString& sql, sqlite3_stmt* statement);
    // Takes a lent statement back without looking it up again.
    void giveBack(Entry* entry);
    // Finalizes every statement not lent out, and each lent one as it comes
    // back; the connection may then close once none is lent.
    void clear();

    // Statements built with literal values differ every time: beyond this
    // many the cache starts again rather than grow.
    static constexpr qsizetype kMaxStatements = 64;

private:
    sqlite3* m_handle = nullptr;
    // The entries are this cache's own, each apart, so that one lent out
    // stays where it is while others come and go.
    QHash<QString, Entry*> m_entries;
};

// One statement on an embedded database, straight through the sqlite3 handle
// under the Qt connection: QtSql's per-value variants cost five times the
// engine's own work on a 100,000-row result, and QtSql cannot bind text whose
// bytes are not UTF-8. SQLite has no date type, so columns the schema
// declares as dates are read as dates. Every failure throws kv::Failure with
// SQLite's primary result code and message.
class SqliteStatement {
public:
    // With a cache, the statement is taken from it (prepared and kept on its
    // first use) and goes back to it afterwards.
    SqliteStatement(sqlite3* handle, const QString& sql, SqliteStatementCache* cache = nullptr);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds as QtSql's SQLite driver does (dates as ISO text), so that reads
    // and writes agree; raw text binds as its own bytes, a QByteArray as a blob.
    void bind(const QVariantList& parameters);
    // Copies every row (up to maxRecords when it is above 0); the values
    // become field values as they are read from the result.
    ReadResult readAll(int maxRecords);
    // Every row with each value as stored: integer, real, text (raw text when
    // its bytes are not UTF-8), blob (QByteArray), null.
    std::vector<QVariantList> readStored();
    // Runs a statement that returns no rows; the number of rows it changed.
    int execute();
    // Whether the statement gives rows (a query) rather than a count.
    bool returnsRows() const;

private:
    int bindText(int index, const QString& text);
    int bindDate(int index, const QDate& date);
    [[noreturn]] void fail() const;

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
    SqliteStatementCache* m_cache = nullptr;      // set while the statement is the cache's
    SqliteStatementCache::Entry* m_entry = nullptr; // its place in the cache
};

} // namespace kv
