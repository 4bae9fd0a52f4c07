/*
 * Enciphers, deciphers and Base64-codes whole files on top of the text routines. EncryptFile
 * writes EncryptData of each kFileCipherChunkSize piece in turn, so each piece gets a key of its
 * own. DecryptFile takes the piece's header length from its first byte to find where the piece
 * ends, then deciphers it. Base64EncodeFile reads at most kBase64FileLimit bytes. Base64DecodeFile
 * decodes line by line into a target that is not truncated; each of its stages runs under one
 * ReportingGuard, whose last error becomes the result.
 */
#include "crypto/file_cipher.h"

#include "crypto/cipher.h"
#include "crypto/codec.h"
#include "errors/guard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

namespace fs = std::filesystem;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

bool isSameFile(const fs::path& source, const fs::path& target) {
    // Paths that differ only in ASCII case count as the same file, even where the file system
    // tells them apart.
    if (lowerCase(source.string()) == lowerCase(target.string()))
        return true;
    // Two spellings of one file: opening the target would empty the source.
    std::error_code ec;
    // With an error code, equivalent gives false instead of throwing, for example when the target
    // does not exist yet.
    return fs::equivalent(source, target, ec);
}

bool isExistingFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // An error or a missing path gives false; any existing entry that is not a directory counts.
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::string systemText(int error) {
    return error != 0 ? std::strerror(error) : "unknown error";
}

FileResult failed(std::string problem) {
    return {false, std::move(problem)};
}

FileResult openBoth(std::ifstream& in, const fs::path& source, std::ofstream& out, const fs::path& target) {
    if (isSameFile(source, target))
        return failed("source and target are the same file");
    // A directory is refused up front with EISDIR, since opening it for reading can succeed and
    // only the reads fail.
    if (fs::is_directory(source))
        return failed("cannot open source " + source.string() + ": " + systemText(EISDIR));
    // errno is cleared so that a failed open never reports a value left over from an earlier call.
    errno = 0;
    in.open(source, std::ios::binary);
    if (!in)
        return failed("cannot open source " + source.string() + ": " + systemText(errno));
    errno = 0;
    // The target is truncated only after the source has opened, so a source that cannot be opened
    // leaves the target untouched.
    out.open(target, std::ios::binary | std::ios::trunc);
    if (!out)
        return failed("cannot open target " + target.string() + ": " + systemText(errno));
    return {true, {}};
}

bool writeTo(std::ofstream& out, const std::string& bytes) {
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A descriptor opened for writing without cutting the file short.
class UntruncatedTarget {
public:
    // O_CREAT without O_TRUNC keeps an existing target's length; 0666 is still narrowed by the
    // process umask.
    explicit UntruncatedTarget(const fs::path& path) : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT, 0666)) {
        if (m_fd < 0)
            throw Failure(ErrorCode::PathFileAccess, "Path/File access error: " + path.string(), errno);
    }
    // Copying is deleted, so each descriptor is closed exactly once.
    ~UntruncatedTarget() { ::close(m_fd); }
    UntruncatedTarget(const UntruncatedTarget&) = delete;
    UntruncatedTarget& operator=(const UntruncatedTarget&) = delete;

    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            // write may store fewer bytes than asked, so the loop goes on with the rest. EINTR is
            // retried; any other error, or a write of zero bytes, throws with errno.
            const ssize_t written = ::write(m_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Failure(ErrorCode::PathFileAccess, "Path/File access error", errno);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }

private:
    int m_fd;
};

} // namespace

FileResult EncryptFile(const fs::path& source, const fs::path& target) {
    std::ifstream in;
    std::ofstream out;
    if (auto opened = openBoth(in, source, out, target); !opened.ok)
        return opened;

    std::string chunk(kFileCipherChunkSize, '\0');
    // The last read is short and sets EOF, but its gcount bytes are still enciphered. When the
    // file size is a multiple of the chunk size, the final read gets 0 and writes nothing.
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        // Reaching EOF sets failbit, which is normal here; only badbit means the read failed.
        if (in.bad())
            return failed("cannot read source " + source.string());
        if (got > 0 && !writeTo(out, EncryptData(std::string_view(chunk.data(), got))))
            return failed("cannot write target " + target.string());
    }
    return {true, {}};
}

FileResult DecryptFile(const fs::path& source, const fs::path& target) {
    std::ifstream in;
    std::ofstream out;
    if (auto opened = openBoth(in, source, out, target); !opened.ok)
        return opened;

    char first = 0;
    while (in.get(first)) {
        // The first byte's code is the length of the key text. With key 57 the text "57" has
        // length 2, so a full piece is 1 + 2 + 30720 = 30723 bytes.
        const auto keyLength =
            static_cast<std::size_t>(leadingNumber(GetKeyLength(std::string_view(&first, 1))));
        std::string piece(1 + keyLength + kFileCipherChunkSize, '\0');
        piece[0] = first;
        in.read(piece.data() + 1, static_cast<std::streamsize>(piece.size() - 1));
        // The last piece is shorter, so the buffer is cut to what was read.
        piece.resize(1 + static_cast<std::size_t>(in.gcount()));
        if (in.bad())
            return failed("cannot read source " + source.string());
        if (!writeTo(out, DecryptData(piece)))
            return failed("cannot write target " + target.string());
    }
    // The loop ends when get fails; badbit separates a read error from the normal end of the file.
    if (in.bad())
        return failed("cannot read source " + source.string());
    return {true, {}};
}

std::string Base64EncodeFile(const fs::path& path) {
    if (path.empty() || !isExistingFile(path))
        return {};
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure(ErrorCode::PathFileAccess, "Path/File access error: " + path.string(), errno);
    // Bytes beyond kBase64FileLimit are never read, and a smaller file leaves the buffer to be cut
    // to gcount.
    std::string head(kBase64FileLimit, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (in.bad())
        throw Failure(ErrorCode::PathFileAccess, "Path/File access error: " + path.string(), errno);
    head.resize(static_cast<std::size_t>(in.gcount()));
    return Base64Encode(head);
}

FileResult Base64DecodeFile(const fs::path& source, const fs::path& target) {
    if (source.empty() || !isExistingFile(source))
        return failed("no such source file: " + source.string() + " (" + whyNoFile(source) + ")");

    ReportingGuard guard("Base64DecodeFile");
    std::ifstream in;
    const bool sourceOpened = guard.run([&] {
        errno = 0;
        in.open(source, std::ios::binary);
        if (!in)
            throw Failure(ErrorCode::PathFileAccess, "Path/File access error: " + source.string(), errno);
    });
    // Without a source there is nothing to write, so the target is left as it is.
    if (!sourceOpened)
        return failed(guard.lastError().Description);

    // The target is held in an optional so that it can be built inside guard.run, where a failed
    // open throws and is caught.
    std::optional<UntruncatedTarget> out;
    if (!guard.run([&] { out.emplace(target); }))
        return failed(guard.lastError().Description);

    const bool written = guard.run([&] {
        std::string line;
        std::istreambuf_iterator<char> it(in);
        const std::istreambuf_iterator<char> end;
        while (it != end) {
            const char c = *it++;
            // Only CR ends a line and a CR LF pair counts as one end; a lone LF stays in the line
            // as a character.
            if (c != '\r') {
                line += c;
                continue;
            }
            if (it != end && *it == '\n')
                ++it;
            out->write(Base64Decode(line));
            line.clear();
        }
        // A last line with no CR after it is decoded too.
        if (!line.empty())
            out->write(Base64Decode(line));
        if (in.bad())
            throw Failure(ErrorCode::PathFileAccess, "Path/File access error: " + source.string(), errno);
    });
    return written ? FileResult{true, {}} : failed(guard.lastError().Description);
}

std::string whyNoFile(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A path that does not exist falls through to ENOENT; any other error, such as a path that
    // cannot be searched, gives the system's own message.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return ec.message();
    // On a failed status the file type is not a directory, so only an existing directory gives
    // EISDIR.
    if (fs::is_directory(status))
        return std::strerror(EISDIR);
    return std::strerror(ENOENT);
}

} // namespace kv
