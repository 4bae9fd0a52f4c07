#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// Server and catalog of one database, as "Salon.INI" names them (8-bit text).
struct DatabaseLocation {
    std::string Server;
    std::string Catalog;
};

inline constexpr std::size_t kLocationCount = 16;

// The program-wide settings record, filled at startup and read everywhere else.
struct ProgramSettings {
    std::vector<std::string> SalonUidList;
    std::string SecuritySuffix;
    std::string UserId;   // 8-bit (Windows-1252) text, as stored
    std::string Password; // 8-bit (Windows-1252) text, as stored
    std::array<DatabaseLocation, kLocationCount> Locations;
    std::int16_t ErrorLevel = 0;
    // Salon.INI [Connections]: how long a login may take, and how long a
    // statement, commit or rollback on a server may take, in seconds.
    int LoginTimeout = kDefaultLoginTimeout;
    int CommandTimeout = kDefaultCommandTimeout;
    static constexpr int kDefaultLoginTimeout = 15;
    static constexpr int kDefaultCommandTimeout = 30;
};

ProgramSettings& programSettings();
// Back to the state at program start (tests use it between cases).
void resetProgramSettings();
// Overwrites the stored password's bytes and empties it: once the connections
// are open nothing needs it, and a copy left in memory only waits to be read.
void forgetPassword();

} // namespace kv
