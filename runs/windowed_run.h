#pragma once

// The loop both runs of many clients go through: window by window of
// kClientsRecordedAhead clients, their entries written ahead, the clients that
// go to the database run in batches (runInBatches) and every client told in
// its place in the list, with the checks between clients that may stop a run.

#include "runs/client_batches.h"
#include "runs/progress.h"
#include "runs/recorded_transaction.h"
#include "runs/run_summary.h"

#include <functional>
#include <optional>
#include <vector>

namespace kv {

// The clients [from, end) of a run, as the run prepared them.
struct RunWindow {
    std::size_t from = 0;
    std::size_t end = 0;
    // The entries written ahead, by place in the window (empty: none).
    std::vector<std::optional<AheadEntry>> ahead;
    // The clients that go to the database, in order, and their places in the list.
    std::vector<BatchedClient> batched;
    std::vector<std::size_t> placeOf;
};

struct WindowedRun {
    // Fills a window: writes its entries ahead (with a recorder) and chooses
    // the clients that go to the database. Throws a Failure only when the
    // run's record cannot be written: the run then stops before the window.
    std::function<void(RunWindow&)> prepare;
    // A client of the window that does not go to the database, told in its place.
    std::function<void(std::size_t at, const RunWindow&)> tellLeftOut;
    // A client that went, once its batch ended; `inBatch` is its place in
    // window.batched.
    std::function<void(std::size_t at, std::size_t inBatch, const RunWindow&, const BatchedEnding&)> tellBatched;
};

// Runs the clients [0, clients) window by window until a check between
// clients stops it: a lost connection (every later client would fail in
// turn), a record that cannot be written, or Cancel (between clients, never
// inside one). `summary` counts as the tell functions count; it gets why the
// run stopped. Failures of a client are reported under `clientGuard`'s label.
void runWindowed(std::size_t clients, Connection* connection, ReportingGuard& clientGuard, RunRecorder* recorder,
                 ProgressSink& progress, RunSummary& summary, const WindowedRun& run);

} // namespace kv
