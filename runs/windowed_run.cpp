#include "runs/windowed_run.h"

#include "runs/client_connection.h"

namespace kv {

void runWindowed(std::size_t clients, Connection* connection, ReportingGuard& clientGuard, RunRecorder* recorder,
                 ProgressSink& progress, RunSummary& summary, const WindowedRun& run) {
    const auto mayGoOn = [&] {
        if (summary.reached() > 0 && clientConnectionLost()) {
            summary.connectionLost = true;
            return false;
        }
        if (journalStopped(recorder, summary))
            return false;
        if (!progress.keepGoing(summary.reached(), summary.clients)) {
            summary.cancelled = true;
            return false;
        }
        return true;
    };

    RunWindow window;
    std::size_t next = 0;
    bool stopped = false;
    while (next < clients && !stopped) {
        if (!mayGoOn())
            break;
        window = RunWindow{next, std::min(clients, next + kClientsRecordedAhead), {}, {}, {}};
        try {
            run.prepare(window);
        } catch (const Failure& failure) {
            summary.journalFailure = recorder && recorder->failure()
                                         ? *recorder->failure()
                                         : QString::fromStdString(failure.info().Description);
            window.ahead.clear();
            break;
        }
        // The read ahead found the connection lost: no client of the window was sent.
        if (recorder && clientConnectionLost()) {
            summary.connectionLost = true;
            summary.lostAt = LostAt::ReadAhead;
            window.ahead.clear();
            break;
        }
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
            reached = runInBatches(
                *connection, clientGuard, recorder, window.batched,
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
                    told = window.placeOf[at] + 1;
                });
        }
        tellLeftOutUpTo(reached < window.placeOf.size() ? window.placeOf[reached] : window.end);
        if (reached < window.placeOf.size())
            stopped = true;
        next = told;
    }
    dropUnreached(recorder, window.ahead, next - window.from);
    // A batch lost with the connection counts as well as a client never reached.
    if (!summary.connectionLost && clientConnectionLost() &&
        (summary.reached() < summary.clients || summary.failed > 0 || summary.unknown > 0))
        summary.connectionLost = true;
    journalStopped(recorder, summary);
    progress.keepGoing(summary.reached(), summary.clients);
}

} // namespace kv
