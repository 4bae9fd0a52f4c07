#include "admin/admin_commands.h"

#include "core/codepage.h"
#include "profile/profile.h"
#include "crypto/credential.h"
#include "errors/error_info.h"

#include <QString>

#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

namespace kv::admin {

namespace {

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
        return {false, {}, "holds a character that the profile file's code page (Windows-1252) cannot store"};
    return encodeCredential(*bytes);
}

std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void restoreFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

} // namespace

int setCredentials(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                   std::ostream& err) {
    std::filesystem::path file;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--file" && i + 1 < args.size()) {
            file = std::filesystem::absolute(args[++i]);
        } else {
            err << "set-credentials: unexpected argument '" << args[i]
                << "' (usage: set-credentials [--file PATH])\n";
            return kExitUsage;
        }
    }
    if (file.empty()) {
        try {
            file = profileWritePath(kKestrovaIni);
        } catch (const Failure& failure) {
            err << "set-credentials: " << failure.info().Description << '\n';
            return kExitFailure;
        }
    }

    std::string user, password;
    if (!readLine(in, user) || !readLine(in, password)) {
        err << "set-credentials: expected two lines on standard input: the user name, then the password\n";
        return kExitUsage;
    }
    const CredentialEncoding storedUser = storedForm(user);
    if (!storedUser.ok) {
        err << "set-credentials: the user name " << storedUser.problem << '\n';
        return kExitFailure;
    }
    const CredentialEncoding storedPassword = storedForm(password);
    if (!storedPassword.ok) {
        err << "set-credentials: the password " << storedPassword.problem << '\n';
        return kExitFailure;
    }

    // Both values change together or not at all: a new user name with the old
    // password would lock startup out.
    std::error_code ec;
    const bool existed = std::filesystem::exists(file, ec);
    const std::string before = existed ? readWholeFile(file) : std::string();
    std::filesystem::create_directories(file.parent_path(), ec);
    WriteAProfile("ssu", "ca", storedUser.text, file.string());
    WriteAProfile("ssu", "ky", storedPassword.text, file.string());

    // The profile writer reports its own failures; reading back tells whether
    // what the program will read is what was meant.
    if (GetAProfile("ssu", "ca", "", file.string()) != storedUser.text ||
        GetAProfile("ssu", "ky", "", file.string()) != storedPassword.text) {
        if (existed)
            restoreFile(file, before);
        else
            std::filesystem::remove(file, ec);
        err << "set-credentials: could not write " << file.string() << "; the file is as it was\n";
        return kExitFailure;
    }
    out << "Stored the user name and password in " << file.string() << '\n';
    return kExitOk;
}

} // namespace kv::admin
