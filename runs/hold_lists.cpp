#include "runs/hold_lists.h"

#include "core/date_text.h"
#include "db/ado_codes.h"
#include "db/database_kind.h"
#include "db/recordset.h"
#include "db/recordset_factory.h"
#include "errors/guard.h"
#include "runs/hold_statements.h"
#include "runs/package_rules.h"

#include <QHash>
#include <QStringList>

#include <memory>

namespace kv {

namespace {

constexpr int kFieldNotFound = 3265;
constexpr int kInvalidUseOfNull = 94;

Failure fieldNotFound(const QString& name) {
    return Failure(
        kFieldNotFound,
        "Item cannot be found in the collection corresponding to the requested name or ordinal. (" +
            name.toStdString() + ")");
}

// Opens a query on a fresh read-only recordset of the clients database.
std::unique_ptr<Recordset> openQuery(QLatin1StringView statement, const QVariantList& parameters) {
    auto result = PrepareRS(static_cast<std::int32_t>(DatabaseKind::Client), ado::UseClient, ado::OpenStatic,
                            ado::LockReadOnly);
    if (result->state() == ado::StateOpen)
        result->close();
    result->setSource(QString(statement), parameters);
    result->open();
    return result;
}

// Opens the query of a list; one that cannot run is reported and leaves no recordset.
std::unique_ptr<Recordset> openList(ReportingGuard& guard, QLatin1StringView statement,
                                    const QVariantList& parameters) {
    std::unique_ptr<Recordset> result;
    guard.run([&] { result = openQuery(statement, parameters); });
    return result && result->state() == ado::StateOpen ? std::move(result) : nullptr;
}

// The positions of named fields, looked up once per list; a field the list
// lacks reads as null, and when it is one of the first `reported` (those the
// operator is shown) it is reported once.
class Fields {
public:
    Fields(const Recordset& result, const QStringList& names, ReportingGuard* reportMissing = nullptr,
           std::size_t reported = 0) {
        for (const QString& name : names) {
            const int at = result.fieldIndex(name);
            if (at < 0 && reportMissing && m_at.size() < reported)
                reportMissing->run([&] { throw fieldNotFound(name); });
            m_at.push_back(at);
        }
    }
    int at(std::size_t field) const { return m_at[field]; }
    const FieldValue& of(const Recordset& row, std::size_t field) const {
        static const FieldValue kNull;
        return m_at[field] < 0 ? kNull : row.value(m_at[field]);
    }
    const FieldValue& of(const Recordset& rows, qint64 row, std::size_t field) const {
        static const FieldValue kNull;
        return m_at[field] < 0 ? kNull : rows.valueAt(row, m_at[field]);
    }

private:
    std::vector<int> m_at;
};

// Finds the entry of each client by its key as the databases compare keys, so
// that a client read in several stretches is still one client.
template <class Client> class ClientIndex {
public:
    // `expected`: how many clients the list will hold, when known.
    ClientIndex(std::vector<Client>& clients, qint64 expected = 0) : m_clients(clients) {
        if (expected > 0)
            m_at.reserve(static_cast<qsizetype>(expected));
    }
    // The client of `key`, made with `make` when it is met first.
    template <class Make> Client& of(const FieldValue& key, Make&& make) {
        // Rows of one client usually follow each other: no lookup then.
        if (m_last && key == m_lastKey)
            return m_clients[*m_last];
        const QString text = clientKeyText(key);
        auto found = m_at.constFind(text);
        if (found == m_at.constEnd()) {
            m_clients.push_back(make());
            found = m_at.insert(text, m_clients.size() - 1);
        }
        m_last = *found;
        m_lastKey = key;
        return m_clients[*found];
    }

    // The client of a key met before; none for a key never met.
    Client* find(const FieldValue& key) {
        const auto found = m_at.constFind(clientKeyText(key));
        return found == m_at.constEnd() ? nullptr : &m_clients[*found];
    }

private:
    std::vector<Client>& m_clients;
    QHash<QString, std::size_t> m_at;
    std::optional<std::size_t> m_last;
    FieldValue m_lastKey;
};

// The clients of a salon that are on hold already, by key, with their starts as stored.
QHash<QString, FieldValue> clientsOnHold(ReportingGuard& guard, const QString& salonUid) {
    QHash<QString, FieldValue> since;
    const std::unique_ptr<Recordset> held = openList(guard, hold::kSalonHeldClientsSql, {salonUid});
    if (!held)
        return since;
    for (; !held->eof(); held->moveNext())
        since.insert(clientKeyText(held->value(0)), held->value(1));
    return since;
}

// A load cut short would show a list that looks whole: it keeps nothing.
template <class List> LoadResult cancelled(List& list) {
    list.clients.clear();
    return LoadResult::Cancelled;
}

enum CandidateField : std::size_t { LastName, FirstName, Groups, SubGroups, Item, Subitem, Expiration, Uid, Number,
                                    Units, Type, ResetNext, Position };

enum HeldField : std::size_t { HeldLastName, HeldFirstName, HeldUid, HoldStart, HeldNumber };

enum PackageField : std::size_t { PackagePosition, PackageExpiration, PackageGroups, PackageSubGroups, PackageItem,
                                  PackageSubitem, PackageUnits, PackageType, PackageClient };

const QStringList kPackageFields = {"position", "expirationdate", "Groups", "subGroups", "Item",
                                    "Subitem",  "unitsleft",      "type",   "clientid"};

HeldPackage heldPackageOf(const Recordset& rows, qint64 row, const Fields& fields) {
    HeldPackage package{fields.of(rows, row, PackagePosition), fields.of(rows, row, PackageExpiration), {}};
    for (std::size_t part = 0; part < package.nameParts.size(); ++part)
        package.nameParts[part] = fields.of(rows, row, PackageGroups + part);
    if (package.position.isNull())
        throw Failure(kInvalidUseOfNull, "Invalid use of Null");
    return package;
}

// Whether a package row of a release's lists has units left or is unlimited
// (a list without those columns is taken as the statement selected it).
bool activePackageRow(const Recordset& rows, qint64 row, const Fields& fields) {
    if (fields.at(PackageUnits) < 0 || fields.at(PackageType) < 0)
        return true;
    return stillActive(fields.of(rows, row, PackageUnits), fields.of(rows, row, PackageType));
}

// Fields a package list cannot do without.
void requirePackageFields(const Recordset& rows, bool withClient) {
    for (const char* name : {"expirationdate", "position"})
        if (rows.fieldIndex(QLatin1String(name)) < 0)
            throw fieldNotFound(QLatin1String(name));
    if (withClient && rows.fieldIndex(QStringLiteral("clientid")) < 0)
        throw fieldNotFound(QStringLiteral("clientid"));
}

// The packages of every held client of a salon, read in one request, each
// given to its client (as `clientOf` finds it) when it counts for the hold.
template <class ClientOf> void readHeldPackages(const QString& salonUid, const QDate& heldSince, ClientOf&& clientOf) {
    const std::unique_ptr<Recordset> rows = openQuery(hold::kHeldClientsPackagesSql, {heldSince, salonUid, heldSince});
    requirePackageFields(*rows, true);
    const Fields fields(*rows, kPackageFields);
    FieldValue lastKey;
    HeldClient* client = nullptr;
    bool met = false;
    for (qint64 row = 0; row < rows->recordCount(); ++row) {
        if (!activePackageRow(*rows, row, fields))
            continue;
        const FieldValue& key = fields.of(*rows, row, PackageClient);
        if (!met || !(key == lastKey)) {
            lastKey = key;
            client = clientOf(key);
            met = true;
        }
        // A client left alone (its start is no date) has nothing that moves.
        if (!client || !client->holdStart)
            continue;
        HeldPackage package = heldPackageOf(*rows, row, fields);
        if (countsForHold(package.expiration, *client->holdStart))
            client->packages->push_back(std::move(package));
    }
}

} // namespace

QString packageNameOf(const std::array<FieldValue, 4>& parts) {
    QString name;
    for (const FieldValue& value : parts) {
        const QString part = value.toDisplayText().trimmed();
        if (part.isEmpty())
            continue;
        if (!name.isEmpty())
            name += QLatin1Char(' ');
        name += part;
    }
    return name;
}

QString CandidateList::nameOf(const CandidatePackage& package) const {
    return packageNameOf({values.at(package.nameParts[0]), values.at(package.nameParts[1]),
                          values.at(package.nameParts[2]), values.at(package.nameParts[3])});
}

QString CandidateList::expirationTextOf(const CandidatePackage& package) const {
    const FieldValue& expiration = expirationOf(package);
    const auto date = dateIn(expiration);
    return date ? shortDateText(*date) : notADateText(expiration);
}

QString CandidateClient::onHoldText() const {
    return heldSince ? heldSinceText(*heldSince) : QString();
}

std::size_t CandidateList::packageCount() const {
    std::size_t count = 0;
    for (const CandidateClient& client : clients)
        count += client.packages.size();
    return count;
}

bool HeldPackage::leftOut() const {
    return !dateIn(expiration).has_value();
}

QString HeldClient::holdStartText() const {
    return holdStart ? holdStartStored.toDisplayText() : notADateText(holdStartStored);
}

LoadResult BuildTempDBforClientPackages(CandidateList& list, const QString& salonUid, const QDate& expiringFrom,
                                        const QDate& today, ProgressSink& progress, ErrorInfo* failure,
                                        const char* label) {
    list = CandidateList{salonUid, expiringFrom, today, {}, {}};
    ReportingGuard guard(label);
    const std::unique_ptr<Recordset> result =
        openList(guard, hold::kHoldCandidatesSql, {expiringFrom, expiringFrom, salonUid});
    if (!result) {
        if (failure)
            *failure = guard.lastError();
        return LoadResult::QueryFailed;
    }
    if (result->eof())
        return LoadResult::NoRecords;
    const QHash<QString, FieldValue> onHold = clientsOnHold(guard, salonUid);
    const Fields fields(*result,
                        {"LastName", "FirstName", "Groups", "subGroups", "Item", "Subitem", "ExpirationDate",
                         "ClientUID", "ClientNumber", "unitsleft", "type", "resetnext", "position"},
                        &guard, Uid + 1);
    // Without these the statement's own tests are taken as they stand.
    const bool testsActive = fields.at(Units) >= 0 && fields.at(Type) >= 0 && fields.at(ResetNext) >= 0;
    const auto total = static_cast<int>(result->recordCount());
    // A client has several package rows: the index grows as clients come.
    ClientIndex<CandidateClient> index(list.clients);
    int read = 0;
    for (; !result->eof(); result->moveNext()) {
        ++read;
        const Recordset& row = *result;
        // Units left means a number above 0, a next reset a date after the chosen one.
        if (!testsActive ||
            stillActive(fields.of(row, Units), fields.of(row, Type), &fields.of(row, ResetNext), expiringFrom)) {
            const FieldValue& key = fields.of(row, Uid);
            CandidateClient& client = index.of(key, [&] {
                CandidateClient made{key.toVariant(), fields.of(row, LastName).toDisplayText(),
                                     fields.of(row, FirstName).toDisplayText(),
                                     list.values.addOwn(fields.of(row, Number)),
                                     std::nullopt, {}};
                const auto held = onHold.constFind(clientKeyText(key));
                if (held != onHold.constEnd())
                    made.heldSince = *held;
                return made;
            });
            client.packages.push_back(
                {list.values.addOwn(fields.of(row, Position)), list.values.add(fields.of(row, Expiration), Expiration),
                 {list.values.add(fields.of(row, Groups), Groups), list.values.add(fields.of(row, SubGroups), SubGroups),
                  list.values.add(fields.of(row, Item), Item), list.values.add(fields.of(row, Subitem), Subitem)}});
        }
        if (!progress.keepGoing(read, total))
            return cancelled(list);
    }
    skipSilently([&] { result->close(); });
    // What the vectors grew by beyond their packages goes back.
    for (CandidateClient& client : list.clients)
        client.packages.shrink_to_fit();
    list.clients.shrink_to_fit();
    list.values.finishAdding();
    return list.clients.empty() ? LoadResult::NoRecords : LoadResult::Rows;
}

LoadResult ClientPackagesRemoveHold(HeldList& list, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress, ErrorInfo* failure, const char* label) {
    list = HeldList{salonUid, heldSince, {}};
    ReportingGuard guard(label);
    const std::unique_ptr<Recordset> result = openList(guard, hold::kHeldClientsSql, {heldSince, salonUid});
    if (!result) {
        if (failure)
            *failure = guard.lastError();
        return LoadResult::QueryFailed;
    }
    if (result->eof())
        return LoadResult::NoRecords;
    const Fields fields(*result, {"LastName", "FirstName", "ClientUID", "fhStart", "ClientNumber"}, &guard,
                              HoldStart + 1);
    const auto total = static_cast<int>(result->recordCount());
    ClientIndex<HeldClient> index(list.clients, total); // a row per client
    list.clients.reserve(static_cast<std::size_t>(total));
    int read = 0;
    for (; !result->eof(); result->moveNext()) {
        ++read;
        const Recordset& row = *result;
        const FieldValue& key = fields.of(row, HeldUid);
        // A client is one row of client_general; a key met again is the same client.
        index.of(key, [&] {
            const FieldValue& start = fields.of(row, HoldStart);
            return HeldClient{key.toVariant(),
                              fields.of(row, HeldLastName).toDisplayText(),
                              fields.of(row, HeldFirstName).toDisplayText(),
                              fields.of(row, HeldNumber),
                              start,
                              dateIn(start),
                              std::nullopt};
        });
        if (!progress.keepGoing(read, total))
            return cancelled(list);
    }
    skipSilently([&] { result->close(); });
    // Without them a release and its preview read each client's packages on
    // their own, a request per client.
    for (HeldClient& client : list.clients)
        if (client.holdStart)
            client.packages.emplace();
    const bool packagesRead =
        guard.run([&] { readHeldPackages(salonUid, heldSince, [&](const FieldValue& key) { return index.find(key); }); });
    // Packages read in part are none read: each client's are then read with it.
    if (!packagesRead)
        for (HeldClient& client : list.clients)
            client.packages.reset();
    return LoadResult::Rows;
}

std::vector<HeldPackage> readClientPackages(const QVariant& clientKey, const QDate& holdStart) {
    const std::unique_ptr<Recordset> rows = openQuery(hold::kClientPackagesSql, {clientKey, holdStart});
    requirePackageFields(*rows, false);
    const Fields fields(*rows, kPackageFields);
    std::vector<HeldPackage> packages;
    for (qint64 row = 0; row < rows->recordCount(); ++row)
        if (activePackageRow(*rows, row, fields))
            packages.push_back(heldPackageOf(*rows, row, fields));
    return packages;
}

} // namespace kv
