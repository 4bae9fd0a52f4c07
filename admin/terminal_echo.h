#pragma once

namespace kv::admin {

// True when the process's standard input is a terminal (someone types).
bool standardInputIsTerminal();

// Turns the echo of the terminal on standard input off for its lifetime, so
// that a password typed there is not shown; does nothing when standard input
// is no terminal. An interrupt (Ctrl-C) meanwhile turns the echo back on before
// the program ends.
class TerminalEchoOff {
public:
    TerminalEchoOff();
    ~TerminalEchoOff();
    TerminalEchoOff(const TerminalEchoOff&) = delete;
    TerminalEchoOff& operator=(const TerminalEchoOff&) = delete;
};

} // namespace kv::admin
