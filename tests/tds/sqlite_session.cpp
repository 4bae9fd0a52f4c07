#include "tests/tds/sqlite_session.h"

#include "db/sqlite/sqlite_statement.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"
#include "tests/tds/sqlite_errors.h"
#include "tests/tds/sqlite_result.h"
#include "tests/tds/tsql_text.h"

#include <sqlite3.h>

namespace kv::test {

namespace {

// The declared type of each result column, or no columns for a statement
// that returns no rows.
struct Shape {
    QStringList names;
    std::vector<QByteArray> declaredTypes;
};

std::optional<Shape> shapeOf(sqlite3* handle, const QString& sql) {
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, text.constData(), static_cast<int>(text.size()), &statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    Shape shape;
    const int columns = statement ? sqlite3_column_count(statement) : 0;
    for (int c = 0; c < columns; ++c) {
        shape.names << QString::fromUtf8(sqlite3_column_name(statement, c));
        shape.declaredTypes.emplace_back(sqlite3_column_decltype(statement, c));
    }
    sqlite3_finalize(statement);
    return shape;
}

// Statements whose answer carries the number of rows they changed.
bool changesRows(const QString& keyword) {
    return keyword == QLatin1String("INSERT") || keyword == QLatin1String("UPDATE") ||
           keyword == QLatin1String("DELETE") || keyword == QLatin1String("REPLACE") ||
           keyword == QLatin1String("WITH");
}

} // namespace

std::unique_ptr<SqliteSession> SqliteSession::open(const std::filesystem::path& directory,
                                                   const QString& database, TdsEndpoint::ServerError& error) {
    error = {4060, 11,
             QStringLiteral("Cannot open database \"%1\" requested by the login. The login failed.")
                 .arg(database)};
    if (database.contains(QLatin1Char('/')))
        return nullptr; // a name, not a way out of the directory
    const std::filesystem::path file = directory / (database.toStdString() + ".db");
    sqlite3* handle = nullptr;
    // Never created: a database the server does not have is a failed login.
    if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(handle);
        return nullptr;
    }
    auto session = std::unique_ptr<SqliteSession>(new SqliteSession(handle));
    try {
        registerDateCollation(handle);
    } catch (const Failure&) {
        return nullptr;
    }
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    session->exec("PRAGMA foreign_keys=ON"); // as the program opens its files
    return session;
}

SqliteSession::~SqliteSession() {
    if (inTransaction())
        exec("ROLLBACK");
    sqlite3_close_v2(m_handle);
}

TdsEndpoint::Answer SqliteSession::run(const QString& statement, const QVariantList& values) {
    const NumberedStatement numbered = withSqliteParameters(statement);
    if (numbered.highestParameter > values.size())
        return {
            std::nullopt, -1,
            TdsEndpoint::ServerError{8178, 16,
                                     QStringLiteral("The parameterized query expects the parameter '@P%1', "
                                                    "which was not supplied.")
                                         .arg(numbered.highestParameter)}};
    try {
        return read(numbered.sql, values.mid(0, numbered.highestParameter));
    } catch (const Failure& failure) {
        return {std::nullopt, -1, serverErrorFor(failure.info().Number, failure.info().Description)};
    }
}

TdsEndpoint::Answer SqliteSession::read(const QString& sql, const QVariantList& values) {
    const std::optional<Shape> shape = shapeOf(m_handle, sql);
    if (!shape)
        throw Failure(sqlite3_errcode(m_handle) & 0xFF, sqlite3_errmsg(m_handle));
    SqliteStatement statement(m_handle, sql);
    statement.bind(values);
    if (!shape->names.isEmpty()) {
        const ReadResult result = statement.readAll(0);
        return {resultSetOf(shape->names, shape->declaredTypes, *result.values, result.rows), -1, {}};
    }
    const int changed = statement.execute();
    return {std::nullopt, changesRows(leadingKeyword(sql)) ? changed : -1, {}};
}

bool SqliteSession::inTransaction() const {
    return sqlite3_get_autocommit(m_handle) == 0;
}

std::optional<TdsEndpoint::ServerError> SqliteSession::exec(const char* sql) {
    if (sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return std::nullopt;
    return serverErrorFor(sqlite3_errcode(m_handle) & 0xFF, sqlite3_errmsg(m_handle));
}

std::optional<TdsEndpoint::ServerError> SqliteSession::begin() {
    return inTransaction() ? std::nullopt : exec("BEGIN");
}

std::optional<TdsEndpoint::ServerError> SqliteSession::commit(bool thenBegin) {
    if (inTransaction())
        if (auto error = exec("COMMIT"))
            return error;
    return thenBegin ? begin() : std::nullopt;
}

std::optional<TdsEndpoint::ServerError> SqliteSession::rollback(bool thenBegin) {
    if (inTransaction())
        if (auto error = exec("ROLLBACK"))
            return error;
    return thenBegin ? begin() : std::nullopt;
}

} // namespace kv::test
