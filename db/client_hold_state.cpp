/*
 * Reads a client's hold columns and package expiration dates directly from the client database,
 * and decides whether a journalled change's "after" values are already stored there. Each reader
 * sends one parameterised query through storedRows as a one-statement batch that keeps values as
 * the driver gives them, and returns nothing when no row comes back. sameStoredValue compares
 * those raw values with the journal's own. Dates are compared by moment whatever their form, and
 * numbers by value. changeIsInDatabase and settledState use this comparison to turn a Pending
 * entry into Committed or NotCommitted.
 */
#include "db/client_hold_state.h"

#include "core/date_text.h"
#include "db/connection.h"
#include "db/field_value.h"

#include <QDateTime>

namespace kv {

namespace {

constexpr QLatin1StringView kHoldColumnsSql{
    "select fhaccount, fhstart, fhfeestatus from client_general where clientuid =?"};
constexpr QLatin1StringView kClientSalonSql{"select salonuid from client_general where clientuid =?"};
constexpr QLatin1StringView kExpirationSql{"select expirationdate from Client_tanServices where position =?"};
constexpr QLatin1StringView kClientExpirationsSql{
    "select position, expirationdate from Client_tanServices where clientid =?"};

// The time of day that follows a date text ("4/30/2020 3:00:00 PM",
// "2020-04-30T15:00:00"); midnight when there is none, nothing when the rest
// is no time.
std::optional<QTime> timeAfterDate(const QString& text) {
    const QString trimmed = text.trimmed();
    // The first blank separates date from time; an ISO 'T' is looked for only when there is no
    // blank.
    qsizetype at = trimmed.indexOf(QLatin1Char(' '));
    if (at < 0)
        at = trimmed.indexOf(QLatin1Char('T'));
    // A date alone reads as midnight, so "2020-04-30" and QDate(2020, 4, 30) give the same moment.
    if (at < 0)
        return QTime(0, 0);
    const QString rest = trimmed.mid(at + 1).trimmed();
    // The first format that parses wins: "3:00:00 PM" matches "h:mm:ss AP" and gives 15:00.
    for (const char* format : {"h:mm:ss AP", "h:mm AP", "H:mm:ss", "H:mm", "H:mm:ss.zzz"}) {
        const QTime time = QTime::fromString(rest, QLatin1String(format));
        if (time.isValid())
            return time;
    }
    const QTime iso = QTime::fromString(rest, Qt::ISODateWithMs);
    if (iso.isValid())
        return iso;
    // Trailing text that is no time makes the whole value no moment.
    return std::nullopt;
}

// A value read as a moment (date and time of day, without a zone).
std::optional<QDateTime> momentOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QDate:
        return QDateTime(value.toDate(), QTime(0, 0));
    case QMetaType::QDateTime: {
        const QDateTime moment = value.toDateTime();
        // Rebuilding from date and clock time drops the time spec, so two values with the same
        // reading compare equal whatever their spec.
        return QDateTime(moment.date(), moment.time());
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        const auto date = parseDateText(text);
        if (!date)
            return std::nullopt;
        const auto time = timeAfterDate(text);
        if (!time)
            return std::nullopt;
        return QDateTime(*date, *time);
    }
    default:
        return std::nullopt;
    }
}

bool isIntegral(const QVariant& value) {
    // Unsigned 64-bit values also count as integral and compare through toLongLong.
    return isInt64Type(value.metaType()) || value.typeId() == QMetaType::ULongLong;
}

bool isNumber(const QVariant& value) {
    return isIntegral(value) || value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The rows of a one-key query as stored, with the connection's own time-outs.
// A key whose bytes are not UTF-8 binds as those bytes and finds its own row.
std::vector<QVariantList> storedRows(Connection& clients, QLatin1StringView sql, const QVariant& key) {
    // The third field asks for values as stored, filling `stored` rather than read rows.
    std::vector<StatementResult> results = clients.executeBatch({{QString(sql), {key}, true}});
    return results.empty() ? std::vector<QVariantList>() : std::move(results.front().stored);
}

} // namespace

QByteArray databaseKey(const QVariant& key) {
    // Null gives an empty array, which differs from every prefixed key.
    if (key.isNull())
        return {};
    // The leading byte keeps kinds apart: a text key and a byte key with the same bytes never
    // match.
    if (key.metaType() == QMetaType::fromType<RawText>())
        return 'r' + key.value<RawText>().bytes;
    if (key.typeId() == QMetaType::QByteArray)
        return 'b' + key.toByteArray();
    const QString text = key.toString();
    // ASCII folds by its letters alone, without a trip through Unicode's
    // tables: a run takes the key of every client it writes ahead twice.
    QByteArray folded(text.size() + 1, Qt::Uninitialized);
    folded[0] = 't';
    char* out = folded.data() + 1;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        // At the first non-ASCII unit the fast path is dropped and the whole text is case-folded
        // and encoded as UTF-8; "AbC" stays on the fast path and gives "tabc".
        if (unit >= 0x80)
            return 't' + text.toCaseFolded().toUtf8();
        *out++ = static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
    }
    return folded;
}

std::optional<QDateTime> storedMoment(const QVariant& value) {
    return momentOf(value);
}

std::optional<HoldColumns> currentHoldColumns(Connection& clients, const QVariant& clientUid) {
    const std::vector<QVariantList> rows = storedRows(clients, kHoldColumnsSql, clientUid);
    // A row with fewer than three columns counts as no client.
    if (rows.empty() || rows.front().size() < 3)
        return std::nullopt;
    return HoldColumns{rows.front()[0], rows.front()[1], rows.front()[2]};
}

std::optional<QVariant> currentClientSalon(Connection& clients, const QVariant& clientUid) {
    const std::vector<QVariantList> rows = storedRows(clients, kClientSalonSql, clientUid);
    if (rows.empty() || rows.front().isEmpty())
        return std::nullopt;
    return rows.front()[0];
}

std::optional<QVariant> currentExpiration(Connection& clients, const QVariant& position) {
    const std::vector<QVariantList> rows = storedRows(clients, kExpirationSql, position);
    if (rows.empty() || rows.front().isEmpty())
        return std::nullopt;
    return rows.front()[0];
}

std::vector<std::pair<QVariant, QVariant>> currentPackageExpirations(Connection& clients,
                                                                     const QVariant& clientUid) {
    std::vector<std::pair<QVariant, QVariant>> expirations;
    // Rows come in the database's order; a row with fewer than two columns is skipped.
    for (const QVariantList& row : storedRows(clients, kClientExpirationsSql, clientUid))
        if (row.size() >= 2)
            expirations.emplace_back(row[0], row[1]);
    return expirations;
}

bool sameStoredValue(const QVariant& a, const QVariant& b) {
    // Null equals only null, so a null and an empty text differ.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const auto momentA = momentOf(a), momentB = momentOf(b);
    // If either side reads as a moment, both must: "4/30/2020 3:00 PM" equals a QDateTime at
    // 15:00, but a date and a plain number never match.
    if (momentA || momentB)
        return momentA && momentB && *momentA == *momentB;
    if (isNumber(a) && isNumber(b)) {
        // Two integers compare as 64-bit, so large ones lose nothing through double; 5 and 5.0
        // compare by double and are equal.
        if (isIntegral(a) && isIntegral(b))
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    if (a.typeId() == QMetaType::QByteArray && b.typeId() == QMetaType::QByteArray)
        return a.toByteArray() == b.toByteArray();
    // Anything else compares as text, case included; a byte array against text goes through
    // toString.
    return a.toString() == b.toString();
}

bool sameHoldColumns(const HoldColumns& a, const HoldColumns& b) {
    return sameStoredValue(a.fhaccount, b.fhaccount) && sameStoredValue(a.fhstart, b.fhstart) &&
           sameStoredValue(a.fhfeestatus, b.fhfeestatus);
}

bool changeIsInDatabase(Connection& clients, const ClientChange& change) {
    // The hold columns are checked only when the change moves them, so a change that moves nothing
    // passes.
    if (movesHold(change)) {
        const auto hold = currentHoldColumns(clients, change.clientUid);
        if (!hold || !sameHoldColumns(*hold, change.after))
            return false;
    }
    for (const PackageChange& package : change.packages) {
        if (!movesPackage(package))
            continue;
        const auto expiration = currentExpiration(clients, package.position);
        // A package with no row, deleted for instance, counts as not in the database.
        if (!expiration || !sameStoredValue(*expiration, package.expirationAfter))
            return false;
    }
    return true;
}

EntryState settledState(Connection& clients, const ClientEntry& entry) {
    // Only Pending entries query the database; any other state stands as recorded.
    if (entry.state != EntryState::Pending)
        return entry.state;
    return changeIsInDatabase(clients, entry.change) ? EntryState::Committed : EntryState::NotCommitted;
}

} // namespace kv
