#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kv {

// Files are enciphered in pieces of this size, each with a key of its own.
inline constexpr std::size_t kFileCipherChunkSize = 30720;
// Base64EncodeFile encodes no more than this many bytes of a file.
inline constexpr std::size_t kBase64FileLimit = 1048576;

// How a file operation ended; problem says what went wrong when not ok.
struct FileResult {
    bool ok = false;
    std::string problem;
};

// Writes EncryptData of every piece of source to target, one after another.
// Nothing is reported; a failure ends the work and leaves the pieces written so far.
FileResult EncryptFile(const std::filesystem::path& source, const std::filesystem::path& target);
// The reverse of EncryptFile, on the same terms.
FileResult DecryptFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Base64Encode of the file's first kBase64FileLimit bytes; empty for an empty path
// or a missing file. A file that cannot be read throws.
std::string Base64EncodeFile(const std::filesystem::path& path);

// Writes Base64Decode of every line of source (lines end at CR or CR LF) into target
// from its start, without cutting target short first: bytes of an older, longer
// target stay behind the decoded ones. Failures are reported under "Base64DecodeFile".
FileResult Base64DecodeFile(const std::filesystem::path& source, const std::filesystem::path& target);

// Why `path` is no file to read, in the system's words ("No such file or
// directory", "Is a directory", "Permission denied" for a path it cannot search).
std::string whyNoFile(const std::filesystem::path& path);

} // namespace kv
