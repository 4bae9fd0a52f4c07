#pragma once

#include "runs/hold_lists.h"
#include "runs/progress.h"
#include "runs/recorded_transaction.h"
#include "runs/run_summary.h"

#include <QDate>
#include <QString>

#include <functional>

namespace kv {

enum class PlaceOutcome { Done, AlreadyOnHold, Failed, Unknown, InUse };

// Told of each client a run reached, by its place in the list: how it ended
// and, for a client on hold already, what its hold says ("on hold since ..."),
// for a client another live run holds, "in use by run 7".
using PlacedClient = std::function<void(std::size_t client, PlaceOutcome outcome, const QString& since)>;

// Puts every client of the candidate list on hold from `holdStart`, in
// batches of clients (runs/client_batches.h), each client inside a savepoint
// of its own. A client already on hold keeps its hold; a failing client is
// reported under `label` and counted. `recorder`, when given,
// records each client before it commits; a client that another run still
// going holds is then left alone.
RunSummary placeHolds(const CandidateList& list, const QDate& holdStart, ProgressSink& progress,
                      const PlacedClient& clientDone = {}, RunRecorder* recorder = nullptr,
                      const char* label = "Command2_Click");

} // namespace kv
