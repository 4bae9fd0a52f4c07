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

// A value in ODBC's braced form: {value}, with every '}' doubled.
QString bracedOdbcValue(const QString& value);

// The ODBC form for a SQL Server data source, in the two parts Qt's ODBC driver
// takes: the attributes without the login (DRIVER, Server, Database and the
// security attributes) and the braced UID and PWD values. Qt appends the login
// to the attributes as ";UID=...;PWD=...", so that a password never goes
// through its check of the database name. The security suffix maps to the
// driver's encryption and integrated-login attributes.
struct OdbcLogin {
    QString attributes;
    QString userName; // braced
    QString password; // braced
};
OdbcLogin odbcLogin(const ConnectionAttributes& attributes, const QString& driverName);

// The whole ODBC connection string: the attributes of odbcLogin, then UID and PWD.
QString odbcConnectionString(const ConnectionAttributes& attributes, const QString& driverName);

// The first installed of "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for
// SQL Server" and "FreeTDS", or an empty text when none is.
QString installedSqlServerDriver();

} // namespace kv
