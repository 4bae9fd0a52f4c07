// The lists a run works on and the plan of a release: one plan, made from one
// "today", is what is shown and what is written.
#include "core/clock.h"
#include "runs/hold_lists.h"
#include "runs/release_holds.h"
#include "runs/release_plan.h"
#include "runs/value_pool.h"
#include "tests/hold_test_database.h"

namespace kv {
namespace {

using test::kToday;

class HoldListTest : public test::HoldDatabaseTest {
protected:
    HeldList loadHeld() {
        HeldList list;
        EXPECT_EQ(ClientPackagesRemoveHold(list, kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
        return list;
    }
    NoProgress m_noProgress;
};

// A list loaded at 23:59:40 and saved after midnight used to be asked about
// with one day count and written with the next.
TEST_F(HoldListTest, AReleaseWritesTheDaysItsPlanShowedWhateverTheClockSaysSince) {
    addHeldClient("K", "Kay", QDate(2020, 4, 10));
    addPackage({"K1", "K", "4/30/2020"});
    Clock::set(QDateTime(kToday, QTime(23, 59, 40)));
    const HeldList list = loadHeld();
    const ReleasePlan plan = planReleases(list, Clock::today());
    ASSERT_EQ(plan.clients.size(), 1u);
    EXPECT_EQ(plan.clients[0].days, 10);
    ASSERT_EQ(plan.clients[0].preview.size(), 1u);
    EXPECT_EQ(plan.clients[0].preview[0].extended, QDate(2020, 5, 10));

    Clock::set(QDateTime(kToday.addDays(1), QTime(0, 0, 20)));
    const RunSummary summary = releaseHolds(list, plan, m_noProgress);

    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(expirationOf("K1"), QDate(2020, 5, 10)) << "the 10 days shown, not 11";
    EXPECT_EQ(holdOf("K"), test::kNotOnHold);
}

// Holds that began today move no date: they are taken off hold, and no package
// counts as one to extend.
TEST_F(HoldListTest, HoldsThatBeganTodayExtendNoPackage) {
    addHeldClient("A", "Able", kToday);
    addPackage({"A1", "A", "4/30/2020"});
    addHeldClient("B", "Baker", kToday.addDays(-3));
    addPackage({"B1", "B", "5/30/2020"});
    addPackage({"B2", "B", "12/31/9999"}); // never expires: stays so, moves nowhere
    const HeldList list = loadHeld();
    const ReleasePlan plan = planReleases(list, kToday);

    const ReleaseTotals totals = releaseTotals(list, plan);

    EXPECT_EQ(totals.clients, 2);
    EXPECT_EQ(totals.packages, 1) << "only B1 moves";
    // The days are those of the packages that move: A's hold began today.
    EXPECT_EQ(totals.fewestDays, 3);
    EXPECT_EQ(totals.mostDays, 3);
    const RunSummary summary = releaseHolds(list, plan, m_noProgress);
    EXPECT_EQ(summary.handled, 2);
    EXPECT_EQ(storedExpiration("A1"), "4/30/2020");
    EXPECT_EQ(storedExpiration("B1"), "6/2/2020");
    EXPECT_EQ(holdOf("A"), test::kNotOnHold);
}

// Each client once, with its key exactly as read and its packages in the order
// read; a client already on hold says so.
TEST_F(HoldListTest, TheCandidateListHoldsEachClientOnceWithItsPackages) {
    addHeldClient("H", "Held", QDate(2019, 4, 1));
    addClient({"N", kDowntown, "New", "Ann"});
    addPackage({"H1", "H", "12/1/2021"});
    addPackage({"N1", "N", "12/1/2021"});
    addPackage({"N2", "N", "11/1/2021"});
    addPackage({"N3", "N", "1/1/2019"}); // expired before the date: not listed

    CandidateList list;
    ASSERT_EQ(BuildTempDBforClientPackages(list, kDowntown, QDate(2020, 3, 15), kToday, m_noProgress),
              LoadResult::Rows);

    EXPECT_EQ(list.loadedOn, kToday);
    ASSERT_EQ(list.clients.size(), 2u);
    EXPECT_EQ(list.clients[0].key, QVariant(QStringLiteral("H")));
    EXPECT_EQ(list.clients[0].onHoldText(), "on hold since 4/1/2019");
    EXPECT_EQ(list.clients[1].lastName, "New");
    EXPECT_FALSE(list.clients[1].heldSince.has_value());
    ASSERT_EQ(list.clients[1].packages.size(), 2u);
    EXPECT_EQ(list.packageCount(), 3u);
    for (const CandidatePackage& package : list.clients[1].packages)
        EXPECT_TRUE(list.positionOf(package).toDisplayText().startsWith("N"));
}

// A list keeps its repeated values once: each must come back exactly as it
// was read, kind included, or a key would no longer find its row.
TEST(ValuePoolTest, GivesBackEveryValueExactlyAsAdded) {
    const QDateTime noon(QDate(2021, 12, 1), QTime(12, 0), Qt::UTC);
    const QString shared = QStringLiteral("Tan 10");
    const std::vector<FieldValue> values = {
        FieldValue(),           FieldValue(QString()),       FieldValue(QStringLiteral("1")),
        FieldValue(qint64{1}),  FieldValue(1.0),              FieldValue(QDate(2021, 12, 1)),
        FieldValue(noon),       FieldValue(RawText{QByteArray("\xff" "1")}), FieldValue(shared),
        FieldValue(QString(shared)), FieldValue(QStringLiteral("tan 10")), FieldValue(QStringLiteral("100000")),
    };
    ValuePool pool;
    std::vector<ValuePool::Id> ids;
    std::vector<ValuePool::Own> owns;
    for (std::size_t at = 0; at < values.size(); ++at) {
        ids.push_back(pool.add(values[at], at % 3));
        owns.push_back(pool.addOwn(values[at]));
    }
    pool.finishAdding();
    for (std::size_t at = 0; at < values.size(); ++at) {
        SCOPED_TRACE(at);
        EXPECT_EQ(pool.at(ids[at]), values[at]);
        EXPECT_EQ(pool.valueOf(owns[at]), values[at]);
    }
    // Equal values share a number; values of other kinds or letter case do not.
    EXPECT_EQ(ids[8], ids[9]);
    EXPECT_NE(ids[2], ids[3]);
    EXPECT_NE(ids[3], ids[4]);
    EXPECT_NE(ids[5], ids[6]);
    EXPECT_NE(ids[8], ids[10]);
}

} // namespace
} // namespace kv
