#include "ui/hold_workflow.h"

#include "core/clock.h"
#include "core/date_text.h"
#include "db/ado_codes.h"
#include "db/data_environment.h"
#include "db/database_kind.h"
#include "db/field_readers.h"
#include "db/recordset_factory.h"
#include "errors/guard.h"
#include "ui/grid_model.h"
#include "ui/hold_statements.h"

#include <QStringList>

#include <limits>
#include <vector>

namespace kv {

namespace {

const QColor kSavedRowColor(0x00, 0xFF, 0x00);
constexpr int kFieldNotFound = 3265;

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

// Runs `work` in a transaction of its own: committed when `work` says so,
// rolled back when it says not to or fails. A failure is rolled back before it
// goes on to be reported, so that no lock waits while an error box does.
template <class Work> void inOwnTransaction(Connection& connection, Work&& work) {
    connection.beginTrans();
    try {
        if (work())
            connection.commitTrans();
        else
            connection.rollbackTrans();
    } catch (...) {
        skipSilently([&] {
            if (connection.inTransaction())
                connection.rollbackTrans();
        });
        throw;
    }
}

// Opens the list query of a loader on a fresh read-only recordset; a query
// that cannot run is reported and leaves the recordset closed.
std::unique_ptr<Recordset> openList(ReportingGuard& guard, QLatin1StringView statement,
                                    const QVariantList& parameters) {
    std::unique_ptr<Recordset> result;
    guard.run([&] {
        result = PrepareRS(static_cast<std::int32_t>(DatabaseKind::Client), ado::UseClient, ado::OpenStatic,
                           ado::LockReadOnly);
    });
    if (!result)
        return nullptr;
    guard.run([&] {
        if (result->state() == ado::StateOpen)
            result->close();
        result->setSource(QString(statement), parameters);
        result->open();
    });
    return result;
}

// The column positions of named fields, looked up once per load.
std::vector<int> positionsOf(const Recordset& result, const QStringList& names) {
    std::vector<int> positions;
    positions.reserve(static_cast<std::size_t>(names.size()));
    for (const QString& name : names)
        positions.push_back(result.fieldIndex(name));
    return positions;
}

// Every failing cell is reported under the loader's label and stays empty.
QString cellText(ReportingGuard& guard, const Recordset& result, int position, const QString& name) {
    QString text;
    guard.run([&] {
        if (position < 0)
            throw fieldNotFound(name);
        text = NF(result, position).toDisplayText();
    });
    return text;
}

template <class FillRow>
LoadResult fillGrid(GridModel& grid, Recordset* result, ProgressSink& progress, FillRow&& fillRow) {
    grid.setRows(0);
    if (result && result->state() == ado::StateOpen && result->eof())
        return LoadResult::NoRecords;
    if (!result || result->state() != ado::StateOpen)
        return LoadResult::QueryFailed;

    const auto total = static_cast<int>(result->recordCount());
    std::vector<QStringList> rows;
    rows.reserve(static_cast<std::size_t>(total));
    for (; !result->eof(); result->moveNext()) {
        rows.push_back(fillRow(*result));
        // A load cut short would show a list that looks whole: show none.
        if (!progress.keepGoing(static_cast<int>(rows.size()), total))
            return LoadResult::Cancelled;
    }
    grid.setAllRows(std::move(rows));
    return LoadResult::Rows;
}

} // namespace

int holdDays(const QDate& holdStart, const QDate& today) {
    const qint64 days = holdStart.daysTo(today);
    if (days > std::numeric_limits<std::int16_t>::max())
        throw Failure(ErrorCode::Overflow, "Overflow");
    return days < 0 ? 0 : static_cast<int>(days);
}

LoadResult BuildTempDBforClientPackages(GridModel& grid, const QString& salonUid, const QDate& expiringFrom,
                                        ProgressSink& progress) {
    ReportingGuard guard("BuildTempDBforClientPackages");
    const std::unique_ptr<Recordset> result =
        openList(guard, hold::kHoldCandidatesSql, {expiringFrom, salonUid});

    static const QStringList names = {"LastName", "FirstName", "Groups",         "subGroups",
                                      "Item",     "Subitem",   "ExpirationDate", "ClientUID"};
    const std::vector<int> at = result && result->state() == ado::StateOpen
                                    ? positionsOf(*result, names)
                                    : std::vector<int>(names.size(), -1);
    const LoadResult loaded = fillGrid(grid, result.get(), progress, [&](const Recordset& row) {
        QStringList cells;
        cells.reserve(CandidateColumn::Count);
        for (int c = 0; c < 6; ++c)
            cells << cellText(guard, row, at[static_cast<std::size_t>(c)], names[c]);
        QString expiration;
        guard.run([&] {
            if (at[6] < 0)
                throw fieldNotFound(names[6]);
            expiration = shortDateText(dateOf(NF(row, at[6])));
        });
        cells << expiration << cellText(guard, row, at[7], names[7]) << QString();
        return cells;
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

    static const QStringList names = {"LastName", "FirstName", "ClientUID", "fhStart"};
    const std::vector<int> at = result && result->state() == ado::StateOpen
                                    ? positionsOf(*result, names)
                                    : std::vector<int>(names.size(), -1);
    const QDate today = Clock::today();
    const LoadResult loaded = fillGrid(grid, result.get(), progress, [&](const Recordset& row) {
        QStringList cells;
        cells.reserve(HeldColumn::Count);
        for (int c = 0; c < 3; ++c)
            cells << cellText(guard, row, at[static_cast<std::size_t>(c)], names[c]);
        QString started, days;
        guard.run([&] {
            if (at[3] < 0)
                throw fieldNotFound(names[3]);
            const FieldValue start = NF(row, at[3]);
            started = start.toDisplayText();
            days = QString::number(holdDays(dateOf(start), today));
        });
        cells << started << days << QString();
        return cells;
    });
    skipSilently([&] {
        if (result)
            result->close();
    });
    return loaded;
}

RunSummary placeHolds(GridModel& grid, const QDate& holdStart, ProgressSink& progress,
                      const std::function<void(int row)>& rowHandled) {
    RunSummary summary;
    ReportingGuard guard("Command2_Click");
    QString lastUid;
    bool lastFailed = false;
    const int rows = grid.rows();
    for (int row = 1; row <= rows; ++row) {
        const QString uid = grid.cellText(row, CandidateColumn::ClientUid);
        if (uid != lastUid) {
            // Cancel takes effect between clients, never inside one.
            if (!progress.keepGoing(row - 1, rows)) {
                summary.cancelled = true;
                break;
            }
            lastUid = uid;
            lastFailed = !guard.run([&] {
                Connection& connection = clientConnection();
                inOwnTransaction(connection, [&] {
                    connection.execute(QString(hold::kPlaceHoldSql), {holdStart, uid});
                    return true;
                });
            });
            ++(lastFailed ? summary.failed : summary.handled);
        }
        if (lastFailed)
            continue;
        grid.setRowColor(row, kSavedRowColor);
        grid.setCellText(row, CandidateColumn::OnHold, QStringLiteral("hold"));
        if (rowHandled)
            rowHandled(row);
    }
    progress.keepGoing(rows, rows);
    return summary;
}

ReleaseOutcome AutoExtendPackages(const QString& clientUid, const QDate& holdStart) {
    ReportingGuard guard("AutoExtendPackages");
    ReleaseOutcome outcome = ReleaseOutcome::Failed;
    const bool ok = guard.run([&] {
        Connection& connection = clientConnection();
        const int days = holdDays(holdStart, Clock::today());
        inOwnTransaction(connection, [&] {
            // Releasing first, and only a hold that is still the one the grid
            // shows, makes a second run (or a second workstation) change nothing.
            const int released = connection.execute(QString(hold::kReleaseHeldClientSql),
                                                    {clientUid, holdStart, holdStart.addDays(1)});
            if (released < 0)
                throw Failure(
                    ErrorCode::InvalidArgument,
                    "The database did not tell whether the client was still on hold; nothing was changed");
            if (released == 0) {
                outcome = ReleaseOutcome::NotOnHold;
                return false;
            }
            Recordset packages;
            packages.setActiveConnection(&connection);
            packages.setCursorLocation(ado::UseClient);
            packages.setCursorType(ado::OpenStatic);
            packages.setSource(QString(hold::kClientPackagesSql), {clientUid});
            packages.open();
            const int expiration = packages.fieldIndex(QStringLiteral("expirationdate"));
            const int position = packages.fieldIndex(QStringLiteral("position"));
            if (expiration < 0)
                throw fieldNotFound(QStringLiteral("expirationdate"));
            if (position < 0)
                throw fieldNotFound(QStringLiteral("position"));
            for (; !packages.eof(); packages.moveNext()) {
                const QDate newDate = dateOf(packages.value(expiration)).addDays(days);
                const FieldValue& where = packages.value(position);
                if (where.isNull())
                    throw Failure(94, "Invalid use of Null");
                connection.execute(QString(hold::kExtendPackageSql), {newDate, where.toDisplayText()});
            }
            outcome = ReleaseOutcome::Done;
            return true;
        });
    });
    return ok ? outcome : ReleaseOutcome::Failed;
}

RunSummary releaseHolds(GridModel& grid, ProgressSink& progress) {
    RunSummary summary;
    ReportingGuard guard("Command3_Click");
    const int rows = grid.rows();
    for (int row = 1; row <= rows; ++row) {
        if (!progress.keepGoing(row - 1, rows)) {
            summary.cancelled = true;
            break;
        }
        const QString uid = grid.cellText(row, HeldColumn::ClientUid);
        ReleaseOutcome outcome = ReleaseOutcome::Failed;
        guard.run([&] {
            const auto start = parseDateText(grid.cellText(row, HeldColumn::HoldStarted));
            if (!start)
                throw Failure(ErrorCode::TypeMismatch, "Type mismatch");
            outcome = AutoExtendPackages(uid, *start);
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
    progress.keepGoing(rows, rows);
    return summary;
}

} // namespace kv
