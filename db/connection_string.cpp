#include "db/connection_string.h"

#include <QStringList>

#include <sql.h>
#include <sqlext.h>

#include <array>

namespace kv {

namespace {

// Characters that would end a value, start an attribute, or be read as quoting.
bool needsQuotes(const QString& value) {
    if (value.isEmpty())
        return false;
    if (value.front().isSpace() || value.back().isSpace())
        return true;
    for (const QChar ch : value) {
        switch (ch.unicode()) {
        case ';':
        case '=':
        case '"':
        case '\'':
        case '{':
        case '}':
            return true;
        default:
            break;
        }
    }
    return false;
}

QString attribute(const ConnectionAttributes& attributes, const QString& name) {
    const auto it = attributes.find(name);
    return it == attributes.end() ? QString() : it->second;
}

bool isTrue(const QString& value) {
    return value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ||
           value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

bool isFreeTds(const QString& driverName) {
    return driverName.compare(QLatin1String("FreeTDS"), Qt::CaseInsensitive) == 0;
}

} // namespace

QString quoteConnectionValue(const QString& value) {
    if (!needsQuotes(value))
        return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

std::optional<ConnectionAttributes> parseConnectionString(const QString& connectionString) {
    ConnectionAttributes attributes;
    const qsizetype length = connectionString.size();
    qsizetype at = 0;
    while (at < length) {
        const qsizetype equals = connectionString.indexOf(QLatin1Char('='), at);
        const qsizetype semicolon = connectionString.indexOf(QLatin1Char(';'), at);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals)) {
            // A part without '=' is only allowed when it is empty (";;" or a trailing ';').
            const qsizetype partEnd = semicolon < 0 ? length : semicolon;
            if (!connectionString.mid(at, partEnd - at).trimmed().isEmpty())
                return std::nullopt;
            at = partEnd + 1;
            continue;
        }
        const QString name = connectionString.mid(at, equals - at).trimmed();
        if (name.isEmpty())
            return std::nullopt;

        qsizetype valueStart = equals + 1;
        while (valueStart < length && connectionString[valueStart].isSpace())
            ++valueStart;
        QString value;
        qsizetype next;
        if (valueStart < length && connectionString[valueStart] == QLatin1Char('"')) {
            qsizetype i = valueStart + 1;
            for (;;) {
                if (i >= length)
                    return std::nullopt; // no closing quote
                if (connectionString[i] == QLatin1Char('"')) {
                    if (i + 1 < length && connectionString[i + 1] == QLatin1Char('"')) {
                        value += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    break;
                }
                value += connectionString[i++];
            }
            // After the closing quote only blanks may come before the separator.
            next = i + 1;
            while (next < length && connectionString[next].isSpace())
                ++next;
            if (next < length && connectionString[next] != QLatin1Char(';'))
                return std::nullopt;
        } else {
            next = semicolon < 0 ? length : semicolon;
            value = connectionString.mid(valueStart, next - valueStart).trimmed();
        }
        attributes.emplace(name, value); // the first of a repeated name wins
        at = next + 1;
    }
    return attributes;
}

QString bracedOdbcValue(const QString& value) {
    QString braced = value;
    braced.replace(QLatin1Char('}'), QLatin1String("}}"));
    return QLatin1Char('{') + braced + QLatin1Char('}');
}

OdbcLogin odbcLogin(const ConnectionAttributes& attributes, const QString& driverName) {
    QString text =
        QStringLiteral("DRIVER=%1;Server=%2;Database=%3")
            .arg(bracedOdbcValue(driverName), bracedOdbcValue(attribute(attributes, "Data Source")),
                 bracedOdbcValue(attribute(attributes, "Initial Catalog")));

    const bool encrypt = isTrue(attribute(attributes, "Use Encryption for Data"));
    const bool integrated =
        attribute(attributes, "Integrated Security").compare("SSPI", Qt::CaseInsensitive) == 0;
    if (isFreeTds(driverName)) {
        // FreeTDS has no integrated login here: it logs in with UID and PWD.
        if (encrypt)
            text += QLatin1String(";Encryption=require");
    } else {
        if (encrypt)
            text += QLatin1String(";Encrypt=yes;TrustServerCertificate=no");
        if (integrated)
            text += QLatin1String(";Trusted_Connection=yes");
    }
    return {text, bracedOdbcValue(attribute(attributes, "User ID")),
            bracedOdbcValue(attribute(attributes, "Password"))};
}

QString odbcConnectionString(const ConnectionAttributes& attributes, const QString& driverName) {
    const OdbcLogin login = odbcLogin(attributes, driverName);
    return login.attributes + QLatin1String(";UID=") + login.userName + QLatin1String(";PWD=") +
           login.password;
}

QString installedSqlServerDriver() {
    static const std::array<QString, 3> preferred = {QStringLiteral("ODBC Driver 18 for SQL Server"),
                                                     QStringLiteral("ODBC Driver 17 for SQL Server"),
                                                     QStringLiteral("FreeTDS")};
    QStringList installed;
    SQLHENV environment = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
        return {};
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLCHAR description[256];
    SQLCHAR attributesText[1024];
    SQLSMALLINT descriptionLength = 0;
    SQLSMALLINT attributesLength = 0;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    while (
        SQL_SUCCEEDED(SQLDrivers(environment, direction, description, sizeof description, &descriptionLength,
                                 attributesText, sizeof attributesText, &attributesLength))) {
        installed << QString::fromUtf8(reinterpret_cast<const char*>(description));
        direction = SQL_FETCH_NEXT;
    }
    SQLFreeHandle(SQL_HANDLE_ENV, environment);

    for (const QString& name : preferred)
        for (const QString& registered : installed)
            if (registered.compare(name, Qt::CaseInsensitive) == 0)
                return registered;
    return {};
}

} // namespace kv
