#pragma once

#include "db/run_journal.h"
#include "ui/hold_workflow.h"

namespace kv {

// Lets a run of the window write its record into the run journal.
class JournalRecorder final : public RunRecorder {
public:
    explicit JournalRecorder(RunJournal& journal) : m_journal(journal) {}

    qint64 record(const ClientChange& change) override { return m_journal.recordClient(change); }
    void committed(qint64 entry) override { m_journal.markCommitted(entry); }
    void rolledBack(qint64 entry) override { m_journal.markRolledBack(entry); }

private:
    RunJournal& m_journal;
};

} // namespace kv
