// Runs leave what they do not change exactly as it was stored, write dates in
// the form the salon's programs write them, read a stored value that is no
// date as no date, and can be undone to the byte.
#include "admin/admin_commands.h"
#include "admin/demo_data.h"
#include "core/clock.h"
#include "profile/profile.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "tests/hold_test_database.h"
#include "tests/support/cancel_at.h"
#include "tests/support/list_tabs.h"
#include "runs/journal_recorder.h"
#include "runs/window_texts.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

namespace kv {
namespace {

using test::kToday;

using test::CancelAt;

class ExactRunTest : public test::HoldDatabaseTest {
protected:
    QString stored(const QString& sql, const QVariantList& parameters = {}) const {
        return scalar(sql, parameters).toString();
    }

    struct AdminRun {
        int status;
        std::string out, err;
    };
    static AdminRun runAdmin(const std::vector<std::string>& args) {
        std::istringstream in;
        std::ostringstream out, err;
        const int status = admin::runAdmin(args, in, out, err);
        return {status, out.str(), err.str()};
    }

    RunSummary releaseRecorded(test::HeldTab& held, bool settling = false) {
        const auto journal = settling ? startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown")
                                      : RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        const RunSummary summary = held.release(m_noProgress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        return summary;
    }

    test::CandidateTab m_candidates;
    test::HeldTab m_held;
    NoProgress m_noProgress;
};

// A package's expiration date that is no date used to fail its client's
// release at every attempt; units left that are no number counted as units.
TEST_F(ExactRunTest, StoredValuesThatAreNoDatesOrNumbersNeitherCountNorBlockAClient) {
    struct Junk {
        const char* position;
        const char* expiration; // SQL for the stored value
        const char* units;
    };
    const Junk junk[] = {
        {"J-NA", "'N/A'", "1"},         {"J-EMPTY", "''", "1"},           {"J-MONTH", "'13/45/2020'", "1"},
        {"J-FEB30", "'2/30/2021'", "1"}, {"J-BLOB", "X'00FF31'", "1"},    {"J-SPACE", "'   '", "1"},
    };
    addHeldClient("H-KAY", "Kay", QDate(2020, 4, 8)); // 12 days
    addPackage({"GOOD", "H-KAY", "4/30/2020", 3});
    for (const Junk& j : junk)
        run(clients(), QStringLiteral("INSERT INTO Client_TanServices (position, clientid, SalonUID, Groups, Item, "
                                      "type, expirationdate, unitsleft, deleted) VALUES (?, 'H-KAY', ?, 'Tanning', "
                                      "?, 'SESSIONS', %1, %2, 0)")
                           .arg(QLatin1String(j.expiration), QLatin1String(j.units)),
            {QString::fromLatin1(j.position), QString(kDowntown), QString::fromLatin1(j.position)});
    // Units left that are no number, or none: not active, whatever the engine's order says.
    run(clients(), "INSERT INTO Client_TanServices (position, clientid, SalonUID, Item, type, expirationdate, "
                   "unitsleft, deleted) VALUES ('U-ABC', 'H-KAY', ?, 'U-ABC', 'SESSIONS', '5/1/2020', 'abc', 0), "
                   "('U-ZERO', 'H-KAY', ?, 'U-ZERO', 'SESSIONS', '5/1/2020', 0, 0), "
                   "('U-TEXT', 'H-KAY', ?, 'U-TEXT', 'SESSIONS', '5/1/2020', ' 2', 0)",
        {QString(kDowntown), QString(kDowntown), QString(kDowntown)});
    const std::vector<std::string> before = storedBytes();

    // Tab 0: a no-date is shown as such, never as an empty date; no number is no units.
    ASSERT_EQ(m_candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress),
              LoadResult::Rows);
    QHash<QString, QString> shown;
    for (int row = 1; row <= m_candidates.grid.rows(); ++row)
        shown.insert(m_candidates.grid.cellText(row, CandidateColumn::Item),
                     m_candidates.grid.cellText(row, CandidateColumn::ExpirationDate));
    const QHash<QString, QString> expectedShown = {
        {"GOOD", "4/30/2020"},
        {"J-NA", "not a date: N/A"},
        {"J-EMPTY", "not a date: (empty)"},
        {"J-MONTH", "not a date: 13/45/2020"},
        {"J-FEB30", "not a date: 2/30/2021"},
        {"J-BLOB", "not a date: 0x00ff31"},
        {"J-SPACE", "not a date: (blank)"},
        {"U-TEXT", "5/1/2020"},
    };
    EXPECT_EQ(shown, expectedShown);

    // Tab 1: the preview says what is left out, the release moves the rest.
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const std::vector<PackagePreview> preview = m_held.preview(1);
    int leftOut = 0;
    for (const PackagePreview& package : preview)
        leftOut += package.leftOut() ? 1 : 0;
    EXPECT_EQ(leftOut, 6);
    EXPECT_EQ(preview.size(), 8u) << "GOOD, U-TEXT and the six no-dates";

    const RunSummary summary = m_held.release(m_noProgress);

    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.failed, 0);
    EXPECT_EQ(m_held.grid.cellText(1, HeldColumn::Status), kStatusDone);
    EXPECT_EQ(summary.leftOutPackages.size(), 6);
    EXPECT_TRUE(summary.leftOutPackages.join('\n').contains("Kay, Ann (H-KAY): Tanning J-NA (not a date: N/A)"))
        << summary.leftOutPackages.join('\n').toStdString();
    EXPECT_EQ(holdOf("H-KAY"), test::kNotOnHold);
    EXPECT_EQ(storedExpiration("GOOD"), "5/12/2020");
    EXPECT_EQ(storedExpiration("U-TEXT"), "5/13/2020");
    // Every other row holds the very bytes it held.
    std::vector<std::string> after = storedBytes();
    std::vector<std::string> changed;
    for (const std::string& row : after)
        if (std::find(before.begin(), before.end(), row) == before.end())
            changed.push_back(row);
    EXPECT_EQ(changed.size(), 3u) << "the client, GOOD and U-TEXT";
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{}) << errorLog();
}

// A release wrote ISO text ('2027-01-12') where the salon's programs write
// M/D/YYYY, rewrote dates it did not move, and its undo wrote back the date as
// read instead of the stored text.
TEST_F(ExactRunTest, AHoldAReleaseAndTheirUndosGiveBackEveryStoredByte) {
    // Hold starts and expirations in each form stored data holds.
    addClient({"H-ISO", kDowntown, "Iso", "Ann", 0, 1, "2020-04-08", 1});
    addClient({"H-TIME", kDowntown, "Time", "Ann", 0, 1, "4/8/2020 10:15:00 AM", 1});
    addClient({"H-SHORT", kDowntown, "Short", "Ann", 0, 1, "04/08/20", 1});
    addClient({"H-LATER", kDowntown, "Later", "Ann", 0, 1, "4/25/2020", 1}); // begins later: 0 days
    addPackage({"I1", "H-ISO", "2020-04-30", 1});
    addPackage({"I2", "H-ISO", "12/31/9999", 1}); // never expires: not written
    addPackage({"T1", "H-TIME", "12/23/2020 3:00:00 PM", 1});
    addPackage({"T2", "H-TIME", "2/29/2020", 1}); // expired before the hold
    addPackage({"S1", "H-SHORT", "5/1/20", 1});
    addPackage({"S2", "H-SHORT", "4/30/2020\r", 1});
    addPackage({"L1", "H-LATER", "11/26/2020", 1});
    addClient({"C-NULL", kDowntown, "Null", "Ann", 0, 0, QVariant(), 0});
    addClient({"C-OLD", kDowntown, "Old", "Ann", 0, 0, "3/1/2019", 0});
    run(clients(), "UPDATE client_general SET fhfeestatus = NULL WHERE clientuid = 'C-NULL'");
    addPackage({"N1", "C-NULL", "6/1/2020", 1});
    addPackage({"O1", "C-OLD", "6/1/2020", 1});
    const std::vector<std::string> original = storedBytes();

    // A hold writes its start as M/D/YYYY text.
    ASSERT_EQ(m_candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress),
              LoadResult::Rows);
    {
        const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        const RunSummary placed = m_candidates.place(QDate(2020, 4, 8), m_noProgress, &recorder);
        journal->finish({placed.handled, placed.failed, placed.skipped, false});
        EXPECT_EQ(placed.handled, 2);
        EXPECT_EQ(placed.skipped, 4);
    }
    EXPECT_EQ(stored("SELECT typeof(fhstart) || ':' || fhstart FROM client_general WHERE clientuid = 'C-OLD'"),
              "text:4/8/2020");
    const AdminRun undoneHold = runAdmin({"undo", "1"});
    ASSERT_EQ(undoneHold.status, 0) << undoneHold.out << undoneHold.err;
    EXPECT_EQ(storedBytes(), original);

    // A release writes each moved date as M/D/YYYY text, without a time of
    // day, and nothing it does not move.
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const RunSummary released = releaseRecorded(m_held);
    EXPECT_EQ(released.handled, 4);
    EXPECT_EQ(released.failed, 0);
    const std::pair<const char*, const char*> expirations[] = {
        {"I1", "5/12/2020"},  {"I2", "12/31/9999"}, {"T1", "1/4/2021"}, {"T2", "2/29/2020"},
        {"S1", "5/13/2020"},  {"S2", "5/12/2020"},  {"L1", "11/26/2020"},
    };
    for (const auto& [position, text] : expirations)
        EXPECT_EQ(storedExpiration(position), text) << position;
    const std::vector<std::string> afterRelease = storedBytes();
    int rewritten = 0;
    for (std::size_t at = 0; at < original.size(); ++at)
        rewritten += original[at] != afterRelease[at] ? 1 : 0;
    EXPECT_EQ(rewritten, 4 + 4) << "four clients, and I1, T1, S1, S2";

    const AdminRun undoneRelease = runAdmin({"undo", "3"});
    ASSERT_EQ(undoneRelease.status, 0) << undoneRelease.out << undoneRelease.err;
    EXPECT_EQ(storedBytes(), original);
    EXPECT_EQ(reportedLabels(), std::vector<std::string>{}) << errorLog();
}

// The demo holds every form of stored date the salons' programs write; a whole
// salon's release and its undo leave each byte of it as it was.
TEST_F(ExactRunTest, OnTheDemoDataASalonsReleaseAndItsUndoGiveBackEveryByte) {
    admin::DemoDataOptions options; // dated from today (4/20/2020 here)
    options.clientsPerSalon = 400;
    admin::writeDemoData(m_dir / "full-demo", options);
    const QString fresh = QString::fromStdString(
        (m_dir / "full-demo" / "data" / (admin::demoCatalogName("KVClient") + ".db")).string());
    run(clients(), "ATTACH DATABASE ? AS fresh", {fresh});
    run(clients(), "INSERT INTO client_general SELECT * FROM fresh.client_general");
    run(clients(), "INSERT INTO Client_TanServices SELECT * FROM fresh.Client_TanServices");
    run(clients(), "DETACH DATABASE fresh");
    const QString downtown = QStringLiteral("{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}");
    Clock::set(QDateTime(kToday.addDays(30), QTime(9, 30))); // after every hold the demo begins
    const std::vector<std::string> original = storedBytes();

    ASSERT_EQ(m_held.load(downtown, QDate(2000, 1, 1), m_noProgress), LoadResult::Rows);
    const RunSummary released = releaseRecorded(m_held);
    EXPECT_EQ(released.failed, 0) << errorLog();
    ASSERT_GT(released.handled, 5);
    const std::vector<std::string> afterRelease = storedBytes();
    int moved = 0;
    for (std::size_t at = 0; at < original.size(); ++at)
        moved += original[at] != afterRelease[at] && original[at].rfind("Client_TanServices", 0) == 0 ? 1 : 0;
    EXPECT_GT(moved, released.handled / 2);

    const AdminRun undone = runAdmin({"undo", "1"});
    ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_EQ(storedBytes(), original);
}

// A run stopped by a crash leaves the entries it wrote ahead pending. Once a
// later run had made the same change, the database alone said "committed"
// for the stopped run too: history named the client twice and undo could
// take back what the later run did. The next run settles them first.
TEST_F(ExactRunTest, ARunStoppedByACrashHasItsPendingEntriesSettledBeforeTheNextRunChangesAnything) {
    for (const char* uid : {"H-A", "H-B", "H-C"}) {
        addHeldClient(uid, uid, QDate(2020, 4, 8));
        addPackage({QString::fromLatin1(uid) + "-P", uid, "4/30/2020", 1});
    }
    const std::vector<std::string> original = storedBytes();
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    {
        // Stopped after its first client, as a crash would: nothing more of
        // the record is written (the journal is left, never finished).
        auto journal = startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        CancelAt stop(2);
        EXPECT_EQ(m_held.release(stop, &recorder).handled, 1);
        journal.release();
    }
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    ASSERT_EQ(m_held.grid.rows(), 2);
    const RunSummary second = releaseRecorded(m_held, /*settling=*/true);
    EXPECT_EQ(second.handled, 2);

    const RunJournalReader reader;
    std::map<QString, EntryState> first, next;
    for (const ClientEntry& entry : reader.entries(1))
        first[entry.change.clientUid.toString()] = entry.state;
    for (const ClientEntry& entry : reader.entries(2))
        next[entry.change.clientUid.toString()] = entry.state;
    EXPECT_EQ(first, (std::map<QString, EntryState>{{"H-A", EntryState::Committed},
                                                    {"H-B", EntryState::RolledBack},
                                                    {"H-C", EntryState::RolledBack}}));
    EXPECT_EQ(next, (std::map<QString, EntryState>{{"H-B", EntryState::Committed}, {"H-C", EntryState::Committed}}));

    for (const char* run : {"2", "1"}) {
        const AdminRun undone = runAdmin({"undo", run});
        ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    }
    EXPECT_EQ(storedBytes(), original);
}

// Another program's commit made a run's client fail at once ("database is
// locked"), whatever the busy time-out: the run's transaction read before it
// wrote, and a snapshot that is no longer the latest cannot write.
TEST_F(ExactRunTest, AnotherProgramCommittingMeanwhileMakesClientsWaitNotFail) {
    for (int client = 0; client < 60; ++client) {
        const QString uid = QStringLiteral("H-%1").arg(client, 3, 10, QLatin1Char('0'));
        addHeldClient(uid, uid, QDate(2020, 4, 8));
        addPackage({uid + "-P", uid, "4/30/2020", 1});
    }
    addClient({"OTHER", kDowntown, "Other", "Ann"});
    const std::string file = clients().database().databaseName().toStdString();
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);

    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::thread other([&] {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(handle, 5000);
        for (int round = 0; !done && round < 20000; ++round) {
            if (sqlite3_exec(handle, "UPDATE client_general SET memo = hex(randomblob(4)) WHERE clientuid = 'OTHER'",
                             nullptr, nullptr, nullptr) == SQLITE_OK)
                ++commits;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        sqlite3_close(handle);
    });
    // The run starts once the other program is committing: a busy machine may
    // start that thread only after a run of one batch has ended.
    for (int waited = 0; commits == 0 && waited < 10'000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const RunSummary summary = m_held.release(m_noProgress);
    done = true;
    other.join();

    EXPECT_GT(commits.load(), 0);
    EXPECT_EQ(summary.failed, 0) << errorLog();
    EXPECT_EQ(summary.handled, 60);

    // A second window with the same list finds every client released already.
    test::HeldTab second;
    ASSERT_EQ(second.load(kDowntown, QDate(2000, 1, 1), m_noProgress), LoadResult::NoRecords);
    const RunSummary again = m_held.release(m_noProgress);
    EXPECT_EQ(again.skipped, 60);
    EXPECT_EQ(again.failed, 0);
}

// Another program that keeps the database locked (stopped while it held its
// write lock) used to cost each client a whole wait and fail it, the run going
// on for hours: the run stops at the first wait that runs out, fails no
// client, changes none, and says why; hold, release and undo alike.
TEST_F(ExactRunTest, ADatabaseAnotherProgramKeepsLockedStopsTheRunAtItsFirstWait) {
    for (int client = 0; client < 5; ++client) {
        const QString uid = QStringLiteral("L-%1").arg(client);
        addHeldClient(uid, uid, QDate(2020, 4, 8));
        addPackage({uid + "-P", uid, "4/30/2020", 1});
    }
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const RunSummary released = releaseRecorded(m_held); // something for the undo below
    ASSERT_EQ(released.handled, 5);
    const std::vector<std::string> before = storedBytes();

    const std::string file = clients().database().databaseName().toStdString();
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The undo's own connection reads its time-out where the window does.
    WriteAProfile("Connections", "CommandTimeout", "1", (m_dir / "demo" / "kestrova" / "Salon.INI").string());

    ASSERT_EQ(m_candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    clients().setCommandTimeout(1);
    const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
    JournalRecorder recorder(*journal);
    const RunSummary placed = m_candidates.place(QDate(2020, 5, 1), m_noProgress, &recorder);
    journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
    EXPECT_EQ(placed.failed, 0);
    EXPECT_EQ(placed.reached(), 0);
    EXPECT_FALSE(placed.databaseLocked.isEmpty());
    EXPECT_NE(endText(placed, RunAction::PlaceHolds, "Done").find("another program kept the database locked"),
              std::string::npos)
        << endText(placed, RunAction::PlaceHolds, "Done");

    std::ostringstream out, err;
    EXPECT_EQ(admin::undo({"1"}, out, err), admin::kExitFailure);
    EXPECT_NE(err.str().find("another program kept the database locked"), std::string::npos) << err.str();
    EXPECT_EQ(out.str().find("failed:"), std::string::npos) << out.str();

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(storedBytes(), before);
}

// A record that stopped taking entries in the middle of a run let the run go
// on: every later client failed, each after a wait, and only the error log said why.
TEST_F(ExactRunTest, AJournalThatStopsTakingEntriesStopsTheRunThere) {
    const int clients = kClientsRecordedAhead + 4;
    addNumberedHeldClients("H-", clients);
    ASSERT_EQ(m_held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
    {
        // The journal refuses the second window of entries, as a full disk would.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("journal-filler"));
        db.setDatabaseName(QString::fromStdString(runJournalPath().string()));
        ASSERT_TRUE(db.open());
        QSqlQuery(db).exec(QStringLiteral("CREATE TRIGGER full BEFORE INSERT ON clients WHEN (SELECT count(*) "
                                          "FROM clients) >= %1 BEGIN SELECT RAISE(ABORT, 'database or disk is "
                                          "full'); END")
                               .arg(kClientsRecordedAhead));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("journal-filler"));
    JournalRecorder recorder(*journal);

    const RunSummary summary = m_held.release(m_noProgress, &recorder);

    EXPECT_EQ(summary.handled, kClientsRecordedAhead);
    EXPECT_EQ(summary.reached(), kClientsRecordedAhead) << "stopped before the next window";
    EXPECT_TRUE(summary.journalFailure.contains("database or disk is full")) << summary.journalFailure.toStdString();
    for (int c = kClientsRecordedAhead; c < clients; ++c) {
        const QString uid = numberedUid("H-", c);
        EXPECT_EQ(holdOf(uid).account, 1) << "nothing of the clients after it changed";
        EXPECT_EQ(storedExpiration(uid + "-P"), "4/30/2020");
        EXPECT_EQ(m_held.grid.cellText(c + 1, HeldColumn::Status), "");
    }
}

} // namespace
} // namespace kv
