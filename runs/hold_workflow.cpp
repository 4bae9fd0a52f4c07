#include "runs/hold_workflow.h"

#include "core/clock.h"
#include "core/date_text.h"
#include "db/ado_codes.h"
#include "db/data_environment.h"
#include "db/database_kind.h"
#include "db/recordset_factory.h"
#include "errors/guard.h"
#include "runs/grid_cells.h"
#include "runs/grid_model.h"
#include "runs/hold_statements.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <any>

#include <limits>
#include <vector>

namespace kv {

namespace {

constexpr int kFieldNotFound = 3265;
constexpr int kInvalidUseOfNull = 94;
// A statement that did not change the one row it names.
constexpr int kRowNotChanged = 3219;

Failure fieldNotFound(const QString& name) {
    return Failure(
        kFieldNotFound,
        "Item cannot be found in the collection corresponding to the requested name or ordinal. (" +
            name.toStdString() + ")");
}

// A field value read as a date, or nothing when it is no date.
std::optional<QDate> dateIn(const FieldValue& value) {
    if (value.isDate())
        return value.date().date();
    if (value.isText())
        return parseDateText(value.text());
    return std::nullopt;
}

// Whether a package has units left: only a number above 0 counts ('abc' sorts
// after every number, so the statement's own test lets it through).
bool hasUnitsLeft(const FieldValue& units) {
    if (units.isInteger())
        return units.integer() > 0;
    if (units.isReal())
        return units.real() > 0;
    if (units.isText()) {
        bool ok = false;
        const double number = units.text().trimmed().toDouble(&ok);
        return ok && number > 0;
    }
    return false;
}

// 'UNLIMITED' as the databases compare it: any letter case, trailing blanks aside.
bool isUnlimited(const FieldValue& type) {
    if (!type.isText())
        return false;
    QStringView text = type.text();
    while (!text.isEmpty() && text.back() == QLatin1Char(' '))
        text.chop(1);
    return text.compare(QLatin1String("UNLIMITED"), Qt::CaseInsensitive) == 0;
}

// Whether a package the statements selected as active is one: units left or
// unlimited (or, on the candidate list, a next reset after the date), each
// read as what it says rather than as the engine happens to sort it.
bool stillActive(const FieldValue& units, const FieldValue& type, const FieldValue* resetNext = nullptr,
                 const QDate& date = {}) {
    if (hasUnitsLeft(units) || isUnlimited(type))
        return true;
    if (!resetNext)
        return false;
    const auto reset = dateIn(*resetNext);
    return reset && *reset > date;
}

Connection& clientConnection() {
    return dataEnvironment2().connection(QStringLiteral("KVClient"));
}

// A date as a run writes it: on a database that keeps dates as text (or into
// a column read as text) as the short date text its programs always wrote,
// M/D/YYYY; elsewhere as a date.
QVariant dateToWrite(const Connection& connection, const QDate& date, bool readAsText = false) {
    if (connection.keepsDatesAsText() || readAsText)
        return shortDateText(date);
    return date;
}

// What the "On Hold" column says of a client on hold since `start`.
QString heldSinceText(const FieldValue& start) {
    if (start.isNull())
        return QStringLiteral("on hold");
    if (const auto date = dateIn(start))
        return onHoldSinceText(*date);
    return QStringLiteral("on hold, start ") + notADateText(start);
}

// An UPDATE of a run names one row; anything else rolls its client back.
void expectOneRow(int changed, const char* what) {
    if (changed == 1)
        return;
    if (changed < 0)
        throw Failure(ErrorCode::InvalidArgument,
                      std::string("The database did not tell whether ") + what + "; nothing was changed");
    throw Failure(kRowNotChanged, std::string("The update of ") + what + " changed " +
                                      std::to_string(changed) + " rows instead of one; nothing was changed");
}

// How a client's transaction ended.
enum class Ending { Committed, RolledBack, Failed, Unknown };

// A client's entry in the run's record, as its transaction goes.
struct ClientRecord {
    std::optional<qint64> entry;
    // The client's values moved after its entry was written ahead: a rollback
    // is marked at once, for the database alone could no longer tell.
    bool markAtOnce = false;
};

// Runs `work` in a transaction of its own: committed when `work` says so,
// rolled back when it says not to or fails. A failure is rolled back before it
// is reported, so that no lock waits while an error box does. A recorded entry
// is marked after the commit or the rollback; after a commit whose answer
// never came it stays unmarked, as after a crash, so that whoever reads the
// record settles it against the database.
template <class Work>
Ending inOwnTransaction(ReportingGuard& guard, Connection& connection, RunRecorder* recorder, ClientRecord& record,
                        Work&& work) {
    Ending ending = Ending::Failed;
    const auto rolledBack = [&] {
        if (!recorder || !record.entry)
            return;
        skipSilently([&] {
            recorder->rolledBack(*record.entry);
            if (record.markAtOnce)
                recorder->flush();
        });
    };
    guard.run([&] {
        connection.beginTrans();
        try {
            if (!work(record)) {
                connection.rollbackTrans();
                rolledBack();
                ending = Ending::RolledBack;
                return;
            }
        } catch (...) {
            skipSilently([&] {
                if (connection.inTransaction())
                    connection.rollbackTrans();
            });
            rolledBack();
            throw;
        }
        try {
            connection.commitTrans();
        } catch (const CommitOutcomeUnknown&) {
            ending = Ending::Unknown;
            throw;
        }
        ending = Ending::Committed;
        // A mark that cannot be written leaves the entry unmarked; whoever reads
        // the record checks such an entry against the database.
        if (recorder && record.entry)
            skipSilently([&] { recorder->committed(*record.entry); });
    });
    return ending;
}

// An entry written ahead of a client's transaction, with what it holds.
struct AheadEntry {
    qint64 entry = 0;
    ClientChange change;
};

// Whether two values are the same stored value: same type, same value (a
// date's text rewritten in another form is another value).
bool sameStored(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a.metaType() == b.metaType() && a == b;
}
bool sameStored(const HoldColumns& a, const HoldColumns& b) {
    return sameStored(a.fhaccount, b.fhaccount) && sameStored(a.fhstart, b.fhstart) &&
           sameStored(a.fhfeestatus, b.fhfeestatus);
}
// Whether an entry written ahead still says what the client's transaction does.
bool sameChange(const ClientChange& a, const ClientChange& b) {
    if (!sameStored(a.before, b.before) || !sameStored(a.after, b.after) || a.packages.size() != b.packages.size())
        return false;
    for (std::size_t at = 0; at < a.packages.size(); ++at)
        if (!sameStored(a.packages[at].position, b.packages[at].position) ||
            !sameStored(a.packages[at].expirationBefore, b.packages[at].expirationBefore) ||
            !sameStored(a.packages[at].expirationAfter, b.packages[at].expirationAfter))
            return false;
    return true;
}

// Inside a client's transaction, once its change is known: its entry, written
// ahead (and written again when the change is no longer what it says) or
// written now.
void recordInTransaction(RunRecorder* recorder, const AheadEntry* ahead, const ClientChange& change,
                         ClientRecord& record) {
    if (!recorder)
        return;
    if (!ahead) {
        record.entry = recorder->record(change);
        return;
    }
    record.entry = ahead->entry;
    if (!sameChange(ahead->change, change)) {
        record.markAtOnce = true;
        recorder->rewrite(ahead->entry, change);
    }
}

// The autocommit of a run's chained transactions comes back when the run ends.
class TransactionRun {
public:
    explicit TransactionRun(Connection* connection) : m_connection(connection) {}
    ~TransactionRun() {
        if (m_connection)
            skipSilently([&] { m_connection->endTransactions(); });
    }
    TransactionRun(const TransactionRun&) = delete;
    TransactionRun& operator=(const TransactionRun&) = delete;

private:
    Connection* m_connection;
};

Connection* clientConnectionOrNull() {
    Connection* connection = nullptr;
    skipSilently([&] { connection = &clientConnection(); });
    return connection;
}

bool connectionLost() {
    const Connection* connection = clientConnectionOrNull();
    return connection && connection->lost();
}

// The rows of one result of a batch.
const StatementResult& rowsOf(const std::vector<StatementResult>& results, std::size_t at) {
    if (at >= results.size() || !results[at].hasRows)
        throw Failure(ErrorCode::InvalidArgument, "The database gave no rows where rows were expected");
    return results[at];
}
qint64 changedBy(const std::vector<StatementResult>& results, std::size_t at) {
    return at < results.size() ? results[at].changed : -1;
}

// The hold columns of a result read as stored (see BatchStatement::asStored).
std::optional<HoldColumns> holdColumnsIn(const StatementResult& result) {
    if (result.stored.empty() || result.stored.front().size() < 3)
        return std::nullopt;
    const QVariantList& row = result.stored.front();
    return HoldColumns{row[0], row[1], row[2]};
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

// Opens the list query of a loader; a query that cannot run is reported and
// leaves no recordset.
std::unique_ptr<Recordset> openList(ReportingGuard& guard, QLatin1StringView statement,
                                    const QVariantList& parameters) {
    std::unique_ptr<Recordset> result;
    guard.run([&] { result = openQuery(statement, parameters); });
    return result && result->state() == ado::StateOpen ? std::move(result) : nullptr;
}

// The column positions of named fields, looked up once per load.
std::vector<int> positionsOf(const Recordset* result, const QStringList& names) {
    std::vector<int> positions;
    positions.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        positions.push_back(result ? result->fieldIndex(name) : -1);
    return positions;
}

// Appends the text a cell shows of a field: empty for null. A field the list
// lacks is reported under the loader's label and leaves the cell empty.
void appendFieldText(ReportingGuard& guard, GridCells& cells, const Recordset& row, int position,
                     const QString& name) {
    const bool appended = guard.run([&] {
        if (position < 0)
            throw fieldNotFound(name);
        const FieldValue& value = row.value(position);
        if (value.isText())
            cells.appendCell(value.text()); // shared with the result, not copied
        else
            cells.appendCell(value.toDisplayText());
    });
    if (!appended)
        cells.appendCell(QString());
}

// A client's key as read, and the tool tip of its name cells, so that clients
// of the same name can be told apart.
struct ClientIdentity {
    QVariant key;
    QString toolTip;
};
ClientIdentity identityOf(const Recordset& row, int uidAt, int numberAt) {
    ClientIdentity identity;
    if (uidAt < 0)
        return identity;
    const FieldValue& uid = row.value(uidAt);
    identity.key = uid.toVariant();
    identity.toolTip = QStringLiteral("UID ") + uid.toDisplayText();
    if (numberAt >= 0 && !row.value(numberAt).isNull())
        identity.toolTip += QStringLiteral("\nClient number ") + row.value(numberAt).toDisplayText();
    return identity;
}

// Where a list finds its client: the UID (the row's key) and the client number.
struct ClientColumns {
    int uidAt = -1;
    int numberAt = -1;
};

// Fills the grid from every row of a list, all at once. `fillRow` appends
// the texts of one row's cells to the cells it is given.
// Fills the grid from every row of a list that `keepRow` keeps, all at once.
template <class FillRow, class KeepRow>
LoadResult fillGrid(GridModel& grid, Recordset* result, ProgressSink& progress, ClientColumns client,
                    FillRow&& fillRow, KeepRow&& keepRow) {
    grid.setRows(0);
    if (!result)
        return LoadResult::QueryFailed;
    if (result->eof())
        return LoadResult::NoRecords;

    const auto total = static_cast<std::size_t>(result->recordCount());
    GridCells cells(grid.columns());
    std::vector<GridModel::RowIdentity> clients;
    std::vector<std::uint32_t> clientOfRow;
    cells.reserveRows(total);
    clientOfRow.reserve(total);
    FieldValue lastUid, lastNumber;
    std::size_t read = 0;
    for (; !result->eof(); result->moveNext()) {
        ++read;
        if (!keepRow(*result)) {
            if (!progress.keepGoing(static_cast<int>(read), static_cast<int>(total)))
                return LoadResult::Cancelled;
            continue;
        }
        fillRow(*result, cells);
        cells.endRow();
        // A client's packages follow one another: its key and tool tip are
        // worked out once and shared by its rows.
        const bool sameClient = !clients.empty() && client.uidAt >= 0 &&
                                result->value(client.uidAt) == lastUid &&
                                (client.numberAt < 0 || result->value(client.numberAt) == lastNumber);
        if (!sameClient) {
            ClientIdentity identity = identityOf(*result, client.uidAt, client.numberAt);
            clients.push_back({std::move(identity.key), std::move(identity.toolTip)});
            if (client.uidAt >= 0)
                lastUid = result->value(client.uidAt);
            if (client.numberAt >= 0)
                lastNumber = result->value(client.numberAt);
        }
        clientOfRow.push_back(static_cast<std::uint32_t>(clients.size() - 1));
        // A load cut short would show a list that looks whole: show none.
        if (!progress.keepGoing(static_cast<int>(read), static_cast<int>(total)))
            return LoadResult::Cancelled;
    }
    if (clientOfRow.empty())
        return LoadResult::NoRecords;
    grid.setAllCells(std::move(cells), std::move(clients), std::move(clientOfRow));
    return LoadResult::Rows;
}

// The clients of a salon that are on hold already: what the candidate list
// says of each, by its UID in lower case.
QHash<QString, QString> clientsOnHold(ReportingGuard& guard, const QString& salonUid) {
    QHash<QString, QString> since;
    const std::unique_ptr<Recordset> held = openList(guard, hold::kSalonHeldClientsSql, {salonUid});
    if (!held)
        return since;
    for (; !held->eof(); held->moveNext())
        since.insert(held->value(0).toDisplayText().toLower(), heldSinceText(held->value(1)));
    return since;
}

bool isOnHold(const HoldColumns& hold) {
    return hold.fhaccount.isValid() && !hold.fhaccount.isNull() && hold.fhaccount.toLongLong() == 1;
}


QString clientKeyText(const QVariant& key) {
    return FieldValue::fromVariant(key).toDisplayText().toLower();
}

// Whether a package read with the list still counts for a hold that began on
// `holdStart`, as the release's own condition (expiring on or after that day)
// reads it: text that is no date sorts after every date there, so such a
// package is selected, and then left out (HeldPackage::leftOut).
bool countsForHold(const FieldValue& expiration, const QDate& holdStart) {
    if (expiration.isNull())
        return false;
    if (expiration.isDate())
        return expiration.date().date() >= holdStart;
    if (expiration.isText())
        if (const auto date = parseDateText(expiration.text()))
            return *date >= holdStart;
    return true;
}

struct PackageColumns {
    int position = -1;
    int expiration = -1;
    std::vector<int> nameAt;
    int units = -1;
    int type = -1;
};

// Whether a package row of a release's lists has units left or is unlimited
// (a list without those columns is taken as the statement selected it).
bool activePackageRow(const Recordset& packages, qint64 row, const PackageColumns& columns) {
    if (columns.units < 0 || columns.type < 0)
        return true;
    return stillActive(packages.valueAt(row, columns.units), packages.valueAt(row, columns.type));
}

HeldPackage heldPackageOf(const Recordset& packages, qint64 row, const PackageColumns& columns) {
    HeldPackage package{packages.valueAt(row, columns.position), packages.valueAt(row, columns.expiration), {}};
    for (std::size_t part = 0; part < package.nameParts.size() && part < columns.nameAt.size(); ++part)
        if (columns.nameAt[part] >= 0)
            package.nameParts[part] = packages.valueAt(row, columns.nameAt[part]);
    if (package.position.isNull())
        throw Failure(kInvalidUseOfNull, "Invalid use of Null");
    return package;
}
PackageColumns packageColumnsOf(const Recordset& packages) {
    PackageColumns columns{packages.fieldIndex(QStringLiteral("position")),
                           packages.fieldIndex(QStringLiteral("expirationdate")),
                           positionsOf(&packages, {"Groups", "subGroups", "Item", "Subitem"}),
                           packages.fieldIndex(QStringLiteral("unitsleft")),
                           packages.fieldIndex(QStringLiteral("type"))};
    if (columns.expiration < 0)
        throw fieldNotFound(QStringLiteral("expirationdate"));
    if (columns.position < 0)
        throw fieldNotFound(QStringLiteral("position"));
    return columns;
}

// One client's packages that releasing a hold that began on `holdStart`
// moves, read now (when the list did not read them).
std::vector<HeldPackage> readClientPackages(const QVariant& clientKey, const QDate& holdStart) {
    const std::unique_ptr<Recordset> packages = openQuery(hold::kClientPackagesSql, {clientKey, holdStart});
    const PackageColumns columns = packageColumnsOf(*packages);
    std::vector<HeldPackage> result;
    result.reserve(static_cast<std::size_t>(packages->recordCount()));
    for (qint64 row = 0; row < packages->recordCount(); ++row)
        if (activePackageRow(*packages, row, columns))
            result.push_back(heldPackageOf(*packages, row, columns));
    return result;
}

// The packages of every client a held list shows, as read in one request: the
// rows stay in the result, found by the client's UID in lower case (SQL
// Server joins UIDs without regard to case); a client's are copied out only
// when it is previewed or released.
struct HeldPackages {
    std::shared_ptr<Recordset> rows;
    PackageColumns columns;
    QHash<QString, std::vector<qint64>> rowsOfClient;
};

HeldPackages readHeldPackages(const QString& salonUid, const QDate& heldSince) {
    HeldPackages result;
    result.rows = openQuery(hold::kHeldClientsPackagesSql, {heldSince, salonUid, heldSince});
    const Recordset& packages = *result.rows;
    result.columns = packageColumnsOf(packages);
    const int client = packages.fieldIndex(QStringLiteral("clientid"));
    if (client < 0)
        throw fieldNotFound(QStringLiteral("clientid"));
    // A client's packages come one after another: its entry is looked up once.
    FieldValue lastClient;
    std::vector<qint64>* rowsOfClient = nullptr;
    for (qint64 row = 0; row < packages.recordCount(); ++row) {
        if (!activePackageRow(packages, row, result.columns))
            continue;
        const FieldValue& uid = packages.valueAt(row, client);
        if (!rowsOfClient || !(uid == lastClient)) {
            lastClient = uid;
            rowsOfClient = &result.rowsOfClient[uid.toDisplayText().toLower()];
        }
        rowsOfClient->push_back(row);
    }
    return result;
}

// The packages the list read for the client of a held row, those that count
// for its hold; nothing when the list read none for the grid.
std::optional<std::vector<HeldPackage>> listedPackagesOf(const GridModel& held, int row, const QDate& holdStart) {
    const auto* all = std::any_cast<HeldPackages>(&held.listData());
    if (!all)
        return std::nullopt;
    std::vector<HeldPackage> packages;
    const auto rows = all->rowsOfClient.constFind(clientKeyText(clientKeyOf(held, row, HeldColumn::ClientUid)));
    if (rows == all->rowsOfClient.constEnd())
        return packages;
    for (const qint64 at : *rows) {
        HeldPackage package = heldPackageOf(*all->rows, at, all->columns);
        if (countsForHold(package.expiration, holdStart))
            packages.push_back(std::move(package));
    }
    return packages;
}

} // namespace

QString HeldPackage::name() const {
    QString name;
    for (const FieldValue& value : nameParts) {
        const QString part = value.toDisplayText().trimmed();
        if (part.isEmpty())
            continue;
        if (!name.isEmpty())
            name += QLatin1Char(' ');
        name += part;
    }
    return name;
}

bool HeldPackage::leftOut() const {
    return !dateIn(expiration).has_value();
}

QString notADateText(const FieldValue& value) {
    if (value.isRawText())
        return QStringLiteral("not a date: 0x") + QString::fromLatin1(value.rawText().bytes.toHex());
    const QString text = value.toDisplayText();
    return QStringLiteral("not a date: ") + (text.isEmpty()            ? QStringLiteral("(empty)")
                                             : text.trimmed().isEmpty() ? QStringLiteral("(blank)")
                                                                        : text);
}

int holdDays(const QDate& holdStart, const QDate& today) {
    const qint64 days = holdStart.daysTo(today);
    if (days > std::numeric_limits<std::int16_t>::max())
        throw Failure(ErrorCode::Overflow, "Overflow");
    return days < 0 ? 0 : static_cast<int>(days);
}

QDate extendedExpiration(const QDate& expiration, int days) {
    static const QDate kLastDate(9999, 12, 31);
    QDate extended = expiration.addDays(days);
    if (expiration.isValid() && expiration <= kLastDate && (!extended.isValid() || extended > kLastDate))
        extended = kLastDate;
    // Only a date that reads back as itself may be written.
    if (!extended.isValid() || extended.year() < 1 || extended > kLastDate ||
        parseDateText(shortDateText(extended)) != extended)
        throw Failure(ErrorCode::Overflow, "The new expiration date cannot be written");
    return extended;
}

QColor savedRowColor() {
    return QColor(0x00, 0xFF, 0x00);
}

QString onHoldSinceText(const QDate& start) {
    return QStringLiteral("on hold since ") + shortDateText(start);
}

QVariant clientKeyOf(const GridModel& grid, int row, int column) {
    const QVariant key = grid.rowKey(row);
    return key.isValid() ? key : QVariant(grid.cellText(row, column));
}

LoadResult BuildTempDBforClientPackages(GridModel& grid, const QString& salonUid, const QDate& expiringFrom,
                                        ProgressSink& progress, ErrorInfo* failure) {
    ReportingGuard guard("BuildTempDBforClientPackages");
    const std::unique_ptr<Recordset> result =
        openList(guard, hold::kHoldCandidatesSql, {expiringFrom, expiringFrom, salonUid});
    if (!result && failure)
        *failure = guard.lastError();
    // Clients already on hold say so as their rows are filled.
    const QHash<QString, QString> onHold =
        result && !result->eof() ? clientsOnHold(guard, salonUid) : QHash<QString, QString>();

    static const QStringList names = {"LastName", "FirstName",    "Groups",    "subGroups", "Item",
                                      "Subitem",  "ExpirationDate", "ClientUID", "ClientNumber",
                                      "unitsleft", "type",         "resetnext"};
    const std::vector<int> at = positionsOf(result.get(), names);
    // The statement's tests, read as what they say: units left means a number
    // above 0, a next reset means a date after the chosen one.
    const auto active = [&](const Recordset& row) {
        if (at[9] < 0 || at[10] < 0 || at[11] < 0)
            return true;
        return stillActive(row.value(at[9]), row.value(at[10]), &row.value(at[11]), expiringFrom);
    };
    QHash<QDate, QString> dateTexts; // a list holds a few hundred dates: each is written once
    QString lastUid, lastOnHold;
    const LoadResult loaded =
        fillGrid(grid, result.get(), progress, {at[7], at[8]}, [&](const Recordset& row, GridCells& cells) {
            for (int c = 0; c < 6; ++c)
                appendFieldText(guard, cells, row, at[static_cast<std::size_t>(c)], names[c]);
            QString expiration;
            guard.run([&] {
                if (at[6] < 0)
                    throw fieldNotFound(names[6]);
                const auto date = dateIn(row.value(at[6]));
                if (!date) {
                    // Selected because text that is no date sorts after every
                    // date: shown as what it is.
                    expiration = notADateText(row.value(at[6]));
                    return;
                }
                const auto known = dateTexts.constFind(*date);
                expiration =
                    known != dateTexts.constEnd() ? *known : *dateTexts.insert(*date, shortDateText(*date));
            });
            cells.appendCell(expiration);
            appendFieldText(guard, cells, row, at[7], names[7]);
            if (!onHold.isEmpty()) {
                guard.run([&] {
                    const QString uid = at[7] < 0 ? QString() : row.value(at[7]).toDisplayText();
                    if (uid != lastUid) {
                        lastUid = uid;
                        lastOnHold = onHold.value(uid.toLower());
                    }
                });
                cells.appendCell(lastOnHold);
            }
        },
        active);
    skipSilently([&] {
        if (result)
            result->close();
    });
    return loaded;
}

LoadResult ClientPackagesRemoveHold(GridModel& grid, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress, ErrorInfo* failure) {
    ReportingGuard guard("ClientPackagesRemoveHold");
    const std::unique_ptr<Recordset> result = openList(guard, hold::kHeldClientsSql, {heldSince, salonUid});
    if (!result && failure)
        *failure = guard.lastError();

    static const QStringList names = {"LastName", "FirstName", "ClientUID", "fhStart", "ClientNumber"};
    const std::vector<int> at = positionsOf(result.get(), names);
    const QDate today = Clock::today();
    const LoadResult loaded =
        fillGrid(grid, result.get(), progress, {at[2], at[4]}, [&](const Recordset& row, GridCells& cells) {
            for (int c = 0; c < 3; ++c)
                appendFieldText(guard, cells, row, at[static_cast<std::size_t>(c)], names[c]);
            QString started, days;
            guard.run([&] {
                if (at[3] < 0)
                    throw fieldNotFound(names[3]);
                const FieldValue& start = row.value(at[3]);
                const auto date = dateIn(start);
                if (!date) {
                    // The days cannot be told: a release leaves this client alone.
                    started = notADateText(start);
                    return;
                }
                started = start.toDisplayText();
                days = QString::number(holdDays(*date, today));
            });
            cells.appendCell(started);
            cells.appendCell(days);
        },
        [](const Recordset&) { return true; });
    skipSilently([&] {
        if (result)
            result->close();
    });
    // Without them a release and its preview read each client's packages on
    // their own, a request per client.
    if (loaded == LoadResult::Rows)
        guard.run([&] { grid.setListData(readHeldPackages(salonUid, heldSince)); });
    return loaded;
}

namespace {

enum class PlaceOutcome { Done, AlreadyOnHold, Failed, Unknown };

// Puts one client on hold unless a hold runs already; `since` tells its start
// then. One request reads the client's hold columns and puts the hold, a
// second commits or rolls back.
PlaceOutcome placeHold(ReportingGuard& guard, const QVariant& clientKey, const QDate& holdStart,
                       RunRecorder* recorder, const QString& lastName, const QString& firstName,
                       QString& since, const AheadEntry* ahead = nullptr) {
    Connection* connection = clientConnectionOrNull();
    if (!connection) {
        guard.run([] { clientConnection(); });
        return PlaceOutcome::Failed;
    }
    PlaceOutcome outcome = PlaceOutcome::Failed;
    ClientRecord record;
    const Ending ending = inOwnTransaction(guard, *connection, recorder, record, [&](ClientRecord& record) {
        if (ahead)
            record.entry = ahead->entry;
        const QVariant start = dateToWrite(*connection, holdStart);
        const std::vector<StatementResult> results =
            connection->executeBatch({{QString(hold::kClientHoldSql), {clientKey}, true},
                                      {QString(hold::kPlaceHoldSql), {start, clientKey}}});
        const std::optional<HoldColumns> before = holdColumnsIn(rowsOf(results, 0));
        if (ahead)
            record.markAtOnce = !before || !sameStored(*before, ahead->change.before);
        if (!before)
            throw Failure(kRowNotChanged, "The client is not in the database; nothing was changed");
        if (isOnHold(*before)) {
            since = heldSinceText(FieldValue::fromVariant(before->fhstart));
            outcome = PlaceOutcome::AlreadyOnHold;
            return false;
        }
        expectOneRow(static_cast<int>(changedBy(results, 1)), "the client's hold");
        recordInTransaction(recorder, ahead, {clientKey, lastName, firstName, *before, {1, start, 1}, {}}, record);
        return true;
    });
    switch (ending) {
    case Ending::Committed:
        return PlaceOutcome::Done;
    case Ending::RolledBack:
        return outcome;
    case Ending::Unknown:
        return PlaceOutcome::Unknown;
    case Ending::Failed:
        break;
    }
    return PlaceOutcome::Failed;
}

// The entries of the next clients of a run, written ahead in one write: each
// client's change as its values stand now. `changesOf` reads them for all the
// clients at once (one request) and gives each client's change, or none when
// it has nothing to change now (its transaction then records it, or finds
// nothing to do). A read that fails writes none. Throws when the record
// cannot be written.
template <class Client, class ChangesOf>
std::vector<std::optional<AheadEntry>> writeAhead(RunRecorder& recorder, const std::vector<Client>& clients,
                                                  ChangesOf&& changesOf) {
    std::vector<std::optional<AheadEntry>> ahead(clients.size());
    std::vector<std::optional<ClientChange>> read;
    if (!skipSilently([&] { read = changesOf(clients); }) || read.size() != clients.size())
        return ahead;
    std::vector<ClientChange> changes;
    std::vector<std::size_t> changed;
    for (std::size_t at = 0; at < clients.size(); ++at)
        if (read[at]) {
            changes.push_back(std::move(*read[at]));
            changed.push_back(at);
        }
    if (changes.empty())
        return ahead;
    const std::vector<qint64> entries = recorder.recordAhead(changes);
    for (std::size_t at = 0; at < changed.size() && at < entries.size(); ++at)
        ahead[changed[at]] = AheadEntry{entries[at], std::move(changes[at])};
    return ahead;
}

// "?, ?, ?": the markers of an IN list of `count` values.
QString markers(std::size_t count) {
    QString text;
    for (std::size_t at = 0; at < count; ++at)
        text += at == 0 ? QStringLiteral("?") : QStringLiteral(", ?");
    return text;
}

// The hold columns of several clients as stored, read in one statement, by
// their keys as the database compares them (without regard to case).
BatchStatement holdColumnsRead(const QVariantList& keys) {
    return {QStringLiteral("select clientuid, fhaccount, fhstart, fhfeestatus from client_general where "
                           "clientuid in (%1)")
                .arg(markers(static_cast<std::size_t>(keys.size()))),
            keys, true};
}
QHash<QString, HoldColumns> holdColumnsByKey(const StatementResult& result) {
    QHash<QString, HoldColumns> holds;
    for (const QVariantList& row : result.stored)
        if (row.size() >= 4)
            holds.insert(clientKeyText(row[0]), HoldColumns{row[1], row[2], row[3]});
    return holds;
}

// Entries written ahead for clients the run did not reach go again.
void dropUnreached(RunRecorder* recorder, const std::vector<std::optional<AheadEntry>>& ahead, std::size_t from) {
    if (!recorder)
        return;
    for (std::size_t at = from; at < ahead.size(); ++at)
        if (ahead[at])
            recorder->drop(ahead[at]->entry);
}

// How many clients a grid lists: each change of UID from row to row starts one.
int clientsIn(const GridModel& grid, int uidColumn) {
    int clients = 0;
    QString last;
    for (int row = 1; row <= grid.rows(); ++row) {
        const QString uid = grid.cellText(row, uidColumn);
        if (row == 1 ? !uid.isEmpty() : uid != last)
            ++clients;
        last = uid;
    }
    return clients;
}

// Whether the run's record has stopped accepting entries; the summary then says why.
bool journalStopped(const RunRecorder* recorder, RunSummary& summary) {
    const std::optional<QString> failure = recorder ? recorder->failure() : std::nullopt;
    if (failure)
        summary.journalFailure = *failure;
    return failure.has_value();
}

QString clientNameOf(const QString& lastName, const QString& firstName, const QVariant& key) {
    return lastName + QStringLiteral(", ") + firstName + QStringLiteral(" (") +
           FieldValue::fromVariant(key).toDisplayText() + QLatin1Char(')');
}

} // namespace

RunSummary placeHolds(GridModel& grid, const QDate& holdStart, ProgressSink& progress,
                      const std::function<void(int row)>& rowHandled, RunRecorder* recorder) {
    RunSummary summary;
    summary.clients = clientsIn(grid, CandidateColumn::ClientUid);
    ReportingGuard guard("Command2_Click");
    const TransactionRun run(clientConnectionOrNull());
    const int rows = grid.rows();
    // The row each client starts at: its rows follow one another.
    std::vector<int> starts;
    for (int row = 1; row <= rows; ++row)
        if (grid.cellText(row, CandidateColumn::ClientUid) != (row == 1 ? QString() : grid.cellText(row - 1, CandidateColumn::ClientUid)))
            starts.push_back(row);
    struct Client {
        QVariant key;
        QString lastName, firstName;
    };
    const auto clientAt = [&](int row) {
        return Client{clientKeyOf(grid, row, CandidateColumn::ClientUid),
                      grid.cellText(row, CandidateColumn::LastName), grid.cellText(row, CandidateColumn::FirstName)};
    };
    const Connection* connection = clientConnectionOrNull();
    const QVariant start = connection ? dateToWrite(*connection, holdStart) : QVariant(holdStart);
    std::vector<std::optional<AheadEntry>> ahead;
    std::size_t client = 0, aheadFrom = 0;
    QString lastUid;
    // A first row without UID is not written, but marked as the rows of one
    // client are.
    PlaceOutcome last = PlaceOutcome::Done;
    QString since;
    for (int row = 1; row <= rows; ++row) {
        const QString uid = grid.cellText(row, CandidateColumn::ClientUid);
        if (uid != lastUid) {
            // A lost connection ends the run: every later client would fail in turn.
            if (summary.reached() > 0 && connectionLost()) {
                summary.connectionLost = true;
                break;
            }
            if (journalStopped(recorder, summary))
                break;
            // Cancel takes effect between clients, never inside one.
            if (!progress.keepGoing(summary.reached(), summary.clients)) {
                summary.cancelled = true;
                break;
            }
            if (recorder && client - aheadFrom >= ahead.size()) {
                // The next clients' entries, in one write ahead of their transactions.
                std::vector<Client> next;
                for (std::size_t at = client; at < starts.size() && next.size() < kClientsRecordedAhead; ++at)
                    next.push_back(clientAt(starts[at]));
                try {
                    ahead = writeAhead(*recorder, next, [&](const std::vector<Client>& clients) {
                        QVariantList keys;
                        for (const Client& c : clients)
                            keys << c.key;
                        const QHash<QString, HoldColumns> holds =
                            holdColumnsByKey(rowsOf(clientConnection().executeBatch({holdColumnsRead(keys)}), 0));
                        std::vector<std::optional<ClientChange>> changes;
                        for (const Client& c : clients) {
                            const auto hold = holds.constFind(clientKeyText(c.key));
                            if (hold != holds.constEnd() && !isOnHold(*hold))
                                changes.push_back(ClientChange{c.key, c.lastName, c.firstName, *hold, {1, start, 1}, {}});
                            else
                                changes.push_back(std::nullopt);
                        }
                        return changes;
                    });
                } catch (const Failure& failure) {
                    summary.journalFailure = recorder->failure().value_or(QString::fromStdString(failure.info().Description));
                    ahead.clear();
                    break;
                }
                aheadFrom = client;
            }
            lastUid = uid;
            const Client current = clientAt(row);
            const AheadEntry* entry =
                client - aheadFrom < ahead.size() && ahead[client - aheadFrom] ? &*ahead[client - aheadFrom] : nullptr;
            ++client;
            last = placeHold(guard, current.key, holdStart, recorder, current.lastName, current.firstName, since,
                             entry);
            switch (last) {
            case PlaceOutcome::Done:
                ++summary.handled;
                break;
            case PlaceOutcome::AlreadyOnHold:
                ++summary.skipped;
                break;
            case PlaceOutcome::Failed:
                ++summary.failed;
                break;
            case PlaceOutcome::Unknown:
                ++summary.unknown;
                summary.unknownClients << clientNameOf(current.lastName, current.firstName, current.key);
                break;
            }
        }
        if (last == PlaceOutcome::Failed)
            continue;
        if (last == PlaceOutcome::Unknown) {
            grid.setCellText(row, CandidateColumn::OnHold, QString::fromLatin1(kStatusUnknown));
        } else if (last == PlaceOutcome::AlreadyOnHold) {
            grid.setCellText(row, CandidateColumn::OnHold, since);
        } else {
            grid.setRowColor(row, savedRowColor());
            grid.setCellText(row, CandidateColumn::OnHold, QStringLiteral("hold"));
        }
        if (rowHandled)
            rowHandled(row);
    }
    dropUnreached(recorder, ahead, client - aheadFrom);
    if (!summary.connectionLost && connectionLost() && summary.reached() < summary.clients)
        summary.connectionLost = true;
    journalStopped(recorder, summary);
    progress.keepGoing(summary.reached(), summary.clients);
    return summary;
}

namespace {

// What one client's release writes, worked out before its request is sent: a
// package whose date the hold does not move (a 0-day hold, 12/31/9999) is not
// written, nor is one whose date is no date.
struct PlannedPackage {
    HeldPackage package;
    QDate extended;
    QVariant written; // the new date as it goes into the database
};

// The packages a release found inside its transaction, by position in lower
// case, with their dates as stored; only those with units left or unlimited.
QHash<QString, QVariant> packagesIn(const StatementResult& result) {
    QHash<QString, QVariant> packages;
    for (const QVariantList& row : result.stored) {
        if (row.size() < 4)
            throw Failure(ErrorCode::InvalidArgument, "The database gave fewer columns than asked for");
        if (!stillActive(FieldValue::fromVariant(row[2]), FieldValue::fromVariant(row[3])))
            continue;
        packages.insert(FieldValue::fromVariant(row[0]).toDisplayText().toLower(), row[1]);
    }
    return packages;
}

QString positionKey(const HeldPackage& package) {
    return package.position.toDisplayText().toLower();
}

Failure changedSinceListed() {
    return Failure(kRowNotChanged, "The client's packages changed after the list was loaded; nothing was "
                                   "changed. Load the list again to release this client.");
}

// What a client's release writes, worked out before its transaction.
struct ReleasePlan {
    QVariant clientKey;
    QDate holdStart;
    QString lastName, firstName;
    std::vector<PlannedPackage> packages; // those it moves
    QSet<QString> listed;                 // every package that counts, moved or not
};

// Plans a client's release from the packages read with the list (or, without
// them, read now). Throws when a date cannot be worked out.
ReleasePlan planRelease(const Connection& connection, const QVariant& clientKey, const QDate& holdStart,
                        const QString& lastName, const QString& firstName,
                        const std::vector<HeldPackage>* packages) {
    ReleasePlan plan{clientKey, holdStart, lastName, firstName, {}, {}};
    const int days = holdDays(holdStart, Clock::today());
    const std::vector<HeldPackage> read = packages ? std::vector<HeldPackage>() : readClientPackages(clientKey, holdStart);
    for (const HeldPackage& package : packages ? *packages : read) {
        plan.listed.insert(positionKey(package));
        const auto expiration = dateIn(package.expiration);
        if (!expiration)
            continue; // left out: no date to move
        const QDate extended = extendedExpiration(*expiration, days);
        if (extended == *expiration)
            continue;
        plan.packages.push_back(
            {package, extended, dateToWrite(connection, extended, package.expiration.isText())});
    }
    return plan;
}

// The reads that show a client's release values as they stand: its hold
// columns, and its packages with their dates as stored.
std::vector<BatchStatement> releaseReads(const ReleasePlan& plan) {
    return {{QString(hold::kClientHoldSql), {plan.clientKey}, true},
            {QString(hold::kClientPackagePositionsSql), {plan.clientKey, plan.holdStart}, true}};
}

// The change a release makes, from the values as they stand (its packages'
// dates by position); nothing when the client is not on hold or a package
// planned is not there.
std::optional<ClientChange> releaseChange(const ReleasePlan& plan, const std::optional<HoldColumns>& before,
                                          const QHash<QString, QVariant>& stored) {
    if (!before || !isOnHold(*before))
        return std::nullopt;
    ClientChange change{plan.clientKey, plan.lastName, plan.firstName, *before, {0, QVariant(), 0}, {}};
    for (const PlannedPackage& planned : plan.packages) {
        const auto found = stored.constFind(positionKey(planned.package));
        if (found == stored.constEnd())
            return std::nullopt;
        change.packages.push_back(
            {planned.package.position.toVariant(), planned.package.name(), *found, planned.written});
    }
    return change;
}

// The changes the releases of several planned clients make, their values read
// in one request: the hold columns, and every package's date as stored.
std::vector<std::optional<ClientChange>> releaseChanges(const std::vector<const ReleasePlan*>& plans) {
    QVariantList keys;
    for (const ReleasePlan* plan : plans)
        keys << plan->clientKey;
    const std::vector<StatementResult> results = clientConnection().executeBatch(
        {holdColumnsRead(keys),
         {QStringLiteral("select position, expirationdate from Client_tanServices where clientid in (%1)")
              .arg(markers(static_cast<std::size_t>(keys.size()))),
          keys, true}});
    const QHash<QString, HoldColumns> holds = holdColumnsByKey(rowsOf(results, 0));
    QHash<QString, QVariant> stored;
    for (const QVariantList& row : rowsOf(results, 1).stored)
        if (row.size() >= 2)
            stored.insert(FieldValue::fromVariant(row[0]).toDisplayText().toLower(), row[1]);
    std::vector<std::optional<ClientChange>> changes;
    for (const ReleasePlan* plan : plans) {
        const auto hold = holds.constFind(clientKeyText(plan->clientKey));
        changes.push_back(releaseChange(*plan, hold == holds.constEnd() ? std::nullopt : std::optional(*hold),
                                        stored));
    }
    return changes;
}

// Releases one planned client, as AutoExtendPackages says.
ReleaseOutcome releaseClient(ReportingGuard& guard, Connection& connection, const ReleasePlan& plan,
                             RunRecorder* recorder, const AheadEntry* ahead) {
    // One request: the hold columns and the packages as they stand, the
    // guarded release, and each package moved only from the date read; a
    // second commits or rolls back.
    std::vector<BatchStatement> batch = releaseReads(plan);
    batch.push_back({QString(hold::kReleaseHeldClientSql),
                     {plan.clientKey, plan.holdStart, plan.holdStart.addDays(1)}});
    for (const PlannedPackage& planned : plan.packages)
        batch.push_back({QString(hold::kExtendReadPackageSql),
                         {planned.written, planned.package.position.toVariant(),
                          planned.package.expiration.toVariant()}});

    bool notOnHold = false;
    ClientRecord record;
    const Ending ending = inOwnTransaction(guard, connection, recorder, record, [&](ClientRecord& record) {
        if (ahead)
            record.entry = ahead->entry;
        const std::vector<StatementResult> results = connection.executeBatch(batch);
        const std::optional<HoldColumns> before = holdColumnsIn(rowsOf(results, 0));
        const QHash<QString, QVariant> stored = packagesIn(rowsOf(results, 1));
        if (ahead) {
            const std::optional<ClientChange> now = releaseChange(plan, before, stored);
            record.markAtOnce = !now || !sameChange(*now, ahead->change);
        }
        // Releasing only a hold that is still the one the grid shows makes a
        // second run (or a second workstation) change nothing.
        const qint64 released = changedBy(results, 2);
        if (released == 0) {
            notOnHold = true;
            return false;
        }
        expectOneRow(static_cast<int>(released), "whether the client was still on hold");
        if (QSet<QString>(stored.keyBegin(), stored.keyEnd()) != plan.listed)
            throw changedSinceListed();
        for (std::size_t at = 0; at < plan.packages.size(); ++at) {
            const qint64 moved = changedBy(results, 3 + at);
            if (moved == 0)
                throw changedSinceListed();
            expectOneRow(static_cast<int>(moved), "a package's expiration date");
        }
        // Each value recorded as it was stored, so that an undo puts back the
        // very text (or date) that was there.
        ClientChange change{plan.clientKey, plan.lastName, plan.firstName, before.value_or(HoldColumns{}),
                            {0, QVariant(), 0}, {}};
        for (const PlannedPackage& planned : plan.packages)
            change.packages.push_back({planned.package.position.toVariant(), planned.package.name(),
                                       stored.value(positionKey(planned.package)), planned.written});
        recordInTransaction(recorder, ahead, change, record);
        return true;
    });
    switch (ending) {
    case Ending::Committed:
        return ReleaseOutcome::Done;
    case Ending::RolledBack:
        return notOnHold ? ReleaseOutcome::NotOnHold : ReleaseOutcome::Failed;
    case Ending::Unknown:
        return ReleaseOutcome::Unknown;
    case Ending::Failed:
        break;
    }
    return ReleaseOutcome::Failed;
}

} // namespace

ReleaseOutcome AutoExtendPackages(const QVariant& clientKey, const QDate& holdStart, RunRecorder* recorder,
                                  const QString& lastName, const QString& firstName,
                                  const std::vector<HeldPackage>* packages) {
    ReportingGuard guard("AutoExtendPackages");
    std::optional<ReleasePlan> plan;
    Connection* connection = nullptr;
    if (!guard.run([&] {
            connection = &clientConnection();
            plan = planRelease(*connection, clientKey, holdStart, lastName, firstName, packages);
        }))
        return ReleaseOutcome::Failed;
    return releaseClient(guard, *connection, *plan, recorder, nullptr);
}

RunSummary releaseHolds(GridModel& grid, ProgressSink& progress, RunRecorder* recorder) {
    RunSummary summary;
    summary.clients = grid.rows();
    ReportingGuard guard("Command3_Click");
    const TransactionRun run(clientConnectionOrNull());
    const int rows = grid.rows();

    // A row's client as the run takes it: its hold start, and its plan (none
    // when the start is no date, or the plan failed: `failure` then says why).
    struct Client {
        int row = 0;
        std::optional<QDate> start;
        std::optional<std::vector<HeldPackage>> listed;
        std::optional<ReleasePlan> plan;
        std::optional<ErrorInfo> failure;
    };
    const auto clientAt = [&](int row) {
        Client client;
        client.row = row;
        client.start = parseDateText(grid.cellText(row, HeldColumn::HoldStarted));
        if (!client.start)
            return client;
        // Reported when the run reaches the client, not before.
        try {
            client.listed = listedPackagesOf(grid, row, *client.start);
            client.plan = planRelease(clientConnection(), clientKeyOf(grid, row, HeldColumn::ClientUid),
                                      *client.start, grid.cellText(row, HeldColumn::LastName),
                                      grid.cellText(row, HeldColumn::FirstName),
                                      client.listed ? &*client.listed : nullptr);
        } catch (...) {
            client.plan.reset();
            client.failure = errorInfoFromCurrentException();
        }
        return client;
    };

    std::vector<Client> batch;
    std::vector<std::optional<AheadEntry>> ahead;
    std::size_t next = 0; // in batch
    int row = 1;
    for (; row <= rows; ++row) {
        // A lost connection ends the run: every later client would fail in turn.
        if (row > 1 && connectionLost()) {
            summary.connectionLost = true;
            break;
        }
        if (journalStopped(recorder, summary))
            break;
        if (!progress.keepGoing(row - 1, rows)) {
            summary.cancelled = true;
            break;
        }
        if (next == batch.size()) {
            // The next clients planned, and their entries written in one write
            // ahead of their transactions.
            batch.clear();
            ahead.clear();
            next = 0;
            for (int at = row; at <= rows && static_cast<int>(batch.size()) < kClientsRecordedAhead; ++at)
                batch.push_back(clientAt(at));
            if (recorder) {
                std::vector<const ReleasePlan*> plans;
                for (const Client& client : batch)
                    if (client.plan)
                        plans.push_back(&*client.plan);
                try {
                    const auto written = writeAhead(*recorder, plans, releaseChanges);
                    ahead.resize(batch.size());
                    for (std::size_t at = 0, planned = 0; at < batch.size(); ++at)
                        if (batch[at].plan)
                            ahead[at] = written[planned++];
                } catch (const Failure& failure) {
                    summary.journalFailure =
                        recorder->failure().value_or(QString::fromStdString(failure.info().Description));
                    ahead.clear();
                    break;
                }
            }
        }
        const Client& client = batch[next];
        const AheadEntry* entry = next < ahead.size() && ahead[next] ? &*ahead[next] : nullptr;
        ++next;
        if (!client.start) {
            // No date to count the days from: nothing of this client is touched.
            ++summary.leftAlone;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusLeftAlone));
            continue;
        }
        const QVariant key = clientKeyOf(grid, row, HeldColumn::ClientUid);
        const QString lastName = grid.cellText(row, HeldColumn::LastName);
        const QString firstName = grid.cellText(row, HeldColumn::FirstName);
        ReleaseOutcome outcome = ReleaseOutcome::Failed;
        if (client.plan) {
            ReportingGuard releasing("AutoExtendPackages");
            outcome = releaseClient(releasing, clientConnection(), *client.plan, recorder, entry);
        } else if (client.failure) {
            ReportError(*client.failure, "AutoExtendPackages", "", "");
        }
        switch (outcome) {
        case ReleaseOutcome::Done:
            ++summary.handled;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusDone));
            grid.setRowColor(row, savedRowColor());
            if (client.listed)
                for (const HeldPackage& package : *client.listed)
                    if (package.leftOut())
                        summary.leftOutPackages << clientNameOf(lastName, firstName, key) + QStringLiteral(": ") +
                                                       package.name() + QStringLiteral(" (") +
                                                       notADateText(package.expiration) + QLatin1Char(')');
            break;
        case ReleaseOutcome::NotOnHold:
            ++summary.skipped;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusNotOnHold));
            break;
        case ReleaseOutcome::Failed:
            ++summary.failed;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusFailed));
            break;
        case ReleaseOutcome::Unknown:
            ++summary.unknown;
            summary.unknownClients << clientNameOf(lastName, firstName, key);
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusUnknown));
            break;
        }
    }
    dropUnreached(recorder, ahead, next);
    if (!summary.connectionLost && connectionLost() && summary.reached() < rows)
        summary.connectionLost = true;
    journalStopped(recorder, summary);
    progress.keepGoing(summary.reached(), rows);
    return summary;
}

std::vector<PackagePreview> releasePreview(const GridModel& held, int row) {
    const auto start = parseDateText(held.cellText(row, HeldColumn::HoldStarted));
    if (!start)
        return {}; // left alone: nothing moves
    const int days = holdDays(*start, Clock::today());
    const auto listed = listedPackagesOf(held, row, *start);
    const std::vector<HeldPackage> packages =
        listed ? *listed : readClientPackages(clientKeyOf(held, row, HeldColumn::ClientUid), *start);
    std::vector<PackagePreview> preview;
    for (const HeldPackage& package : packages) {
        const auto expiration = dateIn(package.expiration);
        if (!expiration)
            preview.push_back({package.name(), {}, {}, notADateText(package.expiration)});
        else
            preview.push_back({package.name(), *expiration, extendedExpiration(*expiration, days), {}});
    }
    return preview;
}

bool reopenLostConnection() {
    Connection& connection = clientConnection();
    if (!connection.lost())
        return false;
    connection.reopen();
    return true;
}

} // namespace kv
