/*
 * Drives a run over `clients` clients in windows of kClientsRecordedAhead. While one window's
 * clients go to the database, the next window is planned and its journal entries are written ahead
 * on another thread by AheadWriter. Both threads share the record through SharedRecorder. Before
 * each window and between clients, mayGoOn stops the run on a lost connection, a stopped journal
 * or a cancel. Clients that skip the database are reported in their place among the batched ones.
 * Whatever was written ahead but never reached is dropped before the record is handed over.
 */
#include "runs/windowed_run.h"

namespace kv {

void runWindows(std::size_t clients, Connection* connection, ReportingGuard& clientGuard, RunRecorder* recorder,
                ProgressSink& progress, RunSummary& summary, const WindowCalls& run) {
    // The run's thread and the write-ahead's share the record one call at a time.
    std::optional<SharedRecorder> shared;
    // Without a recorder, `record` stays null and nothing is shared or written ahead to a journal.
    if (recorder)
        shared.emplace(*recorder);
    RunRecorder* const record = shared ? &*shared : nullptr;

    // Asked between every two clients: the run's own connection, not looked up by name.
    const auto connectionLost = [connection] { return connection && connection->lost(); };
    const auto mayGoOn = [&] {
        // The connection is judged lost here only once some client has been reached. Before that,
        // a loss is left to the read-ahead check after the first window's wait.
        if (summary.reached() > 0 && connectionLost()) {
            summary.connectionLost = true;
            return false;
        }
        if (journalStopped(record, summary))
            return false;
        if (!progress.keepGoing(summary.reached(), summary.clients)) {
            summary.cancelled = true;
            return false;
        }
        return true;
    };

    AheadWriter writer(connection, shared ? &*shared : nullptr);
    const auto planned = [&](std::size_t from) {
        RunWindow window;
        window.from = from;
        window.end = std::min(clients, from + kClientsRecordedAhead);
        // Windows alternate between slots 0 and 1 (from 0 uses slot 0, from kClientsRecordedAhead
        // uses 1, and twice that uses 0). The window written ahead never shares a slot with the
        // one running.
        window.slot = (from / kClientsRecordedAhead) % 2;
        window.recorder = record;
        writer.start(run.plan(window));
        return window;
    };

    RunWindow window;
    std::optional<RunWindow> coming; // planned, its entries being written ahead
    std::size_t next = 0;
    bool stopped = false;
    if (clients > 0 && mayGoOn())
        coming = planned(0);
    while (coming && !stopped) {
        window = std::move(*coming);
        coming.reset();
        // The first window was already let through when it was planned. A later one asks again
        // before its written-ahead entries are waited on, and when stopped those entries are
        // dropped.
        if (window.from > 0 && !mayGoOn()) {
            dropUnreached(record, writer.discard(), 0);
            window = RunWindow{};
            break;
        }
        try {
            window.ahead = writer.wait(window.inUseBy);
            run.prepare(window);
        } catch (const Failure& failure) {
            // The recorder's own failure is preferred to the thrown description because it names
            // what went wrong with the record.
            summary.journalFailure = record && record->failure() ? *record->failure()
                                                                 : QString::fromStdString(failure.info().Description);
            window.ahead.clear();
            break;
        }
        // The read ahead found the connection lost: no client of the window was sent.
        if (record && connectionLost()) {
            summary.connectionLost = true;
            summary.lostAt = LostAt::ReadAhead;
            window.ahead.clear();
            break;
        }
        // The next window is planned only now, after this one is prepared and its connection
        // checked, so its writing ahead overlaps this window's batches.
        if (window.end < clients)
            coming = planned(window.end);
        // The clients that do not go to the database are told in their place,
        // before the next client that does.
        std::vector<bool> goes(window.end - window.from, false);
        for (const std::size_t at : window.placeOf)
            goes[at - window.from] = true;
        std::size_t told = next;
        const auto tellLeftOutUpTo = [&](std::size_t end) {
            for (; told < end; ++told)
                if (!goes[told - window.from])
                    run.tellLeftOut(told, window);
        };
        std::size_t reached = 0;
        if (!window.batched.empty()) {
            const BatchesEnd ended = runInBatches(
                *connection, clientGuard, record, window.batched,
                [&](std::size_t at) {
                    // The window's first client was let go on above.
                    if (window.placeOf[at] == window.from)
                        return true;
                    if (!mayGoOn()) {
                        stopped = true;
                        return false;
                    }
                    return true;
                },
                [&](std::size_t at, const BatchedEnding& ended) {
                    if (summary.lostAt == LostAt::Nowhere)
                        summary.lostAt = ended.lostAt;
                    tellLeftOutUpTo(window.placeOf[at]);
                    run.tellBatched(window.placeOf[at], at, window, ended);
                    // Everything up to and including this batched client has been told, so telling
                    // resumes after it.
                    told = window.placeOf[at] + 1;
                });
            reached = ended.reached;
            if (ended.lostAt != LostAt::Nowhere) {
                summary.connectionLost = true;
                if (summary.lostAt == LostAt::Nowhere)
                    summary.lostAt = ended.lostAt;
            }
            if (ended.locked)
                summary.databaseLocked = QString::fromStdString(ended.locked->Description);
        }
        // Example: a window of 100 to 200 with batched places 105 and 150 and reached 1 tells the
        // left-out clients before 150 and then stops. With every batched client reached, it tells
        // up to 200.
        tellLeftOutUpTo(reached < window.placeOf.size() ? window.placeOf[reached] : window.end);
        if (reached < window.placeOf.size())
            stopped = true;
        next = told;
    }
    // Drops the entries of this window from the first client never told onward.
    dropUnreached(record, window.ahead, next - window.from);
    if (coming)
        dropUnreached(record, writer.discard(), 0);
    // A batch lost with the connection counts as well as a client never reached.
    if (!summary.connectionLost && connectionLost() &&
        (summary.reached() < summary.clients || summary.failed > 0 || summary.unknown > 0))
        summary.connectionLost = true;
    if (shared)
        shared->handOver();
    // Asked again after handing over, so a failure of the last writes still reaches the summary.
    // The final keepGoing reports the closing count.
    journalStopped(record, summary);
    progress.keepGoing(summary.reached(), summary.clients);
}

} // namespace kv
