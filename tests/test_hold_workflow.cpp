// The hold workflow without its window: the day count of a hold, the UID test
// and cancelling of placing holds, and the per-client release with the
// outcomes the window shows (done, not on hold, failed).
#include "db/client_hold_state.h"
#include "tests/hold_test_database.h"
#include "tests/support/cancel_at.h"
#include "tests/support/list_tabs.h"
#include "runs/client_batches.h"
#include "runs/package_rules.h"
#include "ui/grid_model.h"
#include "ui/list_grids.h"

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

// Cells keep each distinct text once: a cell changed alone must not change the
// cells that shared its text, and texts made and freed one after another
// (whose memory the next one may reuse) must each come back as they were.
TEST(GridModel, CellsThatShareATextStayApart) {
    GridModel grid({"a", "b"});
    std::vector<QStringList> rows;
    for (int i = 0; i < 500; ++i)
        rows.push_back({QString::number(i % 7), i % 2 ? QStringLiteral("odd") : QString()});
    grid.setAllRows(rows);
    for (int row = 1; row <= 500; ++row)
        grid.setCellText(row, 2, QString::number(row * 3));
    grid.setCellText(8, 1, QStringLiteral("changed"));
    for (int row = 1; row <= 500; ++row) {
        EXPECT_EQ(grid.cellText(row, 1),
                  row == 8 ? QStringLiteral("changed") : QString::number((row - 1) % 7))
            << row;
        EXPECT_EQ(grid.cellText(row, 2), QString::number(row * 3)) << row;
    }
}

// ------------------------------------------------------ with the database

class HoldWorkflowTest : public test::HoldDatabaseTest {
protected:
    // A candidate list of clients with only these UIDs, shown.
    void fillCandidates(const QStringList& uids) {
        m_candidates.list = test::candidatesOf(uids);
        m_candidates.show();
    }
    test::CandidateTab m_candidates;
    test::HeldTab m_held;
    NoProgress m_noProgress;
};

using test::CancelAt;

TEST_F(HoldWorkflowTest, PlacingHoldsWritesEachClientOnceWhereverItsRowsCameBack) {
    // A server may return the rows of same-named clients interleaved: each
    // client is still one client, written once, and all its rows marked.
    for (const char* uid : {"A", "B"})
        addClient({uid, kDowntown, "Same", "Name"});
    countUpdates();
    fillCandidates({"A", "A", "B", "a"});
    std::vector<std::size_t> handled;

    const RunSummary summary = m_candidates.place(QDate(2020, 3, 20), m_noProgress, nullptr,
                                                  [&](std::size_t client) { handled.push_back(client); });

    EXPECT_EQ(summary.handled, 2);
    EXPECT_EQ(summary.skipped, 0);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.clients, 2);
    EXPECT_FALSE(summary.cancelled);
    EXPECT_EQ(updatesOf("client_general", "A"), 1);
    EXPECT_EQ(updatesOf("client_general", "B"), 1);
    EXPECT_EQ(holdOf("A"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(holdOf("B"), onHoldSince(QDate(2020, 3, 20)));
    EXPECT_EQ(handled, (std::vector<std::size_t>{0, 1}));
    GridModel& grid = m_candidates.grid;
    ASSERT_EQ(grid.rows(), 4);
    for (int row = 1; row <= 4; ++row) {
        EXPECT_EQ(grid.rowColor(row), kGreen) << row;
        EXPECT_EQ(grid.cellText(row, CandidateColumn::OnHold), "hold") << row;
    }
}

// A row read without its UID names no client: it must not put the client
// whose UID is empty text on hold, nor be marked as if it had.
TEST_F(HoldWorkflowTest, AClientWithoutUidIsNotWrittenAndNotMarked) {
    for (const char* uid : {"", "A"})
        addClient({uid, kDowntown, "Same", "Name"});
    countUpdates();
    fillCandidates({"", "A"});

    const RunSummary summary = m_candidates.place(QDate(2020, 3, 20), m_noProgress);

    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(updatesOf("client_general", ""), 0);
    EXPECT_EQ(holdOf(""), kNotOnHold);
    EXPECT_FALSE(m_candidates.grid.rowColor(1).isValid());
    EXPECT_EQ(m_candidates.grid.cellText(1, CandidateColumn::OnHold), "");
    EXPECT_EQ(m_candidates.grid.cellText(2, CandidateColumn::OnHold), "hold");
}

TEST_F(HoldWorkflowTest, CancellingStopsBetweenClientsAndLeavesTheRestAsTheyWere) {
    for (const char* uid : {"A", "B"})
        addClient({uid, kDowntown, "Some", "One"});
    fillCandidates({"A", "A", "B"});
    GridModel& candidates = m_candidates.grid;
    CancelAt atSecondClient(2);

    const RunSummary placed = m_candidates.place(QDate(2020, 4, 1), atSecondClient);

    EXPECT_TRUE(placed.cancelled);
    EXPECT_EQ(placed.reached(), 1);
    EXPECT_EQ(placed.clients, 2);
    EXPECT_EQ(holdOf("A"), onHoldSince(QDate(2020, 4, 1)));
    EXPECT_EQ(holdOf("B"), kNotOnHold);
    EXPECT_EQ(candidates.cellText(2, CandidateColumn::OnHold), "hold");
    EXPECT_EQ(candidates.cellText(3, CandidateColumn::OnHold), "");
    EXPECT_FALSE(candidates.rowColor(3).isValid());

    addHeldClient("H1", "Held", QDate(2020, 4, 1));
    addHeldClient("H2", "Held", QDate(2020, 4, 1));
    addPackage({"P2", "H2", "5/1/2020"});
    m_held.list.clients = {test::heldClientOf("H1", "Held", "Ann", QDate(2020, 4, 1)),
                           test::heldClientOf("H2", "Held", "Ann", QDate(2020, 4, 1))};
    m_held.show();
    GridModel& held = m_held.grid;
    CancelAt atSecondRow(2);

    const RunSummary released = m_held.release(atSecondRow);

    EXPECT_TRUE(released.cancelled);
    EXPECT_EQ(released.reached(), 1);
    EXPECT_EQ(released.clients, 2);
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
        // date, nor may it keep its client on hold for ever: it is left as it
        // is and the others move.
        ReleaseCase{"ExpirationIsNoDate",  "4/8/2020",     QDate(2020, 4, 8), {{"5/1/2020", 1}, {"someday", 1}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 13), QDate()},           false},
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
                    ReleaseOutcome::Failed,    false, {QDate(2020, 5, 1)},                     true},
        // Only what the hold froze moves: a package that had expired before
        // the hold began (though after 3/15/2020) is not revived.
        ReleaseCase{"ExpiredBeforeTheHold", "3/20/2020",   QDate(2020, 3, 20), {{"3/18/2020", 1}, {"3/20/2020", 1}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 3, 18), QDate(2020, 4, 20)}, false},
        // "Never expires" stays so, instead of becoming an empty date.
        ReleaseCase{"NeverExpires",        "4/8/2020",     QDate(2020, 4, 8), {{"12/31/9999", 1}, {"12/25/9999", 1}},
                    ReleaseOutcome::Done,      true,  {QDate(9999, 12, 31), QDate(9999, 12, 31)}, false},
        ReleaseCase{"AcrossTheLeapDay",    "2/1/2020",     QDate(2020, 2, 1), {{"2/29/2020", 1}},
                    ReleaseOutcome::Done,      true,  {QDate(2020, 5, 18)},                    false}),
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
    EXPECT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), atFirstRow), LoadResult::Cancelled);
    EXPECT_TRUE(m_held.list.clients.empty());
    EXPECT_EQ(m_held.grid.rows(), 0);
}

TEST_F(HoldWorkflowTest, AHoldStartThatIsNoDateIsListedAsSuchAndLeftAlone) {
    addClient({"H-ODD", kDowntown, "Adams", "Ann", 0, 1, "someday", 1});
    addPackage({"O1", "H-ODD", "4/30/2020"});
    addHeldClient("H-NEXT", "Brown", QDate(2020, 4, 8));
    addPackage({"P1", "H-NEXT", "4/30/2020"});
    GridModel& grid = m_held.grid;

    EXPECT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    ASSERT_EQ(grid.rows(), 2);
    EXPECT_EQ(grid.cellText(1, HeldColumn::HoldStarted), "not a date: someday");
    EXPECT_EQ(grid.cellText(1, HeldColumn::DaysToAdd), "");
    EXPECT_EQ(grid.cellText(2, HeldColumn::DaysToAdd), "12");
    EXPECT_TRUE(m_held.preview(1).empty());

    const RunSummary summary = m_held.release(m_noProgress);

    EXPECT_EQ(summary.leftAlone, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(grid.cellText(1, HeldColumn::Status), kStatusLeftAlone);
    EXPECT_FALSE(grid.rowColor(1).isValid());
    EXPECT_EQ(scalar("SELECT fhaccount || fhstart FROM client_general WHERE clientuid = 'H-ODD'").toString(),
              "1someday");
    EXPECT_EQ(storedExpiration("O1"), "4/30/2020");
    EXPECT_EQ(grid.cellText(2, HeldColumn::Status), kStatusDone);
    EXPECT_EQ(expirationOf("P1"), QDate(2020, 5, 12));
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{}) << errorLog();
}

// An UPDATE that changes no row (a trigger made it a no-op, a key that no
// longer matches) used to count as done: the row said "Done" or "hold" while
// the database kept the old values.
TEST_F(HoldWorkflowTest, AnUpdateThatChangesNoRowFailsItsClient) {
    addClient({"A", kDowntown, "Able", "Ann"});
    addHeldClient("K", "Kay", QDate(2020, 4, 8));
    addPackage({"K1", "K", "4/30/2020"});
    addPackage({"K2", "K", "5/30/2020"});
    run(clients(), "CREATE TRIGGER noop_hold BEFORE UPDATE ON client_general WHEN old.clientuid = 'A' "
                   "BEGIN SELECT RAISE(IGNORE); END");
    run(clients(), "CREATE TRIGGER noop_package BEFORE UPDATE ON Client_TanServices WHEN old.position = 'K2' "
                   "BEGIN SELECT RAISE(IGNORE); END");
    fillCandidates({"A"});

    const RunSummary placed = m_candidates.place(QDate(2020, 4, 1), m_noProgress);

    EXPECT_EQ(placed.failed, 1);
    EXPECT_EQ(holdOf("A"), kNotOnHold);
    EXPECT_EQ(m_candidates.grid.cellText(1, CandidateColumn::OnHold), "");
    EXPECT_FALSE(m_candidates.grid.rowColor(1).isValid());

    EXPECT_EQ(AutoExtendPackages("K", QDate(2020, 4, 8)), ReleaseOutcome::Failed);
    EXPECT_EQ(holdOf("K"), onHoldSince(QDate(2020, 4, 8)));
    EXPECT_EQ(expirationOf("K1"), QDate(2020, 4, 30)) << "rolled back with its client";
    EXPECT_EQ(expirationOf("K2"), QDate(2020, 5, 30));
    EXPECT_EQ(reportedLabels(), (std::vector<std::string>{"Command2_Click", "AutoExtendPackages"}));
    EXPECT_NE(errorLog().find("changed 0 rows instead of one"), std::string::npos) << errorLog();
}

// Keys whose bytes are not UTF-8 (an import wrote them) used to go back as
// text with U+FFFD in them, and matched no row.
TEST_F(HoldWorkflowTest, KeysThatAreNotUtf8GoBackAsTheyWereRead) {
    run(clients(),
        "INSERT INTO client_general (clientuid, salonuid, lastname, firstname, deleted, fhaccount) "
        "VALUES (CAST(X'43FF01' AS TEXT), ?, 'Odd', 'Ann', 0, 0)",
        {kDowntown});
    run(clients(),
        "INSERT INTO Client_TanServices (position, clientid, SalonUID, type, expirationdate, "
        "unitsleft, deleted) VALUES (CAST(X'50FE' AS TEXT), CAST(X'43FF01' AS TEXT), ?, 'SESSIONS', "
        "'5/1/2020', 3, 0)",
        {kDowntown});
    const QString holdOfOdd = "SELECT fhaccount || '|' || coalesce(fhstart, '') FROM client_general "
                              "WHERE clientuid = CAST(X'43FF01' AS TEXT)";

    ASSERT_EQ(m_candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const RunSummary placed = m_candidates.place(QDate(2020, 4, 8), m_noProgress);
    EXPECT_EQ(placed.handled, 1);
    EXPECT_EQ(scalar(holdOfOdd).toString(), "1|4/8/2020");

    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    // Undo reads the hold columns by the same key: it must find the row too.
    const auto hold = currentHoldColumns(clients(), m_held.list.clients.at(0).key);
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(hold->fhaccount.toInt(), 1);
    const RunSummary released = m_held.release(m_noProgress);
    EXPECT_EQ(released.handled, 1);
    EXPECT_EQ(m_held.grid.cellText(1, HeldColumn::Status), kStatusDone);
    EXPECT_EQ(scalar(holdOfOdd).toString(), "0|");
    EXPECT_EQ(parseDateText(scalar("SELECT expirationdate FROM Client_TanServices "
                                   "WHERE position = CAST(X'50FE' AS TEXT)")
                                .toString()),
              QDate(2020, 5, 13));
    EXPECT_TRUE(reportedLabels().empty()) << errorLog();
}

// A second Save of the first tab, or a list holding clients on hold already,
// used to move their hold start to the new day and lose the days they had.
TEST_F(HoldWorkflowTest, AClientOnHoldAlreadyKeepsItsStartAndIsMarkedSoFromTheLoad) {
    addHeldClient("H", "Held", QDate(2019, 4, 1));
    addClient({"N", kDowntown, "New", "Ann"});
    addPackage({"HP", "H", "12/1/2021"});
    addPackage({"NP", "N", "12/1/2021"});
    countUpdates();

    ASSERT_EQ(m_candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    GridModel& grid = m_candidates.grid;
    ASSERT_EQ(grid.rows(), 2);
    EXPECT_EQ(grid.cellText(1, CandidateColumn::OnHold), "on hold since 4/1/2019");
    EXPECT_EQ(grid.cellText(2, CandidateColumn::OnHold), "");

    const RunSummary summary = m_candidates.place(kToday, m_noProgress);

    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(holdOf("H"), onHoldSince(QDate(2019, 4, 1)));
    EXPECT_EQ(holdOf("N"), onHoldSince(kToday));
    EXPECT_EQ(updatesOf("client_general", "H"), 0);
    EXPECT_EQ(grid.cellText(1, CandidateColumn::OnHold), "on hold since 4/1/2019");
    EXPECT_FALSE(grid.rowColor(1).isValid());
    EXPECT_EQ(grid.cellText(2, CandidateColumn::OnHold), "hold");
}

// What a run records of each client: the hold columns before and after, and
// each package's date before and after; an entry is marked once its client's
// transaction has ended.
class FakeRecorder final : public RunRecorder {
public:
    qint64 record(const ClientChange& change) override {
        changes.push_back(change);
        return static_cast<qint64>(changes.size());
    }
    std::vector<qint64> recordAhead(const std::vector<ClientChange>& ahead) override {
        ++aheadWrites;
        std::vector<qint64> entries = RunRecorder::recordAhead(ahead);
        if (afterAhead)
            afterAhead();
        return entries;
    }
    void rewrite(qint64 entry, const ClientChange& change) override {
        rewrites.emplace_back(entry, change);
        changes[static_cast<std::size_t>(entry - 1)] = change;
    }
    void committed(qint64 entry, qint64) override { marks.emplace_back(entry, true); }
    void rolledBack(qint64 entry) override { marks.emplace_back(entry, false); }
    void flush() override { ++flushes; }
    void drop(qint64 entry) override { drops.push_back(entry); }
    std::vector<ClientChange> changes;
    std::vector<std::pair<qint64, ClientChange>> rewrites;
    std::vector<std::pair<qint64, bool>> marks;
    std::vector<qint64> drops;
    int aheadWrites = 0;
    int flushes = 0;
    std::function<void()> afterAhead; // another program, between the write-ahead and the transactions
};

TEST_F(HoldWorkflowTest, ARunRecordsEachClientBeforeItCommits) {
    addHeldClient("K", "Kay", QDate(2020, 4, 8));
    addPackage({"K1", "K", "4/30/2020 3:00:00 PM"});
    addPackage({"K2", "K", "3/1/2020"}); // expired before the hold: not moved, not recorded
    FakeRecorder recorder;
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const std::vector<PackagePreview> preview = m_held.preview(1);

    m_held.release(m_noProgress, &recorder);

    ASSERT_EQ(recorder.changes.size(), 1u);
    const ClientChange& change = recorder.changes[0];
    EXPECT_EQ(change.clientUid.toString(), "K");
    EXPECT_EQ(change.lastName, "Kay");
    EXPECT_EQ(change.before.fhaccount.toInt(), 1);
    // Each value as it was stored, type and text: an undo writes back exactly that.
    EXPECT_EQ(change.before.fhstart, QVariant(QStringLiteral("4/8/2020")));
    EXPECT_EQ(change.after.fhaccount.toInt(), 0);
    EXPECT_TRUE(change.after.fhstart.isNull());
    ASSERT_EQ(change.packages.size(), 1u);
    EXPECT_EQ(change.packages[0].position.toString(), "K1");
    EXPECT_EQ(change.packages[0].expirationBefore, QVariant(QStringLiteral("4/30/2020 3:00:00 PM")));
    EXPECT_EQ(change.packages[0].expirationAfter, QVariant(QStringLiteral("5/12/2020")));
    EXPECT_EQ(recorder.marks, (std::vector<std::pair<qint64, bool>>{{1, true}}));
    // The preview said the same before the run.
    ASSERT_EQ(preview.size(), 1u);
    EXPECT_EQ(preview[0].expiration, QDate(2020, 4, 30));
    EXPECT_EQ(preview[0].extended, expirationOf("K1"));

    // A record that cannot be written fails its client: nothing changes.
    addHeldClient("L", "Lee", QDate(2020, 4, 8));
    struct Refusing final : RunRecorder {
        qint64 record(const ClientChange&) override { throw Failure(75, "Path/File access error"); }
        void rewrite(qint64, const ClientChange&) override { throw Failure(75, "Path/File access error"); }
        void committed(qint64, qint64) override {}
        void rolledBack(qint64) override {}
    } refusing;
    EXPECT_EQ(AutoExtendPackages("L", QDate(2020, 4, 8), &refusing), ReleaseOutcome::Failed);
    EXPECT_EQ(holdOf("L"), onHoldSince(QDate(2020, 4, 8)));
}

// A run writes its clients' entries ahead, a window at a time; what moved
// between that write and a client's transaction is written again before the
// client commits, or marked at once when the client turns out to have nothing
// to do, so that no entry ever says what the database alone cannot settle.
TEST_F(HoldWorkflowTest, EntriesWrittenAheadAreWrittenAgainWhenTheirClientChangedMeanwhile) {
    const int clients = kClientsRecordedAhead + 3;
    for (int c = 0; c < clients; ++c) {
        const QString uid = QStringLiteral("K%1").arg(c, 3, 10, QLatin1Char('0'));
        addHeldClient(uid, uid, QDate(2020, 4, 8));
        addPackage({uid + "-P", uid, "4/30/2020"});
    }
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    FakeRecorder recorder;
    recorder.afterAhead = [&] {
        if (recorder.aheadWrites != 1)
            return;
        // The same date in other text, and a client released elsewhere.
        run(*m_verify, "UPDATE Client_TanServices SET expirationdate = '2020-04-30' WHERE position = 'K001-P'");
        run(*m_verify, "UPDATE client_general SET fhaccount = 0, fhstart = NULL WHERE clientuid = 'K002'");
    };

    const RunSummary summary = m_held.release(m_noProgress, &recorder);

    EXPECT_EQ(recorder.aheadWrites, 2) << "one write for each window of clients";
    EXPECT_EQ(summary.handled, clients - 1);
    EXPECT_EQ(summary.skipped, 1);
    ASSERT_EQ(recorder.rewrites.size(), 1u);
    EXPECT_EQ(recorder.rewrites[0].first, 2);
    EXPECT_EQ(recorder.rewrites[0].second.packages.at(0).expirationBefore, QVariant(QStringLiteral("2020-04-30")));
    EXPECT_EQ(recorder.changes[1].packages.at(0).expirationAfter, QVariant(QStringLiteral("5/12/2020")));
    EXPECT_EQ(std::count(recorder.marks.begin(), recorder.marks.end(), std::pair<qint64, bool>{3, false}), 1);
    EXPECT_EQ(recorder.flushes, 1) << "the skipped client's mark goes at once";
    EXPECT_TRUE(recorder.drops.empty());

    // A cancel drops the entries written ahead for clients never reached,
    // in the window's first batch or in a later one.
    const int batch = static_cast<int>(BatchLimits{}.clients);
    const struct {
        const char* name;
        int clients;
        int cancelAt; // the first client not reached
    } cancels[] = {
        {"in the first batch", 5, 2},
        {"in the window's second batch", batch + 36, batch + 2},
    };
    for (const auto& c : cancels) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_held.load(kDowntown, QDate(2000, 1, 1), m_noProgress), LoadResult::NoRecords);
        for (int at = 0; at < c.clients; ++at) {
            const QString uid = QStringLiteral("L%1-%2").arg(c.clients).arg(at, 3, 10, QLatin1Char('0'));
            addHeldClient(uid, uid, QDate(2020, 4, 8));
        }
        ASSERT_EQ(m_held.load(kDowntown, QDate(2000, 1, 1), m_noProgress), LoadResult::Rows);
        FakeRecorder second;
        CancelAt cancel(c.cancelAt + 1); // once before the run, then before each client but the first
        const RunSummary cancelled = m_held.release(cancel, &second);
        EXPECT_TRUE(cancelled.cancelled);
        EXPECT_EQ(cancelled.handled, c.cancelAt);
        EXPECT_EQ(second.aheadWrites, 1) << "the window's entries in one write";
        std::vector<qint64> unreached;
        for (int at = c.cancelAt; at < c.clients; ++at)
            unreached.push_back(at + 1);
        EXPECT_EQ(second.drops, unreached);
        EXPECT_EQ(second.marks.size(), std::size_t(c.cancelAt)) << "every client reached is marked";
        run(*m_verify, "UPDATE client_general SET fhaccount = 0, fhstart = NULL");
    }
}

} // namespace
} // namespace kv
