/*
 * Checks how ReportError turns an ErrorInfo, a module name, a line text and an extra text into a
 * record appended to errors.txt and into message boxes, depending on programSettings().ErrorLevel.
 * Each ReportErrorTest pins the clock so every record starts with kStamp, points the log at a
 * fresh temporary directory, and captures dialogs through ScriptedDialogs instead of showing them.
 * Further tests cover logs that cannot be written, such as a directory, a FIFO or a missing path,
 * and the text then written to standard error. They also cover ReportingGuard and skipSilently,
 * and how errorLogDirectoryFor chooses between the executable's directory and the state directory.
 */
#include "core/clock.h"
#include "core/program_settings.h"
#include "errors/error_log_place.h"
#include "errors/guard.h"
#include "errors/report_error.h"
#include "tests/support/fifo_unblocker.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kv;

namespace {

// The text form of the moment set in SetUp: month/day/year with a 12-hour clock, so 14:05:09
// becomes 2:05:09 PM.
constexpr const char* kStamp = "3/20/2020 2:05:09 PM";

class ReportErrorTest : public ::testing::Test {
protected:
    // Settings are reset before the log directory and clock are set, so no level left by an
    // earlier test can leak in; TearDown resets both again for the tests that follow.
    void SetUp() override {
        resetProgramSettings();
        setErrorLogDirectory(m_dir.path());
        Clock::set(QDateTime(QDate(2020, 3, 20), QTime(14, 5, 9)));
    }
    void TearDown() override {
        Clock::reset();
        resetProgramSettings();
    }
    // The expectations compare this text with its \r\n line ends included.
    std::string log() const { return test::readFile(m_dir / "errors.txt"); }
    bool logExists() const { return std::filesystem::exists(m_dir / "errors.txt"); }

    test::TempDir m_dir;
    test::ScriptedDialogs m_dialogs;
};

// The box shown at level 2 for error 13 in GetPaths with no line or extra text: lines are joined
// by \r\n, and a blank line follows the heading.
const std::string kDetailedBox = "An Error Occured \r\n\r\n"
                                 "Error Number: 13\r\n"
                                 "Error Message: Type mismatch\r\n"
                                 "Module Name: GetPaths\r\n"
                                 "Please contact support to notify them of this error.";

} // namespace

TEST_F(ReportErrorTest, LevelsDecideLogAndDetailedBox) {
    struct Case {
        std::int16_t level;
        bool logged;
        bool detailedBox;
    };
    // Level 0 neither logs nor shows a box; 1, -1 and 3 only log; only 2 also shows the detailed
    // box. The log and the captured dialogs are cleared on each pass, so each case sees only its
    // own output.
    for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{-1, true, false},
                         Case{3, true, false}, Case{2, true, true}}) {
        SCOPED_TRACE(c.level);
        std::filesystem::remove(m_dir / "errors.txt");
        m_dialogs.clear();
        programSettings().ErrorLevel = c.level;

        // With a third value of 0 and empty line and extra texts, the record is only stamp,
        // module, number and description, separated by tabs.
        ReportError({13, "Type mismatch", 0}, "GetPaths", "", "");

        EXPECT_EQ(logExists(), c.logged);
        if (c.logged) {
            EXPECT_EQ(log(), std::string(kStamp) + "\tGetPaths\t13\tType mismatch\r\n");
        }
        ASSERT_EQ(m_dialogs.shown().size(), c.detailedBox ? 1u : 0u);
        if (c.detailedBox) {
            const auto& box = m_dialogs.shown().front();
            EXPECT_EQ(box.text, kDetailedBox);
            EXPECT_EQ(box.title, "Error Occured");
            EXPECT_EQ(box.icon, BoxIcon::Warning);
            EXPECT_EQ(box.buttons, BoxButtons::Ok);
        }
    }
}

TEST_F(ReportErrorTest, RestartBoxAtEveryLevelAfterTheDetailedOne) {
    // This number brings a critical restart box even at level 0, where nothing is logged; at level
    // 2 it comes after the detailed box, so there are two boxes in that order.
    const ErrorInfo updateFailed{-2147168227, "Update failed", 0};

    programSettings().ErrorLevel = 0;
    ReportError(updateFailed, "AutoExtendPackages", "", "");
    EXPECT_FALSE(logExists());
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text,
              "An Error updating the database has occurred. Please restart Kestrova.");
    EXPECT_EQ(m_dialogs.shown()[0].icon, BoxIcon::Critical);
    EXPECT_EQ(m_dialogs.shown()[0].title, "");

    m_dialogs.clear();
    programSettings().ErrorLevel = 2;
    ReportError(updateFailed, "AutoExtendPackages", "", "");
    EXPECT_EQ(log(), std::string(kStamp) + "\tAutoExtendPackages\t-2147168227\tUpdate failed\r\n");
    ASSERT_EQ(m_dialogs.shown().size(), 2u);
    EXPECT_EQ(m_dialogs.shown()[0].title, "Error Occured");
    EXPECT_EQ(m_dialogs.shown()[1].icon, BoxIcon::Critical);
}

TEST_F(ReportErrorTest, FilteredErrorsLeaveNoTraceUnlessASystemErrorCameWithThem) {
    programSettings().ErrorLevel = 2;
    // At level 2 these numbers, 0 included, write no record and show no box.
    for (const std::int32_t number : {-2147024894, -2147199501, 0}) {
        ReportError({number, "noise", 0}, "GetAProfile", "", "");
    }
    EXPECT_FALSE(logExists());
    EXPECT_TRUE(m_dialogs.shown().empty());

    programSettings().ErrorLevel = 1;
    // The same filtered number is logged when the third value is nonzero, and that value goes on a
    // line of its own after the record: 5 here, and 2 below for number 0 with an empty
    // description.
    ReportError({-2147024894, "The system cannot find the file specified.", 5}, "GetAProfile", "", "");
    ReportError({0, "", 2}, "WriteAProfile", "", "");
    EXPECT_EQ(log(), std::string(kStamp) +
                         "\tGetAProfile\t-2147024894\tThe system cannot find the file specified.\r\n5\r\n" +
                         kStamp + "\tWriteAProfile\t0\t\r\n2\r\n");
}

TEST_F(ReportErrorTest, RecordsAppendAfterEarlierOnes) {
    const std::string earlier = "earlier run\r\n";
    // An existing log is appended to, not replaced: the earlier line stays first, and the two
    // records follow in call order.
    m_dir.write("errors.txt", earlier);
    programSettings().ErrorLevel = 1;
    ReportError({5, "first", 0}, "NF", "", "");
    ReportError({6, "second", 0}, "NDF", "", "");
    EXPECT_EQ(log(), earlier + kStamp + "\tNF\t5\tfirst\r\n" + kStamp + "\tNDF\t6\tsecond\r\n");
}

TEST_F(ReportErrorTest, LineAndExtraTextsAppearOnlyWhenGiven) {
    programSettings().ErrorLevel = 2;
    // A line text and an extra text go between the number and the description in the record, and
    // appear as Error Line and Additional Info lines in the box.
    ReportError({13, "Type mismatch", 0}, "GetPaths", "42", "while reading");
    EXPECT_EQ(log(), std::string(kStamp) + "\tGetPaths\t13\t42\twhile reading\tType mismatch\r\n");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_NE(m_dialogs.shown()[0].text.find("Error Line: 42\r\nAdditional Info: while reading\r\n"),
              std::string::npos);

    // A line text that is no number is left out.
    EXPECT_EQ(formatErrorRecord({1, "d", 0}, "t", "L", "x12", ""), "t\tL\t1\td\r\n");
}

TEST_F(ReportErrorTest, UnwritableLogIsSkippedAndBoxesStillShow) {
    // A directory named errors.txt cannot be opened for appending, even by root.
    std::filesystem::create_directory(m_dir / "errors.txt");
    programSettings().ErrorLevel = 2;
    ReportError({-2147168227, "Update failed", 0}, "AutoExtendPackages", "", "");
    // Both the detailed box and the restart box still show, although no record could be written.
    EXPECT_EQ(m_dialogs.shown().size(), 2u);

    // A log directory that does not exist fails as well, and the detailed box still shows on its
    // own.
    setErrorLogDirectory(m_dir / "missing" / "dir");
    m_dialogs.clear();
    ReportError({13, "Type mismatch", 0}, "GetPaths", "", "");
    EXPECT_EQ(m_dialogs.shown().size(), 1u);
}

TEST_F(ReportErrorTest, ALogThatIsNoRegularFileIsSkippedWithoutWaiting) {
    const auto log = m_dir / "errors.txt";
    // The FIFO takes the log's name, so the reporter meets a file that is not a regular file.
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
    programSettings().ErrorLevel = 2;
    {
        // Nothing reads the FIFO: writing to it would wait for ever.
        const test::FifoUnblocker unblocker(log);
        ReportError({13, "Type mismatch", 0}, "GetPaths", "", "");
        EXPECT_FALSE(unblocker.unblocked()) << "the reporter waited on the FIFO";
    }
    EXPECT_EQ(m_dialogs.shown().size(), 1u); // the box still shows
}

TEST_F(ReportErrorTest, GuardReportsAndGoesOn) {
    programSettings().ErrorLevel = 1;
    // run returns false when the callable throws and true otherwise. Each throw is logged under
    // the guard's module name, and a std::runtime_error is logged as number 5 with its what()
    // text, which lastError then holds as InvalidArgument.
    ReportingGuard guard("PrepareRS");
    int reached = 0;
    EXPECT_FALSE(guard.run([] { throw Failure(ErrorCode::TypeMismatch, "Type mismatch"); }));
    EXPECT_TRUE(guard.run([&] { ++reached; }));
    EXPECT_FALSE(guard.run([] { throw std::runtime_error("boom"); }));
    EXPECT_EQ(reached, 1);
    EXPECT_EQ(guard.lastError().Number, ErrorCode::InvalidArgument);
    EXPECT_EQ(log(), std::string(kStamp) + "\tPrepareRS\t13\tType mismatch\r\n" + kStamp +
                         "\tPrepareRS\t5\tboom\r\n");

    // skipSilently returns false for a thrown Failure and adds nothing to the log, so the log's
    // size stays that of the two earlier records.
    EXPECT_FALSE(skipSilently([] { throw Failure(ErrorCode::Overflow, "Overflow"); }));
    EXPECT_EQ(log().size(), (std::string(kStamp) + "\tPrepareRS\t13\tType mismatch\r\n" + kStamp +
                             "\tPrepareRS\t5\tboom\r\n")
                                .size());
}

namespace {

// Points XDG_STATE_HOME at a directory of the test's own for its lifetime.
class ScopedStateHome {
public:
    // Keeps any earlier value so the destructor can restore it; when there was none, the
    // destructor unsets the variable.
    explicit ScopedStateHome(const std::filesystem::path& home) {
        if (const char* old = std::getenv("XDG_STATE_HOME"))
            m_old = old;
        ::setenv("XDG_STATE_HOME", home.c_str(), 1);
    }
    ~ScopedStateHome() {
        if (m_old)
            ::setenv("XDG_STATE_HOME", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
    }

private:
    std::optional<std::string> m_old;
};

// Returns the permission bits together with the set-user-id, set-group-id and sticky bits; a
// failed stat counts as a test failure, and the zeroed status is then read.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

} // namespace

TEST(ErrorLogPlace, BesideTheExecutableOnlyInADirectoryOfTheUsersOwn) {
    test::TempDir dir;
    const ScopedStateHome state(dir / "state");
    const auto state_log = dir / "state" / "kestrova";
    std::filesystem::create_directories(dir / "own");
    std::filesystem::create_directories(dir / "everyones");
    // perms::all makes the directory writable by everyone, so it is not the user's own.
    std::filesystem::permissions(dir / "everyones", std::filesystem::perms::all);
    // Someone else's directory: root can give one away; others meet one in /var.
    std::filesystem::path others = "/var";
    // Only root can give a directory to another owner; other users fall back to /var, which they
    // do not own.
    if (::geteuid() == 0) {
        std::filesystem::create_directories(dir / "others");
        ASSERT_EQ(::chown((dir / "others").c_str(), 65534, 65534), 0);
        others = dir / "others";
    }
    struct Case {
        std::filesystem::path executableDirectory;
        std::filesystem::path logDirectory;
    };
    // Only the user's own directory keeps the log beside the executable. System directories, a
    // world-writable directory, a directory owned by someone else, a missing path and an empty
    // path all fall back to the state directory under XDG_STATE_HOME.
    const Case cases[] = {
        {dir / "own", dir / "own"},           {"/usr/bin", state_log},
        {"/usr/local/bin", state_log},        {"/bin", state_log},
        {"/opt/package-hold/bin", state_log}, {"/", state_log},
        {dir / "everyones", state_log},       {others, state_log},
        {dir / "missing", state_log},         {"", state_log},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executableDirectory);
        EXPECT_EQ(errorLogDirectoryFor(c.executableDirectory), c.logDirectory);
    }

    // The state directory is the user's own: what is made of it is private.
    EXPECT_EQ(createPrivateDirectories(state_log), std::nullopt);
    // Both the state directory and the directory below it get mode 0700, whatever the umask.
    EXPECT_EQ(modeOf(dir / "state"), 0700u);
    EXPECT_EQ(modeOf(state_log), 0700u);
}

TEST_F(ReportErrorTest, ALogThatCannotBeWrittenIsSaidOnStandardErrorWithTheError) {
    m_dir.write("a-file", "");
    std::filesystem::create_directory(m_dir / "dir-named-log");
    std::filesystem::create_directory(m_dir / "dir-named-log" / "errors.txt");
    struct Case {
        std::filesystem::path directory;
        std::string reason;
    };
    // Each case meets a different open failure: errors.txt is a directory, the directory is
    // missing, or the directory path is a regular file. The expected reason is the C library's
    // text for that errno.
    const Case cases[] = {
        {m_dir / "dir-named-log", std::strerror(EISDIR)},
        {m_dir / "missing", std::strerror(ENOENT)},
        {m_dir / "a-file", std::strerror(ENOTDIR)},
    };
    programSettings().ErrorLevel = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        setErrorLogDirectory(c.directory);
        EXPECT_NE(errorLogFileProblem(), std::nullopt);
        ::testing::internal::CaptureStderr();
        ReportError({13, "Type mismatch", 0}, "GetPaths", "", "");
        ReportError({5, "second\r\nline", 0}, "NF", "", "");
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string program = program_invocation_short_name;
        // The cannot-write line appears once, although two errors are reported. Each record then
        // follows, prefixed with the program's short name, with tabs turned into two blanks and
        // the \r\n inside a description turned into "; ".
        EXPECT_EQ(said, program + ": cannot write the error log " + (c.directory / "errors.txt").string() +
                            ": " + c.reason + "\n" + program + ": error: " + kStamp +
                            "  GetPaths  13  Type mismatch\n" + program + ": error: " + kStamp +
                            "  NF  5  second; line\n");
    }
    // The temporary directory itself can take the log, so no problem is found there.
    setErrorLogDirectory(m_dir.path());
    EXPECT_EQ(errorLogFileProblem(), std::nullopt);
    // Where missing directories are made (the state directory), they are no problem.
    EXPECT_EQ(errorLogProblem(m_dir / "not-yet" / "made" / "errors.txt", true), std::nullopt);
}
