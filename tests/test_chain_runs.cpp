// The hold and release commands of the administrators' program: the window's
// two tabs run over several salons as one run of the journal.
#include "admin/admin_commands.h"
#include "admin/chain_runs.h"
#include "admin/run_texts.h"
#include "core/clock.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "runs/journal_recorder.h"
#include "tests/hold_test_database.h"
#include "tests/support/list_tabs.h"

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kv {
namespace {

using test::kToday;

class ChainRunTest : public test::HoldDatabaseTest {
protected:
    struct AdminRun {
        int status;
        std::string out, err;
    };
    static AdminRun admin(const std::vector<std::string>& args, const admin::ClientHook& hook = {}) {
        std::istringstream in;
        std::ostringstream out, err;
        const int status = args.front() == "hold" || args.front() == "release"
                               ? admin::chainRun(args.front() == "hold" ? RunAction::PlaceHolds
                                                                        : RunAction::ReleaseHolds,
                                                 {args.begin() + 1, args.end()}, out, err, hook)
                               : admin::runAdmin(args, in, out, err);
        return {status, out.str(), err.str()};
    }

    // Downtown: two clients to put on hold, one on hold already, one on hold
    // whose hold start is no date; Riverside: two clients to put on hold.
    void addSalonsClients() {
        addClient({"C-ADA", kDowntown, "Adams", "Ann"});
        addPackage({"A1", "C-ADA", "6/1/2020"});
        addPackage({"A2", "C-ADA", "12/31/9999"});
        addClient({"C-BOB", kDowntown, "Baker", "Bob"});
        addPackage({"B1", "C-BOB", "5/10/2020"});
        addHeldClient("H-KAY", "Kay", QDate(2020, 4, 8));
        addPackage({"K1", "H-KAY", "4/30/2020"});
        addClient({"H-ODD", kDowntown, "Odd", "Otto", 0, 1, "N/A", 1});
        addPackage({"O1", "H-ODD", "7/1/2020"});
        addClient({"C-RIA", kRiverside, "Rivers", "Ria"});
        addPackage({"R1", "C-RIA", "9/1/2020"});
        addClient({"C-ROY", kRiverside, "Royce", "Roy"});
        addPackage({"R2", "C-ROY", "8/1/2020"});
        addPackage({"R3", "C-ROY", "N/A"});
    }

    std::string journalBytes() const {
        std::ifstream file(m_dir / "data-home" / "kestrova" / "journal.db", std::ios::binary);
        return file ? std::string(std::istreambuf_iterator<char>(file), {}) : std::string("(none)");
    }

    // Output wrapped for a terminal, as one line.
    static std::string oneLine(std::string text) {
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }

    static int recordedRun(const std::string& out) {
        const auto at = out.rfind("recorded as run ");
        return at == std::string::npos ? 0 : std::stoi(out.substr(at + 16));
    }

    static QString clientText(const GridModel& grid, int row, int last, int first, int uid) {
        return grid.cellText(row, last) + ", " + grid.cellText(row, first) + " (" + grid.cellText(row, uid) + ")";
    }

    NoProgress m_noProgress;
};

// A list that is only looked at writes nothing, journal included, and names
// every client the window's loaders list for the same salon and date.
TEST_F(ChainRunTest, ADryRunWritesNothingAndListsWhatTheWindowLists) {
    addSalonsClients();
    Clock::set(QDateTime(kToday.addDays(10), QTime(9, 30)));
    const std::vector<std::string> before = storedBytes();
    const std::string journal = journalBytes();
    for (const bool placing : {true, false}) {
        SCOPED_TRACE(placing ? "hold" : "release");
        const AdminRun run = admin({placing ? "hold" : "release", "--all-salons"});
        ASSERT_EQ(run.status, admin::kExitOk) << run.err;
        const AdminRun csv = admin({placing ? "hold" : "release", "--all-salons", "--csv"});
        ASSERT_EQ(csv.status, admin::kExitOk) << csv.err;
        int rows = 0, listed = 0;
        for (const QString& salon : {kDowntown, kRiverside}) {
            test::CandidateTab candidates;
            test::HeldTab held;
            const LoadResult loaded = placing ? candidates.load(salon, Clock::today(), m_noProgress)
                                              : held.load(salon, kHeldSinceDefault, m_noProgress);
            const GridModel& grid = placing ? candidates.grid : held.grid;
            ASSERT_NE(loaded, LoadResult::QueryFailed);
            for (int row = 1; row <= grid.rows(); ++row) {
                const QString client =
                    placing ? clientText(grid, row, CandidateColumn::LastName, CandidateColumn::FirstName,
                                         CandidateColumn::ClientUid)
                            : clientText(grid, row, HeldColumn::LastName, HeldColumn::FirstName, HeldColumn::ClientUid);
                EXPECT_NE(run.out.find(client.toStdString()), std::string::npos) << client.toStdString() << '\n'
                                                                                  << run.out;
                ++listed;
            }
            rows += grid.rows();
        }
        EXPECT_EQ(listed, placing ? 8 : 2) << "the packages of the six clients; the two held clients";
        // The CSV: a header, then a line per package (hold) or per package of each held client (release).
        const auto lines = std::count(csv.out.begin(), csv.out.end(), '\n');
        EXPECT_EQ(lines, placing ? 1 + rows : 1 + 1 + 1) << csv.out << "Kay's K1, Odd left alone";
    }
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(journalBytes(), journal);
    const AdminRun preview = admin({"release", "--salon", "Downtown"});
    EXPECT_NE(preview.out.find("Tanning Bed K1 10 Sessions: 4/30/2020 -> 5/22/2020"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find("Odd, Otto (H-ODD): hold start not a date: N/A, left alone"), std::string::npos)
        << preview.out;
    EXPECT_NE(preview.out.find("1 client to take off hold, 22 days, 1 package to extend; 1 client left alone"),
              std::string::npos)
        << preview.out;
}

// A release takes one "today" when it starts: a run that goes on past
// midnight writes the days it listed, for every client; and holds that began
// that day move no package, so none is counted as one to extend.
TEST_F(ChainRunTest, AReleaseCountsEveryClientToTheDayItStartedOn) {
    addHeldClient("H-ANN", "Able", kToday.addDays(-10));
    addPackage({"P-ANN", "H-ANN", "5/1/2020"});
    addHeldClient("H-BEA", "Baker", kToday.addDays(-10));
    addPackage({"P-BEA", "H-BEA", "5/1/2020"});
    addHeldClient("H-NEW", "Cole", kToday);
    addPackage({"P-NEW", "H-NEW", "5/1/2020"});
    Clock::set(QDateTime(kToday, QTime(23, 59, 50)));

    const AdminRun preview = admin({"release", "--salon", "Downtown"});
    // The days are those of the packages that move: a hold begun today moves none.
    EXPECT_NE(preview.out.find("3 clients to take off hold, 10 days, 2 packages to extend"), std::string::npos)
        << preview.out;

    const AdminRun release = admin({"release", "--salon", "Downtown", "--yes"}, [](int done, int) {
        if (done == 1) // the clock passes midnight after the first client
            Clock::set(QDateTime(kToday.addDays(1), QTime(0, 0, 5)));
    });
    EXPECT_EQ(release.status, admin::kExitOk) << release.out << release.err;
    EXPECT_EQ(storedExpiration("P-ANN"), "5/11/2020");
    EXPECT_EQ(storedExpiration("P-BEA"), "5/11/2020") << "10 days, as listed, not 11";
    EXPECT_EQ(storedExpiration("P-NEW"), "5/1/2020");
    EXPECT_EQ(holdOf("H-NEW"), test::kNotOnHold);
}

// --client takes only the clients named, --except all but those; a --client
// that no list holds is refused before anything is written, an --except only
// mentioned; the two together are refused.
TEST_F(ChainRunTest, ClientAndExceptChooseTheClientsOfARun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<const char*> onHoldAfter; // of C-ADA, C-BOB
        const char* said;                     // on standard output or error
    };
    const Case cases[] = {
        {"only one", {"--client", "c-ada"}, admin::kExitOk, {"C-ADA"}, "1 of 2 clients chosen"},
        {"all but one", {"--except", "C-ADA"}, admin::kExitOk, {"C-BOB"}, "1 of 2 clients chosen"},
        {"unknown --client", {"--client", "C-ADA", "--client", "C-NOBODY"}, admin::kExitUsage, {},
         "--client C-NOBODY: no such client in the list"},
        {"unknown --except", {"--except", "C-NOBODY"}, admin::kExitOk, {"C-ADA", "C-BOB"},
         "note: --except C-NOBODY is not in the list"},
        {"both", {"--client", "C-ADA", "--except", "C-BOB"}, admin::kExitUsage, {},
         "--client and --except exclude each other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        addClient({"C-ADA", kDowntown, "Adams", "Ann"});
        addPackage({"A1", "C-ADA", "6/1/2020"});
        addClient({"C-BOB", kDowntown, "Baker", "Bob"});
        addPackage({"B1", "C-BOB", "5/10/2020"});
        std::vector<std::string> args = {"hold", "--salon", "Downtown"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const AdminRun dry = admin(args);
        args.push_back("--yes");
        const AdminRun run = admin(args);

        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((run.out + run.err).find(c.said), std::string::npos) << run.out << run.err;
        for (const char* uid : {"C-ADA", "C-BOB"}) {
            const bool held = std::find_if(c.onHoldAfter.begin(), c.onHoldAfter.end(), [&](const char* u) {
                                  return QString(u) == uid;
                              }) != c.onHoldAfter.end();
            EXPECT_EQ(holdOf(uid), held ? test::onHoldSince(kToday) : test::kNotOnHold) << uid;
        }
        if (c.status == admin::kExitOk && c.onHoldAfter.size() == 1) {
            // The dry run lists only the chosen client and says how many were left out.
            EXPECT_EQ(dry.out.find(c.onHoldAfter[0] == std::string("C-ADA") ? "(C-BOB)" : "(C-ADA)"), std::string::npos)
                << dry.out;
            EXPECT_NE(dry.out.find("(1 of 2 clients of the list left out)"), std::string::npos) << dry.out;
            const AdminRun history = admin({"history", std::to_string(recordedRun(run.out))});
            EXPECT_NE(history.out.find("of 2 clients chosen: 1 client put on hold"), std::string::npos) << history.out;
        }
    }
}

// A run that would attempt no client records nothing and says so; its dry run
// does not ask for --yes.
TEST_F(ChainRunTest, ARunOverAnEmptyListRecordsNothingAndSaysSo) {
    addSalonsClients();
    const std::string journal = journalBytes();
    const AdminRun dry = admin({"release", "--salon", "Riverside", "--since", "4/1/2020"});
    EXPECT_EQ(dry.status, admin::kExitOk) << dry.err;
    EXPECT_NE(dry.out.find("Nothing to do."), std::string::npos) << dry.out;
    EXPECT_EQ(dry.out.find("Run with --yes"), std::string::npos) << dry.out;

    const AdminRun run = admin({"release", "--salon", "Riverside", "--since", "4/1/2020", "--yes"});
    EXPECT_EQ(run.status, admin::kExitOk) << run.err;
    EXPECT_EQ(run.out, "No client of Riverside is on hold since 4/1/2020; nothing to do.\n");
    EXPECT_EQ(journalBytes(), journal) << "no run recorded";
}

// A client that another run still going holds pending in the journal is that
// run's: a second run leaves it alone and says so, so that neither record can
// be settled over the other's.
TEST_F(ChainRunTest, AClientAnotherLiveRunHoldsIsLeftAloneAndNamed) {
    addSalonsClients();
    QProcess other; // a run in a process of its own, its entry for Kay pending
    other.start(QStringLiteral(KV_JOURNAL_CHILD), {"hold", "h-kay"});
    ASSERT_TRUE(other.waitForReadyRead(10000)) << other.readAllStandardError().toStdString();
    const QByteArray started = other.readAllStandardOutput();
    ASSERT_TRUE(started.startsWith("run ")) << started.toStdString();
    const std::string otherRun = started.mid(4).trimmed().toStdString();
    Clock::set(QDateTime(kToday.addDays(12), QTime(9, 30)));

    const AdminRun release = admin({"release", "--salon", "Downtown", "--yes"});

    EXPECT_EQ(release.status, admin::kExitFailure) << release.out << release.err;
    EXPECT_NE(release.out.find("Kay, Ann (H-KAY): in use by run " + otherRun), std::string::npos) << release.out;
    EXPECT_NE(release.out.find("1 in use by another run"), std::string::npos) << release.out;
    EXPECT_EQ(holdOf("H-KAY"), test::onHoldSince(QDate(2020, 4, 8)));
    EXPECT_EQ(storedExpiration("K1"), "4/30/2020");
    other.closeWriteChannel();
    EXPECT_TRUE(other.waitForFinished(10000));
}

// A client the database refuses fails alone; the command names it, with the
// database's reason, after the totals, and the run still ends in failure.
TEST_F(ChainRunTest, TheClientsThatFailedAreNamedWithTheDatabasesReason) {
    addSalonsClients();
    // Bob cannot be put on hold, Kay cannot be taken off hold.
    run(clients(), "CREATE TRIGGER refused BEFORE UPDATE ON client_general WHEN old.clientuid IN ('C-BOB', "
                   "'H-KAY') BEGIN SELECT RAISE(ABORT, 'refused by the database'); END");

    const AdminRun hold = admin({"hold", "--salon", "Downtown", "--yes"});
    EXPECT_EQ(hold.status, admin::kExitFailure) << hold.out << hold.err;
    const auto named = hold.out.find("1 client failed:\n    Baker, Bob (C-BOB): ");
    ASSERT_NE(named, std::string::npos) << hold.out;
    EXPECT_LT(hold.out.find("recorded as run "), named) << "after the totals\n" << hold.out;
    EXPECT_NE(hold.out.find("refused by the database", named), std::string::npos) << hold.out;
    EXPECT_EQ(hold.out.find("Adams, Ann (C-ADA): "), std::string::npos) << "only the client that failed\n" << hold.out;
    EXPECT_EQ(holdOf("C-ADA"), test::onHoldSince(kToday));
    EXPECT_EQ(holdOf("C-BOB"), test::kNotOnHold);

    Clock::set(QDateTime(kToday.addDays(12), QTime(9, 30)));
    const AdminRun release = admin({"release", "--salon", "Downtown", "--yes"});
    EXPECT_EQ(release.status, admin::kExitFailure) << release.out << release.err;
    const auto kay = release.out.find("1 client failed:\n    Kay, Ann (H-KAY): ");
    ASSERT_NE(kay, std::string::npos) << release.out;
    EXPECT_NE(release.out.find("refused by the database", kay), std::string::npos) << release.out;
    EXPECT_EQ(holdOf("C-ADA"), test::kNotOnHold);
    EXPECT_EQ(holdOf("H-KAY"), test::onHoldSince(QDate(2020, 4, 8)));
    EXPECT_EQ(storedExpiration("K1"), "4/30/2020");
}

// The failed clients' lines: each on one line whatever its reason holds, and
// past the number shown, the rest counted.
TEST(FailedClientsText, NamesEachClientOnOneLineAndCountsTheRest) {
    EXPECT_EQ(admin::failedClientsText({}), "");
    EXPECT_EQ(admin::failedClientsText({"Adams, Ann (C-ADA): disk I/O error\nat line 2\n"}),
              "1 client failed:\n    Adams, Ann (C-ADA): disk I/O error\\nat line 2");
    QStringList many;
    for (int c = 1; c <= 23; ++c)
        many << QStringLiteral("Client %1 (C-%1): locked").arg(c);
    const std::string text = admin::failedClientsText(many);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21) << text;
    EXPECT_NE(text.find("23 clients failed:\n    Client 1 (C-1): locked\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Client 20 (C-20): locked\n    ... and 3 more (see the error log)"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("Client 21 "), std::string::npos) << text;
}

// One run over every salon leaves the database as the window's runs, salon by
// salon, leave it.
TEST_F(ChainRunTest, AChainWideHoldAndReleaseEqualTheWindowsRunsSalonBySalon) {
    addSalonsClients();
    const AdminRun hold = admin({"hold", "--all-salons", "--yes"});
    EXPECT_EQ(hold.status, admin::kExitOk) << hold.out << hold.err;
    Clock::set(QDateTime(kToday.addDays(12), QTime(9, 30)));
    const AdminRun release = admin({"release", "--all-salons", "--yes"});
    EXPECT_EQ(release.status, admin::kExitFailure) << "Odd is left alone\n" << release.out << release.err;
    EXPECT_NE(release.out.find("1 client was left on hold (\"Left alone\")"), std::string::npos) << release.out;
    const std::vector<std::string> chained = storedBytes();

    run(clients(), "DELETE FROM Client_TanServices");
    run(clients(), "DELETE FROM client_general");
    addSalonsClients();
    Clock::set(QDateTime(kToday, QTime(9, 30)));
    for (const QString& salon : {kDowntown, kRiverside}) {
        test::CandidateTab candidates;
        ASSERT_EQ(candidates.load(salon, kToday, m_noProgress), LoadResult::Rows);
        const auto journal = startRecordedRun(RunAction::PlaceHolds, salon, "salon");
        JournalRecorder recorder(*journal);
        candidates.place(kToday, m_noProgress, &recorder);
    }
    Clock::set(QDateTime(kToday.addDays(12), QTime(9, 30)));
    for (const QString& salon : {kDowntown, kRiverside}) {
        test::HeldTab held;
        ASSERT_EQ(held.load(salon, kHeldSinceDefault, m_noProgress), LoadResult::Rows);
        const auto journal = startRecordedRun(RunAction::ReleaseHolds, salon, "salon");
        JournalRecorder recorder(*journal);
        held.release(m_noProgress, &recorder);
    }
    EXPECT_EQ(chained, storedBytes());
    EXPECT_EQ(storedExpiration("R2"), "8/13/2020");
    EXPECT_EQ(holdOf("C-RIA"), test::kNotOnHold);
}

// A salon named by a text that fits none or several, or a start that is
// neither today nor the list's date, is refused before anything is written.
TEST_F(ChainRunTest, BadUsageIsRefusedAndWritesNothing) {
    addSalon({16, "DOWNTOWN", "{D0000000-0000-4000-8000-000000000016}"});
    addSalonsClients();
    const std::vector<std::string> before = storedBytes();
    const std::string journal = journalBytes();
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {{"hold", "--salon", "downtown", "--yes"}, "12 - Downtown ({D0000000-0000-4000-8000-000000000012})\n  16 - DOWNTOWN"},
        {{"release", "--salon", "Uptown", "--yes"}, "'Uptown' names no salon; the salons are:"},
        {{"hold", "--salon", "Riverside", "--salon", "Nowhere", "--yes"}, "names no salon"},
        {{"hold", "--all-salons", "--start", "4/1/2020", "--yes"},
         "--start can only be today (4/20/2020) when --from is today; leave --start out"},
        {{"hold", "--all-salons", "--from", "4/1/2020", "--start", "4/2/2020", "--yes"},
         "--start 4/20/2020 or --start 4/1/2020"},
        {{"release", "--all-salons", "--since", "15/3/2020", "--yes"},
         "'15/3/2020' is not a date; type month/day/year, for example 3/15/2020"},
        {{"hold", "--all-salons", "--salon", "14", "--yes"}, "exclude each other"},
        {{"release", "--all-salons", "--from", "4/1/2020", "--yes"}, "unexpected argument '--from'"},
        {{"hold", "--yes"}, "expected --salon or --all-salons"},
    };
    for (const Case& c : cases) {
        const AdminRun refused = admin(c.args);
        EXPECT_EQ(refused.status, admin::kExitUsage) << c.args[2];
        EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(journalBytes(), journal);
    // Dates typed as the window reads them, shown back as M/D/YYYY.
    for (const char* since : {"3-15-2020", "Mar 15 2020", "3/15/2020"})
        EXPECT_NE(admin({"release", "--salon", "12", "--since", since}).out.find("on hold since 3/15/2020"),
                  std::string::npos)
            << since;
    // The same texts, each fitting one salon: its ID, its UID in other letters, its name.
    for (const char* text : {"14", "{d0000000-0000-4000-8000-000000000014}", "RIVERSIDE"})
        EXPECT_NE(admin({"hold", "--salon", text}).out.find("Salon 14 - Riverside:"), std::string::npos) << text;
}

// SIGTERM in the middle of a release stops it between two clients: each
// client is released whole or not at all, and the journal says which.
TEST_F(ChainRunTest, ASignalStopsTheRunBetweenClientsAndTheJournalTellsWhich) {
    for (int i = 0; i < 6; ++i) {
        const QString uid = QStringLiteral("H-%1").arg(i);
        addHeldClient(uid, QStringLiteral("Held%1").arg(i), QDate(2020, 4, 8), i < 3 ? kDowntown : kRiverside);
        addPackage({QStringLiteral("P%1a").arg(i), uid, "5/1/2020"});
        addPackage({QStringLiteral("P%1b").arg(i), uid, "6/1/2020"});
    }
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    int calls = 0;
    const AdminRun stopped = admin({"release", "--all-salons", "--yes"}, [&](int, int) {
        if (++calls == 5) // Downtown's three clients and its end, then Riverside's first
            std::raise(SIGTERM);
    });
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the handler is put back";

    EXPECT_EQ(stopped.status, admin::kExitFailure);
    EXPECT_NE(stopped.out.find("Cancelled: 3 of 6 clients taken off hold; the other 3 are still on hold."),
              std::string::npos)
        << stopped.out;
    const int number = recordedRun(stopped.out);
    ASSERT_GT(number, 0) << stopped.out;
    const RunJournalReader journal;
    const std::optional<RunRecord> record = journal.run(number);
    ASSERT_TRUE(record && record->totals);
    EXPECT_TRUE(record->totals->cancelled);
    EXPECT_EQ(record->salonName, "all salons");
    QSet<QString> committed;
    for (const ClientEntry& entry : journal.entries(number)) {
        EXPECT_EQ(entry.state, EntryState::Committed) << entry.change.clientUid.toString().toStdString();
        committed.insert(entry.change.clientUid.toString());
    }
    int released = 0;
    for (int i = 0; i < 6; ++i) {
        const QString uid = QStringLiteral("H-%1").arg(i);
        const bool done = holdOf(uid) == test::kNotOnHold;
        released += done ? 1 : 0;
        EXPECT_EQ(committed.contains(uid), done) << uid.toStdString();
        EXPECT_EQ(storedExpiration(QStringLiteral("P%1a").arg(i)), done ? "5/13/2020" : "5/1/2020");
        EXPECT_EQ(storedExpiration(QStringLiteral("P%1b").arg(i)), done ? "6/13/2020" : "6/1/2020");
        if (!done) {
            EXPECT_EQ(holdOf(uid), test::onHoldSince(QDate(2020, 4, 8)));
        }
    }
    EXPECT_EQ(released, 3);
}

// An undo of a run over several salons puts every salon back to the byte;
// with --salon only that salon's clients.
TEST_F(ChainRunTest, AnUndoPutsBackEverySalonOrOnlyTheOneNamed) {
    addSalonsClients();
    const std::vector<std::string> original = storedBytes();
    const AdminRun hold = admin({"hold", "--salon", "12", "--salon", "Riverside", "--yes"});
    ASSERT_EQ(hold.status, admin::kExitOk) << hold.out << hold.err;
    const int holdRun = recordedRun(hold.out);
    const std::vector<std::string> held = storedBytes();
    Clock::set(QDateTime(kToday.addDays(12), QTime(9, 30)));
    const AdminRun release = admin({"release", "--all-salons", "--yes"});
    const int releaseRun = recordedRun(release.out);
    ASSERT_GT(releaseRun, holdRun) << release.out << release.err;

    const AdminRun history = admin({"history", std::to_string(holdRun)});
    EXPECT_NE(history.out.find("2 salons: Downtown, Riverside"), std::string::npos) << history.out;
    for (const char* uid : {"C-ADA", "C-BOB", "C-RIA", "C-ROY"})
        EXPECT_NE(history.out.find(uid), std::string::npos) << uid;

    const AdminRun riverside = admin({"undo", std::to_string(releaseRun), "--salon", "riverside"});
    ASSERT_EQ(riverside.status, admin::kExitOk) << riverside.out << riverside.err;
    EXPECT_EQ(holdOf("C-RIA"), test::onHoldSince(kToday));
    EXPECT_EQ(storedExpiration("R2"), "8/1/2020");
    EXPECT_EQ(holdOf("C-ADA"), test::kNotOnHold) << "Downtown stays released";
    EXPECT_EQ(storedExpiration("A1"), "6/13/2020");

    // Riverside's clients, restored already, are left alone: as hold and
    // release do for clients they leave alone, the undo ends with status 1.
    const AdminRun rest = admin({"undo", std::to_string(releaseRun)});
    ASSERT_EQ(rest.status, admin::kExitFailure) << rest.out << rest.err;
    EXPECT_NE(rest.out.find("3 clients restored, 0 failed, 2 left alone"), std::string::npos) << rest.out;
    EXPECT_EQ(storedBytes(), held);
    const AdminRun all = admin({"undo", std::to_string(holdRun)});
    ASSERT_EQ(all.status, admin::kExitOk) << all.out << all.err;
    EXPECT_EQ(storedBytes(), original);
}

// A run said nothing of the dates it used, though a date typed day first
// (1.5.2020) reads month first; an undo that restored nothing said success,
// was recorded, and each further undo listed it again as an undo before.
TEST_F(ChainRunTest, ARunSaysItsDatesAndAnUndoThatRestoresNothingRecordsNoRun) {
    addClient({"C-ADA", kDowntown, "Adams", "Ann"});
    addPackage({"A1", "C-ADA", "6/1/2020"});
    const AdminRun hold = admin({"hold", "--salon", "Downtown", "--from", "1.5.2020", "--start", "1.5.2020", "--yes"});
    ASSERT_EQ(hold.status, admin::kExitOk) << hold.out << hold.err;
    EXPECT_NE(oneLine(hold.out).find("expiring on or after 1/5/2020, January 5, their holds starting 1/5/2020, "
                                     "January 5."),
              std::string::npos)
        << hold.out;
    const int holdRun = recordedRun(hold.out);

    const AdminRun undone = admin({"undo", std::to_string(holdRun)});
    ASSERT_EQ(undone.status, admin::kExitOk) << undone.out << undone.err;
    const AdminRun again = admin({"undo", std::to_string(holdRun)});
    EXPECT_EQ(again.status, admin::kExitFailure) << "a client the run changed is left alone";
    EXPECT_NE(again.out.find("Nothing to restore: 1 left alone; nothing was changed, and no run is recorded."),
              std::string::npos)
        << again.out;
    const AdminRun third = admin({"undo", std::to_string(holdRun)});
    EXPECT_NE(third.out.find("was undone before, by run " + std::to_string(holdRun + 1)), std::string::npos)
        << third.out;
    EXPECT_EQ(third.out.find("by run " + std::to_string(holdRun + 2)), std::string::npos) << third.out;
    EXPECT_EQ(RunJournalReader().runs().size(), 2u) << "the hold and the one undo that restored";

    const AdminRun word = admin({"undo", "abc"});
    EXPECT_EQ(word.status, admin::kExitUsage);
    EXPECT_NE(word.err.find("RUN must be a run number (see history), not 'abc'"), std::string::npos) << word.err;
}

// A release dry run whose only clients are left alone used to say "Nothing
// to do." while the run exited with status 1.
TEST_F(ChainRunTest, AReleaseDryRunOfClientsLeftAloneSaysWhatTheRunWouldDo) {
    addClient({"H-ODD", kDowntown, "Odd", "Otto", 0, 1, "N/A", 1});
    addPackage({"O1", "H-ODD", "7/1/2020"});
    const AdminRun preview = admin({"release", "--salon", "Downtown", "--since", "1/1/2000"});
    EXPECT_NE(oneLine(preview.out).find("Nothing to take off hold: 1 client is left alone, so a run with --yes would "
                                        "change nothing and end with status 1."),
              std::string::npos)
        << preview.out;
    const AdminRun run = admin({"release", "--salon", "Downtown", "--since", "1/1/2000", "--yes"});
    EXPECT_EQ(run.status, admin::kExitFailure) << run.out << run.err;
}

} // namespace
} // namespace kv
