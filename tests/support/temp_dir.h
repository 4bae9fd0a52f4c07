#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::test {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

    // Writes bytes to a file below the directory, creating parent directories.
    std::filesystem::path write(std::string_view relativePath, std::string_view bytes) const;

private:
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path& path);

// Points XDG_CONFIG_HOME and XDG_CONFIG_DIRS at directories of the test's own
// for its lifetime, and restores the old values afterwards.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const std::filesystem::path& home,
                              const std::filesystem::path& dirs = "/nonexistent-xdg-dirs");
    ~ScopedConfigHome();

private:
    std::string m_oldHome, m_oldDirs;
    bool m_hadHome, m_hadDirs;
};

// Points XDG_DATA_HOME (where the run journal lives) at a directory of the
// test's own for its lifetime, and restores the old value afterwards.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::filesystem::path& home);
    ~ScopedDataHome();

private:
    std::string m_old;
    bool m_had;
};

} // namespace kv::test
