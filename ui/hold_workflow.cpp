#include "ui/hold_workflow.h"

#include "core/clock.h"
#include "core/date_text.h"
#include "db/ado_codes.h"
#include "db/data_environment.h"
#include "db/database_kind.h"
#include "db/recordset_factory.h"
#include "errors/guard.h"
#include "ui/grid_cells.h"
#include "ui/grid_model.h"
#include "ui/hold_statements.h"

#include <QHash>
#include <QStringList>

#include <limits>
#include <vector>

namespace kv {

namespace {

const QColor kSavedRowColor(0x00, 0xFF, 0x00);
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

// A field value read as a date: a date as it is, text that reads as a date.
QDate dateOf(const FieldValue& value) {
    if (value.isDate())
        return value.date().date();
    if (value.isText())
        if (const auto date = parseDateText(value.text()))
            return *date;
    throw Failure(ErrorCode::TypeMismatch, "Type mismatch");
}

Connection& clientConnection() {
    return dataEnvironment2().connection(QStringLiteral("KVClient"));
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

// Runs `work` in a transaction of its own: committed when `work` says so,
// rolled back when it says not to or fails. A failure is rolled back before it
// goes on to be reported, so that no lock waits while an error box does.
// A recorded entry is marked after the commit or the rollback.
template <class Work> void inOwnTransaction(Connection& connection, RunRecorder* recorder, Work&& work) {
    std::optional<qint64> entry;
    const auto rolledBack = [&] {
        if (recorder && entry)
            skipSilently([&] { recorder->rolledBack(*entry); });
    };
    connection.beginTrans();
    try {
        if (!work(entry)) {
            connection.rollbackTrans();
            rolledBack();
            return;
        }
        connection.commitTrans();
    } catch (...) {
        skipSilently([&] {
            if (connection.inTransaction())
                connection.rollbackTrans();
        });
        rolledBack();
        throw;
    }
    // A mark that cannot be written leaves the entry unmarked; whoever reads
    // the record checks such an entry against the database.
    if (recorder && entry)
        skipSilently([&] { recorder->committed(*entry); });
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
template <class FillRow>
LoadResult fillGrid(GridModel& grid, Recordset* result, ProgressSink& progress, ClientColumns client,
                    FillRow&& fillRow) {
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
    for (; !result->eof(); result->moveNext()) {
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
        if (!progress.keepGoing(static_cast<int>(clientOfRow.size()), static_cast<int>(total)))
            return LoadResult::Cancelled;
    }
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
        guard.run([&] {
            const FieldValue& start = held->value(1);
            since.insert(held->value(0).toDisplayText().toLower(),
                         start.isNull() ? QStringLiteral("on hold") : onHoldSinceText(dateOf(start)));
        });
    return since;
}

std::optional<HoldColumns> holdColumnsOf(const QVariant& clientKey) {
    const std::unique_ptr<Recordset> hold = openQuery(hold::kClientHoldSql, {clientKey});
    if (hold->eof())
        return std::nullopt;
    return HoldColumns{hold->value(0).toVariant(), hold->value(1).toVariant(), hold->value(2).toVariant()};
}

bool isOnHold(const HoldColumns& hold) {
    return hold.fhaccount.isValid() && !hold.fhaccount.isNull() && hold.fhaccount.toLongLong() == 1;
}

// A package of a held client that a release moves.
struct PackageToExtend {
    FieldValue position;
    FieldValue expiration;
    QString name;
    QDate extended;
};

QString packageNameOf(const Recordset& packages, const std::vector<int>& nameAt) {
    QStringList parts;
    for (int at : nameAt)
        if (at >= 0) {
            const QString part = packages.value(at).toDisplayText().trimmed();
            if (!part.isEmpty())
                parts << part;
        }
    return parts.join(QLatin1Char(' '));
}

// The packages that releasing a hold that began on `holdStart` moves, with
// their new dates: the same reading serves the preview and the release.
std::vector<PackageToExtend> packagesToExtend(const QVariant& clientKey, const QDate& holdStart, int days) {
    const std::unique_ptr<Recordset> packages = openQuery(hold::kClientPackagesSql, {clientKey, holdStart});
    const int expiration = packages->fieldIndex(QStringLiteral("expirationdate"));
    const int position = packages->fieldIndex(QStringLiteral("position"));
    if (expiration < 0)
        throw fieldNotFound(QStringLiteral("expirationdate"));
    if (position < 0)
        throw fieldNotFound(QStringLiteral("position"));
    const std::vector<int> nameAt = positionsOf(packages.get(), {"Groups", "subGroups", "Item", "Subitem"});
    std::vector<PackageToExtend> result;
    result.reserve(static_cast<std::size_t>(packages->recordCount()));
    for (; !packages->eof(); packages->moveNext()) {
        PackageToExtend package{
            packages->value(position), packages->value(expiration), packageNameOf(*packages, nameAt), {}};
        if (package.position.isNull())
            throw Failure(kInvalidUseOfNull, "Invalid use of Null");
        package.extended = extendedExpiration(dateOf(package.expiration), days);
        result.push_back(std::move(package));
    }
    return result;
}

} // namespace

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

QString onHoldSinceText(const QDate& start) {
    return QStringLiteral("on hold since ") + shortDateText(start);
}

QVariant clientKeyOf(const GridModel& grid, int row, int column) {
    const QVariant key = grid.rowKey(row);
    return key.isValid() ? key : QVariant(grid.cellText(row, column));
}

LoadResult BuildTempDBforClientPackages(GridModel& grid, const QString& salonUid, const QDate& expiringFrom,
                                        ProgressSink& progress) {
    ReportingGuard guard("BuildTempDBforClientPackages");
    const std::unique_ptr<Recordset> result =
        openList(guard, hold::kHoldCandidatesSql, {expiringFrom, expiringFrom, salonUid});
    // Clients already on hold say so as their rows are filled.
    const QHash<QString, QString> onHold =
        result && !result->eof() ? clientsOnHold(guard, salonUid) : QHash<QString, QString>();

    static const QStringList names = {"LastName", "FirstName",      "Groups",    "subGroups",   "Item",
                                      "Subitem",  "ExpirationDate", "ClientUID", "ClientNumber"};
    const std::vector<int> at = positionsOf(result.get(), names);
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
                const QDate date = dateOf(row.value(at[6]));
                const auto known = dateTexts.constFind(date);
                expiration =
                    known != dateTexts.constEnd() ? *known : *dateTexts.insert(date, shortDateText(date));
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
        });
    skipSilently([&] {
        if (result)
            result->close();
    });
    return loaded;
}

LoadResult ClientPackagesRemoveHold(GridModel& grid, const QString& salonUid, const QDate& heldSince,
                                    ProgressSink& progress) {
    ReportingGuard guard("ClientPackagesRemoveHold");
    const std::unique_ptr<Recordset> result = openList(guard, hold::kHeldClientsSql, {heldSince, salonUid});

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
                started = start.toDisplayText();
                days = QString::number(holdDays(dateOf(start), today));
            });
            cells.appendCell(started);
            cells.appendCell(days);
        });
    skipSilently([&] {
        if (result)
            result->close();
    });
    return loaded;
}

namespace {

enum class PlaceOutcome { Done, AlreadyOnHold, Failed };

// Puts one client on hold unless a hold runs already; `since` tells its start then.
PlaceOutcome placeHold(ReportingGuard& guard, const QVariant& clientKey, const QDate& holdStart,
                       RunRecorder* recorder, const QString& lastName, const QString& firstName,
                       QString& since) {
    PlaceOutcome outcome = PlaceOutcome::Failed;
    guard.run([&] {
        Connection& connection = clientConnection();
        inOwnTransaction(connection, recorder, [&](std::optional<qint64>& entry) {
            const std::optional<HoldColumns> before = holdColumnsOf(clientKey);
            if (!before)
                throw Failure(kRowNotChanged, "The client is not in the database; nothing was changed");
            if (isOnHold(*before)) {
                const FieldValue start = FieldValue::fromVariant(before->fhstart);
                since = start.isNull() ? QStringLiteral("on hold") : onHoldSinceText(dateOf(start));
                outcome = PlaceOutcome::AlreadyOnHold;
                return false;
            }
            expectOneRow(connection.execute(QString(hold::kPlaceHoldSql), {holdStart, clientKey}),
                         "the client's hold");
            if (recorder)
                entry = recorder->record({clientKey, lastName, firstName, *before, {1, holdStart, 1}, {}});
            outcome = PlaceOutcome::Done;
            return true;
        });
    });
    return outcome;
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

} // namespace

RunSummary placeHolds(GridModel& grid, const QDate& holdStart, ProgressSink& progress,
                      const std::function<void(int row)>& rowHandled, RunRecorder* recorder) {
    RunSummary summary;
    summary.clients = clientsIn(grid, CandidateColumn::ClientUid);
    ReportingGuard guard("Command2_Click");
    QString lastUid;
    // A first row without UID is not written, but marked as the rows of one
    // client are.
    PlaceOutcome last = PlaceOutcome::Done;
    QString since;
    const int rows = grid.rows();
    for (int row = 1; row <= rows; ++row) {
        const QString uid = grid.cellText(row, CandidateColumn::ClientUid);
        if (uid != lastUid) {
            // Cancel takes effect between clients, never inside one.
            if (!progress.keepGoing(summary.reached(), summary.clients)) {
                summary.cancelled = true;
                break;
            }
            lastUid = uid;
            last = placeHold(guard, clientKeyOf(grid, row, CandidateColumn::ClientUid), holdStart, recorder,
                             grid.cellText(row, CandidateColumn::LastName),
                             grid.cellText(row, CandidateColumn::FirstName), since);
            ++(last == PlaceOutcome::Done            ? summary.handled
               : last == PlaceOutcome::AlreadyOnHold ? summary.skipped
                                                     : summary.failed);
        }
        if (last == PlaceOutcome::Failed)
            continue;
        if (last == PlaceOutcome::AlreadyOnHold) {
            grid.setCellText(row, CandidateColumn::OnHold, since);
        } else {
            grid.setRowColor(row, kSavedRowColor);
            grid.setCellText(row, CandidateColumn::OnHold, QStringLiteral("hold"));
        }
        if (rowHandled)
            rowHandled(row);
    }
    progress.keepGoing(summary.reached(), summary.clients);
    return summary;
}

ReleaseOutcome AutoExtendPackages(const QVariant& clientKey, const QDate& holdStart, RunRecorder* recorder,
                                  const QString& lastName, const QString& firstName) {
    ReportingGuard guard("AutoExtendPackages");
    ReleaseOutcome outcome = ReleaseOutcome::Failed;
    const bool ok = guard.run([&] {
        Connection& connection = clientConnection();
        const int days = holdDays(holdStart, Clock::today());
        inOwnTransaction(connection, recorder, [&](std::optional<qint64>& entry) {
            const std::optional<HoldColumns> before = holdColumnsOf(clientKey);
            // Releasing first, and only a hold that is still the one the grid
            // shows, makes a second run (or a second workstation) change nothing.
            const int released = connection.execute(QString(hold::kReleaseHeldClientSql),
                                                    {clientKey, holdStart, holdStart.addDays(1)});
            if (released == 0) {
                outcome = ReleaseOutcome::NotOnHold;
                return false;
            }
            expectOneRow(released, "whether the client was still on hold");
            ClientChange change{clientKey,          lastName, firstName, before.value_or(HoldColumns{}),
                                {0, QVariant(), 0}, {}};
            for (const PackageToExtend& package : packagesToExtend(clientKey, holdStart, days)) {
                expectOneRow(connection.execute(QString(hold::kExtendPackageSql),
                                                {package.extended, package.position.toVariant()}),
                             "a package's expiration date");
                change.packages.push_back({package.position.toVariant(), package.name,
                                           package.expiration.toVariant(), package.extended});
            }
            if (recorder)
                entry = recorder->record(change);
            outcome = ReleaseOutcome::Done;
            return true;
        });
    });
    return ok ? outcome : ReleaseOutcome::Failed;
}

RunSummary releaseHolds(GridModel& grid, ProgressSink& progress, RunRecorder* recorder) {
    RunSummary summary;
    summary.clients = grid.rows();
    ReportingGuard guard("Command3_Click");
    const int rows = grid.rows();
    for (int row = 1; row <= rows; ++row) {
        if (!progress.keepGoing(row - 1, rows)) {
            summary.cancelled = true;
            break;
        }
        ReleaseOutcome outcome = ReleaseOutcome::Failed;
        guard.run([&] {
            const auto start = parseDateText(grid.cellText(row, HeldColumn::HoldStarted));
            if (!start)
                throw Failure(ErrorCode::TypeMismatch, "Type mismatch");
            outcome = AutoExtendPackages(clientKeyOf(grid, row, HeldColumn::ClientUid), *start, recorder,
                                         grid.cellText(row, HeldColumn::LastName),
                                         grid.cellText(row, HeldColumn::FirstName));
        });
        switch (outcome) {
        case ReleaseOutcome::Done:
            ++summary.handled;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusDone));
            grid.setRowColor(row, kSavedRowColor);
            break;
        case ReleaseOutcome::NotOnHold:
            ++summary.skipped;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusNotOnHold));
            break;
        case ReleaseOutcome::Failed:
            ++summary.failed;
            grid.setCellText(row, HeldColumn::Status, QString::fromLatin1(kStatusFailed));
            break;
        }
    }
    progress.keepGoing(summary.reached(), rows);
    return summary;
}

std::vector<PackagePreview> releasePreview(const GridModel& held, int row) {
    const auto start = parseDateText(held.cellText(row, HeldColumn::HoldStarted));
    if (!start)
        throw Failure(ErrorCode::TypeMismatch, "Type mismatch");
    const int days = holdDays(*start, Clock::today());
    std::vector<PackagePreview> preview;
    for (const PackageToExtend& package :
         packagesToExtend(clientKeyOf(held, row, HeldColumn::ClientUid), *start, days))
        preview.push_back({package.name, dateOf(package.expiration), package.extended});
    return preview;
}

} // namespace kv
