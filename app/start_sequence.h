#pragma once

#include <functional>

namespace kv {

// The program's start: settings, database locations, connections, then the
// main window, shown by `showMainWindow`, which returns once it has closed.
// The result is the program's exit status: 0 after the window closed, or the
// status of the stage that ended the start early (the window never shows).
int runStartSequence(const std::function<void()>& showMainWindow);

} // namespace kv
