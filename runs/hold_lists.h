#pragma once

#include "db/field_value.h"
#include "errors/error_info.h"
#include "runs/progress.h"
#include "runs/value_pool.h"

#include <QDate>
#include <QString>
#include <QVariant>

#include <array>
#include <optional>
#include <vector>

namespace kv {

// The two lists the operator works on, as read from the clients database: each
// client once, found by its key (the databases compare keys letter case aside),
// whatever order the server returned its rows in; its packages in the order
// read. The window shows them; the runs, the previews and the totals read them.

enum class LoadResult { Rows, NoRecords, QueryFailed, Cancelled };

// "Groups subGroups Item Subitem", blanks trimmed, empty parts left out.
QString packageNameOf(const std::array<FieldValue, 4>& parts);

// An active package of a hold candidate, as read. Its units, type and next
// reset decide at load whether it is active and are not kept: a list holds a
// hundred thousand packages, and nothing reads them again. Its expiration and
// the parts of its name are numbers in the list's `values`, its position is
// kept there too (see ValuePool).
struct CandidatePackage {
    ValuePool::Own position;
    ValuePool::Id expiration = ValuePool::kNull; // as stored
    std::array<ValuePool::Id, 4> nameParts{};    // Groups, subGroups, Item, Subitem
};

struct CandidateClient {
    QVariant key; // exactly as read, so that it goes back into a statement unchanged
    QString lastName, firstName;
    ValuePool::Own clientNumber; // in the list's `values`
    std::optional<FieldValue> heldSince; // on hold already: the start as stored
    std::vector<CandidatePackage> packages;
    bool chosen = true; // ticked: a run takes only the chosen clients
    // "on hold since M/D/YYYY" for a client on hold already; empty otherwise.
    QString onHoldText() const;
};

// The salon's active packages expiring on or after a date, by client.
struct CandidateList {
    QString salonUid;
    QDate expiringFrom;
    QDate loadedOn; // "today" when the list was read
    std::vector<CandidateClient> clients;
    ValuePool values; // the packages' expirations and name parts
    std::size_t packageCount() const;

    FieldValue clientNumberOf(const CandidateClient& client) const { return values.valueOf(client.clientNumber); }
    FieldValue positionOf(const CandidatePackage& package) const { return values.valueOf(package.position); }
    const FieldValue& expirationOf(const CandidatePackage& package) const { return values.at(package.expiration); }
    QString nameOf(const CandidatePackage& package) const;
    // The expiration as shown: M/D/YYYY, or "not a date: N/A" for text that
    // is no date (listed because such text sorts after every date).
    QString expirationTextOf(const CandidatePackage& package) const;
};

// A package of a held client that releasing the hold moves, as the held list
// read it: its key, its date as read (the release moves it only while it is
// still that date) and the name the operator knows it by.
struct HeldPackage {
    FieldValue position;
    FieldValue expiration;
    std::array<FieldValue, 4> nameParts;
    QString name() const { return packageNameOf(nameParts); }
    // Whether its expiration date cannot be read as a date ('N/A', '',
    // '2/30/2021', bytes): a release leaves such a package as it is.
    bool leftOut() const;
};

struct HeldClient {
    QVariant key; // exactly as read
    QString lastName, firstName;
    FieldValue clientNumber;
    FieldValue holdStartStored;
    std::optional<QDate> holdStart; // none: the stored start is no date, the days cannot be told
    // The packages that count for its hold; none when they could not be read
    // with the list (they are read for the client alone then).
    std::optional<std::vector<HeldPackage>> packages;
    bool chosen = true; // ticked: a run takes only the chosen clients
    // The start as shown: as stored, or "not a date: ..." when it is none.
    QString holdStartText() const;
};

// The salon's clients on hold since a date.
struct HeldList {
    QString salonUid;
    QDate heldSince;
    std::vector<HeldClient> clients;
};

// Reads the candidate list of a salon: its active packages expiring on or
// after the date, sorted by client name, with the clients already on hold
// marked. `today` is kept with the list. A list that cannot be read gives
// QueryFailed, with the failure in `failure` when given. Failures are reported
// under `label`.
LoadResult BuildTempDBforClientPackages(CandidateList& list, const QString& salonUid, const QDate& expiringFrom,
                                        const QDate& today, ProgressSink& progress, ErrorInfo* failure = nullptr,
                                        const char* label = "BuildTempDBforClientPackages");

// Reads the salon's clients on hold since the date or later, with the packages
// that releasing them would extend, in two requests whatever the number of
// clients.
LoadResult ClientPackagesRemoveHold(HeldList& list, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress, ErrorInfo* failure = nullptr,
                                    const char* label = "ClientPackagesRemoveHold");

// One client's packages that releasing a hold that began on `holdStart`
// moves, read now. Throws when they cannot be read.
std::vector<HeldPackage> readClientPackages(const QVariant& clientKey, const QDate& holdStart);

} // namespace kv
