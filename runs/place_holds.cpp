#include "runs/place_holds.h"

#include "runs/client_batches.h"
#include "runs/client_connection.h"
#include "runs/hold_statements.h"
#include "runs/package_rules.h"

namespace kv {

namespace {

// A statement that did not change the one row it names.
constexpr int kRowNotChanged = 3219;

// A client's part of a batch: one request reads its hold columns and puts the
// hold unless one runs already; `since` then tells its start, and `outcome`
// says it was on hold already.
BatchedClient placeHold(const CandidateClient& client, const QVariant& start,
                        RunRecorder* recorder, const AheadEntry* ahead, PlaceOutcome& outcome, QString& since) {
    BatchedClient batched;
    batched.statements = {{QString(hold::kClientHoldSql), {client.key}, true},
                          {QString(hold::kPlaceHoldSql), {start, client.key}}};
    batched.work = [&client, start, recorder, ahead, &outcome, &since](const std::vector<StatementResult>& results,
                                                                     ClientRecord& record) {
        if (ahead)
            record.entry = ahead->entry;
        const std::optional<HoldColumns> before = holdColumnsIn(rowsOf(results, 0));
        if (ahead)
            record.markAtOnce = !before || !sameStored(*before, ahead->change.before);
        if (!before)
            throw Failure(kRowNotChanged, "The client is not in the database; nothing was changed");
        if (isOnHold(*before)) {
            since = heldSinceText(FieldValue::fromVariant(before->fhstart));
            outcome = PlaceOutcome::AlreadyOnHold;
            return false;
        }
        expectOneRow(static_cast<int>(changedBy(results, 1)), "the client's hold");
        recordInTransaction(recorder, ahead,
                            {client.key, client.lastName, client.firstName, *before, {1, start, 1}, {}}, record);
        return true;
    };
    return batched;
}

// The entries of the clients from `first` on (a batch), written ahead from
// their hold columns as they stand.
std::vector<std::optional<AheadEntry>> recordBatchAhead(RunRecorder& recorder, const CandidateList& list,
                                                        std::size_t first, const QVariant& start,
                                                        std::vector<int>& inUseBy) {
    std::vector<const CandidateClient*> batch;
    for (std::size_t at = first; at < list.clients.size() && batch.size() < kClientsRecordedAhead; ++at)
        batch.push_back(&list.clients[at]);
    return writeAhead(recorder, batch, [&](const std::vector<const CandidateClient*>& clients) {
        QVariantList keys;
        for (const CandidateClient* client : clients)
            keys << client->key;
        const QHash<QString, HoldColumns> holds =
            holdColumnsByKey(rowsOf(clientConnection().executeBatch({holdColumnsRead(keys)}), 0));
        std::vector<std::optional<ClientChange>> changes;
        for (const CandidateClient* client : clients) {
            const auto hold = holds.constFind(clientKeyText(client->key));
            if (hold != holds.constEnd() && !isOnHold(*hold))
                changes.push_back(
                    ClientChange{client->key, client->lastName, client->firstName, *hold, {1, start, 1}, {}});
            else
                changes.push_back(std::nullopt);
        }
        return changes;
    }, inUseBy);
}

} // namespace

RunSummary placeHolds(const CandidateList& list, const QDate& holdStart, ProgressSink& progress,
                      const PlacedClient& clientDone, RunRecorder* recorder, const char* label) {
    RunSummary summary;
    const std::size_t clients = list.clients.size();
    summary.clients = static_cast<int>(clients);
    ReportingGuard guard(label);
    const TransactionRun run(clientConnectionOrNull());
    Connection* connection = clientConnectionOrNull();
    const QVariant start = connection ? dateToWrite(*connection, holdStart) : QVariant(holdStart);

    const auto tell = [&](std::size_t at, PlaceOutcome outcome, QString since, int heldBy) {
        const CandidateClient& client = list.clients[at];
        if (outcome == PlaceOutcome::InUse)
            since = inUseText(heldBy);
        switch (outcome) {
        case PlaceOutcome::Done:
            ++summary.handled;
            break;
        case PlaceOutcome::AlreadyOnHold:
            ++summary.skipped;
            break;
        case PlaceOutcome::Failed:
            ++summary.failed;
            break;
        case PlaceOutcome::Unknown:
            ++summary.unknown;
            summary.unknownClients << clientNameOf(client.lastName, client.firstName, client.key);
            break;
        case PlaceOutcome::InUse:
            ++summary.inUse;
            summary.inUseClients << clientNameOf(client.lastName, client.firstName, client.key) +
                                        QStringLiteral(": ") + since;
            break;
        }
        if (clientDone)
            clientDone(at, outcome, since);
    };
    // Before every client: a lost connection ends the run (every later client
    // would fail in turn), as does a record that cannot be written; Cancel
    // takes effect between clients, never inside one.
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

    std::vector<std::optional<AheadEntry>> ahead;
    std::size_t next = 0, aheadFrom = 0;
    bool stopped = false;
    while (next < clients && !stopped) {
        if (!mayGoOn())
            break;
        // The clients of the next batches: their entries written ahead at once.
        const std::size_t windowEnd = std::min(clients, next + kClientsRecordedAhead);
        std::vector<int> inUseBy(windowEnd - next, 0);
        ahead.clear();
        aheadFrom = next;
        if (recorder) {
            try {
                ahead = recordBatchAhead(*recorder, list, next, start, inUseBy);
            } catch (const Failure& failure) {
                summary.journalFailure =
                    recorder->failure().value_or(QString::fromStdString(failure.info().Description));
                ahead.clear();
                break;
            }
            // The read ahead found the connection lost: no client of the window was sent.
            if (clientConnectionLost()) {
                summary.connectionLost = true;
                summary.lostAt = LostAt::ReadAhead;
                ahead.clear();
                break;
            }
        }
        // Each client of the window that goes to the database, and those that do not.
        std::vector<BatchedClient> batched;
        std::vector<std::size_t> placeOf;
        std::vector<PlaceOutcome> outcomes(windowEnd - next, PlaceOutcome::Failed);
        std::vector<QString> since(windowEnd - next);
        for (std::size_t at = next; at < windowEnd; ++at) {
            const std::size_t inWindow = at - next;
            const CandidateClient& client = list.clients[at];
            if (inUseBy[inWindow] != 0 || !connection || client.key.isNull() || clientKeyText(client.key).isEmpty())
                continue;
            const AheadEntry* entry = inWindow < ahead.size() && ahead[inWindow] ? &*ahead[inWindow] : nullptr;
            batched.push_back(placeHold(client, start, recorder, entry, outcomes[inWindow],
                                        since[inWindow]));
            placeOf.push_back(at);
        }
        // The clients that do not go to the database are told in their place,
        // before the next client that does.
        std::size_t told = next;
        std::vector<bool> goes(windowEnd - next, false);
        for (const std::size_t at : placeOf)
            goes[at - next] = true;
        const auto tellOthersUpTo = [&](std::size_t end) {
            for (; told < end; ++told) {
                const std::size_t inWindow = told - next;
                if (goes[inWindow])
                    continue;
                const CandidateClient& client = list.clients[told];
                if (inUseBy[inWindow] != 0) {
                    tell(told, PlaceOutcome::InUse, {}, inUseBy[inWindow]);
                } else if (!connection) {
                    guard.run([] { clientConnection(); });
                    tell(told, PlaceOutcome::Failed, {}, 0);
                } else if (client.key.isNull() || clientKeyText(client.key).isEmpty()) {
                    // A row read without its UID names no client: writing it would put
                    // whichever client has an empty UID on hold.
                    guard.run([] { throw Failure(kRowNotChanged, "The client has no UID; nothing was changed"); });
                    tell(told, PlaceOutcome::Failed, {}, 0);
                }
            }
        };
        std::size_t reached = 0;
        if (!batched.empty()) {
            reached = runInBatches(
                *connection, guard, recorder, batched,
                [&](std::size_t at) {
                    // The window's first client was let go on above.
                    if (placeOf[at] == next)
                        return true;
                    if (!mayGoOn()) {
                        stopped = true;
                        return false;
                    }
                    return true;
                },
                [&](std::size_t at, const BatchedEnding& ended) {
                    const std::size_t inWindow = placeOf[at] - next;
                    if (summary.lostAt == LostAt::Nowhere)
                        summary.lostAt = ended.lostAt;
                    tellOthersUpTo(placeOf[at]);
                    switch (ended.ending) {
                    case Ending::Committed:
                        tell(placeOf[at], PlaceOutcome::Done, {}, 0);
                        break;
                    case Ending::RolledBack:
                        tell(placeOf[at], outcomes[inWindow], since[inWindow], 0);
                        break;
                    case Ending::Unknown:
                        tell(placeOf[at], PlaceOutcome::Unknown, {}, 0);
                        break;
                    case Ending::Failed:
                        tell(placeOf[at], PlaceOutcome::Failed, {}, 0);
                        break;
                    }
                    told = placeOf[at] + 1;
                });
        }
        tellOthersUpTo(reached < placeOf.size() ? placeOf[reached] : windowEnd);
        if (reached < placeOf.size())
            stopped = true;
        next = told;
    }
    dropUnreached(recorder, ahead, next - aheadFrom);
    // A batch lost with the connection counts as well as a client never reached.
    if (!summary.connectionLost && clientConnectionLost() &&
        (summary.reached() < summary.clients || summary.failed > 0 || summary.unknown > 0))
        summary.connectionLost = true;
    journalStopped(recorder, summary);
    progress.keepGoing(summary.reached(), summary.clients);
    return summary;
}

} // namespace kv
