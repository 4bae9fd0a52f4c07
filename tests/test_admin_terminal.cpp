// The administrators' program as someone at a terminal runs it: a real
// process on a pseudo-terminal, so that prompts, echo and the process's own
// limits are what a user would get.
#include "crypto/credential.h"
#include "profile/profile.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv;

namespace {

// Upper bound of each wait for the program; only a hung program reaches it.
constexpr int kWaitBoundMs = 20000;

class TerminalSession {
public:
    explicit TerminalSession(const std::vector<std::string>& args) {
        m_pid = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_pid == 0) {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(KV_ADMIN_PROGRAM));
            for (const auto& arg : args)
                argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execv(KV_ADMIN_PROGRAM, argv.data());
            _exit(127);
        }
    }
    ~TerminalSession() {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            close(m_master);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Reads until `text` has been shown (true) or the program ends first.
    bool waitFor(const std::string& text) {
        while (m_shown.find(text) == std::string::npos)
            if (!readSome())
                return false;
        return true;
    }
    void type(const std::string& text) {
        ASSERT_EQ(write(m_master, text.data(), text.size()), ssize_t(text.size()));
    }
    // Reads to the end and returns the exit status (-1 when it did not end).
    int finish() {
        while (readSome()) {
        }
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& shown() const { return m_shown; }

private:
    bool readSome() {
        pollfd fd{m_master, POLLIN, 0};
        if (poll(&fd, 1, kWaitBoundMs) <= 0)
            return false;
        char buffer[256];
        const ssize_t count = read(m_master, buffer, sizeof buffer);
        if (count <= 0) // EIO once the program has ended and closed its side
            return false;
        m_shown.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_exited = false;
    std::string m_shown;
};

std::string coreLimitLine(pid_t pid) {
    const std::string limits = test::readFile("/proc/" + std::to_string(pid) + "/limits");
    const auto at = limits.find("Max core file size");
    return at == std::string::npos ? limits : limits.substr(at, limits.find('\n', at) - at);
}

} // namespace

TEST(AdminAtATerminal, PromptsHidesThePasswordAndRunsWithoutCoreDumps) {
    test::TempDir dir;
    const auto file = dir / "kestrova.INI";
    TerminalSession session({"set-credentials", "--file", file.string()});
    ASSERT_TRUE(session.started());

    ASSERT_TRUE(session.waitFor("User name: ")) << session.shown();
    // Waiting for input, after the start: a dump now would hold what is typed.
    const std::string limit = coreLimitLine(session.pid());
    EXPECT_NE(limit.find(" 0 "), std::string::npos) << limit;
    EXPECT_EQ(limit.find("unlimited"), std::string::npos) << limit;

    session.type("salonadmin\n");
    ASSERT_TRUE(session.waitFor("Password: ")) << session.shown();
    session.type("s3cret-typed\n");
    ASSERT_TRUE(session.waitFor("Password again: ")) << session.shown();
    session.type("s3cret-typed\n");
    EXPECT_EQ(session.finish(), 0) << session.shown();

    EXPECT_NE(session.shown().find("salonadmin"), std::string::npos) << "the user name is echoed";
    EXPECT_EQ(session.shown().find("s3cret-typed"), std::string::npos) << session.shown();
    EXPECT_EQ(DecodeCredential(GetAProfile("ssu", "ky", "", file.string())), "s3cret-typed");
    EXPECT_EQ(DecodeCredential(GetAProfile("ssu", "ca", "", file.string())), "salonadmin");
}

TEST(AdminAtATerminal, AMistypedOrUnfinishedPasswordStoresNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> typed; // each after the next prompt
        std::string shownAtEnd;         // what the terminal shows from the last prompt on
        int status;
    };
    const Case cases[] = {
        {"passwords differ",
         {"salonadmin\n", "one\n", "other\n"},
         "Password again: \r\npackage-hold-admin: set-credentials: the two passwords typed differ; nothing "
         "was "
         "stored\r\n",
         1},
        // Ctrl-D: the message begins a line of its own, not after the prompt.
        {"input ends at the password",
         {"salonadmin\n", "\x04"},
         "Password: \r\npackage-hold-admin: set-credentials: input ended before the user name and password "
         "were typed\r\n",
         64},
    };
    const char* prompts[] = {"User name: ", "Password: ", "Password again: "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const auto file = dir / "kestrova.INI";
        TerminalSession session({"set-credentials", "--file", file.string()});
        ASSERT_TRUE(session.started());
        for (std::size_t i = 0; i < c.typed.size(); ++i) {
            ASSERT_TRUE(session.waitFor(prompts[i])) << session.shown();
            session.type(c.typed[i]);
        }
        EXPECT_EQ(session.finish(), c.status) << session.shown();
        const std::string& shown = session.shown();
        EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), c.shownAtEnd.size())), c.shownAtEnd)
            << shown;
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}
