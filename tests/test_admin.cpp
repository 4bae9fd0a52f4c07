#include "admin/admin_commands.h"
#include "core/program_settings.h"
#include "app/startup_settings.h"
#include "crypto/credential.h"
#include "errors/report_error.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

using namespace kv;

namespace {

struct AdminRun {
    int status;
    std::string out, err;
};

AdminRun runAdmin(std::vector<std::string> args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = admin::runAdmin(args, in, out, err);
    return {status, out.str(), err.str()};
}

class AdminTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        setErrorLogDirectory(m_dir.path());
    }
    void TearDown() override { resetProgramSettings(); }

    test::TempDir m_dir;
    test::ScopedConfigHome m_home{m_dir.path()};
};

} // namespace

TEST_F(AdminTest, StoredCredentialsAreWhatStartupDecodes) {
    const auto ini = m_dir.write("kestrova/kestrova.INI", "; shared settings\r\n[DEBUG]\r\nAllErrors=1\r\n");

    const AdminRun stored = runAdmin({"set-credentials"}, "salonadmin\ns3cret;pw\n");
    ASSERT_EQ(stored.status, 0) << stored.err;
    const std::string content = test::readFile(ini);
    EXPECT_EQ(content.rfind("; shared settings\r\n[DEBUG]\r\nAllErrors=1\r\n", 0), 0u) << content;
    EXPECT_EQ(content.find("s3cret"), std::string::npos);

    readStartupSettings();
    EXPECT_EQ(programSettings().UserId, "salonadmin");
    EXPECT_EQ(programSettings().Password, "s3cret;pw");

    // Without Salon.INI the check ends where startup would.
    const AdminRun checked = runAdmin({"check"});
    EXPECT_EQ(checked.status, admin::kExitMissingSetting);
    EXPECT_NE(checked.out.find("User name: salonadmin (stored)"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("Password: stored"), std::string::npos);
    EXPECT_EQ(checked.out.find("s3cret"), std::string::npos);

    // An editor that saves the file as UTF-8 turns the separator into three bytes.
    std::string utf8 = content;
    for (std::size_t at; (at = utf8.find('\x80')) != std::string::npos;)
        utf8.replace(at, 1, "\xE2\x82\xAC");
    m_dir.write("kestrova/kestrova.INI", utf8);
    resetProgramSettings();
    readStartupSettings();
    EXPECT_EQ(programSettings().UserId, "salonadmin");
    EXPECT_EQ(programSettings().Password, "s3cret;pw");
}

TEST_F(AdminTest, SetCredentialsWritesTheUsersOwnFileNeverASystemOne) {
    const auto system = m_dir.write("sys/kestrova/KESTROVA.ini", "[DEBUG]\r\nAllErrors=2\r\n");
    test::ScopedConfigHome home(m_dir / "home", m_dir / "sys");
    ASSERT_EQ(runAdmin({"set-credentials"}, "salonadmin\npw\n").status, 0);
    EXPECT_EQ(test::readFile(system), "[DEBUG]\r\nAllErrors=2\r\n");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "home" / "kestrova" / "kestrova.INI"));
}

TEST_F(AdminTest, SetCredentialsRefusesWhatCannotBeStored) {
    const auto target = m_dir / "elsewhere" / "site.INI";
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
    m_dir.write("hello.enc", encoded.out.substr(0, encoded.out.size() - 1));
    ASSERT_EQ(
        runAdmin({"decode-file", (m_dir / "hello.enc").string(), (m_dir / "hello.out").string()}).status, 0);
    EXPECT_EQ(test::readFile(m_dir / "hello.out"), "hello");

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
    EXPECT_EQ(runAdmin({}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"frobnicate"}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"encrypt-file", "only-one"}).status, admin::kExitUsage);
    EXPECT_EQ(runAdmin({"set-credentials", "--password", "x"}).status, admin::kExitUsage);
}

TEST_F(AdminTest, CheckOnDemoDataOpensEverythingAndStopsWhereStartupWould) {
    const auto demo = m_dir / "demo";
    ASSERT_EQ(runAdmin({"demo-data", demo.string(), "--clients", "30"}).status, 0);
    EXPECT_NE(runAdmin({"demo-data", demo.string()}).status, 0) << "refuses to overwrite without --force";
    test::ScopedConfigHome home(demo);

    AdminRun checked = runAdmin({"check"});
    ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("16 locations, 17 connections open"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("User name: demo (stored)"), std::string::npos);

    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove((demo / "data" / "KestrovaClient.db").string() + suffix);
    checked = runAdmin({"check"});
    EXPECT_EQ(checked.status, admin::kExitConnectionFailed);
    EXPECT_NE(
        checked.out.find("  KVClient:   may not continue, there was an error opening KestrovaClient.  The "
                         "error number is 14 - unable to open database file\\r\\n\\r\\nMaintenance may "
                         "need to be performed on this database.\n"),
        std::string::npos)
        << checked.out;
    EXPECT_EQ(checked.out.find("KVCommission: ok"), std::string::npos) << "stops at the first failure";

    const auto salon = demo / "kestrova" / "Salon.INI";
    std::string content = test::readFile(salon);
    const auto at = content.find("KVAppointmentName=");
    content.erase(at + 18, content.find('\r', at) - at - 18);
    m_dir.write("demo/kestrova/Salon.INI", content);
    EXPECT_EQ(runAdmin({"check"}).status, admin::kExitMissingSetting);
}
