#pragma once

#include "db/field_value.h"
#include "db/run_journal.h"
#include "errors/error_info.h"

#include <QColor>
#include <QDate>
#include <QString>
#include <QVariant>

#include <array>
#include <functional>
#include <optional>
#include <vector>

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

// Keeps the record of what a run changes, client by client. A run writes the
// entries of a batch of clients ahead of their transactions (`recordAhead`, one
// write for the batch); a client whose values changed between that write and
// its own transaction has its entry written again (`rewrite`) before it
// commits. A client without an entry ahead is recorded inside its transaction,
// before it commits (`record`). When a write throws, the client's transaction
// is rolled back and the client fails; once the record cannot be written,
// `failure` says why, and the run stops there: every later client would fail
// the same way, each after a wait.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual qint64 record(const ClientChange& change) = 0;
    virtual std::vector<qint64> recordAhead(const std::vector<ClientChange>& changes) {
        std::vector<qint64> entries;
        for (const ClientChange& change : changes)
            entries.push_back(record(change));
        return entries;
    }
    virtual void rewrite(qint64 entry, const ClientChange& change) = 0;
    // Marks may wait for the next write; `flush` writes them at once (for a
    // client whose values moved under the run, whose entry must not stay
    // pending: the database alone could no longer tell what happened).
    virtual void committed(qint64 entry) = 0;
    virtual void rolledBack(qint64 entry) = 0;
    virtual void flush() {}
    // An entry written ahead for a client the run did not reach.
    virtual void drop(qint64) {}
    virtual std::optional<QString> failure() const { return std::nullopt; }
};

// How many clients' entries a run writes ahead at once.
inline constexpr int kClientsRecordedAhead = 64;

enum class LoadResult { Rows, NoRecords, QueryFailed, Cancelled };

// A package of a held client that releasing the hold moves, as the held list
// read it: its key, its date as read (the release moves it only while it is
// still that date) and the name the operator knows it by.
struct HeldPackage {
    FieldValue position;
    FieldValue expiration;
    // Groups, subGroups, Item, Subitem as read; a list holds tens of thousands
    // of packages, and only those shown or written need their name.
    std::array<FieldValue, 4> nameParts;
    // "Groups subGroups Item Subitem", blanks trimmed, empty parts left out.
    QString name() const;
    // Whether its expiration date cannot be read as a date ('N/A', '',
    // '2/30/2021', bytes): a release leaves such a package as it is.
    bool leftOut() const;
};

// What a cell shows of a stored date that reads as no date: "not a date: N/A".
QString notADateText(const FieldValue& value);

// Fills the candidate grid with the salon's active packages expiring on or
// after the date, sorted by client name. Rows of clients already on hold say
// so in the "On Hold" column ("on hold since M/D/YYYY").
// A list that cannot be read gives QueryFailed, with the failure in `failure`
// when given.
LoadResult BuildTempDBforClientPackages(GridModel& grid, const QString& salonUid, const QDate& expiringFrom,
                                        ProgressSink& progress, ErrorInfo* failure = nullptr);

// Fills the held grid with the salon's clients on hold since the date or later,
// with the days their packages will receive, and reads the packages that
// releasing them would extend with it (kept with the grid's rows), in two
// requests whatever the number of clients.
LoadResult ClientPackagesRemoveHold(GridModel& grid, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress, ErrorInfo* failure = nullptr);

// Days a hold that began on `holdStart` has lasted by `today`; a hold that has
// not begun yet has lasted 0 days.
int holdDays(const QDate& holdStart, const QDate& today);

// The new expiration date of a package moved by `days`: a date past 12/31/9999
// stays 12/31/9999 (a package that never expires still never expires).
// Throws when the result is no date that can be written.
QDate extendedExpiration(const QDate& expiration, int days);

// "on hold since M/D/YYYY": the "On Hold" column of a client already on hold.
QString onHoldSinceText(const QDate& start);

struct RunSummary {
    int handled = 0; // clients put on hold or released
    int failed = 0;
    int skipped = 0; // placing: already on hold; releasing: no longer on hold
    int unknown = 0; // the commit's answer never came: changed or not, only the database can tell
    int leftAlone = 0; // releasing: the hold start is no date, so the days cannot be told
    int clients = 0; // clients in the list
    bool cancelled = false;
    bool connectionLost = false; // the run stopped there
    QStringList unknownClients;  // "Last, First (UID)" of each unknown one
    // Releasing: each package of a released client left as it was because its
    // expiration date is no date: "Last, First (UID): name (not a date: N/A)".
    QStringList leftOutPackages;
    // The run stopped because its record could not be written: why.
    QString journalFailure;
    int reached() const { return handled + failed + skipped + unknown + leftAlone; }
};

// The background of a grid row a run changed (both runs paint it); the
// grid gives its text a colour that reads on it.
QColor savedRowColor();

// Puts every client of the candidate grid on hold from `holdStart`, one
// transaction per client. A client already on hold keeps its hold; a failing
// client is reported and left unmarked. `rowHandled` is told each row that was
// marked; `recorder`, when given, records each client before it commits.
RunSummary placeHolds(GridModel& grid, const QDate& holdStart, ProgressSink& progress,
                      const std::function<void(int row)>& rowHandled = {}, RunRecorder* recorder = nullptr);

enum class ReleaseOutcome { Done, NotOnHold, Failed, Unknown };

// Releases one client's hold and extends each of the client's packages that
// were still valid when the hold began by the days the hold lasted, all in one
// transaction, and only while the client is still on hold since `holdStart`.
// `clientKey` is the client's UID exactly as it was read. `packages`, when
// given, are the packages read with the list: each moves only while it still
// has the date read, and the client fails when its packages changed since.
// Without them they are read first.
ReleaseOutcome AutoExtendPackages(const QVariant& clientKey, const QDate& holdStart,
                                  RunRecorder* recorder = nullptr, const QString& lastName = {},
                                  const QString& firstName = {},
                                  const std::vector<HeldPackage>* packages = nullptr);

// Releases every client of the held grid and marks each row with its outcome.
// A run stops at once when the connection is lost.
RunSummary releaseHolds(GridModel& grid, ProgressSink& progress, RunRecorder* recorder = nullptr);

// One package a release would move, and where to. A package whose date is
// no date is listed too, left out: its stored text is in `leftOutText`.
struct PackagePreview {
    QString name;
    QDate expiration;
    QDate extended;
    QString leftOutText; // "not a date: N/A"; empty for a package that moves
    bool leftOut() const { return !leftOutText.isEmpty(); }
};
// What releasing the client of row `row` of the held grid would do today,
// read without changing anything. Throws when it cannot be read.
std::vector<PackagePreview> releasePreview(const GridModel& held, int row);

// The client key of a grid row: the value read from the database, or the
// UID text of `column` when the row keeps none.
QVariant clientKeyOf(const GridModel& grid, int row, int column);

// Texts of the status column of the held grid.
inline constexpr const char* kStatusDone = "Done";
inline constexpr const char* kStatusNotOnHold = "Not on hold";
inline constexpr const char* kStatusFailed = "Failed";
inline constexpr const char* kStatusUnknown = "Unknown";
inline constexpr const char* kStatusLeftAlone = "Left alone";

// When the clients database's connection was found lost, opens it again with
// the same settings and checks as at start. Returns whether it was lost; a
// reopening that fails throws kv::Failure.
bool reopenLostConnection();

} // namespace kv
