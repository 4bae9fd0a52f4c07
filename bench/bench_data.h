#pragma once

#include <QString>

#include <filesystem>

namespace kv::bench {

// The generated data every benchmark of one run shares: three salons of 20,000
// clients with about 120,000 packages each. The clients database exists in two
// saved states that a benchmark copies over the live file before it writes:
// as generated (about one client in eight on hold), and with every client of
// the first salon on hold since the hold start below, that salon's packages
// thinned to half (about 60,000).
struct Dataset {
    std::filesystem::path directory; // XDG_CONFIG_HOME of the programs run on it
    std::filesystem::path clients;   // the live clients database
    std::filesystem::path asGenerated;
    std::filesystem::path allHeld;
    QString salonUid; // the first salon
};

inline constexpr int kClientsPerSalon = 20'000;

// Generates the data on first use (kept under $KV_BENCH_DIR, else the
// temporary directory, for later runs), points the tool's settings and
// connections at it and returns it.
const Dataset& dataset();

// Copies a saved state over the live clients database; the tool's clients
// connection is closed meanwhile. No other connection may be open on it.
void restoreClients(const std::filesystem::path& saved);

// The day every client of the first salon is on hold since, in the saved state.
QString holdStartText(); // as stored: 3/15/2020

} // namespace kv::bench
