#include "errors/report_error.h"

#include "core/clock.h"
#include "core/date_text.h"
#include "core/program_settings.h"
#include "errors/dialogs.h"
#include "errors/error_log_place.h"
#include "errors/guard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::optional<std::filesystem::path> g_logDirectory;

// Any text of digits, with an optional sign, counts as a line number.
bool isNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The program's name for messages on standard error; never empty.
std::string programName() {
    const char* name = program_invocation_short_name;
    return name && *name ? std::string(name) : std::string("package-hold");
}

// The record as one line of standard error: its line breaks become "; ".
std::string oneLine(std::string_view record) {
    while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
        record.remove_suffix(1);
    std::string line;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i] == '\r' && i + 1 < record.size() && record[i + 1] == '\n')
            continue;
        if (record[i] == '\r' || record[i] == '\n')
            line += "; ";
        else if (record[i] == '\t')
            line += "  ";
        else
            line += record[i];
    }
    return line;
}

// A record the log cannot take goes to standard error instead, after the
// reason (said once per log file and process, not before every record).
void sayLogFailed(const std::filesystem::path& path, const std::string& reason, const std::string& record) {
    static std::mutex mutex;
    static std::string lastFailedPath;
    const std::lock_guard lock(mutex);
    const std::string name = programName();
    std::string text;
    if (lastFailedPath != path.string()) {
        lastFailedPath = path.string();
        text += name + ": cannot write the error log " + path.string() + ": " + reason + "\n";
    }
    text += name + ": error: " + oneLine(record) + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void appendToLog(const std::string& record) {
    const auto directory = errorLogDirectory();
    const auto path = directory / "errors.txt";
    // Only the state directory is made: the executable's directory exists and
    // a directory a test chose is its own affair.
    if (!g_logDirectory && directory == stateLogDirectory()) {
        if (const auto problem = createPrivateDirectories(directory)) {
            sayLogFailed(path, *problem, record);
            return;
        }
    }
    // Append mode puts each record after whatever the file holds, even when
    // two programs log at once.
    // O_NONBLOCK: a FIFO of that name must not stop the program until some
    // reader appears; only a regular file is written to.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        sayLogFailed(path, std::strerror(errno), record);
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        sayLogFailed(path, "not a regular file", record);
        return;
    }
    std::string_view rest = record;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            ::close(fd);
            sayLogFailed(path, std::strerror(error), record);
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

std::string detailedBoxText(const ErrorInfo& error, std::string_view label, std::string_view lineText,
                            std::string_view extraText) {
    std::string text = "An Error Occured \r\n\r\n";
    text += "Error Number: " + std::to_string(error.Number) + "\r\n";
    text += "Error Message: " + error.Description + "\r\n";
    if (isNumber(lineText))
        text.append("Error Line: ").append(lineText).append("\r\n");
    if (!extraText.empty())
        text.append("Additional Info: ").append(extraText).append("\r\n");
    text.append("Module Name: ").append(label).append("\r\n");
    text += "Please contact support to notify them of this error.";
    return text;
}

} // namespace

std::filesystem::path errorLogDirectory() {
    if (g_logDirectory)
        return *g_logDirectory;
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return errorLogDirectoryFor(ec ? std::filesystem::path() : executable.parent_path());
}

std::filesystem::path errorLogFile() {
    return errorLogDirectory() / "errors.txt";
}

std::optional<std::string> errorLogFileProblem() {
    const auto directory = errorLogDirectory();
    return errorLogProblem(directory / "errors.txt", !g_logDirectory && directory == stateLogDirectory());
}

void setErrorLogDirectory(std::filesystem::path directory) {
    g_logDirectory = std::move(directory);
}

std::string formatErrorRecord(const ErrorInfo& error, std::string_view timeStamp, std::string_view label,
                              std::string_view lineText, std::string_view extraText) {
    std::string record;
    record.append(timeStamp).append("\t").append(label).append("\t");
    record += std::to_string(error.Number) + "\t";
    if (isNumber(lineText))
        record.append(lineText).append("\t");
    if (!extraText.empty())
        record.append(extraText).append("\t");
    record += error.Description + "\r\n";
    if (error.LastSystemError != 0)
        record += std::to_string(error.LastSystemError) + "\r\n";
    return record;
}

void ReportError(const ErrorInfo& error, std::string_view label, std::string_view lineText,
                 std::string_view extraText) noexcept {
    if (error.LastSystemError == 0 && (error.Number == ErrorCode::SystemFileNotFound ||
                                       error.Number == ErrorCode::ProviderNoise || error.Number == 0))
        return;

    // From here on a failing step is skipped: the reporter never reports itself.
    const std::int16_t level = programSettings().ErrorLevel;
    if (level != 0) {
        skipSilently([&] {
            appendToLog(formatErrorRecord(error, dateTimeText(Clock::now()).toStdString(), label, lineText,
                                          extraText));
        });
    }
    if (level == 2) {
        skipSilently([&] {
            dialogs().show({detailedBoxText(error, label, lineText, extraText), BoxIcon::Warning,
                            BoxButtons::Ok, "Error Occured"});
        });
    }
    if (error.Number == ErrorCode::DatabaseUpdateFailed) {
        skipSilently([&] {
            dialogs().show({"An Error updating the database has occurred. Please restart Kestrova.",
                            BoxIcon::Critical, BoxButtons::Ok, ""});
        });
    }
}

} // namespace kv
