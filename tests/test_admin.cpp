/*
 * Tests the admin command-line tool by calling admin::runAdmin in-process with string streams for
 * standard input, output and error, then checking exit statuses, messages, the settings files it
 * writes and what readStartupSettings decodes from them. Each AdminTest starts from reset program
 * settings, logs errors into a temporary directory and points the configuration home there; some
 * tests add their own ScopedConfigHome to model a system-wide directory. A last test checks the
 * line wrapper used for help texts.
 */
#include "admin/admin_commands.h"
#include "admin/text_wrap.h"
#include "app/startup_settings.h"
#include "core/program_settings.h"
#include "crypto/credential.h"
#include "errors/report_error.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <regex>
#include <sstream>

#include <sys/stat.h>

using namespace kv;

namespace {

struct AdminRun {
    int status;
    std::string out, err;
};

// The input text stands in for standard input, so "user\npassword\n" answers set-credentials' two
// prompts; no process is started.
AdminRun runAdmin(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = admin::runAdmin(args, in, out, err);
    return {status, out.str(), err.str()};
}

// The mask keeps the permission and special bits, so the result compares directly with 0600; if
// stat fails, the test is marked failed and 0 comes back from the zero-initialised struct.
unsigned permissions(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Settings are reset in both SetUp and TearDown so that values read by one test never reach the
// next.
class AdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        setErrorLogDirectory(m_dir.path());
    }
    void TearDown() override { resetProgramSettings(); }

    test::TempDir m_dir;
    // Declared after m_dir so that the directory exists when this member is built from its path.
    test::ScopedConfigHome m_home{m_dir.path()};
};

} // namespace

// The password holds a ';', the INI comment character, so it only survives if the stored form
// protects it.
TEST_F(AdminTest, StoredCredentialsAreWhatStartupDecodes) {
    const auto ini = m_dir.write("kestrova/kestrova.INI", "; shared settings\r\n[DEBUG]\r\nAllErrors=1\r\n");

    const AdminRun stored = runAdmin({"set-credentials"}, "salonadmin\ns3cret;pw\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    const std::string content = test::readFile(ini);
    // rfind with position 0 is a starts-with test: the earlier lines must remain at the head of
    // the file.
    EXPECT_EQ(content.rfind("; shared settings\r\n[DEBUG]\r\nAllErrors=1\r\n", 0), 0u) << content;
    EXPECT_EQ(content.find("s3cret"), std::string::npos);

    readStartupSettings();
    EXPECT_EQ(programSettings().UserId, "salonadmin");
    EXPECT_EQ(programSettings().Password, "s3cret;pw");

    // Without Salon.INI the check ends where startup would.
    const AdminRun checked = runAdmin({"check"});
    // No Salon.INI exists here, so check stops with the missing-setting status, yet still reports
    // the stored user name without showing the password.
    EXPECT_EQ(checked.status, admin::kExitMissingSetting);
    EXPECT_NE(checked.out.find("User name: salonadmin (stored)"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("Password: stored"), std::string::npos);
    EXPECT_EQ(checked.out.find("s3cret"), std::string::npos);

    // An editor that saves the file as UTF-8 turns the separator into three bytes.
    std::string utf8 = content;
    // Each 0x80 byte becomes a three-byte sequence containing no 0x80 byte, so the search always
    // moves forward and the loop ends.
    for (std::size_t at; (at = utf8.find('\x80')) != std::string::npos;)
        utf8.replace(at, 1, "\xE2\x82\xAC");
    m_dir.write("kestrova/kestrova.INI", utf8);
    resetProgramSettings();
    readStartupSettings();
    EXPECT_EQ(programSettings().UserId, "salonadmin");
    EXPECT_EQ(programSettings().Password, "s3cret;pw");
}

TEST_F(AdminTest, SetCredentialsWritesTheUsersOwnFileNeverASystemOne) {
    const std::string siteSettings =
        "; site "
        "settings\r\n[DEBUG]\r\nAllErrors=2\r\n\r\n[ssu]\r\nca=old\r\nky=old\r\n[Other]\r\nkept=yes\r\n";
    // The system-wide file exists before the command runs; the two-argument ScopedConfigHome below
    // makes "home" the user's directory and "sys" the system one.
    const auto system = m_dir.write("sys/kestrova/KESTROVA.ini", siteSettings);
    test::ScopedConfigHome home(m_dir / "home", m_dir / "sys");
    const AdminRun run = runAdmin({"set-credentials"}, "salonadmin\npw\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::readFile(system), siteSettings);

    // The user's new file hides the system-wide one from now on, so it starts
    // as its copy: every other line, the error level among them, stays in effect.
    const auto own = m_dir / "home" / "kestrova" / "kestrova.INI";
    const std::string content = test::readFile(own);
    // The stored values differ from run to run: compare the lines around them.
    const auto withoutCredentials = [](std::string text) {
        for (const char* key : {"\nca=", "\nky="}) {
            const auto at = text.find(key) + 4;
            text.erase(at, text.find('\r', at) - at);
        }
        return text;
    };
    EXPECT_EQ(withoutCredentials(content), withoutCredentials(siteSettings));
    EXPECT_EQ(permissions(own), 0600u);

    readStartupSettings();
    // AllErrors=2 came only from the system file, so this proves the copy carried it over.
    EXPECT_EQ(programSettings().ErrorLevel, 2);
    EXPECT_EQ(programSettings().UserId, "salonadmin");
    EXPECT_EQ(programSettings().Password, "pw");
}

TEST_F(AdminTest, SetCredentialsStoresNothingWhenTheSystemFileCannotBeCopied) {
    // A FIFO in place of the system-wide file: reading it would wait for ever.
    std::filesystem::create_directories(m_dir / "sys" / "kestrova");
    // set-credentials must refuse the FIFO with "not a regular file" rather than block, and leave
    // no user file behind.
    ASSERT_EQ(::mkfifo((m_dir / "sys" / "kestrova" / "kestrova.INI").c_str(), 0644), 0);
    test::ScopedConfigHome home(m_dir / "home", m_dir / "sys");
    const AdminRun run = runAdmin({"set-credentials"}, "salonadmin\npw\n");
    EXPECT_EQ(run.status, admin::kExitFailure);
    EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "home" / "kestrova" / "kestrova.INI"));
}

TEST_F(AdminTest, SetCredentialsLeavesTheFileReadableByItsOwnerOnly) {
    struct Case {
        const char* name;
        std::optional<unsigned> before; // none: no file yet
        unsigned after;
    };
    // Permissions are only ever narrowed to 0600: a wider mode or no file ends at 0600, while 0400
    // stays 0400.
    const Case cases[] = {
        {"new file", std::nullopt, 0600}, {"shared with everyone", 0644, 0600},
        {"group may read", 0640, 0600},   {"already private", 0600, 0600},
        {"stricter stays", 0400, 0400},
    };
    std::filesystem::create_directories(m_dir / "modes");
    // A permissive umask must not leak into a new file.
    const mode_t oldMask = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir / "modes" / (std::string(c.name) + ".INI");
        if (c.before) {
            m_dir.write("modes/" + std::string(c.name) + ".INI", "[DEBUG]\r\nAllErrors=1\r\n");
            std::filesystem::permissions(file, static_cast<std::filesystem::perms>(*c.before));
        }
        const AdminRun run = runAdmin({"set-credentials", "--file", file.string()}, "u\np\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(permissions(file), c.after);
        if (c.before) {
            // An existing file keeps its lines at its head; the credentials are added after them.
            EXPECT_EQ(test::readFile(file).rfind("[DEBUG]\r\nAllErrors=1\r\n", 0), 0u);
        }
    }
    ::umask(oldMask);
}

TEST_F(AdminTest, SetCredentialsSaysWhyAWriteFailed) {
    m_dir.write("plain-file", "not a directory");
    std::filesystem::create_directories(m_dir / "a-directory.INI");
    struct Case {
        std::filesystem::path target;
        int error;
    };
    // One target goes through a regular file (ENOTDIR), the other is itself a directory (EISDIR);
    // each must give the system's reason on exactly one line.
    const Case cases[] = {
        {m_dir / "plain-file" / "kestrova.INI", ENOTDIR},
        {m_dir / "a-directory.INI", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const AdminRun run = runAdmin({"set-credentials", "--file", c.target.string()}, "u\np\n");
        EXPECT_EQ(run.status, admin::kExitFailure);
        EXPECT_NE(run.err.find(std::strerror(c.error)), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // The directory given as a target must still exist and hold nothing afterwards.
    EXPECT_TRUE(std::filesystem::is_directory(m_dir / "a-directory.INI"));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "a-directory.INI"));
}

TEST_F(AdminTest, SetCredentialsRefusesWhatCannotBeStored) {
    const auto target = m_dir / "elsewhere" / "site.INI";
    std::filesystem::create_directories(target.parent_path());
    // Refused inputs: an empty user name, a password of blanks, a single line, a four-byte UTF-8
    // character and a 2000-character password; each must give a nonzero status and a one-line
    // error, and create no file.
    for (const std::string& input :
         std::vector<std::string>{"\npassword\n", "user\n   \n", "only-one-line\n",
                                  "user\n\xF0\x9F\x98\x80\n", "user\n" + std::string(2000, 'p') + "\n"}) {
        SCOPED_TRACE(input.substr(0, 20));
        const AdminRun run = runAdmin({"set-credentials", "--file", target.string()}, input);
        EXPECT_NE(run.status, 0);
        EXPECT_FALSE(run.err.empty());
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    // Non-ASCII characters that the code page has are fine.
    const AdminRun run = runAdmin({"set-credentials", "--file", target.string()}, "Jos\xC3\xA9\np\xE2\x82\xAC"
                                                                                  "ss\n");
    ASSERT_EQ(run.status, 0) << run.err;
}

TEST_F(AdminTest, FileCommandsRoundTripAndReportFailures) {
    std::string bytes(70000, '\0');
    // A fixed seed makes the 70000 bytes the same in every run while covering every byte value,
    // zero among them.
    std::mt19937 random(7);
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    const auto plain = m_dir.write("plain.bin", bytes);

    ASSERT_EQ(runAdmin({"encrypt-file", plain.string(), (m_dir / "enc.bin").string()}).status, 0);
    ASSERT_EQ(runAdmin({"decrypt-file", (m_dir / "enc.bin").string(), (m_dir / "dec.bin").string()}).status,
              0);
    EXPECT_EQ(test::readFile(m_dir / "dec.bin"), bytes);

    const auto text = m_dir.write("hello.txt", "hello");
    const AdminRun encoded = runAdmin({"encode-file", text.string()});
    ASSERT_EQ(encoded.status, 0);
    // encode-file prints the encoded text and a trailing newline; the newline is cut off before
    // the text is written back for decode-file.
    m_dir.write("hello.enc", encoded.out.substr(0, encoded.out.size() - 1));
    ASSERT_EQ(
        runAdmin({"decode-file", (m_dir / "hello.enc").string(), (m_dir / "hello.out").string()}).status, 0);
    EXPECT_EQ(test::readFile(m_dir / "hello.out"), "hello");

    // Each command fed a missing source must fail and name itself in front of its message.
    for (const std::string command : {"encrypt-file", "decrypt-file", "decode-file"}) {
        SCOPED_TRACE(command);
        const AdminRun failed = runAdmin({command, (m_dir / "missing").string(), (m_dir / "out").string()});
        EXPECT_NE(failed.status, 0);
        EXPECT_NE(failed.err.find(command + ": "), std::string::npos);
    }
    EXPECT_NE(runAdmin({"encode-file", (m_dir / "missing").string()}).status, 0);
}

TEST_F(AdminTest, UsageErrorsAndHelp) {
    const AdminRun help = runAdmin({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command :
         {"set-credentials", "encrypt-file", "decrypt-file", "encode-file", "decode-file", "check"})
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    // "help X" and "X --help" must print the same text, and it must begin with X's usage line.
    for (const char* command : {"set-credentials", "encrypt-file", "decrypt-file", "encode-file",
                                "decode-file", "check", "demo-data"}) {
        SCOPED_TRACE(command);
        const AdminRun asked = runAdmin({"help", command});
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(asked.out.rfind("Usage: package-hold-admin " + std::string(command), 0), 0u) << asked.out;
        const AdminRun flagged = runAdmin({command, "--help"});
        EXPECT_EQ(flagged.status, 0);
        EXPECT_EQ(flagged.out, asked.out);
    }
    EXPECT_EQ(runAdmin({"help", "frobnicate"}).status, admin::kExitUsage);
    const AdminRun version = runAdmin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("package-hold-admin ", 0), 0u) << version.out;

    // No arguments, an unknown command, a missing second path and an unknown option are all usage
    // errors.
    EXPECT_EQ(runAdmin({}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"frobnicate"}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"encrypt-file", "only-one"}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"set-credentials", "--password", "x"}).status, admin::kExitUsage);
}

TEST_F(AdminTest, CheckOnDemoDataOpensEverythingAndStopsWhereStartupWould) {
    const auto demo = m_dir / "demo";
    // Writes a demo tree with 30 clients; its output must end with the command line that runs the
    // program on it.
    const AdminRun written = runAdmin({"demo-data", demo.string(), "--clients", "30"});
    ASSERT_EQ(written.status, 0) << written.err;
    // It ends with the command that runs the window on the demo, as scripts/demo does.
    const std::string command = "  XDG_CONFIG_HOME=" + demo.string() +
                                " XDG_CONFIG_DIRS=" + (demo / "no-system-settings").string() +
                                " XDG_DATA_HOME=" + (demo / "journal").string() + " package-hold\n";
    // The min keeps substr from starting before the beginning when the output is shorter than the
    // expected line.
    EXPECT_EQ(written.out.substr(written.out.size() - std::min(written.out.size(), command.size())), command)
        << written.out;
    EXPECT_NE(runAdmin({"demo-data", demo.string()}).status, 0) << "refuses to overwrite without --force";
    test::ScopedConfigHome home(demo);

    AdminRun checked = runAdmin({"check"});
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
    // With all the demo data in place, check opens every database and exits 0.
    EXPECT_NE(checked.out.find("16 locations, 17 connections open"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("User name: demo (stored)"), std::string::npos);

    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove((demo / "data" / "KestrovaClient.db").string() + suffix);
    checked = runAdmin({"check"});
    EXPECT_EQ(checked.status, admin::kExitConnectionFailed);
    EXPECT_NE(checked.out.find("  KVClient: failed\n"), std::string::npos) << checked.out;
    // The failure, on one line of standard error, with the program's name, the file and the reason.
    EXPECT_EQ(checked.err, "package-hold-admin: check: KVClient: Package Hold may not continue, there was an "
                           "error opening KestrovaClient.  The error number is 14 - unable to open database "
                           "file (" +
                               (demo / "data" / "KestrovaClient.db").string() + ": " + std::strerror(ENOENT) +
                               "); Maintenance may need to be performed on this database.\n");
    // Absence of KVCommission's line shows that check stops at its first failing connection.
    EXPECT_EQ(checked.out.find("KVCommission: ok"), std::string::npos) << "stops at the first failure";

    const auto salon = demo / "kestrova" / "Salon.INI";
    std::string content = test::readFile(salon);
    const auto at = content.find("KVAppointmentName=");
    // Keeps "KVAppointmentName=" (18 characters) and deletes its value up to the '\r', so
    // "KVAppointmentName=X\r" becomes "KVAppointmentName=\r" and check reports a missing setting.
    content.erase(at + 18, content.find('\r', at) - at - 18);
    m_dir.write("demo/kestrova/Salon.INI", content);
    EXPECT_EQ(runAdmin({"check"}).status, admin::kExitMissingSetting);
}

namespace {

// `text` as a regular expression that matches it literally.
std::string literal(const std::string& text) {
    // In regex_replace "$&" stands for the whole match, so every special character gets a
    // backslash in front: "a.b" becomes "a\.b".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

} // namespace

TEST_F(AdminTest, EveryFailureIsOneLineOnStandardErrorWithTheProgramsPrefix) {
    const std::string missing = (m_dir / "missing").string();
    const auto typo = m_dir / "typo" / "dir" / "k.INI";
    m_dir.write("existing/k.INI", "");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string line; // the whole line, as a regular expression
        int status;
    };
    // Each line is a regular expression matched against the whole of standard error plus one
    // newline, so a second line or a missing prefix fails the case.
    const Case cases[] = {
        {{"frobnicate"}, "", "package-hold-admin: unknown command 'frobnicate' \\(see --help\\)", 64},
        {{"help", "frobnicate"},
         "",
         "package-hold-admin: help: no help for 'frobnicate' \\(see --help\\)",
         64},
        {{"check", "x"}, "", "package-hold-admin: check: takes no arguments \\(usage: check\\)", 64},
        {{"check"},
         "",
         "package-hold-admin: check: no Salon\\.INI was found in " + literal((m_dir / "kestrova").string()) +
             ", /nonexistent-xdg-dirs/kestrova; startup would end here",
         2},
        {{"encode-file", missing},
         "",
         "package-hold-admin: encode-file: no such file: " + literal(missing) + " \\(" + std::strerror(ENOENT) +
             "\\)",
         1},
        {{"encode-file", m_dir.path().string()},
         "",
         "package-hold-admin: encode-file: no such file: " + literal(m_dir.path().string()) + " \\(" +
             std::strerror(EISDIR) + "\\)",
         1},
        {{"decode-file", missing, (m_dir / "out").string()},
         "",
         "package-hold-admin: decode-file: no such source file: " + literal(missing) + " \\(" +
             std::strerror(ENOENT) + "\\)",
         1},
        {{"decrypt-file", missing, (m_dir / "out").string()},
         "",
         "package-hold-admin: decrypt-file: .*" + literal(missing) + ".*",
         1},
        {{"set-credentials", "--file", typo.string()},
         "u\np\n",
         "package-hold-admin: set-credentials: cannot create " + literal(typo.string()) + ": " +
             std::strerror(ENOENT) + " \\(the directory " + literal(typo.parent_path().string()) +
             " does not exist\\); nothing was stored",
         1},
        {{"set-credentials", "--file", (m_dir / "existing/k.INI").string()},
         "u\n\n",
         "package-hold-admin: set-credentials: cannot store the password: the value is empty",
         1},
        {{"set-credentials", "--file", (m_dir / "existing/k.INI").string()},
         "u\n",
         "package-hold-admin: set-credentials: expected two lines on standard input: the user name, then the "
         "password",
         64},
        {{"set-credentials", "--password"},
         "",
         "package-hold-admin: set-credentials: unexpected argument.*",
         64},
        {{"demo-data"}, "", "package-hold-admin: demo-data: expected DIR", 64},
        {{"history", "--csv"}, "", "package-hold-admin: history: --csv needs a run number", 64},
        {{"undo"}, "", "package-hold-admin: undo: expected RUN \\(see history\\)", 64},
        {{"hold"}, "", "package-hold-admin: hold: expected --salon or --all-salons \\(usage: .*\\)", 64},
    };
    for (const Case& c : cases) {
        // The trace names the command and its first argument, which tells the three
        // set-credentials cases and the two encode-file cases apart.
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : std::string()));
        const AdminRun run = runAdmin(c.args, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.line + "\n")))
            << run.err << "expected: " << c.line;
    }
    // A --file path whose directory does not exist is refused without creating that directory.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "typo")) << "no directory is made for a path given by hand";
    // The empty password is refused before the existing file is touched.
    EXPECT_EQ(test::readFile(m_dir / "existing/k.INI"), "");
}

TEST_F(AdminTest, HelpTextsFitEightyColumns) {
    std::vector<std::vector<std::string>> asked = {{"--help"}, {}};
    for (const char* command : {"set-credentials", "encrypt-file", "decrypt-file", "encode-file",
                                "decode-file", "check", "demo-data", "history", "hold", "release", "undo"})
        asked.push_back({"help", command});
    for (const auto& args : asked) {
        SCOPED_TRACE(args.empty() ? std::string("(nothing)") : args.back());
        const AdminRun help = runAdmin(args);
        // With no arguments the usage text goes to standard error; every other request prints it
        // on standard output.
        const std::string& text = args.empty() ? help.err : help.out;
        EXPECT_EQ(text.rfind("Usage: package-hold-admin ", 0), 0u) << text;
        std::istringstream lines(text);
        // line.size() counts bytes, so a line with multibyte characters is held to 80 bytes.
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
    }
    // A command's first paragraph takes the whole width, not the command
    // list's narrow column (it used to break at 56).
    const AdminRun undo = runAdmin({"help", "undo"});
    EXPECT_NE(undo.out.find("\nPut back what a run wrote, where the database still holds what the run wrote.\n"),
              std::string::npos)
        << undo.out;
}

TEST(TextWrap, BreaksAtBlanksWithinTheWidth) {
    struct Case {
        std::string line;
        std::size_t indent, width;
        std::string wrapped;
    };
    // The cases: inner blanks are kept when the line fits; continuation lines get the indent; a
    // word wider than the width stays whole on a line of its own; width counts columns, so "café
    // café" (9 columns, 11 bytes) fits in 9.
    const Case cases[] = {
        {"short  line stays", 4, 20, "short  line stays"},
        {"  one two three four", 4, 12, "  one two\n    three\n    four"},
        {"a /a/very/long/path b", 2, 8, "a\n  /a/very/long/path\n  b"},
        {"caf\xC3\xA9 caf\xC3\xA9", 0, 9, "caf\xC3\xA9 caf\xC3\xA9"}, // columns, not bytes
    };
    for (const Case& c : cases)
        EXPECT_EQ(admin::wrapped(c.line, c.indent, c.width), c.wrapped) << c.line;
}
