#include "app/start_sequence.h"

#include "app/startup_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"

namespace kv {

int runStartSequence(const std::function<void()>& showMainWindow) {
    readStartupSettings();
    if (!GetPaths())
        return kExitMissingSetting;
    if (!setConnectionPaths())
        return kExitConnectionFailed;
    setCursertoServer();
    showMainWindow();
    return 0;
}

} // namespace kv
