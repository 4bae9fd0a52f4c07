#pragma once

#include "db/recordset.h"

#include <cstdint>
#include <memory>

namespace kv {

class Connection;

// A new, closed recordset with the given cursor options, bound to the catalogue
// connection of the database kind (Supplied: to `connection`, opened first when
// closed). Unknown kinds give a recordset without a connection and no report.
std::unique_ptr<Recordset> PrepareRS(std::int32_t databaseKind, int cursorLocation, int cursorType,
                                     int lockType, Connection* connection = nullptr);

} // namespace kv
