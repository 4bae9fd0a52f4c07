#include "admin/terminal_echo.h"

#include <csignal>

#include <termios.h>
#include <unistd.h>

namespace kv::admin {

namespace {

// Read by the signal handler: written before the handlers are installed.
termios g_saved{};
volatile sig_atomic_t g_echoOff = 0;

struct sigaction g_oldInterrupt {};
struct sigaction g_oldTerminate {};
struct sigaction g_oldHangUp {};

void restoreAndReraise(int signal) {
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

bool standardInputIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

TerminalEchoOff::TerminalEchoOff() {
    if (!standardInputIsTerminal() || tcgetattr(STDIN_FILENO, &g_saved) != 0)
        return;
    termios quiet = g_saved;
    // The line still ends with Enter (and its line break shows); only what is
    // typed is no longer shown. TCSANOW: a line typed ahead is kept.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
    quiet.c_lflag |= ECHONL;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0)
        return;
    g_echoOff = 1;

    struct sigaction action {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &g_oldInterrupt);
    sigaction(SIGTERM, &action, &g_oldTerminate);
    sigaction(SIGHUP, &action, &g_oldHangUp);
}

TerminalEchoOff::~TerminalEchoOff() {
    if (!g_echoOff)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    g_echoOff = 0;
    sigaction(SIGINT, &g_oldInterrupt, nullptr);
    sigaction(SIGTERM, &g_oldTerminate, nullptr);
    sigaction(SIGHUP, &g_oldHangUp, nullptr);
}

} // namespace kv::admin
