#include "admin/admin_commands.h"

#include "app/codepage.h"
#include "app/profile.h"
#include "app/program_settings.h"
#include "app/startup_settings.h"

#include <ostream>

namespace kv::admin {

namespace {
std::string whereFound(std::string_view file) {
    const auto found = findProfileFile(file);
    return found ? found->string() : "not found (searched " + profileSearchDirectories().front().string() + " and the system directories)";
}
} // namespace

int check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "check: takes no arguments\n";
        return kExitUsage;
    }
    const StartupSettingsSource source = readStartupSettings();
    const ProgramSettings& settings = programSettings();

    out << "kestrova.INI: " << whereFound(kKestrovaIni) << '\n';
    out << "Salon.INI: " << whereFound(kSalonIni) << '\n';
    out << "User name: " << cp1252ToUtf8(settings.UserId) << (source.userIdStored ? " (stored)" : " (built-in default)")
        << '\n';
    out << "Password: " << (source.passwordStored ? "stored" : "built-in default") << " (not shown)\n";
    out << "SSL: " << (settings.SecuritySuffix.empty() ? "off" : "on") << '\n';
    out << "Error level: " << settings.ErrorLevel << '\n';
    return kExitOk;
}

} // namespace kv::admin
