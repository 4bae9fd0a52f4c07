#include "runs/release_holds.h"

#include "core/clock.h"
#include "runs/client_batches.h"
#include "runs/client_connection.h"
#include "runs/hold_statements.h"
#include "runs/package_rules.h"
#include "runs/windowed_run.h"

#include <QSet>

#include <algorithm>
#include <deque>

namespace kv {

namespace {

// A statement that did not change the one row it names.
constexpr int kRowNotChanged = 3219;

// A package a release moves, with its new date as it goes into the database,
// and its key and name, made once: the write-ahead and the client's own
// transaction both look them up.
struct WrittenPackage {
    HeldPackage package;
    QVariant written;
    QString key;
    QString name;
};

QString positionKey(const HeldPackage& package) {
    return package.position.toDisplayText().toLower();
}

// What a client's release writes, worked out before its transaction.
struct ReleaseWork {
    QVariant clientKey;
    QDate holdStart;
    QString lastName, firstName;
    std::vector<WrittenPackage> packages; // those it moves
    QSet<QString> listed;                 // every package that counts, moved or not
};

ReleaseWork workOf(const Connection& connection, const HeldClient& client, const ClientPlan& plan) {
    ReleaseWork work{client.key, *client.holdStart, client.lastName, client.firstName, {}, {}};
    for (const HeldPackage& package : plan.counted)
        work.listed.insert(positionKey(package));
    for (const PlannedPackage& moved : plan.moves)
        work.packages.push_back({moved.package,
                                 dateToWrite(connection, moved.extended, moved.package.expiration.isText()),
                                 positionKey(moved.package), moved.package.name()});
    return work;
}

// The packages a release found inside its transaction, by position in lower
// case, with their dates as stored; only those with units left or unlimited.
QHash<QString, QVariant> packagesIn(const StatementResult& result) {
    QHash<QString, QVariant> packages;
    for (const QVariantList& row : result.stored) {
        if (row.size() < 4)
            throw Failure(ErrorCode::InvalidArgument, "The database gave fewer columns than asked for");
        if (!stillActive(FieldValue::fromVariant(row[2]), FieldValue::fromVariant(row[3])))
            continue;
        packages.insert(FieldValue::fromVariant(row[0]).toDisplayText().toLower(), row[1]);
    }
    return packages;
}

Failure changedSinceListed() {
    return Failure(kRowNotChanged, "The client's packages changed after the list was loaded; nothing was "
                                   "changed. Load the list again to release this client.");
}

// The change a release makes, from the values as they stand (its packages'
// dates by position); nothing when the client is not on hold or a package
// planned is not there.
std::optional<ClientChange> releaseChange(const ReleaseWork& work, const std::optional<HoldColumns>& before,
                                          const QHash<QString, QVariant>& stored) {
    if (!before || !isOnHold(*before))
        return std::nullopt;
    ClientChange change{work.clientKey, work.lastName, work.firstName, *before, {0, QVariant(), 0}, {}};
    for (const WrittenPackage& planned : work.packages) {
        const auto found = stored.constFind(planned.key);
        if (found == stored.constEnd())
            return std::nullopt;
        change.packages.push_back({planned.package.position.toVariant(), planned.name, *found, planned.written});
    }
    return change;
}

// The changes the releases of several clients make, their values read in one
// request: the hold columns, and every package's date as stored.
std::vector<std::optional<ClientChange>> releaseChanges(Connection& clients,
                                                        const std::vector<const ReleaseWork*>& works) {
    QVariantList keys;
    for (const ReleaseWork* work : works)
        keys << work->clientKey;
    const std::vector<StatementResult> results = clients.executeBatch(
        {holdColumnsRead(keys),
         {QString(hold::kPackageDatesOfClientsSql).arg(markers(static_cast<std::size_t>(keys.size()))), keys,
          true}});
    const QHash<QString, HoldColumns> holds = holdColumnsByKey(rowsOf(results, 0));
    QHash<QString, QVariant> stored;
    for (const QVariantList& row : rowsOf(results, 1).stored)
        if (row.size() >= 2)
            stored.insert(FieldValue::fromVariant(row[0]).toDisplayText().toLower(), row[1]);
    std::vector<std::optional<ClientChange>> changes;
    for (const ReleaseWork* work : works) {
        const auto hold = holds.constFind(clientKeyText(work->clientKey));
        changes.push_back(
            releaseChange(*work, hold == holds.constEnd() ? std::nullopt : std::optional(*hold), stored));
    }
    return changes;
}

// A client's release as part of a batch: one request reads the hold columns
// and the packages as they stand, releases the hold only while it is the one
// listed, and moves each package only from the date read. `notOnHold` says the
// client was no longer on hold.
BatchedClient releaseClient(const ReleaseWork& work, RunRecorder* recorder, const AheadEntry* ahead,
                            bool& notOnHold) {
    // The texts converted once, shared by every client of a run.
    static const QString holdSql(hold::kClientHoldSql), packagesSql(hold::kClientPackagePositionsSql),
        releaseSql(hold::kReleaseHeldClientSql), extendSql(hold::kExtendReadPackageSql);
    BatchedClient batched;
    batched.statements = {
        {holdSql, {work.clientKey}, true},
        {packagesSql, {work.clientKey, work.holdStart}, true},
        {releaseSql, {work.clientKey, work.holdStart, work.holdStart.addDays(1)}}};
    for (const WrittenPackage& planned : work.packages)
        batched.statements.push_back({extendSql,
                                      {planned.written, planned.package.position.toVariant(),
                                       planned.package.expiration.toVariant()}});
    if (ahead)
        batched.entry = ahead->entry;
    batched.name = clientNameOf(work.lastName, work.firstName, work.clientKey);
    batched.work = [&work, recorder, ahead, &notOnHold](const std::vector<StatementResult>& results,
                                                      ClientRecord& record) {
        if (ahead)
            record.entry = ahead->entry;
        const std::optional<HoldColumns> before = holdColumnsIn(rowsOf(results, 0));
        const QHash<QString, QVariant> stored = packagesIn(rowsOf(results, 1));
        // The change as the values stand, made once: it tells whether the
        // entry written ahead still holds, and it is what gets recorded.
        std::optional<ClientChange> now;
        if (recorder)
            now = releaseChange(work, before, stored);
        if (ahead)
            record.markAtOnce = !now || !sameChange(*now, ahead->change);
        // Releasing only a hold that is still the one listed makes a second
        // run (or a second workstation) change nothing.
        const qint64 released = changedBy(results, 2);
        if (released == 0) {
            notOnHold = true;
            return false;
        }
        expectOneRow(static_cast<int>(released), "whether the client was still on hold");
        const auto listed = [&](const QString& key) { return work.listed.contains(key); };
        if (stored.size() != work.listed.size() || !std::all_of(stored.keyBegin(), stored.keyEnd(), listed))
            throw changedSinceListed();
        for (std::size_t at = 0; at < work.packages.size(); ++at) {
            const qint64 moved = changedBy(results, 3 + at);
            if (moved == 0)
                throw changedSinceListed();
            expectOneRow(static_cast<int>(moved), "a package's expiration date");
        }
        if (!recorder)
            return true;
        // Each value recorded as it was stored, so that an undo puts back the
        // very text (or date) that was there.
        if (!now) {
            now = ClientChange{work.clientKey, work.lastName, work.firstName, before.value_or(HoldColumns{}),
                               {0, QVariant(), 0}, {}};
            for (const WrittenPackage& planned : work.packages)
                now->packages.push_back({planned.package.position.toVariant(), planned.name,
                                         stored.value(planned.key), planned.written});
        }
        // An entry written ahead that still holds is the record already.
        if (!ahead || record.markAtOnce)
            recordInTransaction(recorder, ahead, *now, record);
        return true;
    };
    return batched;
}

// What a release keeps for the clients of a window: each client's work (none
// for a client whose plan has nothing to write), and which were no longer on
// hold.
struct ReleaseWindow {
    std::vector<std::optional<ReleaseWork>> works;
    std::deque<bool> notOnHold;
};

// The entries of a window's clients, written ahead from their values as they
// stand; by place in the window.
std::vector<std::optional<AheadEntry>> recordWindowAhead(RunRecorder& recorder, Connection& clients,
                                                         const ReleaseWindow& window, std::vector<int>& inUseBy) {
    std::vector<const ReleaseWork*> planned;
    for (const auto& work : window.works)
        if (work)
            planned.push_back(&*work);
    std::vector<int> heldBy;
    auto written = writeAhead(recorder, clients, planned, releaseChanges, heldBy);
    std::vector<std::optional<AheadEntry>> ahead(window.works.size());
    inUseBy.assign(window.works.size(), 0);
    for (std::size_t at = 0, counted = 0; at < window.works.size(); ++at)
        if (window.works[at]) {
            inUseBy[at] = heldBy[counted];
            ahead[at] = std::move(written[counted++]);
        }
    return ahead;
}

ReleaseOutcome outcomeOf(Ending ending, bool notOnHold) {
    switch (ending) {
    case Ending::Committed:
        return ReleaseOutcome::Done;
    case Ending::RolledBack:
        return notOnHold ? ReleaseOutcome::NotOnHold : ReleaseOutcome::Failed;
    case Ending::Unknown:
        return ReleaseOutcome::Unknown;
    case Ending::Failed:
        break;
    }
    return ReleaseOutcome::Failed;
}

} // namespace

ReleaseOutcome AutoExtendPackages(const QVariant& clientKey, const QDate& holdStart, RunRecorder* recorder,
                                  const QString& lastName, const QString& firstName,
                                  const std::vector<HeldPackage>* packages) {
    ReportingGuard guard("AutoExtendPackages");
    const HeldClient client{clientKey, lastName, firstName, {}, FieldValue(holdStart), holdStart,
                            packages ? std::optional(*packages) : std::nullopt};
    const ClientPlan plan = planRelease(client, Clock::today());
    if (plan.failure) {
        ReportError(*plan.failure, guard.label(), "", "");
        return ReleaseOutcome::Failed;
    }
    Connection* connection = nullptr;
    if (!guard.run([&] { connection = &clientConnection(); }))
        return ReleaseOutcome::Failed;
    const TransactionRun run(connection, TransactionRun::Clients::One);
    const ReleaseWork work = workOf(*connection, client, plan);
    bool notOnHold = false;
    std::vector<BatchedClient> one = {releaseClient(work, recorder, nullptr, notOnHold)};
    ReleaseOutcome outcome = ReleaseOutcome::Failed;
    runInBatches(
        *connection, guard, recorder, one, [](std::size_t) { return true; },
        [&](std::size_t, const BatchedEnding& ended) { outcome = outcomeOf(ended.ending, notOnHold); });
    return outcome;
}

RunSummary releaseHolds(const HeldList& list, const ReleasePlan& plan, ProgressSink& progress,
                        const ReleasedClient& clientDone, RunRecorder* recorder, const char* label,
                        const char* clientLabel) {
    RunSummary summary;
    const std::size_t clients = std::min(list.clients.size(), plan.clients.size());
    summary.clients = static_cast<int>(clients);
    ReportingGuard guard(label);
    ReportingGuard releasing(clientLabel);
    const TransactionRun run(clientConnectionOrNull());
    Connection* connection = clientConnectionOrNull();

    const auto tell = [&](std::size_t at, ReleaseOutcome outcome, int heldBy, const QString& why) {
        const HeldClient& client = list.clients[at];
        switch (outcome) {
        case ReleaseOutcome::Done:
            ++summary.handled;
            for (const HeldPackage& package : plan.clients[at].counted)
                if (package.leftOut())
                    summary.leftOutPackages << clientNameOf(client.lastName, client.firstName, client.key) +
                                                   QStringLiteral(": ") + package.name() + QStringLiteral(" (") +
                                                   notADateText(package.expiration) + QLatin1Char(')');
            break;
        case ReleaseOutcome::NotOnHold:
            ++summary.skipped;
            break;
        case ReleaseOutcome::Failed:
            ++summary.failed;
            summary.failedClients << failedClientText(clientNameOf(client.lastName, client.firstName, client.key), why);
            break;
        case ReleaseOutcome::Unknown:
            ++summary.unknown;
            summary.unknownClients << clientNameOf(client.lastName, client.firstName, client.key);
            break;
        case ReleaseOutcome::LeftAlone:
            ++summary.leftAlone;
            break;
        case ReleaseOutcome::InUse:
            ++summary.inUse;
            summary.inUseClients << clientNameOf(client.lastName, client.firstName, client.key) +
                                        QStringLiteral(": ") + inUseText(heldBy);
            break;
        }
        if (clientDone)
            clientDone(at, outcome, heldBy);
    };

    WindowedRun<ReleaseWindow> windowed;
    windowed.plan = [&](RunWindow& window, ReleaseWindow& state) -> AheadWriter::Job {
        for (std::size_t at = window.from; at < window.end; ++at)
            state.works.push_back(connection && plan.clients[at].planned()
                                      ? std::optional(workOf(*connection, list.clients[at], plan.clients[at]))
                                      : std::nullopt);
        state.notOnHold.assign(state.works.size(), false);
        if (!window.recorder)
            return nullptr;
        // The state stays in place until the window has ended (see WindowedRun).
        return [&state](Connection& clients, RunRecorder& recorder, std::vector<int>& inUseBy) {
            return recordWindowAhead(recorder, clients, state, inUseBy);
        };
    };
    windowed.prepare = [&](RunWindow& window, ReleaseWindow& released) {
        for (std::size_t at = window.from; at < window.end; ++at) {
            const std::size_t inWindow = at - window.from;
            if (window.heldBy(at) != 0 || !released.works[inWindow])
                continue;
            window.batched.push_back(releaseClient(*released.works[inWindow], window.recorder, window.aheadOf(at),
                                                   released.notOnHold[inWindow]));
            window.placeOf.push_back(at);
        }
    };
    windowed.tellLeftOut = [&](std::size_t at, const RunWindow& window, const ReleaseWindow&) {
        const ClientPlan& clientPlan = plan.clients[at];
        if (window.heldBy(at) != 0) {
            tell(at, ReleaseOutcome::InUse, window.heldBy(at), {});
        } else if (clientPlan.leftAlone) {
            // No date to count the days from: nothing of this client is touched.
            tell(at, ReleaseOutcome::LeftAlone, 0, {});
        } else if (clientPlan.failure) {
            ReportError(*clientPlan.failure, clientLabel, "", "");
            tell(at, ReleaseOutcome::Failed, 0, QString::fromStdString(clientPlan.failure->Description));
        } else {
            guard.run([] { clientConnection(); });
            tell(at, ReleaseOutcome::Failed, 0, QString::fromStdString(guard.lastError().Description));
        }
    };
    windowed.tellBatched = [&](std::size_t at, std::size_t, const RunWindow& window, const ReleaseWindow& released,
                               const BatchedEnding& ended) {
        tell(at, outcomeOf(ended.ending, released.notOnHold[at - window.from]), 0, ended.failureText());
    };
    runWindowed(clients, connection, releasing, recorder, progress, summary, windowed);
    return summary;
}

} // namespace kv
