#pragma once

#include <QDate>
#include <QString>

#include <functional>

namespace kv {

class GridModel;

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

// Told how far a long run has come; answers false when the user cancels.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual bool keepGoing(int done, int total) = 0;
};
class NoProgress final : public ProgressSink {
public:
    bool keepGoing(int, int) override { return true; }
};

enum class LoadResult { Rows, NoRecords, QueryFailed, Cancelled };

// Fills the candidate grid with the salon's active packages expiring on or
// after the date, sorted by client name.
LoadResult BuildTempDBforClientPackages(GridModel& grid, const QString& salonUid, const QDate& expiringFrom,
                                        ProgressSink& progress);

// Fills the held grid with the salon's clients on hold since the date or later,
// with the days their packages will receive.
LoadResult ClientPackagesRemoveHold(GridModel& grid, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress);

// Days a hold that began on `holdStart` has lasted by `today`; a hold that has
// not begun yet has lasted 0 days.
int holdDays(const QDate& holdStart, const QDate& today);

struct RunSummary {
    int handled = 0; // clients written or released
    int failed = 0;
    int skipped = 0; // released: no longer on hold
    bool cancelled = false;
};

// Puts every client of the candidate grid on hold from `holdStart`, one
// transaction per client; a failing client is reported and left unmarked.
// `rowHandled` is told each row that was marked.
RunSummary placeHolds(GridModel& grid, const QDate& holdStart, ProgressSink& progress,
                      const std::function<void(int row)>& rowHandled = {});

enum class ReleaseOutcome { Done, NotOnHold, Failed };

// Releases one client's hold and extends each of the client's active packages
// by the days the hold lasted, all in one transaction, and only while the
// client is still on hold since `holdStart`.
ReleaseOutcome AutoExtendPackages(const QString& clientUid, const QDate& holdStart);

// Releases every client of the held grid and marks each row with its outcome.
RunSummary releaseHolds(GridModel& grid, ProgressSink& progress);

// Texts of the status column of the held grid.
inline constexpr const char* kStatusDone = "Done";
inline constexpr const char* kStatusNotOnHold = "Not on hold";
inline constexpr const char* kStatusFailed = "Failed";

} // namespace kv
