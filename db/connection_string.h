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

// The ODBC form for a SQL Server data source: DRIVER, Server, Database, UID,
// PWD, with every value in braces; the security suffix maps to the driver's
// encryption and integrated-login attributes.
QString odbcConnectionString(const ConnectionAttributes& attributes, const QString& driverName);

// The first installed of "ODBC Driver 18 for SQL Server", "ODBC Driver 17 for
// SQL Server" and "FreeTDS", or an empty text when none is.
QString installedSqlServerDriver();

} // namespace kv
