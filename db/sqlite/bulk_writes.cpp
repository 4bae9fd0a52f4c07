#include "db/sqlite/bulk_writes.h"

#include <sqlite3.h>

namespace kv {

namespace {

// The single integer a pragma answers, or `otherwise`.
int pragmaValue(sqlite3* handle, const char* sql, int otherwise) {
    sqlite3_stmt* statement = nullptr;
    int value = otherwise;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

} // namespace

BulkWrites::BulkWrites(sqlite3* handle) : m_handle(handle) {
    if (!m_handle)
        return;
    m_tempStore = pragmaValue(m_handle, "PRAGMA temp_store", 0);
    m_checkpointPages = pragmaValue(m_handle, "PRAGMA wal_autocheckpoint", 1000);
    sqlite3_exec(m_handle, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(m_handle, kBulkCheckpointPages);
}

BulkWrites::~BulkWrites() {
    if (!m_handle)
        return;
    const char* restore[] = {"PRAGMA temp_store=DEFAULT", "PRAGMA temp_store=FILE",
                             "PRAGMA temp_store=MEMORY"};
    sqlite3_exec(m_handle, restore[m_tempStore >= 0 && m_tempStore <= 2 ? m_tempStore : 0], nullptr, nullptr,
                 nullptr);
    sqlite3_wal_autocheckpoint(m_handle, m_checkpointPages);
    // Outside a transaction only: a run that ends inside one (an exception
    // through its caller) leaves its log to the next checkpoint.
    if (sqlite3_get_autocommit(m_handle))
        sqlite3_wal_checkpoint_v2(m_handle, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

} // namespace kv
