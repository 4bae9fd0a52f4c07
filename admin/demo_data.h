#pragma once

#include <filesystem>
#include <string>

namespace kv::admin {

struct DemoDataOptions {
    int clientsPerSalon = 120;
    int packagesPerClient = 8; // on average; each client gets 1 to 2x-1 packages
    bool force = false;
};

// The catalog (database) name of each settings row, as the demo writes them.
std::string demoCatalogName(std::string_view connectionName);

// Writes DIR/kestrova/kestrova.INI, DIR/kestrova/Salon.INI (data sources
// "sqlite:../data") and the databases under DIR/data, with demo data that is
// deterministic for a given day: its dates are counted from Clock::today(). Throws kv::Failure when DIR
// exists and is not empty (unless forced) or when anything cannot be written.
void writeDemoData(const std::filesystem::path& directory, const DemoDataOptions& options);

} // namespace kv::admin
