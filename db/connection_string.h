#pragma once

#include <QString>

#include <map>
#include <optional>

namespace kv {

// Attribute names compare without regard to letter case, as providers do.
struct CaseInsensitiveLess {
    bool operator()(const QString& a, const QString& b) const {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    }
};
using ConnectionAttributes = std::map<QString, QString, CaseInsensitiveLess>;

// A value for "Name=value;" form: unchanged when plain, otherwise wrapped in
// double quotes (inner double quotes doubled), so that it cannot add an attribute.
QString quoteConnectionValue(const QString& value);

// Reads "Name=value;Name=\"quoted;value\";..." back into attributes (the first
// of a repeated name wins). Empty optional when the text is malformed.
std::optional<ConnectionAttributes> parseConnectionString(const QString& connectionString);

// Where a SQL Server data source written the Windows way points on Linux:
// "(local)" and "." name this machine; "HOST,PORT" names a TCP port and wins
// over an instance; "HOST\INSTANCE" names an instance that the server's
// browser service resolves. Throws kv::Failure for a port that is no port.
struct SqlServerAddress {
    QString host;
    QString instance; // empty: the default instance
    int port = 0;     // 0: the driver's default, or the instance's port
};
SqlServerAddress sqlServerAddress(const QString& dataSource);

// The ODBC connection string for a SQL Server data source of the OLE DB
// attributes (Data Source, Initial Catalog, User ID, Password and the security
// suffix) and an installed driver. Every attribute ends with ';', so that no
// driver reads a closing brace into the last value, and values are quoted only
// where they must be, the way the named driver un-quotes them:
//  - FreeTDS (1.3) ends a braced value at the first "};" and keeps "}}" as it
//    is: a value holding ';' or starting with '{' is braced unchanged; one
//    holding "};" cannot be carried and is refused.
//  - Microsoft's drivers follow ODBC: braced, with every '}' doubled.
// FreeTDS gets the protocol pinned (TDS 7.4), so that the login time-out holds
// and no older login, which sends the password in clear, is ever tried. The
// security suffix maps to encryption required (and, with Microsoft's drivers,
// an integrated login, which sends no user name or password); without it the
// server decides about encryption. Throws kv::Failure when a value cannot be
// carried; the description never holds the password. A command time-out
// above 0 becomes FreeTDS's own default for every request on the connection
// (statements, commits, rollbacks).
QString odbcConnectionString(const ConnectionAttributes& attributes, const QString& driverName,
                             int commandTimeoutSeconds = 0);

// For the administrator: which driver, protocol, address, encryption and login
// the connection would use. Never the password.
QString odbcConnectionSummary(const ConnectionAttributes& attributes, const QString& driverName);

// The statements every SQL Server connection runs right after it opens: the
// statements' date texts read as month/day/year whatever the login's
// language, and changed-row counts are reported even where the server's
// user options turn NOCOUNT on.
inline constexpr char kSqlServerSessionSql[] = "SET DATEFORMAT mdy; SET NOCOUNT OFF";

// The first installed of "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for
// SQL Server" and "FreeTDS", or an empty text when none is.
QString installedSqlServerDriver();

} // namespace kv
