#include "admin/admin_commands.h"

#include "core/codepage.h"
#include "profile/profile.h"
#include "core/program_settings.h"
#include "app/startup_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"

#include <QString>

#include <ostream>

namespace kv::admin {

namespace {
std::string whereFound(std::string_view file) {
    if (const auto found = findProfileFile(file))
        return found->string();
    const auto user = userProfileDirectory();
    return "not found (searched " + (user ? user->string() + " and " : std::string()) +
           "the system directories)";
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
    out << "User name: " << cp1252ToUtf8(settings.UserId)
        << (source.userIdStored ? " (stored)" : " (built-in default)") << '\n';
    out << "Password: " << (source.passwordStored ? "stored" : "built-in default") << " (not shown)\n";
    out << "SSL: " << (settings.SecuritySuffix.empty() ? "off" : "on") << '\n';
    out << "Error level: " << settings.ErrorLevel << '\n';

    out << "Locations:\n";
    if (!GetPaths()) {
        out << "  a required setting of section [SQL SERVER] in Salon.INI is missing; startup would end "
               "here\n";
        return kExitMissingSetting;
    }
    for (const LocationKeys& row : locationKeys()) {
        const DatabaseLocation& location =
            settings.Locations.at(static_cast<std::size_t>(locationIndexOf(row.connectionName)));
        out << "  " << row.connectionName << ": server " << cp1252ToUtf8(location.Server) << ", catalog "
            << cp1252ToUtf8(location.Catalog) << '\n';
    }

    out << "Connections:\n";
    int opened = 0;
    const bool allOpen = openConnectionsInSetupOrder([&](const QString& name, const QString& failure) {
        if (failure.isEmpty()) {
            ++opened;
            out << "  " << name.toStdString() << ": ok\n";
            return;
        }
        // One line per connection: the message's line breaks are shown escaped.
        QString oneLine = failure;
        oneLine.replace(QStringLiteral("\r"), QStringLiteral("\\r"))
            .replace(QStringLiteral("\n"), QStringLiteral("\\n"));
        out << "  " << name.toStdString() << ": " << oneLine.toStdString() << '\n';
    });
    out << kLocationCount << " locations, " << opened << " connections open\n";
    return allOpen ? kExitOk : kExitConnectionFailed;
}

} // namespace kv::admin
