#pragma once

#include <QString>

#include <string_view>

namespace kv {

// Exit statuses of the program when its start ends early.
inline constexpr int kExitMissingSetting = 2;
inline constexpr int kExitConnectionFailed = 3;

// The connection string of a catalogue connection, from ProgramSettings.
QString connectionStringFor(std::string_view connectionName);

// The failure message of a setup row, from its start up to the error number.
QString connectionFailurePrefix(std::string_view connectionName, const QString& catalog);

// Sets up and opens the seventeen connections in setup order. At the first
// that fails it shows that row's failure message and returns false: the program
// must then end. Otherwise it marks every command and recordset to survive
// transactions (PreserveCommit) and returns true.
bool setConnectionPaths();
void PreserveCommit();
// Gives the nine client recordsets a static server-side cursor.
void setCursertoServer();

} // namespace kv
