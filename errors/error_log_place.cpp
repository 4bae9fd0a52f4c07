/*
 * Decides where the error log lives and checks, without writing, whether a record could be
 * appended there. errorLogDirectoryFor keeps the executable's directory only when
 * logsBesideExecutable accepts it, and otherwise uses stateLogDirectory, which tries
 * XDG_STATE_HOME, then HOME, then the user database. errorLogProblem gives the system's reason a
 * write would fail, and createPrivateDirectories makes the missing directories. Every answer comes
 * from stat and access at call time, so it can change before the log is written.
 */
#include "errors/error_log_place.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

namespace fs = std::filesystem;

// Where packages and the system put programs: never a place for a log.
constexpr std::array<std::string_view, 5> kSystemDirectories = {"/usr", "/bin", "/sbin", "/lib", "/opt"};

// Matches whole components only: "/usr" and "/usr/bin" are under "/usr", but "/usrx" is not,
// because the next character must be '/'. Symbolic links are not resolved.
bool isUnder(const fs::path& path, std::string_view top) {
    const std::string text = path.lexically_normal().string();
    return text == top ||
           (text.size() > top.size() && text.compare(0, top.size(), top) == 0 && text[top.size()] == '/');
}

std::string homeDirectory() {
    // Only an absolute HOME counts; an empty or relative one falls through to the user database.
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return home;
    // A service started without HOME still has a home in the user database.
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit; 16384 bytes is used then.
    std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // Looks up the effective user, the same one whose ownership logsBesideExecutable checks; a
    // failed lookup or relative home gives an empty string.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

} // namespace

bool logsBesideExecutable(const fs::path& executableDirectory) {
    if (executableDirectory.empty() || !executableDirectory.is_absolute() ||
        executableDirectory.lexically_normal() == "/")
        return false;
    for (const std::string_view top : kSystemDirectories)
        if (isUnder(executableDirectory, top))
            return false;
    struct stat status {};
    // stat follows links, so a link to a directory is judged by its target.
    if (::stat(executableDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    return status.st_uid == ::geteuid() && (status.st_mode & S_IWOTH) == 0 &&
           ::access(executableDirectory.c_str(), W_OK | X_OK) == 0;
}

fs::path stateLogDirectory() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return fs::path(state) / "kestrova";
    const std::string home = homeDirectory();
    // Empty when no home is known; errorLogProblem then reports that no directory is known.
    return home.empty() ? fs::path() : fs::path(home) / ".local" / "state" / "kestrova";
}

fs::path errorLogDirectoryFor(const fs::path& executableDirectory) {
    if (logsBesideExecutable(executableDirectory))
        return executableDirectory;
    return stateLogDirectory();
}

std::optional<std::string> errorLogProblem(const fs::path& file, bool createsDirectories) {
    if (file.empty() || !file.has_parent_path())
        return std::string("no directory for the error log is known (neither XDG_STATE_HOME nor HOME)");
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return std::string("not a regular file");
        if (::access(file.c_str(), W_OK) != 0)
            return std::string(std::strerror(errno));
        return std::nullopt;
    }
    // Any other error, such as EACCES on a parent, is reported as it stands.
    if (errno != ENOENT)
        return std::string(std::strerror(errno));
    // The file would be created: the nearest directory that exists must take it.
    fs::path directory = file.parent_path();
    // Climbs to the nearest existing directory: for …/state/kestrova/errors.txt with only …/.local
    // present, it checks .local, which must then be writable and searchable.
    while (::stat(directory.c_str(), &status) != 0) {
        // The root is its own parent, which ends the climb there.
        if (errno != ENOENT || !createsDirectories || !directory.has_parent_path() ||
            directory.parent_path() == directory)
            return directory.string() + ": " + std::strerror(errno);
        directory = directory.parent_path();
    }
    if (!S_ISDIR(status.st_mode))
        return directory.string() + ": " + std::strerror(ENOTDIR);
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return directory.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

std::optional<std::string> createPrivateDirectories(const fs::path& directory) {
    struct stat status {};
    if (directory.empty() || ::stat(directory.c_str(), &status) == 0)
        return std::nullopt;
    // Parents are made first, so each mkdir finds its parent in place.
    if (directory.has_parent_path() && directory.parent_path() != directory)
        if (auto problem = createPrivateDirectories(directory.parent_path()))
            return problem;
    // EEXIST is accepted because another process may make the directory between stat and mkdir;
    // the umask can narrow S_IRWXU further.
    if (::mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return "cannot create the directory " + directory.string() + ": " + std::strerror(errno);
    return std::nullopt;
}

} // namespace kv
