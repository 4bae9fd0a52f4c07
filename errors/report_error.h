#pragma once

#include "errors/error_info.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kv {

// Logs and shows a failure according to the program's error level. Never throws.
void ReportError(const ErrorInfo& error, std::string_view label, std::string_view lineText,
                 std::string_view extraText) noexcept;

// The directory that holds "errors.txt": the executable's own unless set
// otherwise (tests point it at a directory of their own).
std::filesystem::path errorLogDirectory();
void setErrorLogDirectory(std::filesystem::path directory);

// The record ReportError appends to the log, without the time stamp's source.
std::string formatErrorRecord(const ErrorInfo& error, std::string_view timeStamp, std::string_view label,
                              std::string_view lineText, std::string_view extraText);

} // namespace kv
