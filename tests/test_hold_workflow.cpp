// The hold workflow without its window: the day count of a hold, the UID test
// and cancelling of placing holds, and the per-client release with the
// outcomes the window shows (done, not on hold, failed).
#include "tests/hold_test_database.h"
#include "ui/grid_model.h"
#include "ui/hold_workflow.h"

#include <QSignalSpy>

namespace kv {

inline void PrintTo(ReleaseOutcome outcome, std::ostream* out) {
    *out << (outcome == ReleaseOutcome::Done        ? kStatusDone
             : outcome == ReleaseOutcome::NotOnHold ? kStatusNotOnHold
                                                    : kStatusFailed);
}

namespace {

using test::kNotOnHold;
using test::kToday;
using test::onHoldSince;

const QColor kGreen(0x00, 0xFF, 0x00);

// ------------------------------------------------------------- day count

TEST(HoldDays, CountsTheWholeDaysAHoldHasLasted) {
    struct Case {
        QDate start;
        int days;
    };
    const Case cases[] = {
        {kToday, 0},                     // began today
        {kToday.addDays(-1), 1},         // yesterday
        {QDate(2020, 4, 8), 12},         // 12 days ago
        {QDate(2020, 2, 28), 52},        // across the leap day
        {kToday.addDays(1), 0},          // begins tomorrow: no day on hold yet
        {QDate(2021, 1, 1), 0},          // far in the future
        {kToday.addDays(-32767), 32767}, // the largest count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(holdDays(c.start, kToday), c.days);
    }
    try {
        holdDays(kToday.addDays(-32768), kToday);
        ADD_FAILURE() << "a count beyond 16 bits must fail";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.info().Number, ErrorCode::Overflow);
    }
}

// ------------------------------------------------------------- grid model

TEST(GridModel, CountsFromOneAndEmptiesRowsItDropped) {
    GridModel grid({"a", "b"});
    grid.setRows(2);
    grid.setCellText(2, 2, "x");
    grid.setRowColor(2, kGreen);
    QSignalSpy changed(&grid, &QAbstractItemModel::dataChanged);
    grid.setRowColor(1, kGreen);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].toModelIndex(), grid.index(0, 0));
    EXPECT_EQ(changed[0][1].toModelIndex(), grid.index(0, 1)) << "the whole row repaints";

    grid.setRows(0);
    grid.setRows(3);
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(grid.cellText(row, 2), "") << row;
        EXPECT_FALSE(grid.rowColor(row).isValid()) << row;
    }
    for (const auto& [row, column] : {std::pair{0, 1}, std::pair{4, 1}, std::pair{1, 0}, std::pair{1, 3}})
        EXPECT_THROW(grid.cellText(row, column), Failure) << row << "," << column;
}

// ------------------------------------------------------ with the database

class HoldWorkflowTest : public test::HoldDatabaseTest {
protected:
    // A candidate grid whose rows carry only these client UIDs.
    static void fillCandidates(GridModel& grid, const QStringList& uids) {
        std::vector<QStringList> rows;
        for (const QString& uid : uids) {
            QStringList row(CandidateColumn::Count, QString());
            row[CandidateColumn::ClientUid - 1] = uid;
            rows.push_back(row);
        }
        grid.setAllRows(std::move(rows));
    }
    GridModel m_candidates{QStringList(CandidateColumn::Count, QString())};
    GridModel m_held{QStringList(HeldColumn::Count, QString())};
    NoProgress m_noProgress;
};

// Stops a run at its n-th question, as Cancel in the progress dialog does.
class CancelAt final : public ProgressSink {
public:
    explicit CancelAt(int call) : m_call(call) {}
    bool keepGoing(int, int) override { return ++m_calls < m_call; }

private:
    int m_call;
    int m_calls = 0;
};

TEST_F(HoldWorkflowTest, PlacingHoldsWritesOncePerChangeOfUidAndMarksEveryRow) {
    // A client whose UID is empty text must not be written by a first row
    // without UID; two clients of the same name may interleave.
    for (const char* uid : {"", "A", "B"})
        addClient({uid, kDowntown, "Same", "Name"});
    countUpdates();
    GridModel& grid = m_candidates;
    fillCandidates(grid, {"", "A", "A", "B", "A"});
    std::vector<int> handled;

    const RunSummary summary =
        placeHolds(grid, QDate(2020, 3, 20), m_noProgress, [&](int row) { handled.push_back(row); });

    EXPECT_EQ(summary.handled, 3);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(updatesOf("client_general", ""), 0);
    EXPECT_EQ(updatesOf("client_general", "A"), 2);
    EXPECT_EQ(updatesOf("client_general", "B"), 1);
    EXPECT_EQ(holdOf("A"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(holdOf("B"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(holdOf(""), kNotOnHold);
    EXPECT_EQ(handled, (std::vector<int>{1, 2, 3, 4, 5}));
    for (int row = 1; row <= 5; ++row) {
        EXPECT_EQ(grid.rowColor(row), kGreen) << row;
        EXPECT_EQ(grid.cellText(row, CandidateColumn::OnHold), "hold") << row;
    }
}

TEST_F(HoldWorkflowTest, CancellingStopsBetweenClientsAndLeavesTheRestAsTheyWere) {
    for (const char* uid : {"A", "B"})
        addClient({uid, kDowntown, "Some", "One"});
    GridModel& candidates = m_candidates;
    fillCandidates(candidates, {"A", "A", "B"});
    CancelAt atSecondClient(2);

    const RunSummary placed = placeHolds(candidates, QDate(2020, 4, 1), atSecondClient);

    EXPECT_TRUE(placed.cancelled);
    EXPECT_EQ(holdOf("A"), onHoldSince(QDate(2020, 4, 1)));
    EXPECT_EQ(holdOf("B"), kNotOnHold);
    EXPECT_EQ(candidates.cellText(2, CandidateColumn::OnHold), "hold");
    EXPECT_EQ(candidates.cellText(3, CandidateColumn::OnHold), "");
    EXPECT_FALSE(candidates.rowColor(3).isValid());

    addHeldClient("H1", "Held", QDate(2020, 4, 1));
    addHeldClient("H2", "Held", QDate(2020, 4, 1));
    addPackage({"P2", "H2", "5/1/2020"});
    GridModel& held = m_held;
    held.setAllRows(
        {{"Held", "Ann", "H1", "4/1/2020", "19", ""}, {"Held", "Ann", "H2", "4/1/2020", "19", ""}});
    CancelAt atSecondRow(2);

    const RunSummary released = releaseHolds(held, atSecondRow);

    EXPECT_TRUE(released.cancelled);
    EXPECT_EQ(holdOf("H1"), kNotOnHold);
    EXPECT_EQ(held.cellText(1, HeldColumn::Status), kStatusDone);
    EXPECT_EQ(holdOf("H2"), onHoldSince(QDate(2020, 4, 1)));
    EXPECT_EQ(expirationOf("P2"), QDate(2020, 5, 1));
    EXPECT_EQ(held.cellText(2, HeldColumn::Status), "");
    EXPECT_FALSE(held.rowColor(2).isValid());
}

struct ReleaseCase {
    const char* name;
    QVariant storedStart;                          // fhstart of the client, on hold unless null
    QDate gridStart;                               // the hold start the grid shows
    std::vector<std::pair<QString, int>> packages; // expiration, units left
    ReleaseOutcome outcome;
    bool released;
    std::vector<QDate> expected; // expiration of each package afterwards
    bool reported;
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.name; }
};

class ReleaseTest : public HoldWorkflowTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, ReleasesAClientWhollyOrNotAtAll) {
    const ReleaseCase& c = GetParam();
    const bool onHold = !c.storedStart.isNull();
    addClient({"K", kDowntown, "Kay", "Ann", 0, onHold ? 1 : 0, c.storedStart, onHold ? 1 : 0});
    for (std::size_t p = 0; p < c.packages.size(); ++p)
        addPackage({QStringLiteral("K%1").arg(p + 1), "K", c.packages[p].first, c.packages[p].second});
    const auto holdBefore = scalar("SELECT fhaccount || '|' || coalesce(fhstart, '') FROM client_general");

    EXPECT_EQ(AutoExtendPackages("K", c.gridStart), c.outcome);

    if (c.released)
        EXPECT_EQ(holdOf("K"), kNotOnHold);
    else
        EXPECT_EQ(scalar("SELECT fhaccount || '|' || coalesce(fhstart, '') FROM client_general"), holdBefore);
    for (std::size_t p = 0; p < c.expected.size(); ++p)
        EXPECT_EQ(expirationOf(QStringLiteral("K%1").arg(p + 1)), c.expected[p]) << "package " << p + 1;
    EXPECT_EQ(reportedLabels(),
              c.reported ? std::vector<std::string>{"AutoExtendPackages"} : std::vector<std::string>{})
        << errorLog();
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseTest,
    ::testing::Values(
        //          name                   stored fhstart  grid start         packages (expiration, units left)
        //          outcome                    released expirations afterwards            reported
        ReleaseCase{"TwelveDays",          "4/8/2020",     QDate(2020, 4, 8), {{"4/30/2020", 3}, {"3/1/2020", 3}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 12), QDate(2020, 3, 1)}, false},
        ReleaseCase{"StartedToday",        "4/20/2020",    kToday,            {{"5/1/2020", 1}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 1)},                     false},
        ReleaseCase{"NoQualifyingPackage", "4/8/2020",     QDate(2020, 4, 8), {{"3/1/2020", 5}, {"6/1/2020", 0}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 3, 1), QDate(2020, 6, 1)},  false},
        // A package whose date cannot be read must not receive another's
        // date, nor may its client lose the days it is owed.
        ReleaseCase{"ExpirationIsNoDate",  "4/8/2020",     QDate(2020, 4, 8), {{"5/1/2020", 1}, {"someday", 1}},
                    ReleaseOutcome::Failed,    false, {QDate(2020, 5, 1), QDate()},            true},
        // Another program may store the start with a time of day.
        ReleaseCase{"StartWithTimeOfDay",  "4/8/2020 10:15:00 AM", QDate(2020, 4, 8), {{"4/30/2020", 3}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 12)},                    false},
        // An import may leave a CR behind a date: it is still that date, for
        // the statements and for the program alike.
        ReleaseCase{"StartEndsInCarriageReturn", "4/8/2020\r", QDate(2020, 4, 8), {{"4/30/2020", 3}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 12)},                    false},
        ReleaseCase{"ExpiredPackageEndsInCarriageReturn", "4/8/2020", QDate(2020, 4, 8), {{"4/30/2020", 3}, {"1/1/2019\r", 3}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 12), QDate(2019, 1, 1)}, false},
        ReleaseCase{"AnotherHoldStart",    "4/8/2020",     QDate(2020, 4, 9), {{"5/1/2020", 1}},
                    ReleaseOutcome::NotOnHold, false, {QDate(2020, 5, 1)},                     false},
        ReleaseCase{"NotOnHold",           QVariant(),     QDate(2020, 4, 8), {{"5/1/2020", 1}},
                    ReleaseOutcome::NotOnHold, false, {QDate(2020, 5, 1)},                     false},
        ReleaseCase{"TooLongToCount",      "1/1/1900",     QDate(1900, 1, 1), {{"5/1/2020", 1}},
                    ReleaseOutcome::Failed,    false, {QDate(2020, 5, 1)},                     true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// An error box may wait for the operator: the client's transaction must be
// gone by then, or its locks would wait with it.
TEST_F(HoldWorkflowTest, AFailingReleaseIsRolledBackBeforeItIsShown) {
    addHeldClient("K", "Kay", QDate(2020, 4, 8));
    addPackage({"K1", "K", "4/30/2020"});
    failUpdatesWhere("Client_TanServices", "position", "K1");
    programSettings().ErrorLevel = 2;
    bool inTransactionWhileShown = true;
    m_dialogs.onShow([&](const MessageBoxRequest&) {
        inTransactionWhileShown = dataEnvironment2().connection("KVClient").inTransaction();
    });

    EXPECT_EQ(AutoExtendPackages("K", QDate(2020, 4, 8)), ReleaseOutcome::Failed);
    ASSERT_FALSE(m_dialogs.shown().empty());
    EXPECT_FALSE(inTransactionWhileShown);
    EXPECT_EQ(holdOf("K"), onHoldSince(QDate(2020, 4, 8)));
}

TEST_F(HoldWorkflowTest, ACancelledLoadShowsNoPartialList) {
    addHeldClient("H1", "Adams", QDate(2020, 4, 1));
    addHeldClient("H2", "Brown", QDate(2020, 4, 1));
    CancelAt atFirstRow(1);
    EXPECT_EQ(ClientPackagesRemoveHold(m_held, kDowntown, QDate(2020, 3, 15), atFirstRow),
              LoadResult::Cancelled);
    EXPECT_EQ(m_held.rows(), 0);
}

TEST_F(HoldWorkflowTest, AHoldStartThatIsNoDateIsListedAndItsReleaseFailsAlone) {
    addClient({"H-ODD", kDowntown, "Adams", "Ann", 0, 1, "someday", 1});
    addHeldClient("H-NEXT", "Brown", QDate(2020, 4, 8));
    addPackage({"P1", "H-NEXT", "4/30/2020"});
    GridModel& grid = m_held;

    EXPECT_EQ(ClientPackagesRemoveHold(grid, kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    ASSERT_EQ(grid.rows(), 2);
    EXPECT_EQ(grid.cellText(1, HeldColumn::HoldStarted), "someday");
    EXPECT_EQ(grid.cellText(1, HeldColumn::DaysToAdd), "");
    EXPECT_EQ(grid.cellText(2, HeldColumn::DaysToAdd), "12");
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{"ClientPackagesRemoveHold"});

    const RunSummary summary = releaseHolds(grid, m_noProgress);

    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(grid.cellText(1, HeldColumn::Status), kStatusFailed);
    EXPECT_FALSE(grid.rowColor(1).isValid());
    EXPECT_EQ(scalar("SELECT fhaccount FROM client_general WHERE clientuid = 'H-ODD'").toInt(), 1);
    EXPECT_EQ(grid.cellText(2, HeldColumn::Status), kStatusDone);
    EXPECT_EQ(expirationOf("P1"), QDate(2020, 5, 12));
    EXPECT_EQ(reportedLabels(), (std::vector<std::string>{"ClientPackagesRemoveHold", "Command3_Click"}));
}

} // namespace
} // namespace kv
