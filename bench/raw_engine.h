#pragma once

// What a plain C program does with the sqlite3 library alone: the yardstick
// of the tool's jobs. Each function opens its own connection set up as the
// tool's (WAL file, synchronous=FULL, the date collation, memory map, no
// per-call lock), prepares each statement once and closes again.

#include <string>
#include <vector>

namespace kv::bench::raw {

struct Counts {
    long rows = 0;
    int done = 0;
    int skipped = 0;
    int failed = 0;
};

struct Parameter {
    std::string text; // always bound as text, as the tool binds dates and keys
};

// Steps each statement with its parameters and reads every column of every
// row as its type gives it (numbers as numbers, text as bytes).
Counts readAll(const std::string& file,
               const std::vector<std::pair<std::string, std::vector<std::string>>>& queries);

// One transaction per client: BEGIN, read the hold columns, rollback when a
// hold runs, else the guarded UPDATE and COMMIT.
Counts placeHolds(const std::string& file, const std::vector<std::string>& clientUids,
                  const std::string& holdStartIso);

struct HeldClient {
    std::string uid;
    std::string holdStartIso;
    std::string dayAfterIso;
    int days;
};

// One transaction per client: BEGIN, read the hold columns, the guarded
// release, read the packages valid at the hold start, move each package's
// expiration date, COMMIT.
Counts releaseHolds(const std::string& file, const std::vector<HeldClient>& clients);

// The tool's batched work done as plainly as C allows, the floor a batched run
// is measured against: BEGIN IMMEDIATE and COMMIT per batch of
// `clientsPerBatch`, each client in a SAVEPOINT of its own running the tool's
// guarded statements; a client whose guarded write changes no row is skipped
// (nothing to roll back), one that fails is rolled back to its savepoint and
// ends its batch.
//
// Placing: read the hold columns, the guarded hold.
Counts placeHoldsInBatches(const std::string& file, const std::vector<std::string>& clientUids,
                           const std::string& holdStartIso, std::size_t clientsPerBatch);
// Releasing: read the hold columns and the packages with their dates, the
// guarded release, each package moved only from the date read.
Counts releaseHoldsInBatches(const std::string& file, const std::vector<HeldClient>& clients,
                             std::size_t clientsPerBatch);

} // namespace kv::bench::raw
