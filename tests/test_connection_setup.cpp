// Connection strings, the opening of the seventeen connections at startup
// (setConnectionPaths, PreserveCommit) and setCursertoServer.
#include "core/program_settings.h"
#include "app/startup_settings.h"
#include "db/connection.h"
#include "db/connection_setup.h"
#include "db/data_environment.h"
#include "errors/report_error.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <algorithm>

namespace kv {
namespace {

using test::ScriptedDialogs;
using test::TempDir;

// The seventeen connection names in the order setup opens them. The failure tests use a name's
// position here to decide which connections must be open (earlier ones) and which closed (the
// failing one and later ones).
const std::vector<QString> kSetupOrder = {
    "KVAppointments", "KVCertificates", "KVClient",  "KVClient_ServerSide", "KVCommission",
    "KVComputer",     "KVEmployee",     "KVFPrints", "KVHistory",           "KVLocal",
    "KVPictures",     "KVProducts",     "KVProgram", "KVRegister",          "KVSalonInfo",
    "KVTanservices",  "KVTracer"};

// Catalogs by Locations index; the tracer gets one of its own here so that a
// test can make exactly that connection fail.
const char* const kCatalogs[kLocationCount] = {
    "Appts", "Certs",    "Clients", "Commission", "Computer", "Employee", "FPrints",  "History",
    "Local", "Products", "Program", "Register",   "Salon",    "Tans",     "Pictures", "Tracer"};

// An empty SQLite database: it opens, which is all the setup asks of it.
void createDatabase(const std::filesystem::path& file) {
    // The registration name is unique per file, so creating one fixture database never replaces
    // another's Qt connection.
    const QString name = QStringLiteral("fixture-") + QString::fromStdString(file.filename().string());
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(QString::fromStdString(file.string()));
        ASSERT_TRUE(database.open()) << database.lastError().text().toStdString();
        QSqlQuery query(database);
        ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA user_version=1")));
    }
    // The database and query objects go out of scope in the inner block first, so no handle still
    // uses the connection when Qt removes it.
    QSqlDatabase::removeDatabase(name);
}

// Starts each test from fresh settings and a fresh data environment. Every location points at an
// SQLite file in a temporary directory, so every connection opens. removeDatabase deletes one
// location's file to make exactly that connection fail, and m_dialogs collects the message boxes
// shown.
class ConnectionSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        resetDataEnvironment2();
        ProgramSettings& settings = programSettings();
        settings.UserId = "staff";
        settings.Password = "s3cretpw";
        // The Data Source names the directory after "sqlite:", and each catalog is the file of
        // that name plus ".db" inside it.
        const std::string server = "sqlite:" + m_dir.path().string();
        for (std::size_t i = 0; i < kLocationCount; ++i) {
            settings.Locations[i] = {server, kCatalogs[i]};
            createDatabase(m_dir / (std::string(kCatalogs[i]) + ".db"));
        }
    }
    // Both globals are reset again, so no later test inherits this fixture's paths or open
    // connections.
    void TearDown() override {
        resetDataEnvironment2();
        resetProgramSettings();
    }

    void removeDatabase(std::size_t locationIndex) {
        std::filesystem::remove(m_dir / (std::string(kCatalogs[locationIndex]) + ".db"));
    }

    TempDir m_dir;
    ScriptedDialogs m_dialogs;
};

// Connection strings keep a fixed attribute order. Only KVAppointments spells "User ID", and
// KVClient_ServerSide reads the client location (SRV2). The security suffix follows the Data
// Source directly. A value holding ; " or = is wrapped in double quotes with inner quotes doubled,
// so it cannot add an attribute.
TEST(ConnectionString, IsBuiltFromTheSettingsOfTheConnectionsLocation) {
    struct Case {
        const char* name;
        const char* connection;
        std::string userId, password, suffix;
        const char* expected;
    };
    const Case cases[] = {
        {"appointments spell User ID", "KVAppointments", "staff", "s3cretpw", "",
         "Provider=SQLOLEDB.1;Password=s3cretpw;Persist Security Info=True;User ID=staff;Initial Catalog=Appts;"
         "Data Source=SRV0"},
        {"every other connection spells User id", "KVCertificates", "staff", "s3cretpw", "",
         "Provider=SQLOLEDB.1;Password=s3cretpw;Persist Security Info=True;User id=staff;Initial Catalog=Certs;"
         "Data Source=SRV1"},
        {"the server-side client shares the client location", "KVClient_ServerSide", "staff", "s3cretpw", "",
         "Provider=SQLOLEDB.1;Password=s3cretpw;Persist Security Info=True;User id=staff;Initial "
         "Catalog=Clients;"
         "Data Source=SRV2"},
        {"pictures come from their own location", "KVPictures", "staff", "s3cretpw", "",
         "Provider=SQLOLEDB.1;Password=s3cretpw;Persist Security Info=True;User id=staff;Initial "
         "Catalog=Pictures;"
         "Data Source=SRV14"},
        {"the SSL suffix follows the server directly", "KVTracer", "staff", "s3cretpw",
         std::string(kSecuritySuffix),
         "Provider=SQLOLEDB.1;Password=s3cretpw;Persist Security Info=True;User id=staff;Initial Catalog=Tracer;"
         "Data Source=SRV15;Integrated Security=SSPI;Use Encryption for Data=True"},
        {"a password with ; and \" cannot add an attribute", "KVClient", "staff", "pa;ss\"word", "",
         "Provider=SQLOLEDB.1;Password=\"pa;ss\"\"word\";Persist Security Info=True;User id=staff;"
         "Initial Catalog=Clients;Data Source=SRV2"},
        {"so can a user name with =", "KVAppointments", "me=Trusted_Connection", "pw", "",
         "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=\"me=Trusted_Connection\";"
         "Initial Catalog=Appts;Data Source=SRV0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are reset per case so one case's suffix or credentials cannot leak into the
        // next. Naming each server SRV plus its index shows which location a connection read.
        resetProgramSettings();
        ProgramSettings& settings = programSettings();
        settings.UserId = c.userId;
        settings.Password = c.password;
        settings.SecuritySuffix = c.suffix;
        for (std::size_t i = 0; i < kLocationCount; ++i)
            settings.Locations[i] = {"SRV" + std::to_string(i), kCatalogs[i]};
        EXPECT_EQ(connectionStringFor(c.connection).toStdString(), c.expected);
    }
    // This test runs outside the fixture, so it clears the settings it filled itself.
    resetProgramSettings();
}

// The wording differs by connection: appointments say "the Cat Database", certificates add ".mdb",
// and the tracer names its own file whatever catalog is passed.
TEST(ConnectionString, FailurePrefixesNameTheCatalogAsEachRowDoes) {
    const std::pair<const char*, const char*> rows[] = {
        {"KVAppointments",
         "  may not continue, there was an error opening the Cat Database.  The error number is "},
        {"KVCertificates", "  may not continue, there was an error opening Cat.mdb.  The error number is "},
        {"KVClient", "  may not continue, there was an error opening Cat.  The error number is "},
        {"KVTanservices", "  may not continue, there was an error opening Cat.  The error number is "},
        {"KVTracer",
         "  may not continue, there was an error opening KestrovaTracer.mdb.  The error number is "},
    };
    for (const auto& [connection, expected] : rows)
        EXPECT_EQ(connectionFailurePrefix(connection, "Cat").toStdString(), expected) << connection;
}

TEST_F(ConnectionSetupTest, OpensAllSeventeenAndMarksEverythingToSurviveTransactions) {
    ASSERT_TRUE(setConnectionPaths());
    // A setup where everything opens shows no message box.
    EXPECT_TRUE(m_dialogs.shown().empty());

    DataEnvironment2& environment = dataEnvironment2();
    for (const QString& name : kSetupOrder) {
        const Connection& connection = environment.connection(name);
        EXPECT_EQ(connection.state(), ado::StateOpen) << name.toStdString();
        EXPECT_EQ(connection.connectionTimeout(), 15) << name.toStdString();
        EXPECT_EQ(connection.commandTimeout(), 30) << name.toStdString(); // no limit would let a silent server hang
    }
    // The server-side client connection must reuse the client's string, since both read the same
    // location.
    EXPECT_EQ(environment.connection("KVClient").connectionString(),
              environment.connection("KVClient_ServerSide").connectionString());

    // After a successful setup, every command and every recordset has both preserve properties set
    // to true.
    for (const auto& command : environment.commands()) {
        EXPECT_EQ(command->property(kPreserveOnCommit), QVariant(true)) << command->name.toStdString();
        EXPECT_EQ(command->property(kPreserveOnAbort), QVariant(true)) << command->name.toStdString();
    }
    for (std::size_t i = 0; i < environment.recordsets().size(); ++i) {
        EXPECT_EQ(environment.recordsets()[i]->property(kPreserveOnCommit), QVariant(true))
            << environment.recordsetName(i).toStdString();
        EXPECT_EQ(environment.recordsets()[i]->property(kPreserveOnAbort), QVariant(true))
            << environment.recordsetName(i).toStdString();
    }

    // A second run closes and reopens every connection without complaint.
    EXPECT_TRUE(setConnectionPaths());
    EXPECT_TRUE(m_dialogs.shown().empty());
}

TEST_F(ConnectionSetupTest, StopsAtTheFirstConnectionThatWillNotOpen) {
    // 14 is SQLite's can't-open code, which comes back when the catalog file is missing.
    const std::string tail =
        "14 - unable to open database file\r\n\r\nMaintenance may need to be performed on this database.";
    struct Case {
        std::size_t locationIndex;
        const char* failing;
        std::string message;
    };
    // Location 15 is the tracer's own catalog. KVTracer is last in setup order, so every other
    // connection is open when it fails.
    const Case cases[] = {
        {0, "KVAppointments",
         "  may not continue, there was an error opening the Appts Database.  The error number is " + tail},
        {1, "KVCertificates",
         "  may not continue, there was an error opening Certs.mdb.  The error number is " + tail},
        {2, "KVClient",
         "  may not continue, there was an error opening Clients.  The error number is " + tail},
        {15, "KVTracer",
         "  may not continue, there was an error opening KestrovaTracer.mdb.  The error number is " + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Each case starts with a fresh environment and no recorded boxes. Its removed file is
        // created again at the end, so the next case sees only its own failure.
        resetDataEnvironment2();
        m_dialogs.clear();
        // Setup must show one plain box: no icon, an OK button, an empty title, and the row's
        // prefix followed by the error number, text and maintenance note.
        removeDatabase(c.locationIndex);

        EXPECT_FALSE(setConnectionPaths());

        ASSERT_EQ(m_dialogs.shown().size(), 1u);
        const MessageBoxRequest& box = m_dialogs.shown().front();
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.icon, BoxIcon::None);
        EXPECT_EQ(box.buttons, BoxButtons::Ok);
        EXPECT_EQ(box.title, "");

        DataEnvironment2& environment = dataEnvironment2();
        const auto failing = std::find(kSetupOrder.begin(), kSetupOrder.end(), QString(c.failing));
        for (auto it = kSetupOrder.begin(); it != kSetupOrder.end(); ++it) {
            const Connection& connection = environment.connection(*it);
            SCOPED_TRACE(it->toStdString());
            // kSetupOrder is a vector, so comparing iterators compares setup positions.
            EXPECT_EQ(connection.state(), it < failing ? ado::StateOpen : ado::StateClosed);
            if (it > failing) {
                EXPECT_TRUE(connection.connectionString().isEmpty()) << "later connections stay untouched";
            }
        }
        for (const auto& command : environment.commands())
            EXPECT_EQ(command->property(kPreserveOnCommit), QVariant(false)) << "PreserveCommit must not run";

        // The file is restored so later cases and TearDown find every database present.
        createDatabase(m_dir / (std::string(kCatalogs[c.locationIndex]) + ".db"));
    }
}

// openConnectionsInSetupOrder hands each connection to the observer: an empty failure text after a
// good open, and the prefixed message after a failed one. It shows no box itself, and the failure
// goes to the error log under setConnectionPaths with its error number.
TEST_F(ConnectionSetupTest, AFailingOpenIsReportedBeforeTheMessageAndTheObserverSeesEachRow) {
    TempDir logDir;
    setErrorLogDirectory(logDir.path());
    programSettings().ErrorLevel = 1;
    removeDatabase(12); // KVSalonInfo, row 15

    std::vector<std::pair<QString, QString>> rows;
    EXPECT_FALSE(openConnectionsInSetupOrder(
        [&](const QString& name, const QString& failure) { rows.emplace_back(name, failure); }));

    // Catalog 12 ("Salon") backs KVSalonInfo, the 15th name in setup order. That gives fourteen
    // good rows, then the failing one, and KVTanservices and KVTracer are never reached.
    ASSERT_EQ(rows.size(), 15u);
    for (std::size_t i = 0; i < 14; ++i) {
        EXPECT_EQ(rows[i].first, kSetupOrder[i]);
        EXPECT_TRUE(rows[i].second.isEmpty()) << rows[i].first.toStdString();
    }
    EXPECT_EQ(rows[14].first, "KVSalonInfo");
    EXPECT_TRUE(rows[14].second.startsWith(
        "  may not continue, there was an error opening Salon.  The error number is 14"));
    EXPECT_TRUE(m_dialogs.shown().empty()) << "the observer alone decides what is shown";

    const std::string log = test::readFile(logDir / "errors.txt");
    EXPECT_NE(log.find("\tsetConnectionPaths\t14\t"), std::string::npos) << log;
}

// setCursertoServer gives exactly the nine listed client recordsets a server-side static cursor
// and leaves them closed. rsSalonInfo and rsClientList keep client-side cursors.
TEST_F(ConnectionSetupTest, ServerCursorsGoToTheNineClientRecordsetsOnly) {
    ASSERT_TRUE(setConnectionPaths());
    setCursertoServer();

    DataEnvironment2& environment = dataEnvironment2();
    for (const char* name :
         {"rsClientAddress", "rsClientEmail", "rsClientEmployee", "rsClientGeneral", "rsClientInfo",
          "rsClientPhones", "rsClients", "rsClientTanPackages", "rsFindClientID"}) {
        const Recordset& recordset = environment.recordset(name);
        EXPECT_EQ(recordset.cursorLocation(), ado::UseServer) << name;
        EXPECT_EQ(recordset.cursorType(), ado::OpenStatic) << name;
        EXPECT_EQ(recordset.state(), ado::StateClosed) << name;
    }
    EXPECT_EQ(environment.recordset("rsSalonInfo").cursorLocation(), ado::UseClient);
    EXPECT_EQ(environment.recordset("rsClientList").cursorLocation(), ado::UseClient);
    EXPECT_TRUE(m_dialogs.shown().empty());
}

} // namespace
} // namespace kv
