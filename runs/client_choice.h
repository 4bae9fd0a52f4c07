#pragma once

#include "runs/hold_lists.h"
#include "runs/release_plan.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

// The clients of a list the operator chose for a run (ticked in the window,
// named by --client or --except on the command line). A run takes the chosen
// part of its list; the clients left out are not touched and not recorded.

// The places in the list of its chosen clients, in list order.
std::vector<std::size_t> chosenClients(const CandidateList& list);
std::vector<std::size_t> chosenClients(const HeldList& list);

// The part of a list (and of its plan) at `places`, in that order.
CandidateList chosenPart(const CandidateList& list, const std::vector<std::size_t>& places);
HeldList chosenPart(const HeldList& list, const std::vector<std::size_t>& places);
ReleasePlan chosenPart(const ReleasePlan& plan, const std::vector<std::size_t>& places);

// Marks the clients of `list` chosen by UID, matched as the database matches
// keys (letter case aside): with `only` given, those clients alone; else every
// client but those in `except`. Returns the UIDs asked for that are not in
// the list, as given.
template <class List>
QStringList chooseByUid(List& list, const QStringList& only, const QStringList& except);

// What putting the chosen clients of a list on hold does: the clients chosen,
// their packages, and how many of them are on hold already (a run leaves
// those as they are, their start kept): the figures the window's question
// and the command line's dry run give.
struct HoldTotals {
    qint64 clients = 0, packages = 0, onHold = 0;
    qint64 toPutOnHold() const { return clients - onHold; }
    void add(const HoldTotals& other) {
        clients += other.clients;
        packages += other.packages;
        onHold += other.onHold;
    }
};
HoldTotals holdTotals(const CandidateList& list);

// "24 of 30 clients chosen"; empty when every listed client was chosen or
// nothing is known of a choice.
QString chosenText(int chosen, int listed);

} // namespace kv
