#pragma once

// The journal file's schema and how values are kept in it; shared by the
// writer (run_journal.cpp) and the reader (run_journal_reader.cpp).

#include "db/run_journal.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <filesystem>
#include <string>

namespace kv::journal {

// The schema version kept in PRAGMA user_version. 3: each committed entry
// keeps the order in which it committed (clients.commit_order).
inline constexpr int kSchemaVersion = 3;

// Entry states as stored.
inline constexpr const char* kPending = "pending";
inline constexpr const char* kCommitted = "committed";
inline constexpr const char* kRolledBack = "rolled back";

QString actionText(RunAction action);
RunAction actionFromText(const QString& text); // throws kv::Failure on an unknown text

// A value as stored: the value itself in a column without declared type (so
// SQLite keeps integer, real, text and blob as given) and the Qt type's name in
// a companion column, so that dates and the exact Qt type come back.
struct StoredValue {
    QVariant value;
    QVariant typeName; // null for an invalid QVariant
};
StoredValue toStored(const QVariant& value);
QVariant fromStored(const QVariant& stored, const QVariant& typeName);

// Opens the journal file with its own Qt connection named `connectionName`.
// For writing: creates the directory and file when missing, refuses a file
// that fails SQLite's quick check before anything is written to it, sets WAL
// and synchronous=FULL and creates or checks the schema. For reading: opens
// the file read-only (it must exist and hold the schema) and writes nothing,
// so that a journal the user may read but not write can still be read.
// Throws kv::Failure naming the file and saying whether it cannot be written
// or cannot be read.
QSqlDatabase openJournal(const QString& connectionName, const std::filesystem::path& file, bool forWriting);

// The failure for a journal that cannot be written ...
[[noreturn]] void failJournal(const std::filesystem::path& file, const std::string& detail);
// Why a statement on the journal failed, in SQLite's words ("database or disk
// is full"), without the driver's own around them ("Unable to fetch row").
std::string reasonOf(const QSqlError& error);
// ... and for one that cannot be read.
[[noreturn]] void failJournalRead(const std::filesystem::path& file, const std::string& detail);

// A fresh Qt connection name for one journal connection.
QString freshConnectionName();

} // namespace kv::journal
