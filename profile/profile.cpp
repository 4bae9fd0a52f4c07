#include "profile/profile.h"

#include "core/codepage.h"
#include "errors/error_info.h"
#include "errors/guard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The profile files are shared with Windows programs, so they are read the way
// the Windows profile functions read them:
//  - a line whose first non-blank character is ';' is a comment;
//  - blanks are spaces, tabs, vertical tabs, form feeds and ^Z (0x1A, the DOS
//    end-of-file mark an old editor leaves at the end of the file);
//  - "[name]" starts a section; the name ends at the last ']' of the line and
//    blanks around it are ignored; a '[' line without ']' is no header;
//  - "key=value" is a key of the section above it; blanks around the key name are
//    ignored; a line without '=', or with nothing before it, is not a key;
//  - blanks are trimmed from both ends of the value; a value wrapped in a matching
//    pair of double or single quotes then loses the two quotes; a ';' after a value
//    is part of it; the result is cut to kMaxValueLength bytes and spaces are
//    trimmed from both its ends (those inside the quotes too), as GetAProfile's
//    callers on Windows trim the text GetPrivateProfileString returns;
//  - section and key names match without regard to (ASCII) letter case; the first
//    matching section and the first matching key in it win;
//  - LF, CR LF and a lone CR all end a line; a UTF-8 byte order mark at the start
//    of the file is skipped (a Windows editor may add one);
//  - a NUL byte ends the text of its line (a file cut short by a power failure
//    may end in NULs); a file that holds NULs and other control bytes no text
//    holds is binary, not a profile file;
//  - a file that starts with the UTF-16LE byte order mark (Notepad's "Unicode")
//    is read as UTF-16 and converted to Windows-1252, a character it cannot carry
//    becoming '?'.
// Other texts are bytes (Windows-1252) and are never re-encoded. Only regular
// files are read: a FIFO or a device could block the program or never end.

namespace kv {

namespace {

namespace fs = std::filesystem;

// GetPrivateProfileString callers pass a 2048-byte buffer, which holds 2047
// characters and the terminating NUL.
constexpr std::size_t kMaxValueLength = 2047;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kNewFileLineEnding = "\r\n";

enum class LineKind { Other, Blank, Comment, Section, Key };

struct ProfileLine {
    std::size_t begin = 0;   // first byte of the line in the file
    std::size_t end = 0;     // one past its line ending
    std::string_view ending; // "", "\n", "\r\n" or "\r"
    LineKind kind = LineKind::Other;
    std::string_view name;  // section or key name, blanks trimmed
    std::string_view value; // the text after '=', as stored
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1A';
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
           });
}

void classify(ProfileLine& line, std::string_view content) {
    // Only the front: blanks at the end of a line belong to the value.
    std::string_view text = content.substr(0, content.find('\0'));
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    if (text.empty()) {
        line.kind = LineKind::Blank;
    } else if (text.front() == ';') {
        line.kind = LineKind::Comment;
    } else if (const auto close = text.rfind(']'); text.front() == '[' && close != std::string_view::npos) {
        line.kind = LineKind::Section;
        line.name = trimBlanks(text.substr(1, close - 1));
    } else if (const auto equals = text.find('='); equals != std::string_view::npos) {
        line.name = trimBlanks(text.substr(0, equals));
        if (!line.name.empty()) {
            line.kind = LineKind::Key;
            line.value = text.substr(equals + 1);
        }
    }
}

// Splits the file into classified lines; the views point into `text`.
std::vector<ProfileLine> scanProfile(std::string_view text) {
    std::vector<ProfileLine> lines;
    std::size_t position = 0;
    while (position < text.size()) {
        ProfileLine line;
        line.begin = position;
        const std::size_t contentEnd = std::min(text.find_first_of("\r\n", position), text.size());
        std::size_t endingLength = 0;
        if (contentEnd < text.size())
            endingLength = text.compare(contentEnd, 2, "\r\n") == 0 ? 2 : 1;
        line.ending = text.substr(contentEnd, endingLength);
        line.end = contentEnd + endingLength;
        std::string_view content = text.substr(position, contentEnd - position);
        if (position == 0 && content.starts_with(kUtf8Bom))
            content.remove_prefix(kUtf8Bom.size());
        classify(line, content);
        lines.push_back(line);
        position = line.end;
    }
    return lines;
}

// Where the first section named `section` starts and ends, as line indexes
// (header line, one past its last line).
std::optional<std::pair<std::size_t, std::size_t>> findSection(const std::vector<ProfileLine>& lines,
                                                               std::string_view section) {
    section = trimBlanks(section);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !equalsIgnoringCase(lines[i].name, section))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::Section)
            ++end;
        return std::pair{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<ProfileLine>& lines,
                                   std::pair<std::size_t, std::size_t> range, std::string_view key) {
    key = trimBlanks(key);
    for (std::size_t i = range.first + 1; i < range.second; ++i)
        if (lines[i].kind == LineKind::Key && equalsIgnoringCase(lines[i].name, key))
            return i;
    return std::nullopt;
}

std::string_view trimSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string valueAsRead(std::string_view stored) {
    std::string_view value = trimBlanks(stored);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    // Windows hands back the text inside the quotes as it stands and the caller
    // trims the spaces off it: USESSL=" True" reads as "True".
    return std::string(trimSpaces(value.substr(0, kMaxValueLength)));
}

std::string quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

[[noreturn]] void throwSystemFailure(std::string description, int error) {
    throw Failure(ErrorCode::PathFileAccess, std::move(description) + ": " + std::strerror(error), error);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now, so that a failing close (a full disk on some file systems) is seen.
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

struct ProfileFile {
    std::string bytes;
    struct stat status {};
};

// The whole file, or nothing when it does not exist; anything else that stops
// reading it throws, a file that is no regular file among them.
std::optional<ProfileFile> readProfileFile(const fs::path& path) {
    // Without O_NONBLOCK opening a FIFO waits for a writer, possibly for ever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throwSystemFailure("Cannot open the profile file " + quoted(path), errno);
    }
    ProfileFile file;
    if (::fstat(fd.get(), &file.status) != 0)
        throwSystemFailure("Cannot read the profile file " + quoted(path), errno);
    if (S_ISDIR(file.status.st_mode))
        throwSystemFailure("Cannot read the profile file " + quoted(path), EISDIR);
    if (!S_ISREG(file.status.st_mode))
        throw Failure(ErrorCode::PathFileAccess,
                      "Cannot read the profile file " + quoted(path) + ": it is not a regular file");
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystemFailure("Cannot read the profile file " + quoted(path), errno);
        }
        file.bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return file;
}

// Bytes that no text file holds, NUL aside: C0 controls other than the blanks,
// the line ends and ^Z (the DOS end-of-file mark older editors leave).
bool isBinaryControl(unsigned char c) {
    return (c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x19) || (c >= 0x1B && c <= 0x1F);
}

std::string utf16LeToCp1252(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
        // Each UTF-16 unit on its own, as Windows converts: a character outside
        // the code page, or half of a surrogate pair, becomes '?'.
        const auto converted = toCp1252(QString(QChar(unit)));
        text += converted ? *converted : std::string("?");
    }
    return text;
}

// The file's text as the reader sees it: Windows-1252 bytes.
std::string profileText(std::string_view bytes, const fs::path& path) {
    if (bytes.starts_with(kUtf16LeBom))
        return utf16LeToCp1252(bytes.substr(kUtf16LeBom.size()));
    if (bytes.find('\0') != std::string_view::npos && std::any_of(bytes.begin(), bytes.end(), [](char c) {
            return isBinaryControl(static_cast<unsigned char>(c));
        }))
        throw Failure(ErrorCode::PathFileAccess,
                      "The file " + quoted(path) +
                          " is not a profile file: it holds NUL bytes and control characters");
    return std::string(bytes);
}

std::optional<std::string> valueIn(std::string_view text, std::string_view section, std::string_view key) {
    const auto lines = scanProfile(text);
    const auto range = findSection(lines, section);
    if (!range)
        return std::nullopt;
    if (const auto index = findKey(lines, *range, key))
        return valueAsRead(lines[*index].value);
    return std::nullopt;
}

void checkWritable(std::string_view section, std::string_view key, std::string_view value) {
    const auto fail = [](const std::string& why) {
        throw Failure(ErrorCode::InvalidArgument, "Cannot store this profile value: " + why);
    };
    constexpr std::string_view kLineBreaksAndNul("\r\n\0", 3);
    if (section.find_first_of(kLineBreaksAndNul) != std::string_view::npos ||
        key.find_first_of(kLineBreaksAndNul) != std::string_view::npos ||
        value.find_first_of(kLineBreaksAndNul) != std::string_view::npos)
        fail("a line break or NUL byte would change the file's lines");
    if (section.find(']') != std::string_view::npos)
        fail("a section name cannot hold ']'");
    if (key.find('=') != std::string_view::npos)
        fail("a key name cannot hold '='");
    section = trimBlanks(section);
    key = trimBlanks(key);
    if (section.empty() || key.empty())
        fail("the section and key names cannot be empty");
    // Such a line would read back as a comment or a section header.
    if (key.front() == ';' || key.front() == '[')
        fail("a key name cannot start with ';' or '['");
}

// The file after storing `value`; every line but the one stored is kept as it was.
std::string withValue(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value) {
    const auto lines = scanProfile(text);
    std::string_view lineEnding = kNewFileLineEnding;
    if (const auto first =
            std::find_if(lines.begin(), lines.end(), [](auto& l) { return !l.ending.empty(); });
        first != lines.end())
        lineEnding = first->ending;

    std::string result;
    result.reserve(text.size() + section.size() + key.size() + value.size() + 8);
    const auto keyLine = [&](std::string_view name) { result.append(name).append("=").append(value); };

    const auto range = findSection(lines, section);
    if (!range) {
        result.append(text);
        if (!lines.empty() && lines.back().ending.empty())
            result.append(lineEnding);
        result.append("[").append(trimBlanks(section)).append("]").append(lineEnding);
        keyLine(trimBlanks(key));
        result.append(lineEnding);
        return result;
    }

    if (const auto index = findKey(lines, *range, key)) {
        const ProfileLine& line = lines[*index];
        result.append(text.substr(0, line.begin));
        keyLine(line.name);
        result.append(line.ending);
        result.append(text.substr(line.end));
        return result;
    }

    // After the last key of the section, so that blank lines and comments that
    // lead into the next section stay in front of it.
    std::size_t after = range->first;
    for (std::size_t i = range->first + 1; i < range->second; ++i)
        if (lines[i].kind == LineKind::Key)
            after = i;
    const ProfileLine& line = lines[after];
    result.append(text.substr(0, line.end));
    if (line.ending.empty())
        result.append(lineEnding);
    keyLine(trimBlanks(key));
    result.append(lineEnding);
    result.append(text.substr(line.end));
    return result;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

// Writes a sibling temporary file and renames it over the target, so that a
// crash leaves either the old file or the new one, never half a file.
void replaceFile(const fs::path& target, std::string_view bytes, const struct stat* original) {
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    static std::atomic<unsigned> counter{0};

    fs::path temporary;
    int rawFd = -1;
    for (int attempt = 0; attempt < 100 && rawFd < 0; ++attempt) {
        temporary = directory / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter++));
        // 0666 lets the umask decide a new file's permissions, as for any other new file.
        rawFd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (rawFd < 0 && errno != EEXIST)
            break;
    }
    if (rawFd < 0)
        throwSystemFailure("Cannot create a file in " + quoted(directory), errno);
    FileDescriptor fd(rawFd);

    try {
        if (original) {
            if (original->st_uid != ::geteuid() || original->st_gid != ::getegid()) {
                // Best effort: only a privileged process may hand the file back to its owner.
                const int ignored = ::fchown(fd.get(), original->st_uid, original->st_gid);
                static_cast<void>(ignored);
            }
            if (::fchmod(fd.get(), original->st_mode & 07777) != 0)
                throw std::system_error(errno, std::generic_category());
        }
        writeAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0 || fd.close() != 0)
            throw std::system_error(errno, std::generic_category());
        if (::rename(temporary.c_str(), target.c_str()) != 0)
            throw std::system_error(errno, std::generic_category());
    } catch (const std::system_error& e) {
        ::unlink(temporary.c_str());
        throwSystemFailure("Cannot write the profile file " + quoted(target), e.code().value());
    }

    // Makes the rename itself durable; a failure here no longer loses data.
    FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directoryFd.get() >= 0)
        ::fsync(directoryFd.get());
}

} // namespace

std::string GetAProfile(std::string_view section, std::string_view key, std::string_view defaultValue,
                        std::string_view file) {
    std::string result(defaultValue);
    ReportingGuard guard("GetAProfile");
    guard.run([&] {
        const auto path = findProfileFile(file);
        // A path that does not exist may still be unreachable (a parent without
        // access): opening it tells the two apart. A bare name not found is missing.
        if (!path && file.find('/') == std::string_view::npos)
            return;
        const fs::path where = path ? *path : fs::path(file);
        const auto profile = readProfileFile(where);
        if (!profile)
            return;
        if (auto value = valueIn(profileText(profile->bytes, where), section, key))
            result = std::move(*value);
    });
    return result;
}

std::optional<std::string> profileValueIn(std::string_view fileBytes, std::string_view section,
                                          std::string_view key) {
    return valueIn(profileText(fileBytes, fs::path("(profile text)")), section, key);
}

void WriteAProfile(std::string_view section, std::string_view key, std::string_view value,
                   std::string_view file) {
    ReportingGuard guard("WriteAProfile");
    guard.run([&] { writeProfileValue(section, key, value, file); });
}

void writeProfileValue(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view file) {
    checkWritable(section, key, value);
    if (file.empty())
        throw Failure(ErrorCode::InvalidArgument, "Cannot store a profile value: no file name given");
    fs::path target = profileWritePath(file);
    // Replacing a symbolic link would cut it off from the file it points to.
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        if (auto resolved = fs::canonical(target, ec); !ec)
            target = std::move(resolved);
    }

    const auto existing = readProfileFile(target);
    // Changing such a file line by line could lose what it holds.
    if (existing &&
        (existing->bytes.find('\0') != std::string::npos || existing->bytes.starts_with(kUtf16LeBom)))
        throw Failure(ErrorCode::PathFileAccess, "The file " + quoted(target) +
                                                     " cannot be changed as a profile file: it holds NUL "
                                                     "bytes or is not 8-bit text");
    const std::string_view text = existing ? std::string_view(existing->bytes) : std::string_view();
    const std::string updated = withValue(text, section, key, value);
    if (existing && updated == existing->bytes)
        return;
    if (!existing && target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec)
            throwSystemFailure("Cannot create the directory " + quoted(target.parent_path()), ec.value());
    }
    replaceFile(target, updated, existing ? &existing->status : nullptr);
}

} // namespace kv
