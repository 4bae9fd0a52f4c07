#pragma once

#include <cstdio>
#include <optional>

namespace kv {

// The window program's whole command line: it is answered before the
// application object exists, because that object needs a display.
// --help (-h) and --version print to `out` and give 0; any other argument
// gives one line on `err` and 64. No arguments: nothing, the window starts.
std::optional<int> answerCommandLine(int argc, const char* const argv[], std::FILE* out, std::FILE* err);

} // namespace kv
