#pragma once

#include "tests/tds/tds_endpoint.h"

#include <QByteArray>
#include <QStringList>

#include <vector>

namespace kv {
class ResultRows;
}

namespace kv::test {

// What a client is sent for the rows of an SQLite result. The column types
// come from the declared types, as SQL Server's come from its columns: dates
// as datetime, INTEGER as int (bigint when a value needs it), REAL and FLOAT
// as float, the rest as varchar. SQLite lets a column hold any value, so a
// column with a value its type cannot carry (a date column with a text that
// is no date) goes as varchar in that result. A column of an expression has
// no declared type: its values decide (whole numbers int, numbers float).
TdsEndpoint::ResultSet resultSetOf(const QStringList& names, const std::vector<QByteArray>& declaredTypes,
                                   const ResultRows& rows, qint64 rowCount);

} // namespace kv::test
