#pragma once

#include <QString>
#include <QStringList>

namespace kv::test {

// The statements of a request's text, split at each ';' that is outside a
// quoted string, a bracketed or double-quoted name and a comment. Blank
// statements are left out; each statement keeps its own text.
QStringList splitStatements(const QString& text);

// A statement whose parameters FreeTDS named @P1, @P2... (it numbers the ODBC
// markers across the whole request) with SQLite's numbered ?NNN instead, so
// that the numbers stay those of the request's values; @@ROWCOUNT becomes
// SQLite's changes().
struct NumberedStatement {
    QString sql;
    int highestParameter = 0; // 0: no parameter
};
NumberedStatement withSqliteParameters(const QString& statement);

// The first word of a statement, in upper case (SELECT, UPDATE, SET...).
QString leadingKeyword(const QString& statement);

} // namespace kv::test
