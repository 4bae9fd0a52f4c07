#include "profile/profile.h"

#include "errors/error_info.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace kv {

namespace {

namespace fs = std::filesystem;

// The directory below each configuration base that holds the product's profiles.
constexpr std::string_view kProfileDirectoryName = "kestrova";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The XDG rules ignore relative entries: they would depend on the current directory.
bool isUsableBase(const std::string& directory) {
    return !directory.empty() && directory.front() == '/';
}

std::string homeDirectory() {
    std::string home = environmentValue("HOME");
    if (isUsableBase(home))
        return home;
    // A service started without HOME still has a home in the user database.
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        isUsableBase(found->pw_dir))
        return found->pw_dir;
    return {};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

bool isPathArgument(std::string_view file) {
    return file.find('/') != std::string_view::npos;
}

// The entry of `directory` named `file` without regard to letter case. Several
// candidates ("Salon.INI", "SALON.ini") are settled by the exact spelling, else
// by sorted order, so the choice does not depend on the directory's order.
std::optional<fs::path> findInDirectory(const fs::path& directory, std::string_view file) {
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec) {
        // A directory that may be entered but not listed still serves the exact spelling.
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            const auto exact = directory / file;
            if (fs::exists(fs::symlink_status(exact, ec)))
                return exact;
        }
        return std::nullopt;
    }
    std::optional<std::string> best;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!equalsIgnoringCase(name, file))
            continue;
        if (name == file)
            return directory / name;
        if (!best || name < *best)
            best = std::move(name);
    }
    if (best)
        return directory / *best;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> userProfileDirectory() {
    std::string configHome = environmentValue("XDG_CONFIG_HOME");
    if (!isUsableBase(configHome)) {
        const std::string home = homeDirectory();
        configHome = home.empty() ? std::string() : home + "/.config";
    }
    if (configHome.empty())
        return std::nullopt;
    return fs::path(configHome) / kProfileDirectoryName;
}

std::optional<fs::path> userDataDirectory() {
    std::string dataHome = environmentValue("XDG_DATA_HOME");
    if (!isUsableBase(dataHome)) {
        const std::string home = homeDirectory();
        dataHome = home.empty() ? std::string() : home + "/.local/share";
    }
    if (dataHome.empty())
        return std::nullopt;
    return fs::path(dataHome) / kProfileDirectoryName;
}

std::vector<fs::path> profileSearchDirectories() {
    std::vector<fs::path> directories;
    if (auto user = userProfileDirectory())
        directories.push_back(std::move(*user));

    std::string configDirs = environmentValue("XDG_CONFIG_DIRS");
    if (configDirs.empty())
        configDirs = "/etc/xdg";
    std::size_t start = 0;
    while (start <= configDirs.size()) {
        std::size_t end = configDirs.find(':', start);
        if (end == std::string::npos)
            end = configDirs.size();
        const std::string entry = configDirs.substr(start, end - start);
        if (isUsableBase(entry))
            directories.push_back(fs::path(entry) / kProfileDirectoryName);
        start = end + 1;
    }
    return directories;
}

std::optional<fs::path> findProfileFile(std::string_view file) {
    if (isPathArgument(file)) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(fs::path(file), ec)))
            return fs::path(file);
        return std::nullopt;
    }
    if (file.empty())
        return std::nullopt;
    for (const auto& directory : profileSearchDirectories())
        if (auto found = findInDirectory(directory, file))
            return found;
    return std::nullopt;
}

fs::path profileWritePath(std::string_view file) {
    if (isPathArgument(file))
        return fs::path(file);
    // Only ever the user's own file: a system-wide one is for administrators
    // to place, not for a program to change.
    const auto directory = userProfileDirectory();
    if (!directory)
        throw Failure(ErrorCode::PathFileAccess,
                      "No directory for the profile file \"" + std::string(file) +
                          "\": neither XDG_CONFIG_HOME nor a home directory is known");
    if (auto found = findInDirectory(*directory, file))
        return *found;
    return *directory / file;
}

} // namespace kv
