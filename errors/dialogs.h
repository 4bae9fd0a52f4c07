#pragma once

#include <string>

namespace kv {

// The caption of a message box that names no title of its own.
inline constexpr const char* kApplicationTitle = "Package Hold";

enum class BoxIcon { None, Information, Warning, Critical, Question };
enum class BoxButtons { Ok, YesNo, YesNoCancel };
// Cancel: the box was closed or Escape pressed (a question with a Cancel button).
enum class BoxAnswer { Ok, Yes, No, Cancel };

struct MessageBoxRequest {
    std::string text; // UTF-8
    BoxIcon icon = BoxIcon::None;
    BoxButtons buttons = BoxButtons::Ok;
    std::string title;      // empty: the application's own title
    bool defaultNo = false; // a question whose Enter means No (a bulk change asked about)
    bool defaultCancel = false; // a question with Cancel whose Enter means Cancel (both others write)
    // Shown under `text` in the same box, in the box's smaller type: what to
    // do about it (never hidden behind a button as a detailed text would be).
    std::string informativeText = {};
};

// Every message box of the program goes through this interface, so that the
// program shows real boxes while tests answer them from a script.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual BoxAnswer show(const MessageBoxRequest& request) = 0;
};

// Writes each box to standard error and answers OK (No to a question); the
// stand-in until a window system is up, and the admin program's choice.
class ConsoleDialogs final : public Dialogs {
public:
    BoxAnswer show(const MessageBoxRequest& request) override;
};

Dialogs& dialogs();
// Installs the program's dialogs; nullptr restores the console stand-in.
void setDialogs(Dialogs* dialogs);

// Convenience for the common shapes.
BoxAnswer showMessage(std::string text, BoxIcon icon = BoxIcon::None, std::string title = {});
// A question whose Enter means No: a slip of the key changes nothing.
bool askYesNoDefaultNo(std::string text, BoxIcon icon = BoxIcon::None);
// `enterCancels`: Enter means Cancel, for a question both of whose other
// answers write something worth a second look.
BoxAnswer askYesNoCancel(std::string text, BoxIcon icon = BoxIcon::None, std::string title = {},
                         bool enterCancels = false);

} // namespace kv
