#include "app/start_sequence.h"

#include "app/startup_settings.h"
#include "core/program_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"

#include <cstdio>

namespace kv {

int runStartSequence(const std::function<void()>& showMainWindow) {
    readStartupSettings();
    if (!GetPaths()) {
        // The message box names no file; someone starting the program for the
        // first time learns on standard error where the settings go.
        std::fputs(settingsPlacesText().c_str(), stderr);
        forgetPassword();
        return kExitMissingSetting;
    }
    const bool allOpen = setConnectionPaths();
    // Open connections keep their own login; nothing reads the password again.
    forgetPassword();
    if (!allOpen)
        return kExitConnectionFailed;
    setCursertoServer();
    showMainWindow();
    return 0;
}

} // namespace kv
