#include "runs/undo_run.h"

#include "db/ado_codes.h"
#include "db/connection.h"
#include "errors/error_info.h"
#include "runs/client_batches.h"
#include "runs/hold_statements.h"
#include "runs/journal_recorder.h"
#include "runs/recorded_transaction.h"
#include "runs/window_texts.h"

#include <QHash>
#include <QElapsedTimer>
#include <QSet>

#include <functional>

#include <algorithm>
#include <limits>
#include <set>

namespace kv {

namespace {

// What the undo writes for one entry of the run, and its own record of it.
struct EntryUndo {
    ClientChange change;
    bool restoreHold = false;
    bool anything() const { return restoreHold || !change.packages.empty(); }
};

// What is to be undone of one client: every entry of the run that committed,
// newest first; nothing at all when `leftAlone` gives a reason.
struct ClientUndo {
    std::vector<EntryUndo> entries;
    std::vector<UndoLeftAlone> leftAlone;
    bool anything() const {
        return std::any_of(entries.begin(), entries.end(), [](const EntryUndo& e) { return e.anything(); });
    }
};

// The values of the next clients as the database holds them, read ahead of
// their batch in one request: their rows and the packages their entries name.
// A key the read did not find by its databaseKey is read alone (a key whose
// stored form compares otherwise), so that a miss never passes for a row gone.
class Snapshot {
public:
    // Read in one request, or in as few as keep each under a server's limit
    // of bound values (a client whose entries name many packages).
    Snapshot(Connection& clients, const QVariantList& uids, const QVariantList& positions) : m_clients(clients) {
        constexpr qsizetype kValuesPerRequest = BatchLimits{}.boundValues;
        struct Read {
            bool rows; // the clients' rows, or their packages' dates
            BatchStatement statement;
        };
        std::vector<Read> reads;
        for (qsizetype at = 0; at < uids.size(); at += kValuesPerRequest) {
            const QVariantList some = uids.mid(at, kValuesPerRequest);
            reads.push_back(
                {true, {QString(hold::kClientRowsSql).arg(markers(static_cast<std::size_t>(some.size()))), some, true}});
        }
        for (qsizetype at = 0; at < positions.size(); at += kValuesPerRequest) {
            const QVariantList some = positions.mid(at, kValuesPerRequest);
            reads.push_back({false,
                             {QString(hold::kPackageDatesSql).arg(markers(static_cast<std::size_t>(some.size()))),
                              some, true}});
        }
        std::vector<BatchStatement> request;
        std::vector<bool> readsRows;
        qsizetype inRequest = 0;
        const auto send = [&] {
            if (request.empty())
                return;
            const std::vector<StatementResult> results = clients.executeBatch(request);
            for (std::size_t at = 0; at < request.size(); ++at)
                keep(rowsOf(results, at), readsRows[at]);
            request.clear();
            readsRows.clear();
            inRequest = 0;
        };
        for (Read& read : reads) {
            if (inRequest > 0 && inRequest + read.statement.parameters.size() > kValuesPerRequest)
                send();
            inRequest += read.statement.parameters.size();
            readsRows.push_back(read.rows);
            request.push_back(std::move(read.statement));
        }
        send();
    }

    std::optional<HoldColumns> hold(const QVariant& uid) {
        const Row* row = rowOf(uid);
        return row ? std::optional(row->hold) : std::nullopt;
    }
    std::optional<QVariant> salon(const QVariant& uid) {
        const Row* row = rowOf(uid);
        return row ? std::optional(row->salon) : std::nullopt;
    }
    std::optional<QVariant> expiration(const QVariant& position) {
        const QByteArray key = databaseKey(position);
        const auto found = m_dates.constFind(key);
        if (found != m_dates.constEnd())
            return *found;
        if (m_missingPositions.contains(key))
            return std::nullopt;
        const std::optional<QVariant> read = currentExpiration(m_clients, position);
        if (read)
            m_dates.insert(key, *read);
        else
            m_missingPositions.insert(key);
        return read;
    }

    // Whether the database holds every "after" value of a change, as
    // changeIsInDatabase reads it.
    bool holds(const ClientChange& change) {
        if (movesHold(change)) {
            const auto now = hold(change.clientUid);
            if (!now || !sameHoldColumns(*now, change.after))
                return false;
        }
        for (const PackageChange& package : change.packages) {
            if (!movesPackage(package))
                continue;
            const auto now = expiration(package.position);
            if (!now || !sameStoredValue(*now, package.expirationAfter))
                return false;
        }
        return true;
    }
    EntryState settled(const ClientEntry& entry) {
        if (entry.state != EntryState::Pending)
            return entry.state;
        return holds(entry.change) ? EntryState::Committed : EntryState::NotCommitted;
    }

private:
    struct Row {
        HoldColumns hold;
        QVariant salon;
    };
    void keep(const StatementResult& result, bool rows) {
        for (const QVariantList& row : result.stored) {
            if (rows && row.size() >= 5)
                m_rows.insert(databaseKey(row[0]), Row{HoldColumns{row[1], row[2], row[3]}, row[4]});
            else if (!rows && row.size() >= 2)
                m_dates.insert(databaseKey(row[0]), row[1]);
        }
    }
    const Row* rowOf(const QVariant& uid) {
        const QByteArray key = databaseKey(uid);
        auto found = m_rows.constFind(key);
        if (found != m_rows.constEnd())
            return &*found;
        if (m_missing.contains(key))
            return nullptr;
        // Not read ahead, or not found by its key as read: read alone.
        const std::optional<HoldColumns> hold = currentHoldColumns(m_clients, uid);
        if (!hold) {
            m_missing.insert(key);
            return nullptr;
        }
        const std::optional<QVariant> salon = currentClientSalon(m_clients, uid);
        return &*m_rows.insert(key, Row{*hold, salon.value_or(QVariant())});
    }

    Connection& m_clients;
    QHash<QByteArray, Row> m_rows;
    QHash<QByteArray, QVariant> m_dates;
    QSet<QByteArray> m_missing, m_missingPositions; // read alone and not found
};

// The runs that changed a client after the run being undone did, and still
// stand: those with an entry for it that committed later (by the order of
// commits, whatever the runs' numbers: runs that went at once commit in any
// order), but for a run that an undo took back for this client and that undo
// itself. Undos are looked at newest first, so that one undone in turn takes
// nothing back. A pending entry found committed came last, as far as can be
// told.
std::vector<int> laterRuns(Snapshot& now, qint64 after, const std::vector<const LaterEntry*>& others) {
    std::vector<const LaterEntry*> committed; // in the order they committed
    QSet<int> runsOf;
    for (const LaterEntry* entry : others) {
        if (entry->entry.state == EntryState::Committed ? entry->entry.order <= after
                                                        : now.settled(entry->entry) != EntryState::Committed)
            continue;
        committed.push_back(entry);
        runsOf.insert(entry->run);
    }
    std::set<int> undone;
    for (auto it = committed.rbegin(); it != committed.rend(); ++it) {
        const LaterEntry& entry = **it;
        if (entry.undoesRun && runsOf.contains(*entry.undoesRun) && !undone.contains(entry.run))
            undone.insert(*entry.undoesRun);
    }
    std::vector<int> runs;
    for (const LaterEntry* entry : committed) {
        if (undone.contains(entry->run) || (entry->undoesRun && undone.contains(*entry->undoesRun)))
            continue;
        if (runs.empty() || runs.back() != entry->run)
            runs.push_back(entry->run);
    }
    return runs;
}

// Checks what the client's committed entries wrote, newest first, each against
// what undoing the newer ones would leave. A part found changed since ends it:
// the client is then left alone as a whole, and `leftAlone` says why.
ClientUndo plan(Snapshot& now, const std::vector<const ClientEntry*>& entries) {
    ClientUndo undo;
    // What undoing the newer entries writes, ahead of the database.
    std::optional<std::optional<HoldColumns>> hold;
    QHash<QByteArray, QVariant> expirations;
    for (const ClientEntry* entry : entries) {
        const ClientChange& original = entry->change;
        EntryUndo step;
        step.change.clientUid = original.clientUid;
        step.change.lastName = original.lastName;
        step.change.firstName = original.firstName;

        if (!hold)
            hold = now.hold(original.clientUid);
        if (*hold) {
            step.change.before = **hold;
            step.change.after = **hold;
        }
        if (movesHold(original)) {
            if (!*hold) {
                undo.leftAlone.push_back({UndoLeftAlone::Kind::HoldGone, {}, {}, {}, {}, {}});
            } else if (!sameHoldColumns(**hold, original.after)) {
                undo.leftAlone.push_back({UndoLeftAlone::Kind::HoldChanged, original.after, **hold, {}, {}, {}});
            } else {
                step.restoreHold = true;
                step.change.after = original.before;
                *hold = original.before;
            }
        }
        for (const PackageChange& package : original.packages) {
            if (!movesPackage(package))
                continue;
            const QByteArray key = databaseKey(package.position);
            const auto written = expirations.constFind(key);
            const std::optional<QVariant> date =
                written != expirations.constEnd() ? *written : now.expiration(package.position);
            if (!date) {
                undo.leftAlone.push_back({UndoLeftAlone::Kind::PackageGone, {}, {}, package, {}, {}});
            } else if (!sameStoredValue(*date, package.expirationAfter)) {
                undo.leftAlone.push_back({UndoLeftAlone::Kind::PackageChanged, {}, {}, package, *date, {}});
            } else {
                step.change.packages.push_back(
                    {package.position, package.packageName, *date, package.expirationBefore});
                expirations.insert(key, package.expirationBefore);
            }
        }
        if (!undo.leftAlone.empty()) {
            undo.entries.clear();
            break;
        }
        undo.entries.push_back(std::move(step));
    }
    return undo;
}

// The guarded writes of a client's undo, in order: each changes its one row
// only while the row still holds the value read ahead.
std::vector<BatchStatement> writesOf(const ClientUndo& undo) {
    std::vector<BatchStatement> statements;
    for (const EntryUndo& entry : undo.entries) {
        if (entry.restoreHold) {
            const HoldColumns& now = entry.change.before;
            const HoldColumns& restored = entry.change.after;
            QVariantList parameters = {restored.fhaccount,     restored.fhstart, restored.fhfeestatus,
                                       entry.change.clientUid, now.fhaccount,    now.fhfeestatus};
            if (!now.fhstart.isNull())
                parameters << now.fhstart;
            statements.push_back({QString(now.fhstart.isNull() ? hold::kRestoreHoldFromNullStartSql
                                                               : hold::kRestoreHoldSql),
                                  parameters});
        }
        for (const PackageChange& package : entry.change.packages)
            statements.push_back({QString(hold::kRestoreExpirationSql),
                                  {package.expirationAfter, package.position, package.expirationBefore}});
    }
    return statements;
}

void expectRestored(qint64 changed) {
    if (changed != 1)
        throw Failure(ErrorCode::InvalidArgument, changed < 0
                                                      ? "the database did not tell whether a row was restored"
                                                      : "a row changed while it was being restored");
}

// Whether the undo restores the hold columns, and how many packages (a
// package restored by two entries counts once).
std::pair<bool, int> restoredParts(const ClientUndo& undo) {
    bool hold = false;
    QSet<QByteArray> packages;
    for (const EntryUndo& entry : undo.entries) {
        hold = hold || entry.restoreHold;
        for (const PackageChange& package : entry.change.packages)
            packages.insert(databaseKey(package.position));
    }
    return {hold, static_cast<int>(packages.size())};
}

// How many values a client's read ahead binds: its UID and every package its
// entries name (the later runs' included).
int valuesToRead(const std::vector<const ClientEntry*>& entries, const std::vector<const LaterEntry*>* later) {
    int values = 1;
    for (const ClientEntry* entry : entries)
        values += static_cast<int>(entry->change.packages.size());
    if (later)
        for (const LaterEntry* entry : *later)
            values += static_cast<int>(entry->entry.change.packages.size());
    return values;
}

} // namespace

void undoRun(const RunJournalReader& journal, int run, Connection& clients, RunJournal* record,
             const std::optional<QString>& onlySalonUid, UndoListener& listener, UndoCounts& counts) {
    const std::vector<ClientEntry> entries = journal.entries(run);
    // The run's entries by client: clients in the order of their newest
    // entry, newest first, and each client's entries newest first, so that
    // when one was written twice its first value comes back last.
    std::vector<std::vector<const ClientEntry*>> byClient;
    QHash<QByteArray, std::size_t> clientAt;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const QByteArray key = databaseKey(it->change.clientUid);
        auto at = clientAt.constFind(key);
        if (at == clientAt.constEnd()) {
            at = clientAt.insert(key, byClient.size());
            byClient.emplace_back();
        }
        byClient[*at].push_back(&*it);
    }
    // What other runs committed after this one's earliest commit (or left
    // pending) for these clients, read once for all of them.
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const ClientEntry& entry : entries)
        if (entry.state != EntryState::RolledBack)
            earliest = std::min(earliest, entry.state == EntryState::Committed ? entry.order : 0);
    const std::vector<LaterEntry> later = journal.entriesAfter(
        run, QSet<QByteArray>(clientAt.keyBegin(), clientAt.keyEnd()), entries.empty() ? 0 : earliest);
    QHash<QByteArray, std::vector<const LaterEntry*>> laterOf;
    for (const LaterEntry& entry : later)
        laterOf[databaseKey(entry.entry.change.clientUid)].push_back(&entry);

    // The clients go in windows of a batch: their values read ahead in one
    // request, then each client restored whole or left alone whole, inside a
    // savepoint of its own, only when no part of it changed since the run and
    // no later run that still stands touched it. The batch's record is
    // written in one journal write before its transaction (see
    // runs/client_batches.h); a write guarded by the value read ahead that
    // finds another value fails its client alone. The listener hears of the
    // window's clients, in order, once its batches have ended.
    BatchLimits limits;
    limits.report = false; // the listener tells each failure
    ReportingGuard guard("undo");
    const TransactionRun transactions(record ? &clients : nullptr);
    // Checks before each commit that the record goes where readers look; the
    // undo writes its entries itself.
    std::optional<JournalRecorder> journalInPlace;
    if (record)
        journalInPlace.emplace(*record);
    std::size_t from = 0;
    LostAt lostAt = LostAt::Nowhere;
    while (from < byClient.size()) {
        // The window: a batch's clients, their reads within a request's values.
        std::size_t end = from;
        int values = 0;
        QVariantList uids, positions;
        while (end < byClient.size() && end - from < limits.clients) {
            const auto laterEntries = laterOf.constFind(databaseKey(byClient[end].front()->change.clientUid));
            const int clientValues =
                valuesToRead(byClient[end], laterEntries != laterOf.constEnd() ? &*laterEntries : nullptr);
            if (end > from && values + clientValues > limits.boundValues)
                break;
            values += clientValues;
            uids << byClient[end].front()->change.clientUid;
            for (const ClientEntry* entry : byClient[end])
                for (const PackageChange& package : entry->change.packages)
                    positions << package.position;
            if (laterEntries != laterOf.constEnd())
                for (const LaterEntry* entry : *laterEntries)
                    for (const PackageChange& package : entry->entry.change.packages)
                        positions << package.position;
            ++end;
        }
        // A connection lost here, or in the batches before, ends the undo
        // with where it was lost; what follows was not changed.
        const auto lost = [&](LostAt step) {
            return Failure(ado::GenericProviderError,
                           lostConnectionText(step, static_cast<int>(from), static_cast<int>(byClient.size())));
        };
        std::optional<Snapshot> read;
        try {
            read.emplace(clients, uids, positions);
        } catch (const Failure&) {
            if (clients.lost())
                throw lost(LostAt::ReadAhead);
            throw;
        }
        Snapshot& now = *read;

        // Each client's news in window order; a client that writes hears
        // once its batch has ended.
        std::vector<std::vector<std::function<void()>>> told(end - from);
        std::vector<BatchedClient> batched;
        std::vector<std::size_t> batchedAt;      // its place in the window
        std::vector<ClientUndo> undos;           // of each batched client
        for (std::size_t at = from; at < end; ++at) {
            auto& news = told[at - from];
            const std::vector<const ClientEntry*>& clientEntries = byClient[at];
            const ClientChange& client = clientEntries.front()->change;
            if (onlySalonUid) {
                const std::optional<QVariant> salon = now.salon(client.clientUid);
                if (!salon || salon->toString().compare(*onlySalonUid, Qt::CaseInsensitive) != 0)
                    continue;
            }
            std::vector<const ClientEntry*> committed;
            for (const ClientEntry* entry : clientEntries) {
                const EntryState state = now.settled(*entry);
                if (state == EntryState::Committed)
                    committed.push_back(entry);
                else
                    news.push_back(
                        [&listener, change = entry->change, state] { listener.entryNotCommitted(change, state); });
            }
            // Nothing of the client committed: listed, not counted.
            if (committed.empty())
                continue;
            ClientUndo undo = plan(now, committed);
            const auto laterEntries = laterOf.constFind(databaseKey(client.clientUid));
            if (laterEntries != laterOf.constEnd()) {
                // This run's last commit of the client; an entry found
                // committed only by its values has no order, and any other
                // run's commit may have come after it.
                qint64 after = 0;
                for (const ClientEntry* entry : committed)
                    after = std::max(after, entry->order);
                if (std::any_of(committed.begin(), committed.end(),
                                [](const ClientEntry* entry) { return entry->state != EntryState::Committed; }))
                    after = 0;
                std::vector<int> runs = laterRuns(now, after, *laterEntries);
                if (!runs.empty()) {
                    undo.entries.clear();
                    undo.leftAlone.insert(undo.leftAlone.begin(),
                                          {UndoLeftAlone::Kind::LaterRuns, {}, {}, {}, {}, std::move(runs)});
                }
            }
            if (!undo.anything()) {
                ++counts.leftAlone;
                news.push_back([&listener, &client, reasons = undo.leftAlone] { listener.leftAlone(client, reasons); });
                continue;
            }
            if (!record) {
                // A dry run: what would be restored.
                ++counts.restored;
                const auto [hold, packages] = restoredParts(undo);
                news.push_back([&listener, &client, hold = hold, packages = packages] {
                    listener.restored(client, hold, packages);
                });
                continue;
            }
            BatchedClient writes;
            writes.statements = writesOf(undo);
            writes.work = [](const std::vector<StatementResult>& results, ClientRecord&) {
                for (const StatementResult& result : results)
                    expectRestored(result.changed);
                return true;
            };
            batched.push_back(std::move(writes));
            batchedAt.push_back(at - from);
            undos.push_back(std::move(undo));
        }

        if (!batched.empty()) {
            // Without its record the change must not happen: a write that
            // fails throws before anything of the window was sent.
            std::vector<ClientChange> changes;
            std::vector<std::size_t> firstEntry; // of each batched client, and the end
            for (const ClientUndo& undo : undos) {
                firstEntry.push_back(changes.size());
                for (const EntryUndo& entry : undo.entries)
                    if (entry.anything())
                        changes.push_back(entry.change);
            }
            firstEntry.push_back(changes.size());
            const std::vector<qint64> recorded = record->recordAhead(changes);
            bool anyFailed = false;
            const BatchesEnd ended = runInBatches(
                clients, guard, &*journalInPlace, batched, [&](std::size_t) { return !clients.lost(); },
                [&](std::size_t at, const BatchedEnding& ended) {
                    if (lostAt == LostAt::Nowhere)
                        lostAt = ended.lostAt;
                    const ClientChange& client = byClient[from + batchedAt[at]].front()->change;
                    auto& news = told[batchedAt[at]];
                    for (std::size_t entry = firstEntry[at]; entry < firstEntry[at + 1] && entry < recorded.size();
                         ++entry) {
                        // A commit never answered leaves its entries pending,
                        // as a run leaves them, for whoever reads the record
                        // next; the record keeps nothing of a client that
                        // restored nothing.
                        if (ended.ending == Ending::Committed)
                            record->markCommitted(recorded[entry], ended.order);
                        else if (ended.ending != Ending::Unknown)
                            record->drop(recorded[entry]);
                    }
                    switch (ended.ending) {
                    case Ending::Committed: {
                        ++counts.restored;
                        const auto [hold, packages] = restoredParts(undos[at]);
                        news.push_back([&listener, &client, hold = hold, packages = packages] {
                            listener.restored(client, hold, packages);
                        });
                        break;
                    }
                    case Ending::Unknown:
                        ++counts.unknown;
                        news.push_back([&listener, &client] { listener.unknown(client); });
                        break;
                    case Ending::RolledBack:
                    case Ending::Failed: {
                        ++counts.failed;
                        anyFailed = true;
                        const std::string why = ended.failure ? ended.failure->Description
                                                              : std::string("the database ended the transaction");
                        news.push_back([&listener, &client, why] { listener.failed(client, why); });
                        break;
                    }
                    }
                },
                limits);
            const std::size_t reached = ended.reached;
            if (reached < batched.size()) {
                // The run stopped: the clients after it were not sent.
                for (std::size_t entry = firstEntry[reached]; entry < recorded.size(); ++entry)
                    record->drop(recorded[entry]);
                end = from + batchedAt[reached];
            }
            // A client that restored nothing leaves no entry, at once: a
            // pending one would be settled by values another run may have written.
            if (anyFailed)
                skipSilently([&] { record->writeMarks(); });
            if (lostAt == LostAt::Nowhere)
                lostAt = ended.lostAt;
            if (ended.recordLost || ended.locked) {
                for (std::size_t at = 0; at < end - from; ++at)
                    for (const auto& tell : told[at])
                        tell();
                if (ended.recordLost)
                    record->checkInPlace();
                throw Failure(ado::GenericProviderError,
                              "the undo stopped after " + std::to_string(end) + " of " +
                                  std::to_string(byClient.size()) +
                                  " clients: another program kept the database locked for longer than a change "
                                  "may wait (" +
                                  ended.locked->Description + "); the rest were not changed");
            }
        }
        for (std::size_t at = 0; at < end - from; ++at)
            for (const auto& tell : told[at])
                tell();
        from = end;
        if (clients.lost())
            throw lost(lostAt);
    }
}

} // namespace kv
