// Runs go in batches of clients, each client in a savepoint of its own: a
// client the database refuses fails alone, whatever the database does to the
// batch's transaction; a stop between clients commits the clients before it;
// the record of a batch follows its commit.
#include "admin/admin_commands.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "db/sqlite/sqlite_support.h"
#include "runs/ahead_writer.h"
#include "runs/client_batches.h"
#include "runs/journal_recorder.h"
#include "runs/window_texts.h"
#include "tests/hold_test_database.h"
#include "tests/support/cancel_at.h"
#include "tests/support/list_tabs.h"
#include "tests/support/temp_dir.h"

#include <QSqlQuery>

#include <gmock/gmock.h>

#include <sqlite3.h>

#include <sstream>
#include <thread>

namespace kv {
namespace {

class ClientBatchTest : public test::HoldDatabaseTest {
protected:
    static constexpr int kClients = 10;
    static QString uidOf(int c) { return QStringLiteral("B-%1").arg(c, 2, 10, QLatin1Char('0')); }

    // Clients on hold since 4/8/2020, each with one package.
    void addHeldClients() {
        for (int c = 0; c < kClients; ++c) {
            addHeldClient(uidOf(c), uidOf(c), QDate(2020, 4, 8));
            addPackage({uidOf(c) + "-P", uidOf(c), "4/30/2020", 1});
        }
    }
    void addFreeClients() {
        for (int c = 0; c < kClients; ++c) {
            addClient({uidOf(c), kDowntown, uidOf(c), "Ann"});
            addPackage({uidOf(c) + "-P", uidOf(c), "12/31/2020", 5});
        }
    }
    NoProgress m_noProgress;
};

// The database refuses the fifth client in the middle of a batch: by a trigger
// that aborts its statement, or one that ends the whole transaction. It stays
// wholly unchanged; the clients before and after it are changed and reported.
TEST_F(ClientBatchTest, AClientTheDatabaseRefusesStaysUnchangedWhileTheOthersGoThrough) {
    const struct {
        const char* name;
        const char* raise;
        bool release;
    } cases[] = {
        {"release, the statement refused", "ABORT", true},
        {"release, the statement failed", "FAIL", true},
        {"release, the transaction ended", "ROLLBACK", true},
        {"hold, the statement refused", "ABORT", false},
        {"hold, the statement failed", "FAIL", false},
        {"hold, the transaction ended", "ROLLBACK", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        run(clients(), "DROP TRIGGER IF EXISTS refused");
        if (c.release)
            addHeldClients();
        else
            addFreeClients();
        const QString refused = uidOf(4);
        run(clients(), QStringLiteral("CREATE TRIGGER refused BEFORE UPDATE ON client_general WHEN old.clientuid "
                                      "= '%1' BEGIN SELECT RAISE(%2, 'refused by the database'); END")
                           .arg(refused, QLatin1String(c.raise)));
        const auto journal =
            RunJournal::start(c.release ? RunAction::ReleaseHolds : RunAction::PlaceHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        RunSummary summary;
        test::HeldTab held;
        test::CandidateTab candidates;
        if (c.release) {
            ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
            summary = held.release(m_noProgress, &recorder);
        } else {
            ASSERT_EQ(candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
            summary = candidates.place(QDate(2020, 4, 8), m_noProgress, &recorder);
        }
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});

        EXPECT_EQ(summary.handled, kClients - 1);
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(summary.reached(), kClients);
        // The error log names the client its record is of.
        EXPECT_NE(errorLog().find(refused.toStdString() + ", Ann (" + refused.toStdString() + ")"), std::string::npos)
            << errorLog();
        for (int client = 0; client < kClients; ++client) {
            const QString uid = uidOf(client);
            const bool changed = uid != refused;
            if (c.release) {
                EXPECT_EQ(holdOf(uid), changed ? test::kNotOnHold : test::onHoldSince(QDate(2020, 4, 8))) << uid.toStdString();
                EXPECT_EQ(storedExpiration(uid + "-P"), changed ? "5/12/2020" : "4/30/2020") << uid.toStdString();
                EXPECT_EQ(held.grid.cellText(client + 1, HeldColumn::Status),
                          changed ? QString(kStatusDone) : QString(kStatusFailed));
            } else {
                EXPECT_EQ(holdOf(uid), changed ? test::onHoldSince(QDate(2020, 4, 8)) : test::kNotOnHold)
                    << uid.toStdString();
            }
        }
        // The record says the same: nine committed, the refused one rolled
        // back, in a mark of its own rather than settled by values later.
        std::ostringstream out, err;
        ASSERT_EQ(admin::history({std::to_string(journal->run())}, out, err), 0) << err.str();
        const std::string history = out.str();
        for (int client = 0; client < kClients; ++client) {
            const std::string line = uidOf(client).toStdString() + ", Ann (" + uidOf(client).toStdString() + "): ";
            EXPECT_NE(history.find(line + (client == 4 ? "rolled back" : "committed")), std::string::npos)
                << line << history;
        }
    }
}

// Cancel (or SIGTERM) between two clients of a batch: the clients before it
// commit, the ones after are untouched and unreached.
TEST_F(ClientBatchTest, AStopBetweenClientsCommitsTheClientsBeforeIt) {
    addHeldClients();
    test::HeldTab held;
    ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
    JournalRecorder recorder(*journal);
    test::CancelAt cancel(5); // the fifth question: before the fifth client

    const RunSummary summary = held.release(cancel, &recorder);
    journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});

    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.handled, 4);
    EXPECT_EQ(summary.reached(), 4);
    for (int client = 0; client < kClients; ++client) {
        EXPECT_EQ(holdOf(uidOf(client)).account, client < 4 ? 0 : 1) << client;
        EXPECT_EQ(held.grid.cellText(client + 1, HeldColumn::Status), client < 4 ? QString(kStatusDone) : "");
    }
    // The undo of the stopped run puts back exactly the four.
    std::ostringstream out, err;
    EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), 0) << err.str();
    for (int client = 0; client < kClients; ++client)
        EXPECT_EQ(holdOf(uidOf(client)), test::onHoldSince(QDate(2020, 4, 8))) << client;
}

// A journaled run of two windows stopped in the first one's second batch:
// the second window's entries were written ahead meanwhile (on a thread of
// their own), and go again with those of the first window's clients never
// reached. The journal names exactly the clients changed, each committed.
TEST_F(ClientBatchTest, AStopLeavesNoEntryForAClientNeverReachedInThisWindowOrTheNext) {
    const int clients = kClientsRecordedAhead + 10;
    addNumberedHeldClients("W-", clients);
    test::HeldTab held;
    ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
    JournalRecorder recorder(*journal);
    const int reached = static_cast<int>(BatchLimits{}.clients) + 6;
    test::CancelAt cancel(reached + 1); // once before the run, then before each client but the first

    const RunSummary summary = held.release(cancel, &recorder);
    journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});

    EXPECT_TRUE(summary.cancelled);
    EXPECT_EQ(summary.handled, reached);
    const std::vector<ClientEntry> entries = RunJournalReader().entries(journal->run());
    ASSERT_EQ(entries.size(), std::size_t(reached));
    for (const ClientEntry& entry : entries)
        EXPECT_EQ(entry.state, EntryState::Committed) << entry.entry;
    std::ostringstream out, err;
    EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), 0) << err.str();
    EXPECT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    EXPECT_EQ(held.list.clients.size(), std::size_t(clients)) << "every client on hold again";
}

// Where the record may be written from any thread and the database is an
// embedded one, a window's entries are written on a thread of their own,
// reading through a connection of their own that cannot write; otherwise on
// the run's thread, when the run waits for them. Either way the marks the run
// made before go to the record first, and a failure comes back at the wait.
TEST_F(ClientBatchTest, EntriesAheadGoOnAThreadOfTheirOwnOnlyWhereTheRecordAllowsIt) {
    addHeldClients();
    struct Logging final : RunRecorder {
        explicit Logging(bool anyThread) : anyThread(anyThread) {}
        qint64 record(const ClientChange&) override { return 0; }
        std::vector<qint64> recordAheadUnlessInUse(const std::vector<ClientChange>& changes,
                                                   QHash<QByteArray, int>&, Connection&) override {
            log.push_back("ahead " + std::to_string(changes.size()));
            return std::vector<qint64>(changes.size(), 9);
        }
        void rewrite(qint64, const ClientChange&) override {}
        void committed(qint64 entry, qint64) override { log.push_back("committed " + std::to_string(entry)); }
        void rolledBack(qint64 entry) override { log.push_back("rolled back " + std::to_string(entry)); }
        bool writesAheadOnAnyThread() const override { return anyThread; }
        bool anyThread;
        std::vector<std::string> log;
    };
    for (const bool anyThread : {true, false}) {
        SCOPED_TRACE(anyThread ? "any thread" : "the run's thread");
        Logging recorder(anyThread);
        SharedRecorder shared(recorder);
        AheadWriter writer(&clients(), &shared);
        EXPECT_EQ(writer.hasThreadOfItsOwn(), anyThread);

        shared.committed(1, 1);
        shared.rolledBack(2);
        std::thread::id ranOn;
        bool onTheRunsConnection = true;
        qlonglong counted = -1;
        int refused = 0;
        writer.start([&](Connection& connection, RunRecorder& record, std::vector<int>& inUseBy) {
            ranOn = std::this_thread::get_id();
            onTheRunsConnection = &connection == &clients();
            counted = connection.executeBatch({{"SELECT count(*) FROM client_general", {}, true}})
                          .at(0).stored.at(0).at(0).toLongLong();
            if (!onTheRunsConnection)
                try {
                    connection.execute("UPDATE client_general SET fhfeestatus = 2");
                } catch (const Failure& failure) {
                    refused = failure.info().Number;
                }
            QHash<QByteArray, int> inUse;
            const std::vector<qint64> written = record.recordAheadUnlessInUse({ClientChange{}}, inUse, connection);
            inUseBy = {7};
            return std::vector<std::optional<AheadEntry>>{AheadEntry{written.at(0), {}}};
        });
        if (!anyThread) {
            EXPECT_EQ(ranOn, std::thread::id()) << "not before the run waits";
        }
        std::vector<int> inUseBy;
        const std::vector<std::optional<AheadEntry>> entries = writer.wait(inUseBy);

        EXPECT_EQ(ranOn != std::this_thread::get_id(), anyThread);
        EXPECT_EQ(onTheRunsConnection, !anyThread);
        EXPECT_EQ(counted, kClients);
        EXPECT_EQ(refused, anyThread ? SQLITE_READONLY : 0);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]->entry, 9);
        EXPECT_EQ(inUseBy, std::vector<int>{7});
        EXPECT_EQ(recorder.log, (std::vector<std::string>{"committed 1", "rolled back 2", "ahead 1"}));
        EXPECT_EQ(holdOf(uidOf(0)), test::onHoldSince(QDate(2020, 4, 8)));

        writer.start([](Connection&, RunRecorder&, std::vector<int>&) -> std::vector<std::optional<AheadEntry>> {
            throw Failure(75, "Path/File access error");
        });
        int failed = 0;
        try {
            writer.wait(inUseBy);
        } catch (const Failure& failure) {
            failed = failure.info().Number;
        }
        EXPECT_EQ(failed, 75);
    }
}

// One commit for a batch of clients: the clients database commits once for
// the whole run here (a savepoint per client), not once per client.
TEST_F(ClientBatchTest, ARunOfAFewClientsCommitsOnce) {
    addHeldClients();
    test::HeldTab held;
    ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
    int commits = 0;
    sqlite3_commit_hook(sqliteHandle(clients().database()), [](void* count) {
        ++*static_cast<int*>(count);
        return 0;
    }, &commits);
    const RunSummary summary = held.release(m_noProgress);
    EXPECT_EQ(summary.handled, kClients);
    sqlite3_commit_hook(sqliteHandle(clients().database()), nullptr, nullptr);
    EXPECT_EQ(commits, 1);
}

// The undo of a run goes in batches too: a client whose restore the database
// refuses at its first statement (the hold's), however it refuses, is left as
// it is and named; the clients before and after it are restored.
TEST_F(ClientBatchTest, AnUndoRestoresTheOthersAroundAClientTheDatabaseRefuses) {
    for (const char* raise : {"ABORT", "FAIL", "ROLLBACK"}) {
        SCOPED_TRACE(raise);
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        addHeldClients();
        test::HeldTab held;
        ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        const RunSummary summary = held.release(m_noProgress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        ASSERT_EQ(summary.handled, kClients);

        const QString refused = uidOf(6);
        run(clients(), QStringLiteral("CREATE TRIGGER refused BEFORE UPDATE ON client_general WHEN old.clientuid = "
                                      "'%1' BEGIN SELECT RAISE(%2, 'refused by the database'); END")
                           .arg(refused, QLatin1String(raise)));
        std::ostringstream out, err;
        EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), admin::kExitFailure);
        run(clients(), "DROP TRIGGER refused");
        for (int client = 0; client < kClients; ++client) {
            const QString uid = uidOf(client);
            EXPECT_EQ(holdOf(uid), uid == refused ? test::kNotOnHold : test::onHoldSince(QDate(2020, 4, 8)))
                << uid.toStdString() << out.str() << err.str();
            EXPECT_EQ(storedExpiration(uid + "-P"), uid == refused ? "5/12/2020" : "4/30/2020") << uid.toStdString();
        }
        EXPECT_NE(out.str().find("restored, 1 failed"), std::string::npos) << out.str();
        const std::string failedLine = out.str().substr(0, out.str().find("refused by the database"));
        EXPECT_NE(failedLine.rfind(refused.toStdString()), std::string::npos) << out.str();
    }
}

// A client refused in a run is marked so at once: when another workstation
// (a journal of its own) then makes the very change the refused run would
// have made, the record of the refused run still says it did not, and its
// undo leaves that other workstation's change alone.
TEST_F(ClientBatchTest, AnotherWorkstationsSameChangeNeverPassesForTheRefusedClients) {
    addFreeClients();
    const QString refused = uidOf(4);
    run(clients(), QStringLiteral("CREATE TRIGGER refused BEFORE UPDATE ON client_general WHEN old.clientuid = "
                                  "'%1' BEGIN SELECT RAISE(ABORT, 'refused by the database'); END")
                       .arg(refused));
    const QDate start(2020, 4, 8);
    int firstRun = 0;
    {
        const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        firstRun = journal->run();
        JournalRecorder recorder(*journal);
        test::CandidateTab candidates;
        ASSERT_EQ(candidates.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
        const RunSummary summary = candidates.place(start, m_noProgress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        ASSERT_EQ(summary.failed, 1);
    }
    run(clients(), "DROP TRIGGER refused");
    {
        // The other workstation: its own journal, the same hold of that client.
        const test::ScopedDataHome otherWorkstation(m_dir / "other-workstation");
        const auto journal = RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        test::CandidateTab candidates;
        candidates.list = test::candidatesOf({refused});
        candidates.show();
        const RunSummary summary = candidates.place(start, m_noProgress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        ASSERT_EQ(summary.handled, 1);
    }
    ASSERT_EQ(holdOf(refused), test::onHoldSince(start));

    std::ostringstream history, err;
    ASSERT_EQ(admin::history({std::to_string(firstRun)}, history, err), 0) << err.str();
    EXPECT_NE(history.str().find(refused.toStdString() + ", Ann (" + refused.toStdString() + "): rolled back"),
              std::string::npos)
        << history.str();
    std::ostringstream out;
    admin::undo({std::to_string(firstRun)}, out, err);
    EXPECT_EQ(holdOf(refused), test::onHoldSince(start)) << "the other workstation's hold stands\n" << out.str();
    EXPECT_EQ(holdOf(uidOf(3)), test::kNotOnHold) << out.str();
}

// The journal deleted or moved (or its directory) while a run goes: the batch
// under way does not commit, no client changes after it, and the run says
// where the record of the clients it changed went, never a run number that a
// new journal would give to another run.
TEST_F(ClientBatchTest, AJournalThatVanishesStopsTheRunBeforeAnotherClientChanges) {
    namespace fs = std::filesystem;
    const auto withLog = [](const fs::path& file, const std::function<void(const fs::path&)>& each) {
        for (const char* suffix : {"", "-wal", "-shm"})
            each(fs::path(file).concat(suffix));
    };
    const fs::path directory = runJournalPath().parent_path();
    const struct {
        const char* name;
        std::function<void()> change;
        std::string said; // in the run's failure
    } cases[] = {
        {"deleted", [&] { withLog(runJournalPath(), [](const fs::path& f) { fs::remove(f); }); }, "was deleted"},
        {"moved",
         [&] {
             withLog(runJournalPath(), [](const fs::path& f) { fs::rename(f, fs::path(f).concat(".aside")); });
         },
         "moved to " + runJournalPath().string() + ".aside"},
        {"its directory moved",
         [&] { fs::rename(directory, fs::path(directory).concat("-aside")); },
         "moved to " + (fs::path(directory).concat("-aside") / "journal.db").string()},
    };
    constexpr int kHeld = 200, kVanishAt = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(directory, ec);
        fs::remove_all(fs::path(directory).concat("-aside"), ec);
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        addNumberedHeldClients("V", kHeld);
        test::HeldTab held;
        ASSERT_EQ(held.load(kDowntown, QDate(2020, 3, 15), m_noProgress), LoadResult::Rows);
        const auto journal = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        JournalRecorder recorder(*journal);
        struct VanishAt final : ProgressSink {
            int at = 0, calls = 0;
            std::function<void()> change;
            bool keepGoing(int, int) override {
                if (++calls == at)
                    change();
                return true;
            }
        } vanish;
        vanish.at = kVanishAt;
        vanish.change = c.change;
        const RunSummary summary = held.release(vanish, &recorder);

        EXPECT_THAT(summary.journalFailure.toStdString(), ::testing::HasSubstr(c.said));
        EXPECT_LT(summary.handled, kVanishAt);
        int released = 0;
        for (int client = 0; client < kHeld; ++client)
            released += holdOf(numberedUid("V", client)) == test::kNotOnHold ? 1 : 0;
        EXPECT_EQ(released, summary.handled) << "no client changed without the run knowing";
        EXPECT_FALSE(journal->inPlace());
        const std::string said = lostRecordText({}, summary);
        EXPECT_THAT(said, ::testing::HasSubstr("holds no record"));
        EXPECT_THAT(said, ::testing::Not(::testing::HasSubstr("recorded as run")));
    }
}

} // namespace
} // namespace kv
