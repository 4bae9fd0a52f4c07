#include "core/program_settings.h"

#include <cstring>

namespace kv {

namespace {
ProgramSettings g_settings;
}

ProgramSettings& programSettings() {
    return g_settings;
}

void resetProgramSettings() {
    forgetPassword();
    g_settings = ProgramSettings{};
}

void forgetPassword() {
    std::string& password = g_settings.Password;
    // The whole buffer, not only the current length: an earlier, longer value
    // may still sit behind it. explicit_bzero is not optimised away.
    explicit_bzero(password.data(), password.capacity());
    password.clear();
    password.shrink_to_fit();
}

} // namespace kv
