// Runs that overlap, and a journal file that changes under a run: a run still
// going (its lock held by a process of its own, which the test kills) keeps
// its record and its clients; a journal moved or deleted stops the run; a new
// journal comes into place whole.
#include "admin/admin_commands.h"
#include "db/client_hold_state.h"
#include "db/run_journal.h"
#include "db/run_journal_reader.h"
#include "db/run_lock.h"
#include "errors/error_info.h"
#include "runs/client_connection.h"
#include "runs/journal_recorder.h"
#include "tests/hold_test_database.h"

#include <QProcess>
#include <QRandomGenerator>

#include <gmock/gmock.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

using namespace kv;
using namespace kv::test;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

struct AdminRun {
    int status;
    std::string out, err;
};

AdminRun runAdmin(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = admin::runAdmin(args, in, out, err);
    return {status, out.str(), err.str()};
}

// A run of the journal in a child process (tests/support/run_journal_child.cpp).
class ChildRun {
public:
    explicit ChildRun(const QStringList& arguments) {
        m_process.setProgram(QStringLiteral(KV_JOURNAL_CHILD));
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
    }
    ~ChildRun() { kill(); }

    // The next line it prints, or empty when none comes in time.
    QString line() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(10'000))
                return {};
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }
    // As the system stops a process: SIGKILL, no clean-up of its own.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

private:
    QProcess m_process;
};

std::map<QString, EntryState> statesOf(int run) {
    std::map<QString, EntryState> states;
    for (const ClientEntry& entry : RunJournalReader().entries(run))
        states[entry.change.clientUid.toString()] = entry.state;
    return states;
}

QSet<QByteArray> keysOf(const QStringList& uids) {
    QSet<QByteArray> keys;
    for (const QString& uid : uids)
        keys.insert(databaseKey(uid));
    return keys;
}

ClientChange releaseChange(const QString& uid) {
    ClientChange change;
    change.clientUid = uid;
    change.lastName = uid;
    change.before = {1, QStringLiteral("4/8/2020"), 1};
    change.after = {0, QVariant(), 0};
    return change;
}

// ------------------------------------------------------------ overlapping runs

// What the second run does while the first is going.
enum class Overlap { EmptyList, TheFirstRunsClients };

class OverlapTest : public HoldDatabaseTest, public ::testing::WithParamInterface<Overlap> {
protected:
    void SetUp() override {
        HoldDatabaseTest::SetUp();
        for (const char* uid : {"H-A1", "H-A2", "H-A3", "H-B1"})
            addHeldClient(uid, uid, QDate(2020, 4, 8));
    }
    // The first run's process commits a client, as a release does.
    void commitRelease(const QString& uid) {
        run(clients(), "UPDATE client_general SET fhaccount = 0, fhstart = NULL, fhfeestatus = 0 WHERE clientuid = ?",
            {uid});
    }
};

// A run started while another was going settled the other's pending entries
// as if it had ended: a client that run committed afterwards stayed "rolled
// back" in its record. And a second run could write the same client, so that
// the database alone no longer told whose change it was.
TEST_P(OverlapTest, TheFirstRunsRecordNamesExactlyTheClientsItChangedWhenItDiesDuringTheSecond) {
    ChildRun first({"hold", "H-A1", "H-A2", "H-A3"});
    ASSERT_EQ(first.line(), "run 1");

    {
        // The second run starts (and settles earlier runs' entries) while the first is going.
        const auto second = startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown");
        EXPECT_EQ(statesOf(1), (std::map<QString, EntryState>{{"H-A1", EntryState::Pending},
                                                              {"H-A2", EntryState::Pending},
                                                              {"H-A3", EntryState::Pending}}))
            << "a run still going keeps its entries pending";
        const AdminRun listed = runAdmin({"history"});
        EXPECT_THAT(listed.out, HasSubstr("(running, 3 not settled)")) << listed.out;
        EXPECT_THAT(runAdmin({"history", "1"}).out, ContainsRegex(";\\s+running\n"));
        const AdminRun refused = runAdmin({"undo", "1"});
        EXPECT_EQ(refused.status, admin::kExitFailure);
        EXPECT_EQ(refused.err, "package-hold-admin: undo: run 1 is still running\n");

        if (GetParam() == Overlap::TheFirstRunsClients) {
            // Its clients are the first run's, whatever the letter case.
            EXPECT_EQ(second->clientsInOtherLiveRuns(keysOf({"h-a1", "H-a3", "H-B1"})),
                      (QHash<QByteArray, int>{{databaseKey(QStringLiteral("h-a1")), 1},
                                              {databaseKey(QStringLiteral("H-a3")), 1}}));
            QHash<QByteArray, int> inUse;
            const std::vector<qint64> entries =
                second->recordAheadUnlessInUse({releaseChange("h-A2"), releaseChange("H-B1")}, inUse);
            ASSERT_EQ(entries.size(), 2u);
            EXPECT_EQ(entries[0], 0) << "left alone";
            EXPECT_GT(entries[1], 0);
            EXPECT_EQ(inUse, (QHash<QByteArray, int>{{databaseKey(QStringLiteral("H-A2")), 1}}));
            commitRelease("H-B1");
            second->markCommitted(entries[1]);
        }

        // The first run commits a client, then dies before marking it, while the second is going.
        commitRelease("H-A2");
        first.kill();
        EXPECT_TRUE(second->clientsInOtherLiveRuns(keysOf({"H-A1", "H-A2", "H-A3"})).isEmpty())
            << "a dead run holds nothing";
        second->finish({GetParam() == Overlap::TheFirstRunsClients ? 1 : 0, 0, 0, false});
    }

    EXPECT_THAT(runAdmin({"history"}).out, HasSubstr("(not finished)"));
    // The next run settles the dead run's entries against the database.
    startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown")->finish({});
    EXPECT_EQ(statesOf(1), (std::map<QString, EntryState>{{"H-A1", EntryState::RolledBack},
                                                          {"H-A2", EntryState::Committed},
                                                          {"H-A3", EntryState::RolledBack}}));
    if (GetParam() == Overlap::TheFirstRunsClients) {
        EXPECT_EQ(statesOf(2), (std::map<QString, EntryState>{{"H-B1", EntryState::Committed}}));
    }
    EXPECT_EQ(runAdmin({"undo", "1"}).status, admin::kExitOk);
    EXPECT_EQ(holdOf("H-A2"), onHoldSince(QDate(2020, 4, 8)));
}

INSTANTIATE_TEST_SUITE_P(SecondRun, OverlapTest,
                         ::testing::Values(Overlap::EmptyList, Overlap::TheFirstRunsClients),
                         [](const auto& info) {
                             return std::string(info.param == Overlap::EmptyList ? "WithAnEmptyList"
                                                                                 : "OnTheFirstRunsClients");
                         });

// A run killed while another went left a pending entry for a client the
// other then released the same way. Settled only afterwards, against a
// database that held that release, the dead run was taken to have made it:
// history named the client under both runs, and undo of either reversed it.
TEST_F(OverlapTest, AClientOfARunThatDiedMeanwhileIsSettledBeforeTheRunChangesIt) {
    ChildRun first({"hold", "H-A1"});
    ASSERT_EQ(first.line(), "run 1");
    {
        const auto second = startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown");
        first.kill(); // before it changed anything
        JournalRecorder recorder(*second);
        QHash<QByteArray, int> inUse;
        const std::vector<qint64> entries =
            recorder.recordAheadUnlessInUse({releaseChange("H-A1")}, inUse, clientConnection());
        ASSERT_EQ(entries.size(), 1u);
        ASSERT_GT(entries[0], 0) << "a dead run holds nothing";
        commitRelease("H-A1");
        second->markCommitted(entries[0]);
        second->finish({1, 0, 0, false});
    }
    startRecordedRun(RunAction::ReleaseHolds, kDowntown, "Downtown")->finish({});
    EXPECT_EQ(statesOf(1), (std::map<QString, EntryState>{{"H-A1", EntryState::RolledBack}}));
    EXPECT_EQ(statesOf(2), (std::map<QString, EntryState>{{"H-A1", EntryState::Committed}}));
}

// ------------------------------------------------------------- the lock files

class RunLockTest : public HoldDatabaseTest {
protected:
    fs::path journal() const { return runJournalPath(); }
};

TEST_F(RunLockTest, ALockFileIsHeldCloseOnExecWhileTheRunGoesAndGoesWhenItEndsOrIsFoundDead) {
    {
        ChildRun killed({"hold", "H-X"});
        ASSERT_EQ(killed.line(), "run 1");
        EXPECT_TRUE(runIsLive(journal(), 1));
        killed.kill();
        EXPECT_FALSE(runIsLive(journal(), 1));
        EXPECT_TRUE(fs::exists(runLockPath(journal(), 1))) << "left behind by the dead run";
    }
    const auto run = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
    ASSERT_EQ(run->run(), 2);
    EXPECT_FALSE(fs::exists(runLockPath(journal(), 1))) << "removed by the next run";
    const fs::path own = runLockPath(journal(), 2);
    ASSERT_TRUE(fs::exists(own));
    // Its descriptor is not handed to programs the run starts.
    int flags = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec) == own)
            flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    }
    ASSERT_GE(flags, 0) << "the lock file is open";
    EXPECT_TRUE(flags & FD_CLOEXEC);
    run->finish({});
    EXPECT_FALSE(fs::exists(own));
    EXPECT_FALSE(runIsLive(journal(), 2));
}

// ------------------------------------------------- the journal file changing

TEST_F(RunLockTest, AJournalMovedOrDeletedDuringARunStopsItAtItsNextWrite) {
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"moved", [](const fs::path& file) { fs::rename(file, fs::path(file).concat(".moved")); }},
        {"deleted", [](const fs::path& file) { fs::remove(file); }},
    };
    for (const auto& [what, change] : cases) {
        const auto run = RunJournal::start(RunAction::ReleaseHolds, kDowntown, "Downtown");
        run->recordAhead({releaseChange("H-1")});
        change(journal());
        try {
            run->recordAhead({releaseChange("H-2")});
            ADD_FAILURE() << what << ": the write went on";
        } catch (const Failure& failure) {
            EXPECT_THAT(failure.info().Description, HasSubstr("The run journal " + journal().string()))
                << what;
            EXPECT_THAT(failure.info().Description,
                        HasSubstr(std::string(what) == "moved" ? "moved to " + journal().string() + ".moved"
                                                               : std::string("was deleted")))
                << what;
        }
        EXPECT_THROW(run->finish({}), Failure) << what;
    }
    // The log the moved journal left under the name is not read into a new one.
    std::error_code ec;
    fs::remove(fs::path(journal()).concat(".moved"), ec);
    RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown")->finish({});
    const std::vector<RunRecord> runs = RunJournalReader().runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].action, RunAction::PlaceHolds);
}

// A kill while the journal was being created left a file without its schema,
// which every reader refused ("holds no runs") until the next run; and the
// temporary file it was built in, for good: the next run removes it.
TEST_F(RunLockTest, AKillWhileJournalsAreCreatedLeavesNoJournalOrAWholeOne) {
    const fs::path base = m_dir / "created";
    fs::create_directories(base);
    const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(base.string()));
    int checked = 0;
    for (int round = 0; round < 12; ++round) {
        const fs::path roundBase = base / std::to_string(round);
        fs::create_directories(roundBase);
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(roundBase.string()));
        ChildRun creator({"create", "1000"});
        ASSERT_FALSE(creator.line().isEmpty()) << "the first journal";
        ::usleep(QRandomGenerator::global()->bounded(2'000, 40'000));
        creator.kill();
        for (const auto& made : fs::directory_iterator(roundBase)) {
            const fs::path file = made.path() / "kestrova" / "journal.db";
            if (fs::exists(file)) {
                EXPECT_NO_THROW(RunJournalReader(file).runs()) << file;
                ++checked;
            }
            qputenv("XDG_DATA_HOME", QByteArray::fromStdString(made.path().string()));
            RunJournal::start(RunAction::PlaceHolds, kDowntown, "Downtown")->finish({});
            for (const auto& left : fs::directory_iterator(made.path() / "kestrova"))
                EXPECT_EQ(left.path().filename().string().rfind(".journal.db.new-", 0), std::string::npos)
                    << left.path();
        }
    }
    qputenv("XDG_DATA_HOME", oldHome);
    EXPECT_GT(checked, 12);
}

TEST_F(RunLockTest, AJournalCreatedByTwoRunsAtOnceIsOneJournalAndAStrayTemporaryIsNoHindrance) {
    // Both children write into $XDG_DATA_HOME/0, where a creation killed
    // before its link left its temporary file.
    const fs::path directory = m_dir / "data-home" / "0" / "kestrova";
    fs::create_directories(directory);
    const fs::path stray = directory / ".journal.db.new-Abc123";
    std::ofstream(stray) << "half";
    ChildRun one({"create", "1"}), two({"create", "1"});
    EXPECT_EQ(one.line(), "0");
    EXPECT_EQ(two.line(), "0");
    const std::vector<RunRecord> runs = RunJournalReader(directory / "journal.db").runs();
    EXPECT_EQ(runs.size(), 2u) << "neither replaced the other's journal";
    for (const auto& entry : fs::directory_iterator(directory))
        EXPECT_TRUE(entry.path() == stray ||
                    entry.path().filename().string().rfind(".journal.db.new-", 0) == std::string::npos)
            << entry.path();
}

} // namespace
