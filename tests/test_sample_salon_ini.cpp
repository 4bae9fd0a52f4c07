// The sample Salon.INI the package ships (packaging/examples/) read the way
// startup reads it: it must let the program start, and hold no key the
// program would not read.
#include "app/startup_settings.h"
#include "core/program_settings.h"
#include "db/connection_string.h"
#include "db/locations.h"
#include "profile/profile.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using namespace kv;

namespace {


// Every key of the sample, as "section/key": a line "name=value" below the
// last "[section]" line.
std::set<std::string> keysOf(const std::string& text) {
    std::set<std::string> keys;
    std::istringstream lines(text);
    std::string line, section;
    while (std::getline(lines, line)) {
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[')
            section = line.substr(1, line.find(']') - 1);
        else if (const auto equals = line.find('='); equals != std::string::npos)
            keys.insert(section + "/" + line.substr(0, equals));
    }
    return keys;
}

} // namespace

TEST(SampleSalonIni, StartupFindsEveryLocationInIt) {
    const std::string sample = test::readFile(KV_SAMPLE_SALON_INI);
    ASSERT_FALSE(sample.empty());
    test::TempDir config;
    config.write("kestrova/Salon.INI", sample);
    test::ScopedConfigHome home(config.path());
    test::ScriptedDialogs dialogs;
    resetProgramSettings();

    readStartupSettings();
    EXPECT_TRUE(GetPaths());
    EXPECT_TRUE(dialogs.shown().empty());
    for (const LocationKeys& row : locationKeys()) {
        const DatabaseLocation& location =
            programSettings().Locations.at(static_cast<std::size_t>(locationIndexOf(row.connectionName)));
        EXPECT_FALSE(location.Catalog.empty()) << row.connectionName;
        // The placeholder is written the way a real server name is.
        EXPECT_NO_THROW(sqlServerAddress(QString::fromStdString(location.Server))) << row.connectionName;
    }
    resetProgramSettings();
}

TEST(SampleSalonIni, HoldsOnlyKeysTheProgramReadsWithValuesItAccepts) {
    const std::string sample = test::readFile(KV_SAMPLE_SALON_INI);
    std::set<std::string> known = {"Connections/USESSL", "Connections/LoginTimeout",
                                   "Connections/CommandTimeout"};
    for (const LocationKeys& row : locationKeys()) {
        known.insert("SQL SERVER/" + std::string(row.serverKey));
        known.insert("SQL SERVER/" + std::string(row.catalogKey));
    }
    for (const std::string& key : keysOf(sample))
        EXPECT_TRUE(known.count(key)) << "not read by the program: " << key;

    for (const char* key : {"LoginTimeout", "CommandTimeout"}) {
        const auto value = profileValueIn(sample, "Connections", key);
        ASSERT_TRUE(value) << key;
        EXPECT_NE(timeoutFrom(*value, -1), -1) << key;
    }
    const auto useSsl = profileValueIn(sample, "Connections", "USESSL");
    ASSERT_TRUE(useSsl);
    EXPECT_TRUE(*useSsl == "True" || *useSsl == "False") << *useSsl;
}
