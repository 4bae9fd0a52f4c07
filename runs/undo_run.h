#pragma once

#include "db/client_hold_state.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

namespace kv {

class Connection;

// Why an undo leaves a client alone, as the undo found it.
struct UndoLeftAlone {
    enum class Kind {
        HoldGone,       // the client is no longer in the database
        HoldChanged,    // the hold columns are no longer what the run wrote (`wrote`, `now`)
        PackageGone,    // `package` is no longer in the database
        PackageChanged, // `package`'s date is no longer what the run wrote (`nowDate`)
        LaterRuns,      // later runs that still stand changed the client (`runs`)
    };
    Kind kind = Kind::HoldGone;
    HoldColumns wrote, now;
    PackageChange package;
    QVariant nowDate;
    std::vector<int> runs;
};

// Told of each client of the run as the undo goes; the undo itself says nothing.
class UndoListener {
public:
    virtual ~UndoListener() = default;
    // An entry of the client that did not commit: nothing of it to put back.
    virtual void entryNotCommitted(const ClientChange& change, EntryState state) = 0;
    // The client is restored (or, in a dry run, would be): the hold columns
    // when `hold`, and `packages` packages.
    virtual void restored(const ClientChange& client, bool hold, int packages) = 0;
    // Nothing of the client is touched, for these reasons.
    virtual void leftAlone(const ClientChange& client, const std::vector<UndoLeftAlone>& reasons) = 0;
    // The client's transaction failed: nothing of it was changed.
    virtual void failed(const ClientChange& client, const std::string& why) = 0;
    // The commit of the client's batch was sent but its answer never came:
    // restored or not, only the database can tell (its entry stays pending).
    virtual void unknown(const ClientChange& client) = 0;
};

struct UndoCounts {
    int restored = 0;
    int failed = 0;
    int leftAlone = 0; // of the clients the run changed (an entry that never committed is only listed)
    int unknown = 0; // the commit's answer never came
};

// Puts back what run `run` of `journal` changed in the clients database,
// client by client, each whole or not at all: only a client no part of which
// changed since the run and that no later run still standing touched. With
// `record` each restored client is recorded there before it commits; without
// it (a dry run) nothing is written. `onlySalonUid`, when given, limits the
// undo to the clients that belong to that salon now. The clients go in the
// runs' batches (runs/client_batches.h), each batch's values read ahead in one
// request. `counts` grows as the clients go. Throws kv::Failure when the
// journal or the database cannot be read, or the record written, or the
// connection is lost (the description then says at which request and after
// how many clients); `counts` then holds what was done before.
void undoRun(const RunJournalReader& journal, int run, Connection& clients, RunJournal* record,
             const std::optional<QString>& onlySalonUid, UndoListener& listener, UndoCounts& counts);

} // namespace kv
