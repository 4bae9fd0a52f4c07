#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Profile file names shared with the rest of the product family.
inline constexpr std::string_view kKestrovaIni = "kestrova.INI";
inline constexpr std::string_view kSalonIni = "Salon.INI";

// Reads one value of a profile file. All texts are 8-bit (Windows-1252) bytes,
// passed through unchanged. `file` is a bare name looked up in the profile
// directories, or a path (anything holding a '/') used as it stands. Returns
// `defaultValue` when the file, the section or the key is missing; blanks
// (space, tab, vertical tab, form feed, ^Z) are trimmed from both ends of the
// value, a value in matching quotes loses them, the value is cut to 2047
// characters and spaces are trimmed from its ends (inside the quotes too). A UTF-16 file is read converted to
// Windows-1252. Only regular files are read.
// Failures are reported under "GetAProfile"; the default then comes back.
std::string GetAProfile(std::string_view section, std::string_view key, std::string_view defaultValue,
                        std::string_view file);

// The value GetAProfile finds under section and key in a profile file's bytes, or
// nothing; throws kv::Failure for a file that is not text.
std::optional<std::string> profileValueIn(std::string_view fileBytes, std::string_view section,
                                          std::string_view key);

// Stores one value, keeping every other line of the file as it was. Creates the
// file (and its directory) when missing. Failures are reported under "WriteAProfile".
void WriteAProfile(std::string_view section, std::string_view key, std::string_view value,
                   std::string_view file);
// The same store for callers that tell the user themselves why it failed:
// throws kv::Failure (the description names the file and the system's reason)
// instead of reporting.
void writeProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view file);

// The directories searched for a bare profile file name, in order:
// $XDG_CONFIG_HOME/kestrova (default ~/.config/kestrova), then each entry of
// $XDG_CONFIG_DIRS (default /etc/xdg) with /kestrova appended.
std::vector<std::filesystem::path> profileSearchDirectories();

// Where a profile file is found: the first search directory holding an entry
// whose name matches without regard to letter case. A path is returned as is
// when it exists.
std::optional<std::filesystem::path> findProfileFile(std::string_view file);

// The user's own profile directory, $XDG_CONFIG_HOME/kestrova (or
// ~/.config/kestrova); empty when neither is known.
std::optional<std::filesystem::path> userProfileDirectory();

// The user's own data directory of the product, $XDG_DATA_HOME/kestrova (or
// ~/.local/share/kestrova); empty when neither is known. Records of the tool's
// own live there, never in the shared settings or databases.
std::optional<std::filesystem::path> userDataDirectory();

// Where WriteAProfile writes a bare name: the file of that name (in any letter
// case) in the user's own profile directory, never a system-wide one. Throws
// kv::Failure when no user directory is known.
std::filesystem::path profileWritePath(std::string_view file);

} // namespace kv
