#pragma once

#include <QString>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace kv::admin {

// Every message of the program on standard error begins with this.
inline constexpr std::string_view kProgramPrefix = "package-hold-admin: ";

// `text` as one line: each run of line breaks becomes "; ", breaks at its ends go.
std::string oneLine(std::string_view text);

// One message on standard error: "package-hold-admin: COMMAND: text" (no
// "COMMAND: " when `command` is empty), on one line, written when the object
// goes: Problem(err, "check") << "takes no arguments";
class Problem {
public:
    Problem(std::ostream& err, std::string_view command) : m_err(err), m_command(command) {}
    ~Problem();
    Problem(const Problem&) = delete;
    Problem& operator=(const Problem&) = delete;

    template <class T> Problem& operator<<(const T& value) {
        m_text << value;
        return *this;
    }

private:
    std::ostream& m_err;
    std::string m_command;
    std::ostringstream m_text;
};

// A message of the window program as this program says it: the program's name
// where the window's text leaves it out ("  may not continue, ..."), and the
// path and the system's reason when the database `connectionName` names is an
// embedded one whose file cannot be opened (SQLite only says "unable to open
// database file").
std::string windowMessage(const QString& message, std::string_view connectionName = {});

// Why the embedded database file of `connectionName` cannot be opened for
// reading and writing: "PATH: reason"; nothing for a server location, or a
// file that can be opened.
std::optional<std::string> embeddedFileProblem(std::string_view connectionName);

} // namespace kv::admin

namespace kv::admin {

// What is missing when the database locations cannot be read (GetPaths fails):
// "no Salon.INI was found in DIR, DIR" or "Salon.INI (PATH) has no value for
// KEY in section [SQL SERVER]".
std::string missingSettingText();

} // namespace kv::admin

#include "errors/dialogs.h"

namespace kv::admin {

// The program's message boxes: one line each on `err`, "package-hold-admin:
// TITLE: TEXT"; answers as ConsoleDialogs does (OK; No, or Cancel, to a
// question: nobody is there to ask).
class StandardErrorDialogs final : public Dialogs {
public:
    explicit StandardErrorDialogs(std::ostream& err) : m_err(err) {}
    BoxAnswer show(const MessageBoxRequest& request) override;

private:
    std::ostream& m_err;
};

// For its lifetime the window's "Connection Errors" box (a missing location
// setting) is not shown: the command says itself, with the file and the key,
// what is missing. Every other box goes where it went before.
class WithoutMissingSettingBox final : public Dialogs {
public:
    WithoutMissingSettingBox();
    ~WithoutMissingSettingBox() override;
    BoxAnswer show(const MessageBoxRequest& request) override;

private:
    Dialogs& m_previous;
};

} // namespace kv::admin
