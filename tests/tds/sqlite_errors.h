#pragma once

#include "tests/tds/tds_endpoint.h"

#include <string>

namespace kv::test {

// The SQL Server error a client would get for what SQLite reported (its
// primary result code and message): the numbers that a caller may check
// (208 invalid object, 207 invalid column, 2627 duplicate key, 515 NULL into
// a NOT NULL column, 547 other constraints, 1222 lock time-out, 102 syntax)
// and 50000 with SQLite's own text for anything else.
TdsEndpoint::ServerError serverErrorFor(int sqliteCode, const std::string& sqliteMessage);

} // namespace kv::test
