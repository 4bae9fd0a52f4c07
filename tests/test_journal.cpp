// The run journal, and history and undo in the administrators' program: runs
// are written through the journal's own interface, their changes applied to a
// test clients database as the window applies them, then read back and undone.
#include "admin/admin_commands.h"
#include "admin/run_texts.h"
#include "admin/text_wrap.h"
#include "db/client_hold_state.h"
#include "db/field_value.h"
#include "db/run_journal.h"
#include "db/run_journal_store.h"
#include "db/run_journal_reader.h"
#include "tests/hold_test_database.h"

#include <QSqlRecord>

#include <sqlite3.h>

#include <gmock/gmock.h>

#include <limits>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string_view>
#include <tuple>

using namespace kv;
using namespace kv::test;
using ::testing::AllOf;
using ::testing::AnyOf;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The outcome of one admin command: its exit status and all it wrote to standard output and
// standard error, each kept as one whole string so that tests can search it or split it into
// lines.
struct AdminRun {
    int status;
    std::string out, err;
};

// Runs admin::runAdmin in-process with an empty input stream, so any read from input meets end of
// file at once. The command's status and both outputs come back for the test to check.
AdminRun runAdmin(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = admin::runAdmin(args, in, out, err);
    return {status, out.str(), err.str()};
}

// Every row of a table as text that keeps the stored type, so that "2020-05-12"
// and "5/12/2020", or 1 and "1", count as different.
using Rows = std::vector<std::string>;

class JournalTest : public HoldDatabaseTest {
protected:
    // Runs a query on the verification connection and turns each row into one string of
    // "type:text" values, or "null", each followed by " | ". On a failing query it records a
    // non-fatal failure and returns no rows, so any comparison of those rows fails as well.
    Rows rowsOf(const QString& sql) const {
        Rows rows;
        QSqlQuery query(m_verify->database());
        if (!query.exec(sql)) {
            ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
            return rows;
        }
        while (query.next()) {
            std::string row;
            for (int column = 0; column < query.record().count(); ++column) {
                const QVariant value = query.value(column);
                // The type name stays in the text so that a value restored with the right text but
                // another stored type, such as the text "1" where the integer 1 was, shows as a
                // difference.
                row += value.isNull() ? std::string("null")
                                      : std::string(value.typeName()) + ":" + value.toString().toStdString();
                row += " | ";
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The whole of both tables a run touches.
    Rows database() const {
        // Clients ordered by UID, then packages ordered by position, joined into one list. One
        // equality check then compares the whole of both tables before and after a run.
        Rows rows = rowsOf("SELECT * FROM client_general ORDER BY clientuid");
        const Rows packages = rowsOf("SELECT * FROM Client_TanServices ORDER BY position");
        rows.insert(rows.end(), packages.begin(), packages.end());
        return rows;
    }

    // What releasing a client writes, built the way the window builds it: the
    // values as read, the hold cleared, each active package moved by the days.
    ClientChange releaseOf(const QString& uid, int days) const {
        // Names and hold columns are read as stored, so the journal's "before" values match the
        // database exactly and an undo can write them back unchanged.
        ClientChange change;
        change.clientUid = uid;
        change.lastName = scalar("SELECT lastname FROM client_general WHERE clientuid = ?", {uid}).toString();
        change.firstName =
            scalar("SELECT firstname FROM client_general WHERE clientuid = ?", {uid}).toString();
        // value() throws when the client has no row, so a misspelled UID fails the test instead of
        // recording an empty change.
        change.before = currentHoldColumns(clients(), uid).value();
        // A release clears the hold: fhaccount and fhfeestatus become 0 and fhstart becomes null.
        change.after = {0, QVariant(), 0};
        QSqlQuery packages(m_verify->database());
        // Only packages that are not deleted and still have units left, or are unlimited, are
        // moved. A package with no units left, such as N1, is neither written nor journaled. The
        // third column is the label that history shows, e.g. "Tanning / A3".
        packages.prepare("SELECT position, expirationdate, Groups || ' / ' || Item FROM Client_TanServices "
                         "WHERE clientid = ? AND deleted = 0 AND (unitsleft > 0 OR type = 'UNLIMITED') "
                         "ORDER BY position");
        packages.addBindValue(uid);
        EXPECT_TRUE(packages.exec()) << packages.lastError().text().toStdString();
        // "Before" as the database holds it, through the helper a run uses for it.
        const auto stored = currentPackageExpirations(clients(), uid);
        while (packages.next()) {
            // Each selected package is matched to its stored expiration by position. The "before"
            // then keeps the stored text as it is ("4/30/2020 3:00:00 PM", "5/1/20"), while the
            // "after" is a date computed from it.
            const auto raw = std::find_if(stored.begin(), stored.end(),
                                          [&](const auto& p) { return p.first == packages.value(0); });
            EXPECT_NE(raw, stored.end());
            // The time of day is dropped on parsing. A3 at 4/30/2020 3:00:00 PM moved by 12 days
            // becomes 5/12/2020, and the leap day 2/29/2020 moved by 12 days becomes 3/12/2020.
            const QDate date = parseDateText(raw->second.toString()).value();
            change.packages.push_back(
                {packages.value(0), packages.value(2).toString(), raw->second, date.addDays(days)});
        }
        return change;
    }

    // Writes a client's change to the clients database in one transaction, as the window does.
    static void apply(const ClientChange& change) {
        // All updates of one client go into one transaction, so the client's hold columns and
        // package dates change together. The same client-sized unit is what undo restores or
        // leaves alone.
        Connection& connection = clients();
        connection.beginTrans();
        // The hold columns are written from change.after, so one helper serves releases, holds and
        // the overlapping runs.
        run(connection,
            "UPDATE client_general SET fhaccount = ?, fhstart = ?, fhfeestatus = ? WHERE clientuid = ?",
            {change.after.fhaccount, change.after.fhstart, change.after.fhfeestatus, change.clientUid});
        // Packages are found by position alone. The clientid is not part of the WHERE clause.
        for (const PackageChange& package : change.packages)
            run(connection, "UPDATE Client_TanServices SET expirationdate = ? WHERE position = ?",
                {package.expirationAfter, package.position});
        connection.commitTrans();
    }

    // A whole release run of the given clients, journaled entry by entry.
    int release(const std::vector<QString>& uids) {
        // For each client the order is: record the entry, write the change, then mark the entry
        // committed. A stop between these steps leaves a pending entry, which the crash test below
        // depends on.
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        for (const QString& uid : uids) {
            // Each client is moved by the length of his own hold, e.g. 12 days for a hold since
            // 4/8 when today is 4/20.
            const ClientChange change = releaseOf(uid, holdDays(uid));
            const qint64 entry = journal->recordClient(change);
            apply(change);
            journal->markCommitted(entry);
        }
        // finish writes the run's totals, the first of which counts the clients done. The run
        // number returned is the one that history and undo take as their argument.
        journal->finish({static_cast<int>(uids.size()), 0, 0, false});
        return journal->run();
    }
    int holdDays(const QString& uid) const {
        // Days from fhstart to the fake clock's today. A hold since 4/8 with today 4/20 gives 12;
        // a hold begun today gives 0, which moves no package.
        const QDate start =
            parseDateText(scalar("SELECT fhstart FROM client_general WHERE clientuid = ?", {uid}).toString())
                .value();
        return static_cast<int>(start.daysTo(Clock::today()));
    }

    // A whole run that puts the given clients on hold from today.
    int placeHolds(const std::vector<QString>& uids) {
        const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        for (const QString& uid : uids) {
            // releaseOf is used with 0 days only to read the names and the current hold columns.
            // Its packages are then dropped, because placing a hold writes none.
            ClientChange change = releaseOf(uid, 0);
            // On hold from today, with the start written in the short text form the window stores.
            change.after = {1, shortDateText(Clock::today()), 1};
            change.packages.clear();
            const qint64 entry = journal->recordClient(change);
            apply(change);
            journal->markCommitted(entry);
        }
        journal->finish({static_cast<int>(uids.size()), 0, 0, false});
        return journal->run();
    }

    // A client's row and the rows of its packages.
    Rows clientRows(const QString& uid) const {
        // Compares one client's rows only, so changes made to other clients do not disturb the
        // check.
        Rows rows = rowsOf("SELECT * FROM client_general WHERE clientuid = '" + uid + "'");
        const Rows packages =
            rowsOf("SELECT * FROM Client_TanServices WHERE clientid = '" + uid + "' ORDER BY position");
        rows.insert(rows.end(), packages.begin(), packages.end());
        return rows;
    }

    // Two held clients of Downtown with packages in every form a date is stored in.
    void addHeldClients() {
        addHeldClient("H-ADAMS", "Adams", QDate(2020, 4, 8)); // 12 days
        addPackage({"A1", "H-ADAMS", "4/30/2020", 3});
        // Its units are 0 but it is unlimited, so releaseOf still selects it. Adams therefore has
        // four moved packages, A1 to A4, while N1 stays as it is.
        addPackage({"A2", "H-ADAMS", "2020-06-01", 0, "unlimited"});
        addPackage({"A3", "H-ADAMS", "4/30/2020 3:00:00 PM", 1});                 // with a time of day
        addPackage({"A4", "H-ADAMS", "2/29/2020", 2});                            // a leap day
        addPackage({"N1", "H-ADAMS", "12/1/2021", 0});                            // nothing left: not moved
        addClient({"H-BROWN", kDowntown, "Brown", "Ann", 0, 1, "2020-03-15", 1}); // 36 days
        // The year has two digits. Moved by Brown's 36 days it becomes 6/6/2020, and an undo must
        // write back the text "5/1/20" itself for the tables to compare equal.
        addPackage({"B1", "H-BROWN", "5/1/20", 1});
    }

    // The lines an undo writes of its clients, a dry run's worded as the real one's.
    static std::vector<std::string> clientLines(const std::string& out) {
        // Keeps only the indented lines that describe a client, dropping headers, totals and "
        // note: " lines. It rewords "  would restore " (16 characters) as "  restored ", so a dry
        // run's list compares line for line with the real undo's.
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("  note: ", 0) == 0 || line.rfind("  ", 0) != 0)
                continue;
            if (line.rfind("  would restore ", 0) == 0)
                line.replace(0, 16, "  restored ");
            lines.push_back(line);
        }
        return lines;
    }

    static std::string expirationRow(const std::string& position, const std::string& stored) {
        return position + " " + stored;
    }
};

} // namespace

TEST_F(JournalTest, UndoRestoresEveryDateAndHoldColumnExactlyAndUndoingTheUndoBringsTheReleaseBack) {
    addHeldClients();
    const Rows original = database();
    // Becomes run 1 in the empty journal. Adams moves 12 days, so A1 goes from 4/30 to 5/12, and
    // Brown moves 36 days.
    const int released = release({"H-ADAMS", "H-BROWN"});
    const Rows afterRelease = database();
    ASSERT_NE(afterRelease, original);
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 5, 12));
    EXPECT_EQ(holdOf("H-ADAMS"), kNotOnHold);

    // Without a run number, history lists each run with the fake clock's start time, its action
    // and its salon.
    const AdminRun listed = runAdmin({"history"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("2020-04-20 09:30:00"));
    EXPECT_THAT(listed.out, HasSubstr("release holds"));
    EXPECT_THAT(listed.out, HasSubstr("Downtown"));

    const AdminRun changes = runAdmin({"history", std::to_string(released)});
    ASSERT_EQ(changes.status, 0) << changes.err;
    // In the listing the before shows A3's time of day as stored and the after shows none. B1's
    // two-digit year is shown in full.
    EXPECT_THAT(changes.out, HasSubstr("Adams, Ann (H-ADAMS): committed\n"
                                       "  hold: on hold since 4/8/2020 -> not on hold\n"));
    EXPECT_THAT(changes.out, HasSubstr("  Tanning / A3 (A3): 4/30/2020 3:00:00 PM -> 5/12/2020\n"));
    EXPECT_THAT(changes.out, HasSubstr("(A4): 2/29/2020 -> 3/12/2020\n"));
    EXPECT_THAT(changes.out, HasSubstr("(B1): 5/1/2020 -> 6/6/2020\n"));
    // Both listings fit a terminal of 80 columns.
    for (const std::string* shown : {&listed.out, &changes.out}) {
        std::istringstream lines(*shown);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(admin::columnsOf(line), admin::kLineWidth) << line;
    }
    // N1 has no units left, so the run never wrote it and history does not list it.
    EXPECT_THAT(changes.out, Not(HasSubstr("(N1)")));

    // A dry run lists what it would restore, here Adams's hold columns and four packages. It
    // neither touches the clients database nor adds a run to the journal.
    const AdminRun dry = runAdmin({"undo", std::to_string(released), "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_THAT(dry.out, HasSubstr("would restore Adams, Ann (H-ADAMS): hold columns, 4 packages"));
    EXPECT_EQ(database(), afterRelease) << "a dry run changes nothing";
    EXPECT_EQ(RunJournalReader().runs().size(), 1u) << "and records nothing";

    // The real undo is recorded as run 2. It must give back every row with its stored type and
    // text, including "5/1/20" and A3's time of day.
    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_THAT(undone.out, HasSubstr("Recorded as run 2: 2 clients restored, 0 failed, 0 left alone."));
    EXPECT_EQ(database(), original);

    // An undo is itself a run that can be undone. Undoing run 2 writes back what run 1 left, and
    // is recorded as run 3.
    const AdminRun redone = runAdmin({"undo", "2"});
    ASSERT_EQ(redone.status, 0) << redone.out << redone.err;
    EXPECT_EQ(database(), afterRelease);

    // Run 2 points at run 1 and run 3 at run 2, and run 3's done total counts both clients.
    const std::vector<RunRecord> runs = RunJournalReader().runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[1].action, RunAction::Undo);
    EXPECT_EQ(runs[1].undoesRun, std::optional<int>(1));
    EXPECT_EQ(runs[2].undoesRun, std::optional<int>(2));
    EXPECT_EQ(runs[2].totals->done, 2);
    // The listing names the run that an undo undid.
    EXPECT_THAT(runAdmin({"history"}).out, HasSubstr("undo of run 2"));
}

TEST_F(JournalTest, OnTheDemoDataUndoingASalonsReleaseGivesBackEveryRow) {
    admin::DemoDataOptions options; // the full demo, dated from today (4/20/2020 here)
    // Writes the demo data to a folder and copies its clients and packages into the test clients
    // database through ATTACH. A release and its undo then go through every date form the demo
    // data holds.
    admin::writeDemoData(m_dir / "full-demo", options);
    const QString fresh = QString::fromStdString(
        (m_dir / "full-demo" / "data" / (admin::demoCatalogName("KVClient") + ".db")).string());
    run(clients(), "ATTACH DATABASE ? AS fresh", {fresh});
    run(clients(), "INSERT INTO client_general SELECT * FROM fresh.client_general");
    run(clients(), "INSERT INTO Client_TanServices SELECT * FROM fresh.Client_TanServices");
    run(clients(), "DETACH DATABASE fresh");
    // The salon whose held clients are released: on hold, not deleted, with a hold start no later
    // than today, ordered by name.
    const QString downtown = "{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}";
    std::vector<QString> held;
    QSqlQuery query(m_verify->database());
    query.prepare("SELECT clientuid FROM client_general WHERE fhaccount = 1 AND deleted = 0 AND salonuid = ? "
                  "AND fhstart <= ? ORDER BY lastname, firstname");
    query.addBindValue(downtown);
    query.addBindValue(kToday);
    ASSERT_TRUE(query.exec());
    while (query.next())
        held.push_back(query.value(0).toString());
    // At least five clients, so the run covers several clients and packages.
    ASSERT_GE(held.size(), 5u);
    const Rows original = database();

    const int released = release(held);
    const Rows afterRelease = database();
    // The CSV counts what the run wrote: one line per "\r\n", and one package line per
    // ",expiration date,".
    const AdminRun csv = runAdmin({"history", std::to_string(released), "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    int lines = 0, packageLines = 0;
    for (std::size_t at = 0; (at = csv.out.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    for (std::size_t at = 0; (at = csv.out.find(",expiration date,", at)) != std::string::npos; ++at)
        ++packageLines;
    // Original rows that are no longer present after the release, each one a client or a package
    // the run changed.
    const auto moved = std::count_if(original.begin(), original.end(), [&](const std::string& row) {
        return std::find(afterRelease.begin(), afterRelease.end(), row) == afterRelease.end();
    });
    // Every changed row is a released client or a moved package (a 0-day hold moves none).
    EXPECT_EQ(lines, 1 + static_cast<int>(held.size()) + packageLines);
    // A package moved by 0 days is journaled, but its row does not change. Changed rows can
    // therefore be fewer than journaled lines, and the test requires that they are never more.
    EXPECT_LE(moved, static_cast<long>(held.size()) + packageLines);
    EXPECT_GT(packageLines, 0);

    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    // The undo must give back every row exactly, whatever form each date was stored in.
    EXPECT_EQ(database(), original);
}

TEST_F(JournalTest, UndoLeavesAClientChangedSinceAloneWholeAndSaysWhy) {
    addHeldClients();
    // Chen has been held 19 days, so C1 goes from 5/31 to 6/19 and C2 from 6/30 to 7/19.
    addHeldClient("H-CHEN", "Chen", QDate(2020, 4, 1)); // 19 days
    addPackage({"C1", "H-CHEN", "5/31/2020", 1});
    addPackage({"C2", "H-CHEN", "6/30/2020", 1});
    addHeldClient("H-DAVIS", "Davis", QDate(2020, 4, 10)); // 10 days
    addPackage({"D1", "H-DAVIS", "5/15/2020", 1});
    // Nothing changes Davis after the release, so he is the one client the undo restores. His rows
    // are saved to check that.
    const Rows davisBefore = clientRows("H-DAVIS");
    const int released = release({"H-ADAMS", "H-BROWN", "H-CHEN", "H-DAVIS"});

    // Other programs change one part of each of three clients after the release.
    struct Case {
        QString uid;
        QString change;
        std::string listed;
    };
    // Each case changes a different part. Adams's A2 is moved again, after the run had written
    // 6/13 (6/1 plus 12 days). Brown is put back on hold. One of Chen's packages is deleted.
    const Case cases[] = {
        {"H-ADAMS", "UPDATE Client_TanServices SET expirationdate = '7/1/2020' WHERE position = 'A2'",
         "Adams, Ann (H-ADAMS), Tanning / A2 (A2): changed since (the run wrote 6/13/2020, now 7/1/2020)"},
        {"H-BROWN",
         "UPDATE client_general SET fhaccount = 1, fhstart = '4/22/2020', fhfeestatus = 1 "
         "WHERE clientuid = 'H-BROWN'",
         "Brown, Ann (H-BROWN), hold: changed since (the run wrote \"not on hold\", now \"on hold since "
         "4/22/2020\")"},
        {"H-CHEN", "DELETE FROM Client_TanServices WHERE position = 'C2'",
         "Chen, Ann (H-CHEN), Tanning / C2 (C2): no longer in the database"},
    };
    std::map<QString, Rows> leftAs;
    for (const Case& c : cases) {
        run(clients(), c.change);
        // The rows as the other program left them. The undo must leave every row of these clients
        // so, not only the part that was changed.
        leftAs[c.uid] = clientRows(c.uid);
    }
    const Rows changedSince = database();

    const AdminRun dry = runAdmin({"undo", std::to_string(released), "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(database(), changedSince);
    EXPECT_THAT(dry.out,
                HasSubstr("Dry run: 1 client would be restored, 3 left alone; nothing was changed.\n"));

    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    // An undo that leaves clients alone exits with kExitFailure even though nothing failed.
    ASSERT_EQ(undone.status, admin::kExitFailure) /* clients left alone */ << undone.out << undone.err;
    EXPECT_EQ(clientLines(dry.out), clientLines(undone.out)) << "the dry run says what the undo does";
    EXPECT_THAT(undone.out, HasSubstr("Recorded as run 2: 1 client restored, 0 failed, 3 left alone.\n"));
    EXPECT_THAT(undone.out, HasSubstr("  restored Davis, Ann (H-DAVIS): hold columns, 1 package\n"));
    // Davis is back exactly as he was before the release, packages included.
    EXPECT_EQ(clientRows("H-DAVIS"), davisBefore);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid.toStdString());
        EXPECT_THAT(undone.out, HasSubstr("  left alone: " + c.listed + "\n"));
        // Nothing of the client is written: the parts the run changed stay as it left them.
        EXPECT_EQ(clientRows(c.uid), leftAs[c.uid]);
    }
    // Packages nobody changed after the release keep the release's values: A1 at 5/12 (4/30 + 12),
    // B1 at 6/6 (5/1 + 36), C1 at 6/19 (5/31 + 19).
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 5, 12));
    EXPECT_EQ(expirationOf("B1"), QDate(2020, 6, 6));
    EXPECT_EQ(expirationOf("C1"), QDate(2020, 6, 19));
    EXPECT_EQ(RunJournalReader().entries(2).size(), 1u) << "only what was written is recorded";

    // Undoing the undo gives back what the other programs left.
    const AdminRun redone = runAdmin({"undo", "2"});
    ASSERT_EQ(redone.status, 0) << redone.out << redone.err;
    // Undoing run 2 writes Davis's release again and nothing else, which gives back exactly the
    // state the other programs left.
    EXPECT_EQ(database(), changedSince);
}

// Adams on hold for 37 days, released; on hold again on 4/25 and released on
// 4/30, 5 days later. Brown is released with Adams and left alone since.
class LaterRunsTest : public JournalTest {
protected:
    // Builds three runs with the clock moved between them, so each hold length counts from its own
    // start. Run 1 moves A1 by 37 days, from 5/30 to 7/6; run 3 moves it by 5 more days, to 7/11.
    // Brown's 12 days take B1 from 5/1 to 5/13.
    void SetUp() override {
        JournalTest::SetUp();
        addHeldClient("H-ADAMS", "Adams", QDate(2020, 3, 14));
        addPackage({"A1", "H-ADAMS", "5/30/2020", 3});
        addHeldClient("H-BROWN", "Brown", QDate(2020, 4, 8));
        addPackage({"B1", "H-BROWN", "5/1/2020", 1});
        // Saved before any run, for the test that undoes every run newest first.
        m_original = database();
        m_adamsOriginal = clientRows("H-ADAMS");
        // Each helper returns its run's number, so these checks also fix the numbers 1, 2 and 3
        // that the tests pass to undo.
        ASSERT_EQ(release({"H-ADAMS", "H-BROWN"}), 1);
        EXPECT_EQ(expirationOf("A1"), QDate(2020, 7, 6));
        Clock::set(QDateTime(QDate(2020, 4, 25), QTime(9, 30)));
        ASSERT_EQ(placeHolds({"H-ADAMS"}), 2);
        Clock::set(QDateTime(QDate(2020, 4, 30), QTime(9, 30)));
        ASSERT_EQ(release({"H-ADAMS"}), 3);
        EXPECT_EQ(expirationOf("A1"), QDate(2020, 7, 11));
    }

    Rows m_original;
    Rows m_adamsOriginal;
};

TEST_F(LaterRunsTest, AClientALaterRunChangedIsLeftAloneWhole) {
    const Rows adamsNow = clientRows("H-ADAMS");
    // The client lines of this dry run are compared below with those of the real undo.
    const AdminRun dry = runAdmin({"undo", "1", "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const AdminRun undone = runAdmin({"undo", "1"});
    ASSERT_EQ(undone.status, admin::kExitFailure) /* clients left alone */ << undone.out << undone.err;

    // Adams is reported twice: once for the later runs that wrote him, and once for the package
    // value that differs from what run 1 wrote.
    EXPECT_THAT(undone.out, HasSubstr("  left alone: Adams, Ann (H-ADAMS), changed by later runs 2 and 3\n"));
    EXPECT_THAT(undone.out, HasSubstr("  left alone: Adams, Ann (H-ADAMS), Tanning / A1 (A1): changed since "
                                      "(the run wrote 7/6/2020, now 7/11/2020)\n"));
    EXPECT_THAT(undone.out, HasSubstr("  restored Brown, Ann (H-BROWN): hold columns, 1 package\n"));
    EXPECT_THAT(undone.out, HasSubstr("Recorded as run 4: 1 client restored, 0 failed, 1 left alone.\n"));
    EXPECT_EQ(clientLines(dry.out), clientLines(undone.out));
    EXPECT_THAT(dry.out,
                HasSubstr("Dry run: 1 client would be restored, 1 left alone; nothing was changed.\n"));
    // Not on hold, the package extended by both holds: the next release extends nothing again.
    EXPECT_EQ(clientRows("H-ADAMS"), adamsNow);
    EXPECT_EQ(holdOf("H-ADAMS"), kNotOnHold);
    EXPECT_EQ(holdOf("H-BROWN"), onHoldSince(QDate(2020, 4, 8)));
}

TEST_F(LaterRunsTest, UndoingNewestFirstGivesBackTheClientAsItWasBeforeTheFirstRun) {
    // Undoing run 3, recorded as run 4, puts Adams back on hold since 4/25 with A1 at 7/6, as run
    // 2 left him.
    ASSERT_EQ(runAdmin({"undo", "3"}).status, 0);
    EXPECT_EQ(holdOf("H-ADAMS"), onHoldSince(QDate(2020, 4, 25)));
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 7, 6));

    // Run 3 is undone and so is not in the way; run 2 still is.
    const Rows adamsOnHold = clientRows("H-ADAMS");
    // Recorded as run 5: Brown is restored, and Adams is left alone because run 2's hold is still
    // in force.
    const AdminRun early = runAdmin({"undo", "1"});
    ASSERT_EQ(early.status, admin::kExitFailure) /* Adams left alone */ << early.out << early.err;
    EXPECT_THAT(early.out, HasSubstr("  left alone: Adams, Ann (H-ADAMS), changed by later run 2\n"));
    EXPECT_THAT(early.out, HasSubstr("hold: changed since"));
    EXPECT_EQ(clientRows("H-ADAMS"), adamsOnHold);
    EXPECT_THAT(early.out, HasSubstr("Recorded as run 5: 1 client restored, 0 failed, 1 left alone.\n"));
    // Run 6 undoes run 5, so Brown is released again and run 1's values are current for him once
    // more.
    ASSERT_EQ(runAdmin({"undo", "5"}).status, 0) << "puts Brown back as run 1 left him";

    // Run 7 undoes the hold and restores only Adams's hold columns, because placeHolds journals no
    // packages.
    const AdminRun second = runAdmin({"undo", "2"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("  restored Adams, Ann (H-ADAMS): hold columns\n"));
    // Run 8: with runs 2 and 3 both undone, nothing later stands in the way, and both clients
    // return to the rows saved before run 1.
    const AdminRun first = runAdmin({"undo", "1"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr("Recorded as run 8: 2 clients restored, 0 failed, 0 left alone.\n"));
    EXPECT_THAT(first.out, Not(HasSubstr("left alone:")));
    EXPECT_EQ(clientRows("H-ADAMS"), m_adamsOriginal);
    EXPECT_EQ(database(), m_original);
}

TEST_F(LaterRunsTest, AnUndoUndoneInTurnDoesNotHideTheRunItUndid) {
    // Run 4 undoes run 3 and run 5 undoes run 4, so run 3's release is in force again and counts
    // against undoing run 1.
    ASSERT_EQ(runAdmin({"undo", "3"}).status, 0);
    ASSERT_EQ(runAdmin({"undo", "4"}).status, 0) << "run 3's release is back";
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 7, 11));

    const AdminRun undone = runAdmin({"undo", "1"});
    ASSERT_EQ(undone.status, admin::kExitFailure) /* clients left alone */ << undone.out << undone.err;
    EXPECT_THAT(undone.out, HasSubstr("  left alone: Adams, Ann (H-ADAMS), changed by later runs 2 and 3\n"));
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 7, 11));
    EXPECT_EQ(holdOf("H-ADAMS"), kNotOnHold);
}

// A hold of the salon (run 1) and a release of one of its clients (run 2)
// went at once: run 2 released Adams, then run 1 reached him and put him on
// hold anew. "Later" is the order in which the changes committed, not the
// runs' numbers: whichever run one undoes first, undoing newest first by
// that order gives back what was there before either run.
TEST_F(JournalTest, OverlappingRunsAreUndoneInTheOrderTheirChangesCommitted) {
    // Each order lists the runs to undo in turn and, for each step, whether its output restores
    // Adams. Undoing the release first leaves Adams alone, because the hold committed his change
    // after it. Undoing the hold then returns him to released, and a second undo of the release
    // restores him.
    const struct {
        const char* name;
        std::vector<std::string> undos; // each: run to undo, then whether it restores Adams
        std::vector<bool> restoresAdams;
    } orders[] = {
        {"the hold first", {"1", "2"}, {true, true}},
        {"the release first", {"2", "1", "2"}, {false, true, true}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        std::error_code ec;
        // Each order starts from an empty journal and empty client tables, so run numbers start
        // again at 1.
        std::filesystem::remove_all(runJournalPath().parent_path(), ec);
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        addHeldClient("H-ADAMS", "Adams", QDate(2020, 3, 14));
        addClient({"H-BROWN", kDowntown, "Brown", "Ann"});
        const Rows original = database();

        // Both journals are open at the same time. The undo arguments below rely on the hold being
        // run 1 and the release run 2.
        const auto hold = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        const auto release = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        // Writes one client's hold columns through the given journal in the window's order:
        // record, write, mark. The packages are cleared, so only hold columns change.
        const auto change = [&](RunJournal& journal, const QString& uid, const HoldColumns& after) {
            ClientChange made = releaseOf(uid, 0);
            made.after = after;
            made.packages.clear();
            const qint64 entry = journal.recordClient(made);
            apply(made);
            journal.markCommitted(entry);
        };
        const HoldColumns heldToday{1, shortDateText(Clock::today()), 1};
        // Commit order: Brown by run 1, then Adams by run 2, then Adams by run 1. For Adams, run 1
        // is therefore later than run 2 despite its smaller number.
        change(*hold, "H-BROWN", heldToday);             // run 1's first client
        change(*release, "H-ADAMS", {0, QVariant(), 0}); // run 2 meanwhile
        change(*hold, "H-ADAMS", heldToday);             // run 1 reaches Adams
        hold->finish({2, 0, 0, false});
        release->finish({1, 0, 0, false});

        for (std::size_t at = 0; at < order.undos.size(); ++at) {
            const AdminRun undone = runAdmin({"undo", order.undos[at]});
            EXPECT_EQ(undone.out.find("restored Adams") != std::string::npos, order.restoresAdams[at])
                << "undo " << order.undos[at] << ":\n" << undone.out << undone.err;
            if (!order.restoresAdams[at]) {
                EXPECT_THAT(undone.out, HasSubstr("Adams, Ann (H-ADAMS), changed by later run 1"));
            }
        }
        // Whichever order is taken, the undos together give back the starting tables.
        EXPECT_EQ(database(), original);
    }
}

// A journal written before commits kept their order gets it in place: its
// committed entries in the order they were written. One of a newer schema is
// refused, by reader and writer alike.
TEST_F(JournalTest, AnOlderJournalLearnsTheOrderOfItsCommitsAndANewerOneIsRefused) {
    addHeldClient("H-ADAMS", "Adams", QDate(2020, 3, 14));
    release({"H-ADAMS"});
    const std::string file = runJournalPath().string();
    // Runs raw SQL on the journal file through the SQLite C API, bypassing the journal's own code,
    // to make the file look older or newer than it is.
    const auto sql = [&](const char* statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    };
    // As the second version wrote it: no order column.
    sql("ALTER TABLE clients DROP COLUMN commit_order; PRAGMA user_version = 2");
    // Without the column, the reader takes the entry number as the commit order, and it does so
    // without changing the file.
    const std::vector<ClientEntry> before = RunJournalReader().entries(1);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].order, before[0].entry) << "read as written, without writing";

    // Starting any run upgrades the journal. Afterwards the old entry is still committed, and its
    // order equals its entry number.
    RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown")->finish({});
    const std::vector<ClientEntry> after = RunJournalReader().entries(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].state, EntryState::Committed);
    EXPECT_EQ(after[0].order, after[0].entry);
    EXPECT_EQ(journal::kSchemaVersion, 3);

    // A user_version above kSchemaVersion (3) must make both the writer and the reader throw.
    sql("PRAGMA user_version = 4");
    try {
        RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        ADD_FAILURE() << "a newer journal was written";
    } catch (const Failure& failure) {
        EXPECT_THAT(failure.info().Description, HasSubstr("written by a newer version of this program (schema 4)"));
    }
    EXPECT_THROW(RunJournalReader{}, Failure);
}

TEST_F(JournalTest, LaterEntriesAreFoundByTheirClientAsTheDatabaseComparesKeys) {
    // A RawText key holding bytes that are not UTF-8.
    const QVariant raw = QVariant::fromValue(RawText{QByteArray("P\xfe", 2)});
    const QString guid = "{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}";
    // The keys an undo asks about: databaseKey of each client UID as the clients database holds
    // it.
    const QSet<QByteArray> asked = {databaseKey(QString("H-ADAMS")), databaseKey(raw), databaseKey(guid),
                                    databaseKey(QString("\u00C9MILE"))};
    struct Case {
        QVariant journalUid;
        bool found;
    };
    // Found: the same text in another letter case, including a lowercase GUID and an accented
    // capital, and the same raw bytes. Not found: raw bytes that differ, the same bytes as a
    // binary value, a longer UID and a null UID.
    const Case cases[] = {
        {QString("H-ADAMS"), true},
        {QString("h-adams"), true},
        {guid.toLower(), true},
        {QString("\u00E9mile"), true},
        {raw, true},
        {QVariant::fromValue(RawText{QByteArray("p\xfe", 2)}), false}, // other bytes
        {QByteArray("P\xfe", 2), false},                               // binary, not text
        {QString("H-ADAMS-2"), false},
        {QVariant(), false},
    };
    // A release entry for one client with one package.
    const auto entryOf = [](const QVariant& uid) {
        ClientChange change;
        change.clientUid = uid;
        change.before = {1, QString("4/8/2020"), 1};
        change.after = {0, QVariant(), 0};
        change.packages.push_back({QString("A1"), "", QString("4/30/2020"), QDate(2020, 5, 12)});
        return change;
    };
    // A release naming every client, then an undo of it whose entries are
    // committed but the last, left pending.
    const auto write = [&](RunAction action, std::optional<int> undoes) {
        // Salon UID and name are empty; the run undone is given only for the undo run.
        const auto journal = RunJournal::start(action, "", "", undoes);
        qint64 last = 0;
        // Each entry is marked committed just before the next one is recorded. The last case's
        // entry, the null UID, therefore stays pending in each run.
        for (const Case& c : cases) {
            if (last)
                journal->markCommitted(last);
            last = journal->recordClient(entryOf(c.journalUid));
        }
        journal->finish({0, 0, 0, false});
        return journal->run();
    };
    const int first = write(RunAction::ReleaseHolds, std::nullopt);
    const int second = write(RunAction::Undo, first);
    // The undo run's entries are the only later ones, so every entry found must come from it.
    ASSERT_EQ(second, first + 1);

    const RunJournalReader reader;
    // Each run's first commit: what another run committed after it counts.
    const auto firstCommitOf = [&](int run) {
        // Starts at the largest qint64, so a run with no committed entry yields an order that no
        // entry exceeds.
        qint64 order = std::numeric_limits<qint64>::max();
        for (const ClientEntry& entry : reader.entries(run))
            if (entry.state == EntryState::Committed)
                order = std::min(order, entry.order);
        return order;
    };
    // The later entries for the asked keys, in the order of the cases, each from run 2 and with
    // its UID exactly as the later run wrote it.
    const std::vector<LaterEntry> later = reader.entriesAfter(first, asked, firstCommitOf(first));
    std::size_t at = 0;
    for (const Case& c : cases) {
        if (!c.found)
            continue;
        SCOPED_TRACE(c.journalUid.toString().toStdString());
        ASSERT_LT(at, later.size());
        const LaterEntry& entry = later[at++];
        EXPECT_EQ(entry.run, second);
        EXPECT_EQ(entry.undoesRun, std::optional<int>(first));
        EXPECT_EQ(entry.entry.change.clientUid, c.journalUid);
        EXPECT_EQ(entry.entry.state, EntryState::Committed);
        EXPECT_TRUE(sameHoldColumns(entry.entry.change.after, {0, QVariant(), 0}));
    }
    EXPECT_EQ(at, later.size()) << "no other entry is found";
    // No run follows run 2, so asking after it finds nothing.
    EXPECT_TRUE(reader.entriesAfter(second, asked, firstCommitOf(second)).empty())
        << "the first run's entries committed before the second's";
    // An empty key set asks about no client and finds nothing, even from order 0.
    EXPECT_TRUE(reader.entriesAfter(first, {}, 0).empty());

    // A pending entry comes with its packages, so that it can be settled.
    const std::vector<LaterEntry> pending = reader.entriesAfter(first, {databaseKey(QVariant())}, 0);
    // Only run 2's null-UID entry is found. The first run's own entries do not count as later than
    // itself.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].entry.state, EntryState::Pending);
    ASSERT_EQ(pending[0].entry.change.packages.size(), 1u);
    EXPECT_EQ(pending[0].entry.change.packages[0].expirationAfter, QVariant(QDate(2020, 5, 12)));
}

TEST_F(JournalTest, OnlyALaterRunsCommittedChangeOfTheSameClientKeepsItFromBeingUndone) {
    addClient({"H-EARLY", kDowntown, "EARLY", "Ann"});
    // This run puts H-EARLY on hold today, so the release gives it a 0-day hold, and its undo must
    // put it back on hold since today.
    const int earlier = placeHolds({"H-EARLY"});
    // Each case is a client released by the run that is undone, then named by
    // one entry of a later run; the database stays as the release left it.
    enum class Later { Committed, RolledBack, PendingInDatabase, PendingNotInDatabase, None };
    struct Case {
        QString uid;
        Later later;
        QVariant journalUid; // how the later run wrote the client's UID
        bool leftAlone;
    };
    // Left alone: a committed later change, including one whose UID differs only in case, and a
    // pending one that the database shows in force. Restored: a rolled-back change, a pending
    // change not in the database, a later entry for another UID, and a client no later run wrote.
    const Case cases[] = {
        {"H-COMMIT", Later::Committed, QString("H-COMMIT"), true},
        {"H-CASE", Later::Committed, QString("h-case"), true},
        {"H-PENDIN", Later::PendingInDatabase, QString("H-PENDIN"), true},
        {"H-ROLLED", Later::RolledBack, QString("H-ROLLED"), false},
        {"H-PENDOUT", Later::PendingNotInDatabase, QString("H-PENDOUT"), false},
        {"H-OTHER", Later::Committed, QString("H-OTHER-2"), false},
        {"H-EARLY", Later::None, QVariant(), false},
    };
    std::vector<QString> uids;
    for (const Case& c : cases) {
        // H-EARLY already exists from the earlier run; each other client gets a hold since 4/8.
        if (c.uid != "H-EARLY")
            addHeldClient(c.uid, c.uid.mid(2), QDate(2020, 4, 8));
        uids.push_back(c.uid);
    }
    const int released = release(uids);
    {
        // One later run records every case first and marks entries only afterwards, so the pending
        // ones stay pending.
        const auto later = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        // A release of a hold begun today, or a hold placed today.
        const HoldColumns onHoldToday{1, shortDateText(kToday), 1}, notOnHold{0, QVariant(), 0};
        std::vector<std::pair<qint64, Later>> marks;
        for (const Case& c : cases) {
            if (c.later == Later::None)
                continue;
            // The rolled-back and not-in-database cases record placing a hold, whose after (on
            // hold today) differs from the database's released state. The others record a release,
            // whose after matches the database.
            const bool placesHold = c.later == Later::RolledBack || c.later == Later::PendingNotInDatabase;
            ClientChange change;
            change.clientUid = c.journalUid;
            change.lastName = c.uid.mid(2);
            change.before = placesHold ? notOnHold : onHoldToday;
            change.after = placesHold ? onHoldToday : notOnHold;
            marks.emplace_back(later->recordClient(change), c.later);
        }
        for (const auto& [entry, state] : marks) {
            if (state == Later::Committed)
                later->markCommitted(entry);
            else if (state == Later::RolledBack)
                later->markRolledBack(entry);
        }
        later->finish({2, 1, 0, false});
    }
    const Rows afterLater = database();

    const AdminRun dry = runAdmin({"undo", std::to_string(released), "--dry-run"});
    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    ASSERT_EQ(undone.status, admin::kExitFailure) /* clients left alone */ << undone.out << undone.err;
    EXPECT_EQ(clientLines(dry.out), clientLines(undone.out));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid.toStdString());
        const std::string name = c.uid.mid(2).toStdString() + ", Ann (" + c.uid.toStdString() + ")";
        if (c.leftAlone) {
            // Each client left alone names the later run, which is released + 1.
            EXPECT_THAT(undone.out, HasSubstr("  left alone: " + name + ", changed by later run " +
                                              std::to_string(released + 1) + "\n"));
            EXPECT_EQ(holdOf(c.uid), kNotOnHold);
        } else {
            EXPECT_THAT(undone.out, HasSubstr("  restored " + name + ": hold columns\n"));
            // Restored clients go back to the holds the release removed.
            EXPECT_EQ(holdOf(c.uid),
                      c.uid == "H-EARLY" ? onHoldSince(kToday) : onHoldSince(QDate(2020, 4, 8)));
        }
    }
    // Four restored: ROLLED, PENDOUT, OTHER and EARLY. Three left alone: COMMIT, CASE and PENDIN.
    EXPECT_THAT(undone.out, HasSubstr(": 4 clients restored, 0 failed, 3 left alone.\n"));
    EXPECT_NE(database(), afterLater);
    // H-EARLY's hold comes from a run older than the one undone, and it does not block the undo.
    EXPECT_LT(earlier, released);
}

TEST_F(JournalTest, AClientWrittenTwiceByOneRunComesBackWholeAndTheDryRunSaysSo) {
    addHeldClients();
    const Rows original = database();
    int twice = 0;
    {
        // Adams is released, then one of his packages is moved on again.
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        twice = journal->run();
        // Adams released by 12 days: A1 goes from 4/30 to 5/12.
        const ClientChange released = releaseOf("H-ADAMS", 12);
        // A second entry for the same client in the same run. Its before is the first entry's
        // after, and only A1 moves again, from 5/12 to 5/17.
        ClientChange again = released;
        again.before = again.after;
        again.packages = {released.packages.at(0)};
        again.packages[0].expirationBefore = again.packages[0].expirationAfter;
        again.packages[0].expirationAfter = QDate(2020, 5, 17);
        for (const ClientChange& change : {released, again}) {
            const qint64 entry = journal->recordClient(change);
            apply(change);
            journal->markCommitted(entry);
        }
        journal->finish({1, 0, 0, false});
    }
    ASSERT_EQ(expirationOf("A1"), QDate(2020, 5, 17));
    const Rows afterRun = database();

    // Undo must restore each part of Adams from its earliest before in the run: the hold columns
    // and all four packages, with A1 back at 4/30 rather than 5/12.
    const AdminRun dry = runAdmin({"undo", std::to_string(twice), "--dry-run"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const AdminRun undone = runAdmin({"undo", std::to_string(twice)});
    ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_THAT(undone.out, HasSubstr("  restored Adams, Ann (H-ADAMS): hold columns, 4 packages\n"));
    EXPECT_EQ(clientLines(dry.out), clientLines(undone.out));
    EXPECT_EQ(database(), original);

    // Undoing the undo, the next run number, gives back the state after both entries, with A1 at
    // 5/17.
    ASSERT_EQ(runAdmin({"undo", std::to_string(twice + 1)}).status, 0);
    EXPECT_EQ(database(), afterRun);
}

TEST_F(JournalTest, AClientWhoseUndoFailsIsLeftWhollyAsTheRunLeftIt) {
    addHeldClients();
    const Rows original = database();
    const int released = release({"H-ADAMS", "H-BROWN"});
    // Adams's released client row, saved to check that the failed undo leaves it untouched.
    const std::string adamsReleased =
        rowsOf("SELECT * FROM client_general WHERE clientuid = 'H-ADAMS'").at(0);
    failUpdatesWhere("Client_TanServices", "position", "A3"); // Adams's third package will not take it

    // The update of A3 fails while Adams is being restored, so none of his changes stay. Brown's
    // restore still goes through.
    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    EXPECT_EQ(undone.status, admin::kExitFailure);
    EXPECT_THAT(undone.out,
                HasSubstr("failed: Adams, Ann (H-ADAMS): injected (nothing of this client was changed)"));
    EXPECT_THAT(undone.out, HasSubstr("Recorded as run 2: 1 client restored, 1 failed, 0 left alone."));
    EXPECT_EQ(rowsOf("SELECT * FROM client_general WHERE clientuid = 'H-ADAMS'").at(0), adamsReleased);
    EXPECT_EQ(expirationOf("A1"), QDate(2020, 5, 12));
    EXPECT_EQ(holdOf("H-BROWN"), onHoldSince(QDate(2020, 3, 15)));
    EXPECT_EQ(RunJournalReader().entries(2).size(), 1u) << "only what was written is recorded";

    // Drops the trigger that made A3's update fail.
    run(clients(), "DROP TRIGGER injected_Client_TanServices_position");
    // Adams is restored now; Brown, restored by the first undo, is left alone.
    ASSERT_EQ(runAdmin({"undo", std::to_string(released)}).status, admin::kExitFailure);
    // Adams was restored by the second undo and Brown by the first; together they give the
    // original tables.
    EXPECT_EQ(database(), original);
}

// Marks wait and go together: more than one statement's worth, both states
// mixed, and entries marked twice, which keep the mark they were given last.
TEST_F(JournalTest, MarksWrittenTogetherLeaveEachEntryWithItsLastMark) {
    const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
    std::vector<ClientChange> changes;
    // 600 clients, each a release from a hold since 3/15 with no packages.
    for (int at = 0; at < 600; ++at)
        changes.push_back({QStringLiteral("C%1").arg(at), "Last", "First", {1, QDate(2020, 3, 15), 1}, {0, {}, 0}, {}});
    // recordAhead records every entry at once, each pending, and returns their entry numbers in
    // the order of the changes.
    const std::vector<qint64> entries = journal->recordAhead(changes);
    ASSERT_EQ(entries.size(), changes.size());
    std::map<qint64, EntryState> expected;
    // Every seventh entry from index 3 (3, 10, 17, …) is rolled back and the others are committed.
    // The last 20 get no mark.
    for (std::size_t at = 0; at + 20 < entries.size(); ++at) { // the last 20 stay pending
        const bool committed = at % 7 != 3;
        committed ? journal->markCommitted(entries[at]) : journal->markRolledBack(entries[at]);
        expected[entries[at]] = committed ? EntryState::Committed : EntryState::RolledBack;
    }
    // Entry 5 was committed and entry 3 rolled back. Each is now marked with the opposite state,
    // which must be the one that stays.
    journal->markRolledBack(entries[5]);
    expected[entries[5]] = EntryState::RolledBack;
    journal->markCommitted(entries[3]);
    expected[entries[3]] = EntryState::Committed;
    // Writes the marks still waiting, before a separate reader reads them back.
    journal->writeMarks();

    // Any entry missing from expected, namely the last 20, must still read as pending.
    for (const ClientEntry& entry : RunJournalReader().entries(journal->run())) {
        const auto wanted = expected.find(entry.entry);
        EXPECT_EQ(entry.state, wanted == expected.end() ? EntryState::Pending : wanted->second)
            << "entry " << entry.entry;
    }
}

// Journals were first written with the state check as a list of states: a
// run that opens one rewrites it as comparisons, in place. The entries stay,
// and a state other than the three is still refused.
TEST_F(JournalTest, AnOlderJournalsStateCheckIsRewrittenInPlaceAndStillRefusesAnyOtherState) {
    // Two forms of the same state check, as the clients table's stored SQL may hold them.
    const char* const asList = "CHECK (state IN ('pending', 'committed', 'rolled back'))";
    const char* const asComparisons = "CHECK (state = 'pending' OR state = 'committed' OR state = 'rolled back')";
    int first = 0;
    {
        const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        first = journal->run();
        journal->recordAhead({{"C1", "Last", "First", {0, {}, 0}, {1, QDate(2020, 3, 15), 1}, {}},
                              {"C2", "Last", "First", {0, {}, 0}, {1, QDate(2020, 3, 15), 1}, {}}});
        journal->finish({2, 0, 0, false});
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(runJournalPath().c_str(), &db), SQLITE_OK);
    // The CREATE statement of the clients table, as sqlite_master stores it.
    const auto tableText = [&] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'clients'", -1, &statement, nullptr);
        std::string text;
        if (sqlite3_step(statement) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
        return text;
    };
    // Runs SQL and returns "ok" or SQLite's error message, so results compare simply in
    // assertions.
    const auto exec = [&](const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        return rc == SQLITE_OK ? std::string("ok") : message;
    };
    EXPECT_THAT(tableText(), HasSubstr(asComparisons)) << "a new journal";
    // Back to the first form, as an older journal has it.
    ASSERT_EQ(exec(std::string("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, \"") +
                   asComparisons + "\", \"" + asList + "\") WHERE name = 'clients'; PRAGMA schema_version = " +
                   "12345; PRAGMA writable_schema = OFF"),
              "ok");
    sqlite3_close(db);
    db = nullptr;
    ASSERT_EQ(sqlite3_open(runJournalPath().c_str(), &db), SQLITE_OK);
    ASSERT_THAT(tableText(), HasSubstr(asList));

    // Starting a run rewrites the check in place.
    RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown")->finish({0, 0, 0, false});

    EXPECT_THAT(tableText(), AllOf(HasSubstr(asComparisons), Not(HasSubstr(asList))));
    // Another state still fails the check, a listed state passes, and the file stays sound.
    EXPECT_THAT(exec("UPDATE clients SET state = 'done' WHERE client_uid = 'C1'"),
                HasSubstr("CHECK constraint failed"));
    EXPECT_EQ(exec("UPDATE clients SET state = 'committed' WHERE client_uid = 'C1'"), "ok");
    EXPECT_EQ(exec("PRAGMA integrity_check"), "ok");
    sqlite3_close(db);
    // Both old entries survive the rewrite. The journal holds two runs: the first one and the one
    // that rewrote the check.
    EXPECT_EQ(RunJournalReader().entries(first).size(), 2u);
    EXPECT_EQ(RunJournalReader().runs().size(), 2u);
}

TEST_F(JournalTest, AnEntryNeverMarkedCountsAsCommittedOnlyWhenItsChangeIsInTheDatabase) {
    addHeldClients();
    addHeldClient("H-CHEN", "Chen", QDate(2020, 4, 1));
    addPackage({"C1", "H-CHEN", "5/31/2020", 1});
    const Rows original = database();
    int released = 0;
    {
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        // Run 1: Adams is committed and marked, and Brown is only recorded.
        released = journal->run();
        const ClientChange adams = releaseOf("H-ADAMS", 12);
        const qint64 first = journal->recordClient(adams);
        apply(adams);
        journal->markCommitted(first);
        // The program stops between Brown's entry and its commit.
        journal->recordClient(releaseOf("H-BROWN", 36));
    }
    {
        // Another run stops between Chen's commit and the mark.
        auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        // Chen is moved by 19 days and his change is written and marked, but the mark only waits
        // in memory.
        const ClientChange chen = releaseOf("H-CHEN", 19);
        const qint64 entry = journal->recordClient(chen);
        apply(chen);
        journal->markCommitted(entry);
        journal.release(); // no destructor: the mark that waits for the next entry is lost
    }
    const Rows afterCrash = database();

    // Chen's entry was never marked, yet it counts as done because the database holds his change.
    const AdminRun listed = runAdmin({"history"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Each run's counts, then on the line below its salon and that it did not finish.
    EXPECT_THAT(listed.out,
                ContainsRegex("       1       1\n        salon Downtown, by [^\n]* \\(not finished\\)\n"))
        << "Adams done, Brown not";
    EXPECT_THAT(listed.out,
                ContainsRegex("       1       0\n        salon Downtown, by [^\n]* \\(not finished\\)\n"))
        << "Chen done";
    const AdminRun changes = runAdmin({"history", std::to_string(released)});
    EXPECT_THAT(changes.out, HasSubstr("Adams, Ann (H-ADAMS): committed\n"));
    // Brown's entry is pending and the database still holds his old hold, so it reads as not
    // committed.
    EXPECT_THAT(changes.out, HasSubstr("Brown, Ann (H-BROWN): not committed\n"));
    EXPECT_THAT(runAdmin({"history", "2"}).out, HasSubstr("Chen, Ann (H-CHEN): committed\n"));
    const AdminRun csv = runAdmin({"history", std::to_string(released), "--csv"});
    // Run, UID, last and first name, state, the change "hold", an empty package and position, then
    // the before and after.
    EXPECT_THAT(
        csv.out,
        HasSubstr("1,H-BROWN,Brown,Ann,not committed,hold,,,on hold since 3/15/2020,not on hold\r\n"));

    // Entries that are not committed are reported but not counted as left alone, and they do not
    // make the exit status a failure. Brown and B1 keep their original stored values.
    const AdminRun undone = runAdmin({"undo", std::to_string(released)});
    ASSERT_EQ(undone.status, 0) << undone.out << undone.err;
    EXPECT_THAT(undone.out, HasSubstr("left alone: Brown, Ann (H-BROWN), not committed"));
    EXPECT_THAT(undone.out, HasSubstr("1 client restored, 0 failed, 0 left alone"));
    EXPECT_EQ(holdOf("H-BROWN"), onHoldSince(QDate(2020, 3, 15)));
    EXPECT_EQ(storedExpiration("B1"), "5/1/20");
    EXPECT_EQ(holdOf("H-ADAMS"), onHoldSince(QDate(2020, 4, 8)));

    // Run 2's one entry counts as committed and is undone like any other. Chen comes back, and the
    // tables are as they were at the start.
    ASSERT_EQ(runAdmin({"undo", "2"}).status, 0);
    EXPECT_EQ(database(), original);
    (void)afterCrash;
}

TEST_F(JournalTest, ValuesComeBackWithTheTypeTheyWereGiven) {
    ClientChange change;
    // A binary UID, a last name with a quote and a comma, a qlonglong, a date, a null of type int,
    // a string "0" in an integer's place, a date-time with milliseconds, a double and a null
    // expiration. Each must read back with the same type, nullness and value.
    change.clientUid = QByteArray("\x01\x00\xff", 3);
    change.lastName = "O\"Brien, Jr";
    change.before = {qlonglong(1), QDate(2020, 2, 29), QVariant(QMetaType::fromType<int>())};
    change.after = {0, QVariant(), QString("0")};
    change.packages.push_back(
        {QString("00123"), "", QDateTime(QDate(2020, 4, 30), QTime(15, 0, 0, 250)), QString("4/30/2020")});
    change.packages.push_back({qlonglong(123), "Spray", 2.5, QVariant()});
    // Text whose bytes are not UTF-8, as an embedded database may hold a key.
    change.packages.push_back(
        {QVariant::fromValue(RawText{QByteArray("P\xfe", 2)}), "", QVariant(), QVariant()});
    int run = 0;
    {
        const auto journal = RunJournal::start(RunAction::PlaceHolds, "", "");
        run = journal->run();
        // The entry is recorded and at once marked rolled back; the clients database is never
        // written.
        journal->markRolledBack(journal->recordClient(change));
        journal->finish({0, 1, 0, true});
    }
    const std::vector<ClientEntry> entries = RunJournalReader().entries(run);
    ASSERT_EQ(entries.size(), 1u);
    const ClientChange& read = entries[0].change;
    EXPECT_EQ(entries[0].state, EntryState::RolledBack);
    // Type and nullness are compared as well as the value, so a value that reads back with another
    // type fails.
    const auto same = [](const QVariant& a, const QVariant& b) {
        return a.metaType() == b.metaType() && a.isNull() == b.isNull() && a == b;
    };
    const std::pair<QVariant, QVariant> pairs[] = {
        {read.clientUid, change.clientUid},
        {read.before.fhaccount, change.before.fhaccount},
        {read.before.fhstart, change.before.fhstart},
        {read.before.fhfeestatus, change.before.fhfeestatus},
        {read.after.fhaccount, change.after.fhaccount},
        {read.after.fhstart, change.after.fhstart},
        {read.after.fhfeestatus, change.after.fhfeestatus},
        {read.packages.at(0).position, change.packages[0].position},
        {read.packages.at(0).expirationBefore, change.packages[0].expirationBefore},
        {read.packages.at(0).expirationAfter, change.packages[0].expirationAfter},
        {read.packages.at(1).position, change.packages[1].position},
        {read.packages.at(1).expirationBefore, change.packages[1].expirationBefore},
        {read.packages.at(1).expirationAfter, change.packages[1].expirationAfter},
        {read.packages.at(2).position, change.packages[2].position},
    };
    for (std::size_t i = 0; i < std::size(pairs); ++i)
        EXPECT_TRUE(same(pairs[i].first, pairs[i].second))
            << "value " << i << ": " << pairs[i].first.typeName() << " "
            << pairs[i].first.toString().toStdString();
    // Names are plain strings and are compared as such.
    EXPECT_EQ(read.lastName, change.lastName);

    const AdminRun csv = runAdmin({"history", std::to_string(run), "--csv"});
    // The CSV header: ten columns.
    EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")),
              "Run,Client UID,Last name,First name,State,Change,Package,Position,Before,After");
    // The last name is quoted with its quote doubled, and the first name and package are empty.
    // The before drops the milliseconds and shows a 12-hour time.
    EXPECT_THAT(csv.out, HasSubstr(",\"O\"\"Brien, Jr\",,rolled back,expiration date,,00123,"
                                   "4/30/2020 3:00:00 PM,4/30/2020\r\n"));
}

TEST_F(JournalTest, AJournalThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    struct Case {
        const char* what;
        std::function<std::filesystem::path(const TempDir&)> dataHome;
    };
    // Each case makes the journal path unusable: a file as the data home, a directory at the
    // journal's path, a file of bytes that are no database, a read-only system folder, or a path
    // below a regular file.
    const Case cases[] = {
        {"data home is a file", [](const TempDir& dir) { return dir.write("blocked/file", "x"); }},
        {"journal is a directory",
         [](const TempDir& dir) {
             std::filesystem::create_directories(dir / "dirjournal/kestrova/journal.db");
             return dir / "dirjournal";
         }},
        {"journal is no database",
         [](const TempDir& dir) {
             dir.write("garbage/kestrova/journal.db", std::string(4096, 'x'));
             return dir / "garbage";
         }},
        // Even the superuser cannot make a directory there.
        {"data home on a read-only file system",
         [](const TempDir&) { return std::filesystem::path("/proc"); }},
        {"data home below a file", [](const TempDir& dir) { return dir.write("plain", "x") / "below"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Points the data home at the case's folder for this iteration only.
        const ScopedDataHome home(c.dataHome(m_dir));
        try {
            // start must throw before anything is recorded, with a description that names the
            // journal file.
            RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
            ADD_FAILURE() << "start() did not throw";
        } catch (const Failure& failure) {
            EXPECT_THAT(failure.info().Description, HasSubstr("The run journal "));
            EXPECT_THAT(failure.info().Description, HasSubstr("journal.db cannot be written"));
        }
    }
    // A folder the user can list but not write. As superuser it would be writable, so the check is
    // skipped then.
    if (geteuid() != 0) { // the superuser writes anywhere
        std::filesystem::create_directories(m_dir / "readonly");
        std::filesystem::permissions(m_dir / "readonly",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        const ScopedDataHome home(m_dir / "readonly");
        EXPECT_THROW(RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown"), Failure);
    }
}

TEST_F(JournalTest, TheJournalIsCreatedPrivateUnderTheDataHome) {
    const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
    // The journal is created in a fixed subfolder of the data home.
    EXPECT_EQ(runJournalPath(), m_dir / "data-home" / "kestrova" / "journal.db");
    EXPECT_TRUE(std::filesystem::is_regular_file(runJournalPath()));
    // The folder gives read, write and execute to the owner only, nothing to group or others.
    EXPECT_EQ(std::filesystem::status(runJournalPath().parent_path()).permissions(),
              std::filesystem::perms::owner_all);
    EXPECT_EQ(journal->run(), 1);
    {
        // A separate named connection checks that the journal is in WAL mode. The inner scope ends
        // its handles before removeDatabase, as Qt requires.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "journal-mode");
        db.setDatabaseName(QString::fromStdString(runJournalPath().string()));
        ASSERT_TRUE(db.open());
        QSqlQuery mode("PRAGMA journal_mode", db);
        ASSERT_TRUE(mode.next());
        EXPECT_EQ(mode.value(0).toString(), "wal");
    }
    QSqlDatabase::removeDatabase("journal-mode");
}

TEST_F(JournalTest, HistoryAndUndoSayWhatIsWrongWithTheirArguments) {
    // On an empty journal, history prints a notice rather than an error.
    EXPECT_THAT(runAdmin({"history"}).out, HasSubstr("No runs recorded in "));
    // Malformed calls give kExitUsage: run 0, a non-number, --csv without a run, two runs, undo
    // with no run, a negative run, an unknown flag. A well-formed call naming a run that does not
    // exist, 7, gives kExitFailure.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"history", "0"}, admin::kExitUsage},         {{"history", "x"}, admin::kExitUsage},
        {{"history", "--csv"}, admin::kExitUsage},     {{"history", "1", "2"}, admin::kExitUsage},
        {{"history", "7"}, admin::kExitFailure},       {{"undo"}, admin::kExitUsage},
        {{"undo", "-3"}, admin::kExitUsage},           {{"undo", "7"}, admin::kExitFailure},
        {{"undo", "1", "--force"}, admin::kExitUsage},
    };
    for (const auto& [args, status] : cases)
        EXPECT_EQ(runAdmin(args).status, status) << args.back();
    const AdminRun help = runAdmin({"--help"});
    EXPECT_THAT(help.out, HasSubstr("history [RUN [--csv]]"));
    EXPECT_THAT(help.out, HasSubstr("undo RUN [--dry-run]"));
}

// ------------------------------------------------- what history writes out

namespace {

// The fields of a CSV text as RFC 4180 reads them; fails the test on a text
// that is not valid CSV.
std::vector<std::vector<std::string>> csvRows(const std::string& text) {
    // Starts with one row holding one empty field. A comma adds a field and CRLF adds a row, so
    // text ending in CRLF leaves one empty row behind, which is removed at the end.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    std::size_t at = 0;
    bool quoted = false, fieldStarted = false;
    while (at < text.size()) {
        const char c = text[at];
        std::string& field = rows.back().back();
        if (quoted) {
            // Inside quotes a doubled quote is one literal quote, and a lone quote ends the quoted
            // part.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                field += '"';
                at += 2;
                continue;
            }
            if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"' && !fieldStarted) {
            quoted = true;
        } else if (c == '"' || c == '\n' || (c == '\r' && text.compare(at, 2, "\r\n") != 0)) {
            // Outside quotes, a quote after field text, a bare LF, or a CR not followed by LF is
            // not valid RFC 4180 and fails the test.
            ADD_FAILURE() << "not RFC 4180 at " << at << ": " << text;
            return rows;
        } else if (c == ',') {
            rows.back().emplace_back();
            fieldStarted = false;
            ++at;
            continue;
        } else if (c == '\r') {
            rows.emplace_back(1);
            fieldStarted = false;
            at += 2;
            continue;
        } else {
            field += c;
        }
        fieldStarted = true;
        ++at;
    }
    EXPECT_FALSE(quoted) << "an open quote at the end";
    // For "a,b\r\n" the rows are [a, b] and then [""]; the last is dropped, leaving one row.
    if (rows.back() == std::vector<std::string>(1))
        rows.pop_back(); // after the last line break
    return rows;
}

} // namespace

// Each case: the text, the field as written, and the field's text once read
// as RFC 4180 (its escapes, and the apostrophe where one was added).
TEST(CsvFieldTest, AFieldASpreadsheetWouldRunAsAFormulaIsWrittenAsTextAndControlCharactersEscaped) {
    // A field starting with =, +, - or @ gets a leading apostrophe, "-1" included, while "=" later
    // in the text is left. Fields with a comma or quote are quoted, with quotes doubled. Control
    // characters become backslash escapes, so a leading tab or CR is escaped rather than prefixed.
    // A backslash is doubled.
    const std::tuple<QString, std::string, std::string> cases[] = {
        {"Adams", "Adams", "Adams"},
        {"", "", ""},
        {"O\"Brien, Jr", "\"O\"\"Brien, Jr\"", "O\"Brien, Jr"},
        {"two\nlines", "two\\nlines", "two\\nlines"},
        {"O'Hara", "O'Hara", "O'Hara"},
        {"a=b", "a=b", "a=b"},
        {"=HYPERLINK(\"http://x.test\",\"y\")", "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"y\"\")\"",
         "'=HYPERLINK(\"http://x.test\",\"y\")"},
        {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
        {"@SUM(1+1)", "'@SUM(1+1)", "'@SUM(1+1)"},
        {"-2+3", "'-2+3", "'-2+3"},
        {"-1", "'-1", "'-1"},
        {"\tTab", "\\tTab", "\\tTab"},
        {"\rReturn", "\\rReturn", "\\rReturn"},
        {"=1,2", "\"'=1,2\"", "'=1,2"},
        // What a terminal would run or turn around is written as its escape,
        // as the text outputs write it; a backslash is doubled, so that text
        // that looks like an escape stays apart from one.
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {QString::fromUtf8("csi\u009b31m next\u0085line del\x7f"), "csi\\u009b31m next\\u0085line del\\x7f",
         "csi\\u009b31m next\\u0085line del\\x7f"},
        {QString::fromUtf8("\u202eevil\u202c, \u2066iso\u2069"), "\"\\u202eevil\\u202c, \\u2066iso\\u2069\"",
         "\\u202eevil\\u202c, \\u2066iso\\u2069"},
        {"back\\slash \\x1b", "back\\\\slash \\\\x1b", "back\\\\slash \\\\x1b"},
        {"=\x1b[31m", "'=\\x1b[31m", "'=\\x1b[31m"},
        {QString::fromUtf8("Zo\u00eb \U0001F600"), "Zo\u00eb \U0001F600", "Zo\u00eb \U0001F600"},
    };
    // Each written field is also parsed back from a one-line CSV, so it must form exactly one
    // valid field.
    for (const auto& [text, expected, read] : cases) {
        EXPECT_EQ(admin::csvField(text), expected) << text.toStdString();
        const auto rows = csvRows(admin::csvField(text) + "\r\n");
        ASSERT_EQ(rows.size(), 1u) << text.toStdString();
        ASSERT_EQ(rows[0].size(), 1u) << text.toStdString();
        EXPECT_EQ(rows[0][0], read);
    }
}

TEST_F(JournalTest, HistoryAsCsvGuardsEveryFieldThatCouldRunAsAFormula) {
    const QString names[] = {"=HYPERLINK(\"http://x.test\",\"y\")", "+1+cmd|' /C calc'!A0", "@SUM(1+1)",
                             "-2+3", "\tTab"};
    int run = 0;
    {
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        run = journal->run();
        int serial = 0;
        for (const QString& name : names) {
            ClientChange change;
            // UIDs and positions start with "-" and the stored hold start with "=", so every text
            // column gets a value that needs guarding.
            change.clientUid = QStringLiteral("-U%1").arg(++serial);
            change.lastName = name;
            change.firstName = name;
            change.before = {1, QString("=1+1"), 1};
            change.after = {0, QVariant(), 0};
            change.packages.push_back(
                {QString("-%1").arg(serial), name, QString("@4/30/2020"), QDate(2020, 5, 12)});
            // Marked committed straight away; the clients database is not written.
            journal->markCommitted(journal->recordClient(change));
        }
        journal->finish({serial, 0, 0, false});
    }
    const AdminRun csv = runAdmin({"history", std::to_string(run), "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = csvRows(csv.out);
    // Five clients, each with a hold line and a package line, plus the header: 11 rows.
    ASSERT_EQ(rows.size(), 1 + 2 * std::size(names)); // the header, then a hold and a package line each
    for (std::size_t line = 1; line < rows.size(); ++line) {
        ASSERT_EQ(rows[line].size(), 10u) << line;
        // No field may start with a character a spreadsheet reads as the start of a formula, nor
        // with a tab or CR.
        for (const std::string& field : rows[line])
            EXPECT_TRUE(field.empty() ||
                        std::string_view("=+-@\t\r").find(field[0]) == std::string_view::npos)
                << "line " << line << ": " << field;
    }
    // The apostrophe goes before the text, which is otherwise kept as it is.
    EXPECT_EQ(rows[1][2], "'" + names[0].toStdString());
    EXPECT_EQ(rows[1][1], "'-U1");
    EXPECT_EQ(rows[2][6], "'" + names[0].toStdString());
    EXPECT_EQ(rows[2][7], "'-1");
    EXPECT_EQ(rows[2][8], "'@4/30/2020");
    // The after is a date the program formats itself, so it needs no apostrophe.
    EXPECT_EQ(rows[2][9], "5/12/2020");
    // Row 9 is the fifth client's hold line. Its tab is escaped to a leading backslash, so no
    // apostrophe is added.
    EXPECT_EQ(rows[9][3], "\\tTab");
}

TEST(TerminalTextTest, ControlCharactersAndBidiOverridesAreShownEscaped) {
    const std::pair<QString, QString> cases[] = {
        {"Adams", "Adams"},
        {QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m \U0001F600"),
         QString::fromUtf8("Zo\u00eb \u00c5ngstr\u00f6m \U0001F600")},
        {"back\\slash", "back\\slash"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"two\nlines\r", "two\\nlines\\r"},
        {"tab\there", "tab\\there"},
        {QString(QChar(0)) + "nul", "\\x00nul"},
        {"del\x7f", "del\\x7f"},
        {QString::fromUtf8("csi\u009b31m next\u0085line"), "csi\\u009b31m next\\u0085line"},
        {QString::fromUtf8("sep\u2028par\u2029"), "sep\\u2028par\\u2029"},
        {QString::fromUtf8("\u202eevil\u202c \u2066iso\u2069 \u202a\u202b\u202d\u2067\u2068"),
         "\\u202eevil\\u202c \\u2066iso\\u2069 \\u202a\\u202b\\u202d\\u2067\\u2068"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(admin::terminalText(text), expected) << text.toStdString();
        EXPECT_EQ(admin::terminalText(expected), expected) << "escaping twice changes nothing";
    }
}

TEST(TerminalTextTest, BytesThatAreNotUtf8ShowAsHexadecimal) {
    // valueText shows RawText, and byte arrays that are not valid UTF-8, as 0x followed by
    // uppercase hex. A null RawText shows as empty, UTF-8 bytes show as text, and dates show as
    // M/D/YYYY.
    const std::pair<QVariant, QString> cases[] = {
        {QVariant::fromValue(RawText{QByteArray("AB\xff", 3)}), "0x4142FF"},
        {QVariant::fromValue(RawText{QByteArray("P\xfe", 2)}), "0x50FE"},
        {QVariant(QMetaType::fromType<RawText>()), ""},
        {QByteArray("\x01\x00\xff", 3), "0x0100FF"},
        {QByteArray("H-ADAMS"), "H-ADAMS"},
        {QString("H-ADAMS"), "H-ADAMS"},
        {QDate(2020, 2, 29), "2/29/2020"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(admin::valueText(value), expected) << value.typeName();
}

// Names come from the clients database, which anyone with a client form can
// write to: history and undo must never hand their control characters to the
// terminal.
TEST_F(JournalTest, HistoryAndUndoShowControlCharactersInNamesEscaped) {
    // Escape sequences, a bidi override, newline, CR and tab. They are placed in the salon, the
    // names, the dates and the positions, to check each is escaped wherever it is shown.
    const QString evil = QString::fromUtf8("\x1b[31mRed\x1b[0m\u202e\n\r\t");
    const QString shownEvil = "\\x1b[31mRed\\x1b[0m\\u202e\\n\\r\\t";
    int run = 0;
    {
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Down" + evil + "town");
        run = journal->run();
        ClientChange change;
        // A UID of bytes that are not UTF-8 must show as hexadecimal.
        change.clientUid = QVariant::fromValue(RawText{QByteArray("AB\xff", 3)});
        change.lastName = "Adams" + evil;
        change.firstName = "Ann";
        change.before = {1, QString("4/8/2020\x1b[K"), 1};
        change.after = {0, QVariant(), 0};
        change.packages.push_back(
            {QString("P\x07"), "Tanning" + evil, QString("4/30/2020\x1b"), QDate(2020, 5, 12)});
        journal->markRolledBack(journal->recordClient(change));
        journal->finish({0, 1, 0, false});
    }
    const std::vector<std::string> args[] = {
        {"history"}, {"history", std::to_string(run)}, {"undo", std::to_string(run), "--dry-run"}};
    std::map<std::string, std::string> outputs;
    for (const auto& arg : args) {
        const AdminRun shown = runAdmin(arg);
        // A key without the run number, e.g. "undo RUN --dry-run", used to look each output up
        // below.
        const std::string command =
            arg[0] + (arg.size() > 1 ? " RUN" : "") + (arg.size() > 2 ? " " + arg[2] : "");
        ASSERT_EQ(shown.status, 0) << command << ": " << shown.err;
        // Any byte below 0x20 other than newline, or DEL, means a control character reached the
        // output unescaped.
        const auto control = std::find_if(shown.out.begin(), shown.out.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && byte != '\n') || byte == 0x7f;
        });
        EXPECT_EQ(control, shown.out.end())
            << command << ": a control character at " << (control - shown.out.begin()) << ":\n"
            << shown.out;
        EXPECT_THAT(shown.out, Not(HasSubstr("\u202e"))) << command;
        outputs[command] = shown.out;
    }
    EXPECT_THAT(outputs["history"], HasSubstr("Down" + shownEvil.toStdString() + "town"));
    const std::string& changes = outputs["history RUN"];
    // The run's line is wrapped within 80 columns: the UID may begin the next line.
    EXPECT_THAT(changes, AnyOf(HasSubstr(", salon Down" + shownEvil.toStdString() + "town ("),
                               HasSubstr(", salon Down" + shownEvil.toStdString() + "town\n  (")));
    EXPECT_THAT(changes, HasSubstr("Adams" + shownEvil.toStdString() + ", Ann (0x4142FF): rolled back\n"));
    EXPECT_THAT(changes, HasSubstr("  hold: on hold since 4/8/2020\\x1b[K -> not on hold\n"));
    EXPECT_THAT(changes, HasSubstr("  Tanning" + shownEvil.toStdString() +
                                   " (P\\x07): 4/30/2020\\x1b -> 5/12/2020\n"));
    const std::string& undo = outputs["undo RUN --dry-run"];
    EXPECT_THAT(undo, HasSubstr(", salon Down" + shownEvil.toStdString() + "town, "));
    EXPECT_THAT(undo,
                HasSubstr("left alone: Adams" + shownEvil.toStdString() + ", Ann (0x4142FF), rolled back\n"));

    // The CSV writes them escaped as well, and stays valid CSV.
    const AdminRun csv = runAdmin({"history", std::to_string(run), "--csv"});
    EXPECT_THAT(csv.out, HasSubstr((",Adams" + shownEvil + ",").toStdString()));
    EXPECT_THAT(csv.out, HasSubstr(",0x4142FF,"));
    EXPECT_EQ(csvRows(csv.out).size(), 3u) << "the header, the hold, the package";
    // In the CSV, CR is allowed as well, as part of each CRLF line end.
    const auto control = std::find_if(csv.out.begin(), csv.out.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\r' && byte != '\n') || byte == 0x7f;
    });
    EXPECT_EQ(control, csv.out.end()) << csv.out;
    EXPECT_THAT(csv.out, Not(HasSubstr("\u202e")));
}

// ------------------------------------------ reading, and a damaged journal

namespace {

// One client's release with two packages, as a run records it.
ClientChange recordedRelease(int serial) {
    // UIDs are zero-padded to six digits, so serial 7 gives C000007. Positions are serial*2+1 and
    // serial*2+2, so serial 1 has 3 and 4 and no two serials share one. Names are repeated four
    // times to make long lines.
    ClientChange change;
    change.clientUid = QStringLiteral("C%1").arg(serial, 6, 10, QLatin1Char('0'));
    change.lastName = QStringLiteral("Anderson-%1").arg(serial);
    change.firstName = QStringLiteral("Amy");
    change.before = {1, QStringLiteral("10/20/2026"), 1};
    change.after = {0, QVariant(), 0};
    for (int p = 1; p <= 2; ++p)
        change.packages.push_back(
            {QString::number(serial * 2 + p),
             QStringLiteral("Tanning / Bed / Level %1 / 10 Sessions").arg(p).repeated(4),
             QStringLiteral("1/%1/2027").arg(p), QDate(2027, 2, p)});
    return change;
}

// A finished release run of `clients` clients in the journal of the current data home.
void recordRun(int clients) {
    // Each entry is marked committed at once without touching the clients database, and finish
    // closes the run so history does not show it as not finished.
    const auto journal = RunJournal::start(RunAction::ReleaseHolds, "S-DOWNTOWN", "Downtown");
    for (int serial = 1; serial <= clients; ++serial)
        journal->markCommitted(journal->recordClient(recordedRelease(serial)));
    journal->finish({clients, 0, 0, false});
}

} // namespace

// history and undo only read the journal: a journal the user may read but not
// write is read, and what keeps one from being read is told as such.
TEST_F(JournalTest, HistoryReadsAJournalItCannotWriteAndSaysWhenOneCannotBeRead) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool needsAnOrdinaryUser; // the superuser reads and writes anything
        // Given the data home of a journal holding one finished run, makes the
        // case and gives the data home to read.
        std::function<fs::path(const fs::path& home)> prepare;
        const char* cannotBeRead; // empty: the run is read
    };
    const Case cases[] = {
        {"its write-ahead log index cannot be made", false,
         [](const fs::path& home) {
             // A symlink to a missing target stands where SQLite would make its shared-memory
             // index. history must still read the run.
             fs::create_symlink("nowhere", home / "kestrova/journal.db-shm"); // refused even to the superuser
             return home;
         },
         ""},
        {"a read-only file in a read-only directory", true,
         [](const fs::path& home) {
             // File and folder are read-only for the owner. The superuser bypasses such checks, so
             // this case is skipped for him.
             fs::permissions(home / "kestrova/journal.db", fs::perms::owner_read);
             fs::permissions(home / "kestrova", fs::perms::owner_read | fs::perms::owner_exec);
             return home;
         },
         ""},
        {"no database", false,
         [](const fs::path& home) {
             // 4096 bytes of "x" replace the file, so SQLite reports that it is not a database.
             std::ofstream(home / "kestrova/journal.db", std::ios::binary | std::ios::trunc)
                 << std::string(4096, 'x');
             return home;
         },
         "file is not a database"},
        {"its log holds changes its index cannot be made for", false,
         [](const fs::path& home) {
             // A copy taken while a run is still writing.
             const fs::path copy = home.string() + "-copy";
             fs::create_directories(copy / "kestrova");
             // A new run is started and left open with one pending entry, so its changes are still
             // in the -wal file when the two files are copied. The copy has the log but no usable
             // index.
             const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
             journal->recordClient(recordedRelease(99));
             for (const char* name : {"journal.db", "journal.db-wal"})
                 fs::copy_file(home / "kestrova" / name, copy / "kestrova" / name);
             fs::create_symlink("nowhere", copy / "kestrova/journal.db-shm");
             return copy;
         },
         "-wal holds changes, and reading them needs "},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsAnOrdinaryUser && geteuid() == 0) {
            std::cout << "(not run as the superuser: " << c.what << ")\n";
            continue;
        }
        // Each case writes its own journal under a fresh folder, holding one finished run of two
        // clients.
        const fs::path written = m_dir / ("read-" + std::to_string(++serial));
        fs::path home;
        {
            const ScopedDataHome writing(written);
            recordRun(2);
            home = c.prepare(written);
        }
        const ScopedDataHome reading(home);
        const fs::path file = home / "kestrova/journal.db";
        // The file's bytes before reading, compared afterwards to show that reading changed
        // nothing.
        const std::string before = readFile(file);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"history"}, {"history", "1"}}) {
            const AdminRun read = runAdmin(args);
            if (*c.cannotBeRead == '\0') {
                EXPECT_EQ(read.status, 0) << read.err;
                EXPECT_THAT(read.out, HasSubstr(args.size() == 1 ? "release holds" : "Run 1: release holds"));
            } else {
                EXPECT_EQ(read.status, admin::kExitFailure) << read.out;
                EXPECT_THAT(read.err, HasSubstr("The run journal " + file.string() + " cannot be read: "));
                EXPECT_THAT(read.err, HasSubstr(c.cannotBeRead));
                // A failure to read must not be reported as a failure to write.
                EXPECT_THAT(read.err, Not(HasSubstr("written")));
            }
        }
        EXPECT_TRUE(readFile(file) == before) << "reading changed the file";
        // Gives the owner write access again, so the temporary folder can be removed afterwards.
        fs::permissions(written / "kestrova", fs::perms::owner_all);
    }
}

// A run must not add its record to a journal that may lose it: a journal that
// fails its check is left as it is, and history still reads what it can.
TEST_F(JournalTest, AJournalThatFailsItsCheckIsNeverWrittenTo) {
    // Forty clients with two packages each make the file large enough to have pages to damage in
    // the middle.
    recordRun(40);
    const std::filesystem::path file = runJournalPath();
    std::string bytes = readFile(file);
    // SQLite stores the page size big-endian in bytes 16 and 17 of the file header.
    const auto pageSize = static_cast<std::size_t>(static_cast<unsigned char>(bytes[16]) << 8 |
                                                   static_cast<unsigned char>(bytes[17]));
    ASSERT_EQ(bytes.size() % pageSize, 0u);
    const std::size_t pages = bytes.size() / pageSize;
    ASSERT_GE(pages, 8u) << "too small a journal to damage in the middle";
    // The header of a page in the middle: no longer a page of any kind.
    bytes.replace(pages / 2 * pageSize, 12, std::string(12, '\xff'));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

    try {
        RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        ADD_FAILURE() << "start() did not throw";
    } catch (const Failure& failure) {
        // The message names the file, says it is damaged and tells the user to move it aside,
        // without the "*** in database" text of SQLite's integrity report.
        const std::string& text = failure.info().Description;
        EXPECT_THAT(text,
                    HasSubstr("The run journal " + file.string() + " cannot be written: it is damaged ("));
        EXPECT_THAT(text, Not(HasSubstr("*** in database")));
        EXPECT_THAT(text, HasSubstr("); move it aside"));
    }
    // start must check the file before it writes anything to it.
    EXPECT_TRUE(readFile(file) == bytes) << "the damaged journal was written to";

    // history still lists run 1 and shows no run 2, so the refused start added nothing.
    const AdminRun listed = runAdmin({"history"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("release holds"));
    EXPECT_THAT(listed.out, Not(HasSubstr("\n     2  ")));
}
