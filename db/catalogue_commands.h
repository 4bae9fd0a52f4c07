#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kv {

// The fixed, built-in description of DataEnvironment2: its connections and
// commands in catalogue order, and the command texts the program relies on.
// Nothing here is read from outside at run time.

inline constexpr std::size_t kCatalogueConnectionCount = 17;
inline constexpr std::size_t kCatalogueCommandCount = 145;

struct CatalogueCommand {
    std::string_view connection;
    std::string_view name;
    bool returnsRows = true; // false for the action commands, which own no recordset
};

// The seventeen connection names, in catalogue order.
const std::array<std::string_view, kCatalogueConnectionCount>& catalogueConnections();

// All commands, grouped by connection in catalogue order.
const std::array<CatalogueCommand, kCatalogueCommandCount>& catalogueCommands();

// The SQL text of a command whose recordset the program uses; empty for the
// others, which no path of the program runs.
std::string_view catalogueCommandText(std::string_view commandName);

} // namespace kv
