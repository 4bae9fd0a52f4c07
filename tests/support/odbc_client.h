#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace kv::test {

// One diagnostic record of an ODBC handle.
struct OdbcDiagnostic {
    std::string state;
    SQLINTEGER native = 0;
    std::string message;
};
std::vector<OdbcDiagnostic> odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);
// "STATE (native) message; ..." for failure messages and reports.
std::string describe(const std::vector<OdbcDiagnostic>& diagnostics);

// An ODBC 3 environment and connection through the unixODBC API itself,
// freed (and disconnected) by the destructor.
class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    SQLRETURN connect(const std::string& connectionString);
    SQLHDBC handle() const { return m_dbc; }
    std::vector<OdbcDiagnostic> diagnostics() const { return odbcDiagnostics(SQL_HANDLE_DBC, m_dbc); }
    // The driver's own judgement (SQL_ATTR_CONNECTION_DEAD).
    bool dead() const;

private:
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
};

// One result of a statement, as a client walks them with SQLMoreResults:
// rows (every value as text, NULL as "NULL") or a changed-row count.
struct OdbcResult {
    SQLRETURN rc = SQL_SUCCESS; // of the call that made it current
    std::vector<std::string> columns;
    std::vector<SQLSMALLINT> types; // SQL_VARCHAR, SQL_INTEGER...
    std::vector<std::vector<std::string>> rows;
    SQLLEN rowCount = -1;
    std::vector<OdbcDiagnostic> diagnostics;
};

// A statement handle, freed by the destructor (SQL_DROP, on which FreeTDS
// unprepares what it prepared).
class OdbcStatement {
public:
    explicit OdbcStatement(const OdbcConnection& connection);
    ~OdbcStatement();
    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    SQLHSTMT handle() const { return m_statement; }
    std::vector<OdbcDiagnostic> diagnostics() const { return odbcDiagnostics(SQL_HANDLE_STMT, m_statement); }

    // Binds text values to the markers, kept alive by the statement.
    void bindText(const std::vector<std::string>& values);
    SQLRETURN execute(const std::string& sql);
    // Every result of the statement just executed (with `rc`), in order, up
    // to kMaxResults.
    std::vector<OdbcResult> results(SQLRETURN rc);
    static constexpr std::size_t kMaxResults = 16;

private:
    SQLHSTMT m_statement = SQL_NULL_HSTMT;
    std::vector<std::string> m_values;
    std::vector<SQLLEN> m_lengths;
};

} // namespace kv::test
