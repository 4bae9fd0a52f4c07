#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kv::admin {

// Exit statuses of the administrators' program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 64;
// check ends as startup would: 2 for a missing setting, 3 for a failed connection.
inline constexpr int kExitMissingSetting = 2;
inline constexpr int kExitConnectionFailed = 3;

// Runs one sub-command (args exclude the program name). Output goes to `out`,
// one-line problems to `err`; the result is the exit status.
int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

// The sub-commands, each in a file of its own.
int setCredentials(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err);
int fileCommand(const std::string& name, const std::vector<std::string>& args, std::ostream& out,
                std::ostream& err);
int check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int demoData(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int history(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int undo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// A run number as given on the command line: a whole number above 0.
bool readRunNumber(const std::string& text, int& run);

} // namespace kv::admin
