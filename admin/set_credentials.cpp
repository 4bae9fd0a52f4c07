#include "admin/admin_commands.h"
#include "admin/messages.h"

#include "admin/terminal_echo.h"
#include "core/codepage.h"
#include "crypto/credential.h"
#include "errors/error_info.h"
#include "profile/profile.h"

#include <QString>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::admin {

namespace {

namespace fs = std::filesystem;

// Owner read and write at most: the file holds the database login.
constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR;

bool readLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// The stored form of one value, or a problem text.
CredentialEncoding storedForm(const std::string& utf8Value) {
    const QString text = QString::fromUtf8(utf8Value);
    const auto bytes = toCp1252(text);
    if (!bytes || text.toUtf8().toStdString() != utf8Value)
        return {false,
                {},
                "The value holds a character that the profile file's code page (Windows-1252) cannot store."};
    return encodeCredential(*bytes);
}

// "The value is empty." as it reads after a colon: "the value is empty".
std::string asClause(std::string sentence) {
    if (!sentence.empty() && sentence.front() >= 'A' && sentence.front() <= 'Z')
        sentence.front() = static_cast<char>(sentence.front() - 'A' + 'a');
    if (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    return sentence;
}

std::string systemError(int error) {
    return std::strerror(error);
}

// The whole file, or the system's reason it cannot be read.
std::optional<std::string> readWholeFile(const fs::path& path, std::string& why) {
    // Opening a FIFO or a device to read would wait for a writer that may never come.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        why = "cannot read " + path.string() + ": " + (ec ? ec.message() : "not a regular file");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot read " + path.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        why = "cannot read " + path.string() + ": " + systemError(errno);
        return std::nullopt;
    }
    return bytes;
}

void restoreFile(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    ::chmod(path.c_str(), mode);
}

// Creates `path` holding `content`, readable by its owner only, so that no
// moment exists in which others could read it. Returns the reason on failure.
// Missing directories are made only when `makeDirectories` is set (the user's
// own profile directory); a path given by hand must lead to one that exists.
std::optional<std::string> createPrivateFile(const fs::path& path, const std::string& content,
                                             bool makeDirectories) {
    std::error_code ec;
    if (makeDirectories && path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return "cannot create the directory " + path.parent_path().string() + ": " + ec.message();
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode);
    if (fd < 0) {
        const int error = errno;
        std::string why = "cannot create " + path.string() + ": " + systemError(error);
        if (error == ENOENT && !makeDirectories)
            why += " (the directory " + path.parent_path().string() + " does not exist)";
        return why;
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t count = ::write(fd, rest.data(), rest.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            return "cannot write " + path.string() + ": " + systemError(error);
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return "cannot write " + path.string() + ": " + systemError(error);
    }
    return std::nullopt;
}

} // namespace

int setCredentials(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    fs::path file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--file" && i + 1 < args.size()) {
            file = fs::absolute(args[++i]);
        } else {
            Problem(err, "set-credentials")
                << "unexpected argument '" << args[i] << "' (usage: set-credentials [--file PATH])";
            return kExitUsage;
        }
    }
    const bool explicitFile = !file.empty();
    if (!explicitFile) {
        try {
            file = profileWritePath(kKestrovaIni);
        } catch (const Failure& failure) {
            Problem(err, "set-credentials") << failure.info().Description;
            return kExitFailure;
        }
    }

    // Only the process's own standard input can be a terminal; the prompts go
    // to the error stream so that standard output stays the result alone.
    const bool typed = &in == &std::cin && standardInputIsTerminal();
    std::string user, password;
    if (typed)
        err << "User name: " << std::flush;
    bool complete = readLine(in, user);
    bool confirmed = true;
    if (complete) {
        // Echo off before the prompt: what is typed as soon as it shows stays hidden.
        TerminalEchoOff quiet;
        if (typed)
            err << "Password: " << std::flush;
        complete = readLine(in, password);
        // A password typed unseen is typed twice: a slip would lock startup out.
        if (complete && typed) {
            err << "Password again: " << std::flush;
            std::string again;
            complete = readLine(in, again);
            confirmed = again == password;
        }
    }
    if (!complete) {
        // Ctrl-D leaves the cursor on the prompt's line: the message starts a line of its own.
        if (typed)
            err << '\n';
        Problem(err, "set-credentials")
            << (typed ? "input ended before the user name and password were typed"
                      : "expected two lines on standard input: the user name, then "
                        "the password");
        return kExitUsage;
    }
    if (!confirmed) {
        Problem(err, "set-credentials") << "the two passwords typed differ; nothing was stored";
        return kExitFailure;
    }
    const CredentialEncoding storedUser = storedForm(user);
    if (!storedUser.ok) {
        Problem(err, "set-credentials") << "cannot store the user name: " << asClause(storedUser.problem);
        return kExitFailure;
    }
    const CredentialEncoding storedPassword = storedForm(password);
    if (!storedPassword.ok) {
        Problem(err, "set-credentials") << "cannot store the password: " << asClause(storedPassword.problem);
        return kExitFailure;
    }

    const auto fail = [&](const std::string& why) {
        Problem(err, "set-credentials") << why;
        return kExitFailure;
    };

    // The file is made private before the new values go in: an existing file
    // keeps its mode where that is stricter; a new one is created private. The
    // profile writer keeps the mode of the file it replaces.
    struct stat status {};
    const bool existed = ::stat(file.c_str(), &status) == 0;
    std::string before;
    if (existed) {
        std::string why;
        auto content = S_ISREG(status.st_mode) ? readWholeFile(file, why) : std::string();
        if (!content)
            return fail(why + "; nothing was stored");
        before = std::move(*content);
        const mode_t privateMode = status.st_mode & kPrivateMode;
        if (S_ISREG(status.st_mode) && (status.st_mode & 07777) != privateMode &&
            ::chmod(file.c_str(), privateMode) != 0)
            return fail("cannot make " + file.string() + " private: " + systemError(errno) +
                        "; nothing was stored");
    } else {
        // The user's own file hides a system-wide one from then on: it starts
        // as a copy, so that every other setting of it stays in effect.
        std::string seed;
        if (!explicitFile) {
            if (const auto inEffect = findProfileFile(kKestrovaIni); inEffect && *inEffect != file) {
                std::string why;
                auto content = readWholeFile(*inEffect, why);
                if (!content)
                    return fail(why + "; nothing was stored");
                seed = std::move(*content);
            }
        }
        if (const auto why = createPrivateFile(file, seed, !explicitFile))
            return fail(*why + "; nothing was stored");
    }

    // Both values change together or not at all: a new user name with the old
    // password would lock startup out.
    const auto undo = [&] {
        if (!existed)
            ::unlink(file.c_str());
        else if (S_ISREG(status.st_mode))
            restoreFile(file, before, status.st_mode & 07777);
    };
    try {
        writeProfileValue("ssu", "ca", storedUser.text, file.string());
        writeProfileValue("ssu", "ky", storedPassword.text, file.string());
    } catch (const Failure& failure) {
        undo();
        return fail(failure.info().Description + "; the file is as it was");
    } catch (const std::exception& e) {
        undo();
        return fail(file.string() + ": " + e.what() + "; the file is as it was");
    }

    // Reading back tells whether what the program will read is what was meant.
    if (GetAProfile("ssu", "ca", "", file.string()) != storedUser.text ||
        GetAProfile("ssu", "ky", "", file.string()) != storedPassword.text) {
        undo();
        return fail("could not write " + file.string() +
                    " (it does not read back as written); the file is as it was");
    }
    out << "Stored the user name and password in " << file.string() << '\n';
    return kExitOk;
}

} // namespace kv::admin
