#pragma once

#include "errors/error_info.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Logs and shows a failure according to the program's error level. Never throws.
void ReportError(const ErrorInfo& error, std::string_view label, std::string_view lineText,
                 std::string_view extraText) noexcept;

// The directory that holds "errors.txt": the one set here (tests point it at a
// directory of their own), else the executable's own directory or the user's
// state directory, as errorLogDirectoryFor (errors/error_log_place.h) decides.
// A record that cannot be appended goes to standard error, with the log's
// path and the system's reason: an error is never lost without a word.
std::filesystem::path errorLogDirectory();
void setErrorLogDirectory(std::filesystem::path directory);
// errorLogDirectory() / "errors.txt".
std::filesystem::path errorLogFile();
// Why a record could not be appended to errorLogFile() now (see
// errorLogProblem in errors/error_log_place.h); nothing when it can be.
std::optional<std::string> errorLogFileProblem();

// The record ReportError appends to the log, without the time stamp's source.
std::string formatErrorRecord(const ErrorInfo& error, std::string_view timeStamp, std::string_view label,
                              std::string_view lineText, std::string_view extraText);

} // namespace kv
