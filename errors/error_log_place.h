#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kv {

// Where the error log ("errors.txt") goes when no test has set a directory.
//
// Beside the executable, as it always was, when that directory is the user's
// own: owned by the user the program runs as, writable by it, not writable by
// everyone, and not under /usr, /bin, /sbin, /lib or /opt. That keeps the log
// of a build tree or a copy in one's own directory where the program is, and
// keeps it out of the directories a package installs into (root could write
// /usr/bin, and removing the package would leave the file behind there) and out
// of shared ones such as /tmp. Everywhere else the log goes to the user's state
// directory, $XDG_STATE_HOME/kestrova (default ~/.local/state/kestrova),
// created private (0700) when first needed.
bool logsBesideExecutable(const std::filesystem::path& executableDirectory);

// $XDG_STATE_HOME/kestrova, or ~/.local/state/kestrova; empty when neither an
// absolute XDG_STATE_HOME nor a home directory is known.
std::filesystem::path stateLogDirectory();

// The directory the rule above picks for an executable in `executableDirectory`.
std::filesystem::path errorLogDirectoryFor(const std::filesystem::path& executableDirectory);

// Why a record could not be appended to `file` now, without writing anything:
// the system's reason for the file, or for its directory (when
// `createsDirectories`, the first one on its way that is missing and cannot be
// created). Nothing when it can be written.
std::optional<std::string> errorLogProblem(const std::filesystem::path& file, bool createsDirectories);

// Creates the missing directories of `directory`, each readable by its owner
// only. Returns the system's reason when one cannot be made.
std::optional<std::string> createPrivateDirectories(const std::filesystem::path& directory);

} // namespace kv
