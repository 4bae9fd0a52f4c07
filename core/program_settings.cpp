#include "core/program_settings.h"

namespace kv {

namespace {
ProgramSettings g_settings;
}

ProgramSettings& programSettings() {
    return g_settings;
}

void resetProgramSettings() {
    g_settings = ProgramSettings{};
}

} // namespace kv
