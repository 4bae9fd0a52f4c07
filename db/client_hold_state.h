#pragma once

#include "db/run_journal.h"
#include "db/run_journal_reader.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <optional>
#include <utility>
#include <vector>

namespace kv {

class Connection;

// The values a run changes, read as the client database holds them now: raw,
// as the driver gives them (on the embedded databases a date column gives its
// stored text), so that writing them back restores the row exactly.

// The hold columns of a client; nothing when there is no such client.
std::optional<HoldColumns> currentHoldColumns(Connection& clients, const QVariant& clientUid);
// The salon UID of a client as it stands; nothing when there is no such client.
std::optional<QVariant> currentClientSalon(Connection& clients, const QVariant& clientUid);
// The expiration date of a package; nothing when there is no such package.
std::optional<QVariant> currentExpiration(Connection& clients, const QVariant& position);

// The expiration date of each of a client's packages (deleted ones too), by
// position: what a run records as "before" when it is to be put back exactly.
std::vector<std::pair<QVariant, QVariant>> currentPackageExpirations(Connection& clients,
                                                                     const QVariant& clientUid);

// A key (a client UID, a package position) as the client database compares
// keys: text case-insensitively, raw-byte text (RawText) and binary values by
// their bytes, anything else by its text; keys of different kinds never match.
// Null gives an empty key.
QByteArray databaseKey(const QVariant& key);

// Whether two values stand for the same stored value: dates (a QDate, a
// QDateTime, or text that reads as a date with an optional time of day) by date
// and time of day, whatever their form; numbers by value; other text exactly.
bool sameStoredValue(const QVariant& a, const QVariant& b);
// A value read as a date and time of day (no zone), as sameStoredValue reads it.
std::optional<QDateTime> storedMoment(const QVariant& value);
bool sameHoldColumns(const HoldColumns& a, const HoldColumns& b);

// Whether a change moves the hold columns / a package's date at all.
inline bool movesHold(const ClientChange& change) {
    return !sameHoldColumns(change.before, change.after);
}
inline bool movesPackage(const PackageChange& package) {
    return !sameStoredValue(package.expirationBefore, package.expirationAfter);
}

// Whether the database holds every "after" value of a change (the hold columns
// and each package date it moves).
bool changeIsInDatabase(Connection& clients, const ClientChange& change);

// An entry's state with a pending one settled against the database: Committed
// when the database holds its "after" values, otherwise NotCommitted.
EntryState settledState(Connection& clients, const ClientEntry& entry);

} // namespace kv
