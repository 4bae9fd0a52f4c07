#pragma once

#include "runs/hold_lists.h"
#include "runs/place_holds.h"
#include "runs/release_holds.h"
#include "runs/release_plan.h"

#include <QColor>

#include <vector>

namespace kv {

class GridModel;

// How the window's two grids show the hold workflow's lists and what a run
// did to their clients. The grids only show: nothing reads their cells back.

// Columns of the two grids, counted from 1.
namespace CandidateColumn {
inline constexpr int LastName = 1, FirstName = 2, Groups = 3, SubGroups = 4, Item = 5, Subitem = 6,
                     ExpirationDate = 7, ClientUid = 8, OnHold = 9;
inline constexpr int Count = 9;
} // namespace CandidateColumn
namespace HeldColumn {
inline constexpr int LastName = 1, FirstName = 2, ClientUid = 3, HoldStarted = 4, DaysToAdd = 5, Status = 6;
inline constexpr int Count = 6;
} // namespace HeldColumn

// Texts of the status column of the held grid.
inline constexpr const char* kStatusDone = "Done";
inline constexpr const char* kStatusNotOnHold = "Not on hold";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusUnknown = "Unknown";
inline constexpr const char* kStatusLeftAlone = "Left alone";
// A client whose tick was cleared: the run left it alone.
inline constexpr const char* kStatusNotTicked = "Not ticked";

// The background of a grid row a run changed (both runs paint it); the
// grid gives its text a colour that reads on it.
QColor savedRowColor();

// One row per package, the rows of a client together, read from `list` as
// they are painted: the list must outlive what the grid shows of it (until
// the grid is shown anything else or emptied). Returns the row (from 1) each
// client's rows start at, and one past the last row at the end.
std::vector<int> showCandidates(GridModel& grid, const CandidateList& list);
// Marks the rows `rows` (from showCandidates) of client `client` with how
// placing its hold ended.
void showPlaced(GridModel& grid, const std::vector<int>& rows, std::size_t client, PlaceOutcome outcome,
                const QString& since);

// One row per client, with the days of the plan.
void showHeld(GridModel& grid, const HeldList& list, const ReleasePlan& plan);
// Marks the row of client `client` with how its release ended (`inUseBy`: the
// run that holds a client left alone as in use).
void showReleased(GridModel& grid, std::size_t client, ReleaseOutcome outcome, int inUseBy = 0);

} // namespace kv
