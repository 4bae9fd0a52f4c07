#pragma once

struct sqlite3;

namespace kv {

// A run that writes thousands of clients, a batch per commit, into an embedded
// database. For as long as one of these lives on its connection:
// - a client's savepoint journal stays in memory. SQLite keeps it in memory
//   only up to 64 KiB, and once one client went past that, every later client
//   of the connection wrote its savepoint journal to a temporary file: a third
//   of what a release wrote.
// - the write-ahead log is copied back into the database file every
//   kBulkCheckpointPages pages rather than every 1,000: a page that several
//   batches change (an index's busy end) is copied back once, not once per
//   pair of batches.
// Changing temp_store drops the connection's temporary tables, if it has
// any: the program makes none. At its end the connection's settings are put
// back and the log is copied back without waiting on readers, so that no
// other program pays for this run's pages at its own next commit. Nothing here
// fails a run: each step is an optimisation, and a failed checkpoint leaves
// committed data in the log.
class BulkWrites {
public:
    explicit BulkWrites(sqlite3* handle);
    ~BulkWrites();
    BulkWrites(const BulkWrites&) = delete;
    BulkWrites& operator=(const BulkWrites&) = delete;

    // About 32 MB of log at the usual 4 KiB page. Past 8,000 pages a 19,000-client
    // release wrote little less (683 against 742 MB at 16,000).
    static constexpr int kBulkCheckpointPages = 8000;

private:
    sqlite3* m_handle;
    int m_tempStore = 0;
    int m_checkpointPages = 1000;
};

} // namespace kv
