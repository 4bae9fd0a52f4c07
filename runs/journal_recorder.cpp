#include "runs/journal_recorder.h"

#include "db/client_hold_state.h"
#include "db/data_environment.h"
#include "db/run_journal_reader.h"
#include "errors/guard.h"

namespace kv {

std::unique_ptr<RunJournal> startRecordedRun(RunAction action, const QString& salonUid, const QString& salonName) {
    std::unique_ptr<RunJournal> journal = RunJournal::start(action, salonUid, salonName);
    skipSilently([&] {
        const RunJournalReader reader(runJournalPath());
        const std::vector<ClientEntry> pending = reader.pendingBefore(journal->run());
        if (pending.empty())
            return;
        Connection& clients = dataEnvironment2().connection(QStringLiteral("KVClient"));
        std::vector<std::pair<qint64, bool>> settled;
        for (const ClientEntry& entry : pending)
            settled.emplace_back(entry.entry, settledState(clients, entry) == EntryState::Committed);
        journal->settleEarlier(settled);
    });
    return journal;
}

} // namespace kv
