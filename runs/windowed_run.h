#pragma once

// The loop both runs of many clients go through: window by window of
// kClientsRecordedAhead clients, their entries written ahead (the next
// window's while this one's clients go to the database, see AheadWriter), the
// clients that go to the database run in batches (runInBatches) and every
// client told in its place in the list, with the checks between clients that
// may stop a run.

#include "runs/ahead_writer.h"
#include "runs/client_batches.h"
#include "runs/progress.h"
#include "runs/recorded_transaction.h"
#include "runs/run_summary.h"

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace kv {

// The clients [from, end) of a run, as the run prepared them.
struct RunWindow {
    std::size_t from = 0;
    std::size_t end = 0;
    // Which of the two windows a run has in flight at most this one is (0 or
    // 1): a window is planned while the one before goes to the database.
    std::size_t slot = 0;
    // The run's record, as the window's clients write it (nullptr: none).
    RunRecorder* recorder = nullptr;
    // The entries written ahead, by place in the window (empty: none), and
    // the live run that holds each client (0: none; empty: none at all).
    std::vector<std::optional<AheadEntry>> ahead;
    std::vector<int> inUseBy;
    // The clients that go to the database, in order, and their places in the list.
    std::vector<BatchedClient> batched;
    std::vector<std::size_t> placeOf;
    int heldBy(std::size_t at) const { return at - from < inUseBy.size() ? inUseBy[at - from] : 0; }
    const AheadEntry* aheadOf(std::size_t at) const {
        return at - from < ahead.size() && ahead[at - from] ? &*ahead[at - from] : nullptr;
    }
};

// What a run does with each window; `State` is what it keeps for a window's
// clients from plan to their ending (default-constructible; it stays in place
// while its window is in flight, so that its clients' statements may refer
// to it).
template <class State> struct WindowedRun {
    // Plans a window, before the window before it goes to the database: keeps
    // what its clients need in `state` and gives the write-ahead of their
    // entries (none without a record). The write-ahead reads only the
    // connection it is given and what plan made: it may run on a thread of
    // its own (see AheadWriter), its results by place in the window.
    std::function<AheadWriter::Job(RunWindow&, State& state)> plan;
    // Once the window's entries are written: chooses the clients that go to
    // the database. Throws a Failure only when the run's record cannot be
    // written: the run then stops before the window.
    std::function<void(RunWindow&, State&)> prepare;
    // A client of the window that does not go to the database, told in its place.
    std::function<void(std::size_t at, const RunWindow&, const State&)> tellLeftOut;
    // A client that went, once its batch ended; `inBatch` is its place in
    // window.batched.
    std::function<void(std::size_t at, std::size_t inBatch, const RunWindow&, const State&, const BatchedEnding&)>
        tellBatched;
};

// The same calls over windows alone: what runWindowed drives.
struct WindowCalls {
    std::function<AheadWriter::Job(RunWindow&)> plan;
    std::function<void(RunWindow&)> prepare;
    std::function<void(std::size_t at, const RunWindow&)> tellLeftOut;
    std::function<void(std::size_t at, std::size_t inBatch, const RunWindow&, const BatchedEnding&)> tellBatched;
};
void runWindows(std::size_t clients, Connection* connection, ReportingGuard& clientGuard, RunRecorder* recorder,
                ProgressSink& progress, RunSummary& summary, const WindowCalls& calls);

// Runs the clients [0, clients) window by window until a check between
// clients stops it: a lost connection (every later client would fail in
// turn), a record that cannot be written, or Cancel (between clients, never
// inside one). `summary` counts as the tell functions count; it gets why the
// run stopped. Failures of a client are reported under `clientGuard`'s label.
template <class State>
void runWindowed(std::size_t clients, Connection* connection, ReportingGuard& clientGuard, RunRecorder* recorder,
                 ProgressSink& progress, RunSummary& summary, const WindowedRun<State>& run) {
    std::array<State, 2> states; // by RunWindow::slot
    const WindowCalls calls{
        [&](RunWindow& window) {
            State& state = states[window.slot];
            state = State{};
            return run.plan(window, state);
        },
        [&](RunWindow& window) { run.prepare(window, states[window.slot]); },
        [&](std::size_t at, const RunWindow& window) { run.tellLeftOut(at, window, states[window.slot]); },
        [&](std::size_t at, std::size_t inBatch, const RunWindow& window, const BatchedEnding& ended) {
            run.tellBatched(at, inBatch, window, states[window.slot], ended);
        }};
    runWindows(clients, connection, clientGuard, recorder, progress, summary, calls);
}

} // namespace kv
