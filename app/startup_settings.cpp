#include "app/startup_settings.h"

#include "app/default_credentials.h"
#include "profile/profile.h"
#include "core/program_settings.h"
#include "crypto/credential.h"

#include <charconv>

namespace kv {

std::string securitySuffixFor(std::string_view useSsl) {
    std::string upper(useSsl);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper == "TRUE" ? std::string(kSecuritySuffix) : std::string();
}

std::int16_t errorLevelFrom(std::string_view allErrors) {
    while (!allErrors.empty() && allErrors.front() == ' ')
        allErrors.remove_prefix(1);
    while (!allErrors.empty() && allErrors.back() == ' ')
        allErrors.remove_suffix(1);
    if (!allErrors.empty() && allErrors.front() == '+')
        allErrors.remove_prefix(1);
    std::int16_t level = 0;
    const auto [end, ec] = std::from_chars(allErrors.data(), allErrors.data() + allErrors.size(), level);
    if (ec != std::errc() || end != allErrors.data() + allErrors.size())
        return 0;
    return level;
}

StartupSettingsSource readStartupSettings() {
    ProgramSettings& settings = programSettings();
    StartupSettingsSource source;

    settings.UserId = DecodeCredential(GetAProfile("ssu", "ca", "", kKestrovaIni));
    settings.Password = DecodeCredential(GetAProfile("ssu", "ky", "", kKestrovaIni));
    source.userIdStored = !settings.UserId.empty();
    source.passwordStored = !settings.Password.empty();
    if (settings.UserId.empty())
        settings.UserId = kDefaultDatabaseUser;
    if (settings.Password.empty())
        settings.Password = kDefaultDatabasePassword;

    settings.SecuritySuffix = securitySuffixFor(GetAProfile("Connections", "USESSL", "False", kSalonIni));
    settings.ErrorLevel = errorLevelFrom(GetAProfile("DEBUG", "AllErrors", "0", kKestrovaIni));
    return source;
}

} // namespace kv
