#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// The profile files and the stored credentials are 8-bit Windows-1252 text.
// These convert between that byte form and Unicode.
QString fromCp1252(std::string_view bytes);
// Empty optional when the text holds a character Windows-1252 cannot carry.
std::optional<std::string> toCp1252(const QString& text);

// UTF-8 helpers for texts that leave the program (logs, terminals).
std::string cp1252ToUtf8(std::string_view bytes);

} // namespace kv
