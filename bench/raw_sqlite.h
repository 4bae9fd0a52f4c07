#pragma once

// The few sqlite3 calls the raw engines are made of, each as plain as C
// allows: what the tool's own data layer is measured against.

#include <sqlite3.h>

#include <string>

namespace kv::bench::raw {

// A connection set up as the tool's (WAL file, synchronous=FULL, the date
// collation, memory map, no per-call lock).
sqlite3* open(const std::string& file);
sqlite3_stmt* prepare(sqlite3* db, const char* sql);
// Text bound without a copy: it must outlive the statement's next step.
void bind(sqlite3_stmt* statement, int at, const std::string& text);
// One step: true on a row; throws on an error.
bool step(sqlite3_stmt* statement);
// Steps to the end and resets.
void run(sqlite3_stmt* statement);
// Reads every column of the current row as its type gives it.
void readRow(sqlite3_stmt* statement);
// M/D/YYYY or YYYY-MM-DD moved by `days`, as YYYY-MM-DD; false when unreadable.
bool moved(const char* text, int days, char out[11]);

} // namespace kv::bench::raw
