// The SQL Server path through the real FreeTDS ODBC driver, Qt's ODBC driver
// and the program's own connection code, against a scripted TDS endpoint on
// 127.0.0.1: what a login carries, how failures and a silent server end, and a
// candidate load and releases running end to end, scripted and on SQLite.
#include "admin/admin_commands.h"
#include "admin/demo_data.h"
#include "app/start_sequence.h"
#include "app/startup_settings.h"
#include "core/clock.h"
#include "core/date_text.h"
#include "core/program_settings.h"
#include "db/connection.h"
#include "db/connection_setup.h"
#include "db/data_environment.h"
#include "db/locations.h"
#include "db/run_journal_reader.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"
#include "tests/support/odbc_registration.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"
#include "tests/tds/tds_endpoint.h"
#include "runs/client_batches.h"
#include "runs/client_connection.h"
#include "runs/journal_recorder.h"
#include "runs/window_texts.h"
#include "tests/support/list_tabs.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace kv {
namespace {

using test::TdsEndpoint;
using Answer = TdsEndpoint::Answer;
using Type = TdsEndpoint::Column::Type;

constexpr char kUser[] = "staff";
// Every character that a connection string could misread: ';', '}', '=',
// blanks, a final '}', and a Windows-1252 letter.
constexpr char kHostilePassword[] = "p;a}s=s w\xE9rd}";
const QString kHostile = QString::fromLatin1(kHostilePassword);

void pointEveryLocationAt(const TdsEndpoint& endpoint) {
    ProgramSettings& settings = programSettings();
    const std::string server = "127.0.0.1," + std::to_string(endpoint.port());
    for (std::size_t i = 0; i < kLocationCount; ++i)
        settings.Locations[i] = {server, "Cat" + std::to_string(i)};
    settings.Locations[static_cast<std::size_t>(locationIndexOf("KVClient"))].Catalog = "KestrovaClient";
}

// Ends the test program when a bounded wait overruns (Qt's connections belong
// to the thread that made them, so the wait itself cannot move to another).
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : m_thread([this, limit] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "a bounded wait did not end within %lld s\n",
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

class SqlServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        resetDataEnvironment2();
        programSettings().UserId = kUser;
        programSettings().Password = kHostilePassword;
    }
    void TearDown() override {
        resetDataEnvironment2();
        resetProgramSettings();
    }

    // Opens the client connection the way the setup does, with a shorter
    // login time-out; returns the failure's description, empty when it opened.
    std::string openClient(int timeoutSeconds = 10) {
        m_connection = std::make_unique<Connection>("KVClient");
        m_connection->setConnectionString(connectionStringFor("KVClient"));
        m_connection->setConnectionTimeout(timeoutSeconds);
        // The open is bounded by the driver's time-out; the watchdog is a
        // backstop that ends the test program instead of letting it hang.
        const Watchdog watchdog(std::chrono::seconds(90));
        try {
            m_connection->open();
            return {};
        } catch (const Failure& failure) {
            return failure.info().Description.empty() ? "failed" : failure.info().Description;
        }
    }

    std::unique_ptr<Connection> m_connection;
    test::ScriptedDialogs m_dialogs;
};

TEST_F(SqlServerTest, TheLoginCarriesExactlyWhatTheSettingsHold) {
    enum Expect { LogsIn, NoLoginWithoutEncryption, Refused };
    const struct {
        const char* name;
        std::string user, password;
        bool ssl;
        Expect expect;
    } cases[] = {
        {"plain", "staff", "s3cretpw", false, LogsIn},
        {"every character a connection string could misread", "staff", kHostilePassword, false, LogsIn},
        {"blanks around, a brace in front", " staff ", "{ lead and trail ", false, LogsIn},
        {"values that look like more attributes", "me=Trusted_Connection",
         "x;DRIVER=SQLite3;Server=elsewhere", false, LogsIn},
        {"SSL set: FreeTDS asks for encryption and sends no login without it", "staff", "s3cretpw", true,
         NoLoginWithoutEncryption},
        {"what FreeTDS cannot read back is refused before anything is sent", "staff", "ab};UID=sa", false,
         Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TdsEndpoint endpoint({QString::fromLatin1(c.user), QString::fromLatin1(c.password)});
        resetProgramSettings();
        programSettings().UserId = c.user;
        programSettings().Password = c.password;
        programSettings().SecuritySuffix = c.ssl ? std::string(kSecuritySuffix) : std::string();
        pointEveryLocationAt(endpoint);

        const std::string failure = openClient();
        if (c.expect == Refused) {
            EXPECT_NE(failure.find("cannot be given safely"), std::string::npos) << failure;
            EXPECT_EQ(failure.find(c.password), std::string::npos) << failure;
            EXPECT_TRUE(endpoint.preloginEncryption().empty());
            continue;
        }
        ASSERT_EQ(endpoint.preloginEncryption().size(), 1u);
        if (c.expect == NoLoginWithoutEncryption) {
            EXPECT_FALSE(failure.empty());
            EXPECT_EQ(endpoint.preloginEncryption()[0], 1); // encryption on
            EXPECT_TRUE(endpoint.logins().empty());         // so no password went out
            continue;
        }
        ASSERT_EQ(failure, "");
        EXPECT_EQ(endpoint.preloginEncryption()[0], 0); // off: encrypted when the server offers it
        ASSERT_EQ(endpoint.logins().size(), 1u);
        const TdsEndpoint::Login login = endpoint.logins()[0];
        EXPECT_EQ(login.user, QString::fromLatin1(c.user));
        EXPECT_EQ(login.password, QString::fromLatin1(c.password));
        EXPECT_EQ(login.database, "KestrovaClient");
        EXPECT_EQ(login.language, "us_english");
        EXPECT_EQ(login.tdsVersion, 0x74000004u);

        // The first statement of the session fixes the date order and the row counts.
        const auto statements = endpoint.events();
        const auto firstBatch = std::find_if(statements.begin(), statements.end(), [](const auto& event) {
            return event.kind == "batch" && !event.text.startsWith("set textsize", Qt::CaseInsensitive);
        });
        ASSERT_NE(firstBatch, statements.end());
        EXPECT_EQ(firstBatch->text, "SET DATEFORMAT mdy; SET NOCOUNT OFF");
        m_connection.reset();
    }
}

TEST_F(SqlServerTest, TheEnvironmentCannotChangeTheProtocolPortOrEncryption) {
    // FreeTDS applies these over the connection string: 7.0 logs in without
    // pre-login or encryption, and the port would send the login elsewhere.
    ::setenv("TDSVER", "7.0", 1);
    ::setenv("TDSPORT", "1", 1);
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "SSL on" : "SSL off");
        TdsEndpoint endpoint({kUser, kHostile});
        programSettings().SecuritySuffix = ssl ? std::string(kSecuritySuffix) : std::string();
        pointEveryLocationAt(endpoint);

        const std::string failure = openClient();

        ASSERT_EQ(endpoint.firstPacketTypes(), std::vector<int>{0x12}); // a pre-login first: TDS 7.1 or later
        ASSERT_EQ(endpoint.preloginEncryption().size(), 1u);
        if (ssl) {
            EXPECT_EQ(endpoint.preloginEncryption()[0], 1); // encryption asked for,
            EXPECT_TRUE(endpoint.logins().empty());         // and no password sent without it
            EXPECT_FALSE(failure.empty());
        } else {
            ASSERT_EQ(failure, "");
            ASSERT_EQ(endpoint.logins().size(), 1u);
            EXPECT_EQ(endpoint.logins()[0].tdsVersion, 0x74000004u);
        }
        m_connection.reset();
        ::setenv("TDSVER", "7.0", 1); // each open clears them again
        ::setenv("TDSPORT", "1", 1);
    }
    ::unsetenv("TDSVER");
    ::unsetenv("TDSPORT");
}

TEST_F(SqlServerTest, AWrongPasswordEndsTheSetupWithTheServersLoginFailure) {
    TdsEndpoint endpoint({kUser, QStringLiteral("another")});
    pointEveryLocationAt(endpoint);

    EXPECT_FALSE(setConnectionPaths());

    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    const std::string& text = m_dialogs.shown()[0].text;
    EXPECT_EQ(
        text.rfind(
            "  may not continue, there was an error opening the Cat0 Database.  The error number is 18456 - ",
            0),
        0u)
        << text;
    EXPECT_NE(text.find("Login failed for user 'staff'."), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n\r\nMaintenance may need to be performed on this database."), std::string::npos);
    EXPECT_EQ(endpoint.logins().size(), 1u); // no retry, no second connection
}

TEST_F(SqlServerTest, ASilentServerFailsTheOpenAfterTheLoginTimeOutWithNoOlderLogin) {
    TdsEndpoint endpoint({kUser, kHostile, /*silent=*/true});
    pointEveryLocationAt(endpoint);

    const std::string failure = openClient(2);

    EXPECT_NE(failure.find("Timeout expired"), std::string::npos) << failure;
    // One connection, and it only ever sent its pre-login: no second, older
    // login (which would carry the password in clear) followed the time-out.
    EXPECT_EQ(endpoint.firstPacketTypes(), std::vector<int>{0x12});
    EXPECT_TRUE(endpoint.logins().empty());
}

// The rows of the candidates view that the load reads, with a NULL and a
// stored time of day.
Answer candidates() {
    TdsEndpoint::ResultSet rows;
    rows.columns = {
        {"LastName", Type::VarChar},        {"FirstName", Type::VarChar}, {"Groups", Type::VarChar},
        {"subGroups", Type::VarChar},       {"Item", Type::VarChar},      {"Subitem", Type::VarChar},
        {"ExpirationDate", Type::DateTime}, {"ClientUID", Type::VarChar}, {"unitsleft", Type::Int},
        {"SalonUID", Type::VarChar}};
    rows.rows = {
        {"Adams", "Ann", "Tanning", QVariant(), "Month", "Bed", QDateTime(QDate(2020, 4, 30), QTime(13, 45)),
         "C1", 3, "S1"},
        {"Baker", QVariant(), "Tanning", "Spray", "Pack", QVariant(),
         QDateTime(QDate(2021, 1, 2), QTime(0, 0)), "C2", QVariant(), "S1"},
    };
    return {rows, -1, {}};
}

TEST_F(SqlServerTest, ACandidateLoadReadsTextNumbersDatesAndNulls) {
    TdsEndpoint endpoint({kUser, kHostile}, [](const TdsEndpoint::Statement& statement) {
        return statement.sql.contains("qryClientPackagesReport") ? candidates() : Answer{};
    });
    pointEveryLocationAt(endpoint);
    ASSERT_TRUE(setConnectionPaths()) << (m_dialogs.shown().empty() ? "" : m_dialogs.shown()[0].text);
    EXPECT_EQ(endpoint.logins().size(), 17u);

    test::CandidateTab tab;
    NoProgress progress;
    EXPECT_EQ(tab.load("S1", QDate(2020, 3, 20), progress), LoadResult::Rows);
    const GridModel& grid = tab.grid;

    ASSERT_EQ(grid.rows(), 2);
    const QStringList first = {"Adams", "Ann", "Tanning", "", "Month", "Bed", "4/30/2020", "C1", ""};
    const QStringList second = {"Baker", "", "Tanning", "Spray", "Pack", "", "1/2/2021", "C2", ""};
    for (int column = 1; column <= 9; ++column) {
        EXPECT_EQ(grid.cellText(1, column), first[column - 1]) << column;
        EXPECT_EQ(grid.cellText(2, column), second[column - 1]) << column;
    }
    // The values went as parameters: the date (twice: expiring from, reset after) and the salon.
    const auto statements = endpoint.statements();
    const auto load = std::find_if(statements.begin(), statements.end(),
                                   [](const auto& s) { return s.sql.contains("qryClientPackagesReport"); });
    ASSERT_NE(load, statements.end());
    ASSERT_EQ(load->parameters.size(), 3);
    EXPECT_EQ(load->parameters[0].toDate(), QDate(2020, 3, 20));
    EXPECT_EQ(load->parameters[1].toDate(), QDate(2020, 3, 20));
    EXPECT_EQ(load->parameters[2].toString(), "S1");
    EXPECT_FALSE(load->sql.contains("3/15/20")) << "the reset date is the chosen date, a parameter";
}

// A server may return the rows of clients of the same name in any order: each
// client is still listed once, with all its packages, whatever order they
// came back in (grouped by key, never by adjacent rows).
TEST_F(SqlServerTest, ClientsWhoseRowsComeBackInterleavedAreEachListedOnce) {
    TdsEndpoint endpoint({kUser, kHostile}, [](const TdsEndpoint::Statement& statement) {
        TdsEndpoint::ResultSet rows;
        const QDateTime expires(QDate(2020, 4, 30), QTime(0, 0));
        const QDateTime started(QDate(2020, 4, 1), QTime(0, 0));
        if (statement.sql.contains("qryClientPackagesReport")) {
            rows.columns = {{"LastName", Type::VarChar},        {"FirstName", Type::VarChar}, {"Item", Type::VarChar},
                            {"ExpirationDate", Type::DateTime}, {"ClientUID", Type::VarChar}, {"unitsleft", Type::Int},
                            {"position", Type::VarChar}};
            for (const char* uid : {"C1", "C2", "c1", "C2", "C1"})
                rows.rows.push_back({"Same", "Ann", "Bed", expires, uid, 3, QString::fromLatin1(uid) + "-P"});
        } else if (statement.sql.contains("inner join")) {
            rows.columns = {{"position", Type::VarChar}, {"clientid", Type::VarChar},
                            {"expirationdate", Type::DateTime}, {"unitsleft", Type::Int}};
            for (const char* uid : {"C1", "C2", "C1", "C2"})
                rows.rows.push_back({QString::fromLatin1(uid) + "-" + QString::number(rows.rows.size()), uid, expires, 3});
        } else if (statement.sql.contains("from client_general where fhaccount =1 and fhstart")) {
            rows.columns = {{"LastName", Type::VarChar}, {"FirstName", Type::VarChar}, {"ClientUID", Type::VarChar},
                            {"fhStart", Type::DateTime}};
            for (const char* uid : {"C1", "C2"})
                rows.rows.push_back({"Same", "Ann", uid, started});
        } else {
            return Answer{};
        }
        return Answer{rows, -1, {}};
    });
    pointEveryLocationAt(endpoint);
    ASSERT_TRUE(setConnectionPaths()) << (m_dialogs.shown().empty() ? "" : m_dialogs.shown()[0].text);
    NoProgress progress;

    CandidateList candidates;
    ASSERT_EQ(BuildTempDBforClientPackages(candidates, "S1", QDate(2020, 3, 20), QDate(2020, 4, 20), progress),
              LoadResult::Rows);
    ASSERT_EQ(candidates.clients.size(), 2u);
    EXPECT_EQ(candidates.clients[0].key.toString(), "C1");
    EXPECT_EQ(candidates.clients[0].packages.size(), 3u) << "C1, c1 and C1 are one client";
    EXPECT_EQ(candidates.clients[1].key.toString(), "C2");
    EXPECT_EQ(candidates.clients[1].packages.size(), 2u);
    // The ORDER BY ends with the client's key, so that every server returns ties in one order.
    const auto statements = endpoint.statements();
    const auto load = std::find_if(statements.begin(), statements.end(),
                                   [](const auto& s) { return s.sql.contains("qryClientPackagesReport"); });
    ASSERT_NE(load, statements.end());
    EXPECT_TRUE(load->sql.contains("order by lastname asc, firstname asc, clientuid asc")) << load->sql.toStdString();

    HeldList held;
    ASSERT_EQ(ClientPackagesRemoveHold(held, "S1", QDate(2020, 3, 15), progress), LoadResult::Rows);
    ASSERT_EQ(held.clients.size(), 2u);
    for (const HeldClient& client : held.clients) {
        ASSERT_TRUE(client.packages.has_value());
        EXPECT_EQ(client.packages->size(), 2u) << client.key.toString().toStdString();
        for (const HeldPackage& package : *client.packages)
            EXPECT_TRUE(package.position.toDisplayText().startsWith(client.key.toString()));
    }
}

// The endpoint's NOCOUNT is honest: a session that does not turn it off gets
// no row count, which is why the connection code turns it off.
TEST_F(SqlServerTest, WithoutTheSessionSettingsANocountServerReportsNoRowCount) {
    TdsEndpoint endpoint({kUser, "pw", false, true},
                         [](const TdsEndpoint::Statement&) { return Answer{std::nullopt, 1, {}}; });
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", "raw-nocount");
    {
        db.setDatabaseName(
            QStringLiteral("DRIVER={FreeTDS};Server=127.0.0.1;Port=%1;UID=staff;PWD=pw;TDS_Version=7.4;")
                .arg(endpoint.port()));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        query.setForwardOnly(true);
        ASSERT_TRUE(query.prepare("update Client_general set fhstart =null where clientuid =?"));
        query.addBindValue("C1");
        ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
        EXPECT_EQ(query.numRowsAffected(), -1);
        ASSERT_TRUE(query.exec("SET NOCOUNT OFF"));
        ASSERT_TRUE(query.prepare("update Client_general set fhstart =null where clientuid =?"));
        query.addBindValue("C1");
        ASSERT_TRUE(query.exec());
        EXPECT_EQ(query.numRowsAffected(), 1);
        db.close();
    }
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("raw-nocount");
}

// Settings files as a site writes them, every server at the endpoint, with
// the built-in credentials.
class SiteSettingsTest : public SqlServerTest {
protected:
    void writeSalonIni(const TdsEndpoint& endpoint) {
        std::string ini = "[SQL SERVER]\r\n";
        for (const LocationKeys& row : locationKeys()) {
            ini += std::string(row.serverKey) + "=127.0.0.1," + std::to_string(endpoint.port()) + "\r\n";
            ini += std::string(row.catalogKey) + "=" + std::string(row.connectionName) + "\r\n";
        }
        m_dir.write("kestrova/Salon.INI", ini);
    }
    test::TempDir m_dir;
    test::ScopedConfigHome m_home{m_dir.path()};
};

TEST_F(SiteSettingsTest, ASilentServerEndsTheStartWithinTheConnectionTimeOut) {
    TdsEndpoint endpoint({"qox", "mwp7ral", /*silent=*/true});
    writeSalonIni(endpoint);
    bool windowShown = false;

    int status = -1;
    {
        const Watchdog watchdog(std::chrono::seconds(90));
        status = runStartSequence([&] { windowShown = true; });
    }

    EXPECT_EQ(status, kExitConnectionFailed);
    EXPECT_FALSE(windowShown);
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(m_dialogs.shown()[0].text.rfind("  may not continue, there was an error opening the "
                                              "KVAppointments Database.  The error number is ",
                                              0),
              0u)
        << m_dialogs.shown()[0].text;
    EXPECT_NE(m_dialogs.shown()[0].text.find("Timeout expired"), std::string::npos);
    EXPECT_EQ(endpoint.firstPacketTypes(), std::vector<int>{0x12});
}

TEST_F(SiteSettingsTest, CheckNamesTheDriverAndProtocolOfEachServerButNeverThePassword) {
    TdsEndpoint endpoint({"qox", "mwp7ral"});
    writeSalonIni(endpoint);
    std::ostringstream out, err;

    EXPECT_EQ(admin::check({}, out, err), 0) << err.str();

    const std::string text = out.str();
    const std::string route = "ODBC driver FreeTDS, TDS 7.4, server 127.0.0.1 port " +
                              std::to_string(endpoint.port()) +
                              ", encryption when the server offers it, SQL login as qox";
    EXPECT_NE(text.find("KVClient: server 127.0.0.1," + std::to_string(endpoint.port()) +
                        ", catalog KVClient; " + route),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("mwp7ral"), std::string::npos);
    EXPECT_EQ(endpoint.logins().size(), 17u);
}

// The hold workflow on the demo databases, every location a SQL Server
// session of the endpoint answering from SQLite: the program's statements run
// there unchanged, and the counts they answer decide each client as they do
// on the embedded path.
class DemoServerTest : public SiteSettingsTest {
protected:
    void SetUp() override {
        SiteSettingsTest::SetUp();
        Clock::set(QDateTime(QDate(2024, 3, 1), QTime(9, 0)));
    }
    void TearDown() override {
        m_endpoint.reset();
        Clock::reset();
        SiteSettingsTest::TearDown();
    }
    // A new endpoint on fresh demo data, with an empty journal.
    void startAfresh() {
        resetDataEnvironment2();
        m_endpoint.reset(); // its sessions close their files before these go
        std::filesystem::remove_all(m_dir / "demo");
        std::filesystem::remove_all(m_dir / "data-home");
        start();
    }
    void start(bool nocountServer = false, int commandTimeout = 30, int clientsPerSalon = 12) {
        admin::DemoDataOptions demo;
        demo.clientsPerSalon = clientsPerSalon;
        admin::writeDemoData(m_dir / "demo", demo);
        m_endpoint = std::make_unique<TdsEndpoint>(
            TdsEndpoint::Options{"qox", "mwp7ral", false, nocountServer, data()});
        // The built-in login, as history and undo read it from the same settings.
        std::string ini = "[Connections]\r\nCommandTimeout=" + std::to_string(commandTimeout) + "\r\n[SQL SERVER]\r\n";
        for (const LocationKeys& row : locationKeys()) {
            ini += std::string(row.serverKey) + "=127.0.0.1," + std::to_string(m_endpoint->port()) + "\r\n";
            ini += std::string(row.catalogKey) + "=" + admin::demoCatalogName(row.connectionName) + "\r\n";
        }
        m_dir.write("kestrova/Salon.INI", ini);
        readStartupSettings();
        ASSERT_TRUE(GetPaths());
        ASSERT_TRUE(setConnectionPaths()) << (m_dialogs.shown().empty() ? "" : m_dialogs.shown()[0].text);
    }
    std::filesystem::path data() const { return m_dir / "demo" / "data"; }

    // A query on the clients database file itself, beside the endpoint.
    int count(const char* sql) const {
        sqlite3* db = nullptr;
        sqlite3_open_v2((data() / (admin::demoCatalogName("KVClient") + ".db")).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        // Another connection closing the file (the endpoint's, undo's) may hold it a moment.
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        const QByteArray uid = kSalon.toUtf8();
        if (sqlite3_bind_parameter_count(statement) > 0)
            sqlite3_bind_text(statement, 1, uid.constData(), static_cast<int>(uid.size()), SQLITE_TRANSIENT);
        const int result = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return result;
    }
    int onHold() const { return count("SELECT count(*) FROM client_general WHERE fhaccount = 1 AND salonuid = ?"); }
    // Every hold column and package date, to tell whether a run left them as
    // they were. Dates are compared as the moments they stand for: over a
    // server a date goes back as a date, whatever text form the file held.
    std::string everything() const {
        sqlite3* db = nullptr;
        sqlite3_open_v2((data() / (admin::demoCatalogName("KVClient") + ".db")).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        // Another connection closing the file (the endpoint's, undo's) may hold it a moment.
        sqlite3_busy_timeout(db, 10'000);
        std::string text;
        for (const char* sql : {"SELECT clientuid, fhaccount, fhstart, fhfeestatus FROM client_general ORDER BY 1",
                                "SELECT position, expirationdate FROM Client_TanServices ORDER BY 1"}) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
            while (sqlite3_step(statement) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    const auto moment = value ? parseStoredMoment(QString::fromUtf8(value)) : std::nullopt;
                    text += (moment ? moment->date.toString(Qt::ISODate).toStdString() + " " +
                                          moment->time.toString(Qt::ISODate).toStdString()
                             : value ? std::string(value)
                                     : std::string("null")) +
                            "|";
                }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return text;
    }

    // Runs `sql` on the clients database file itself, beside the endpoint.
    void write(const std::string& sql) const {
        sqlite3* db = nullptr;
        sqlite3_open_v2((data() / (admin::demoCatalogName("KVClient") + ".db")).c_str(), &db, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(db, 10'000);
        registerDateCollation(db);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << "\n" << sql;
        sqlite3_free(error);
        sqlite3_close(db);
    }

    // Requests the clients' sessions received since the mark.
    std::size_t mark() const { return m_endpoint->events().size(); }
    int requestsSince(std::size_t mark) const {
        const auto events = m_endpoint->events();
        int requests = 0;
        for (std::size_t at = mark; at < events.size(); ++at)
            if (events[at].kind == "batch" || events[at].kind == "rpc" || events[at].kind == "begin" ||
                events[at].kind == "commit" || events[at].kind == "rollback")
                ++requests;
        return requests;
    }


    static inline const QString kSalon = QStringLiteral("{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}");
    const QDate kListFrom{2023, 1, 1};
    std::unique_ptr<TdsEndpoint> m_endpoint;
    test::ScopedDataHome m_dataHome{m_dir / "data-home"};
    NoProgress m_progress;
};

TEST_F(DemoServerTest, ABatchOfClientsIsTwoRequestsAndTheHeldListWithItsPackagesTwoWhateverItsLength) {
    for (const bool nocountServer : {false, true}) {
        SCOPED_TRACE(nocountServer ? "server with NOCOUNT on" : "plain server");
        resetDataEnvironment2();
        m_endpoint.reset(); // its sessions close their files before these go
        std::filesystem::remove_all(m_dir / "demo");
        start(nocountServer);
        const int heldBefore = onHold();

        test::CandidateTab candidates;
        ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        std::size_t from = mark();
        const RunSummary placed = candidates.place(Clock::today(), m_progress);
        EXPECT_EQ(placed.failed, 0);
        ASSERT_GT(placed.handled, 0);
        EXPECT_EQ(onHold(), heldBefore + placed.handled);
        // Each batch of up to 64 clients: one request with every client's
        // statements, one that commits; the run: autocommit off once and back
        // on once.
        const auto batches = [](int clients) { return (clients + int(BatchLimits{}.clients) - 1) / int(BatchLimits{}.clients); };
        EXPECT_EQ(requestsSince(from), 2 * batches(placed.reached()) + 2);

        test::HeldTab held;
        from = mark();
        ASSERT_EQ(held.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        EXPECT_EQ(requestsSince(from), 2) << "the list and all its clients' packages";
        EXPECT_EQ(held.grid.rows(), onHold());

        // One client released meanwhile, elsewhere: left alone.
        AutoExtendPackages(held.list.clients.at(0).key, *held.list.clients.at(0).holdStart);
        from = mark();
        const RunSummary released = held.release(m_progress);
        EXPECT_EQ(released.failed, 0);
        EXPECT_EQ(released.skipped, 1);
        EXPECT_EQ(held.grid.cellText(1, HeldColumn::Status), kStatusNotOnHold);
        EXPECT_EQ(released.handled + released.skipped, held.grid.rows());
        EXPECT_EQ(onHold(), 0);
        // The client released elsewhere changed nothing and stays in the batch.
        EXPECT_EQ(requestsSince(from), 2 * batches(held.grid.rows()) + 2);

        for (const TdsEndpoint::Event& event : m_endpoint->events())
            EXPECT_NE(event.kind, "error") << event.text.toStdString();
    }
}

// A run kept in the journal reads its clients' values ahead once for a
// window of several batches, and an undo reads them ahead of each batch in
// one request and writes them in the runs' batches: a few requests per batch
// of clients, not several per client. The release is undone first, then the
// hold, and every value comes back.
TEST_F(DemoServerTest, AnUndoCostsAFewRequestsPerBatchOfClients) {
    start(false, 30, 400);
    const std::string before = everything();
    test::CandidateTab candidates;
    ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
    // Each window: its read ahead, which serves several batches; each batch:
    // its statements and its commit; the run: autocommit off and back on.
    const auto expectRequestsOfRun = [this](std::size_t from, int clients) {
        const auto per = [clients](int size) { return (clients + size - 1) / size; };
        const int batches = per(int(BatchLimits{}.clients));
        int readsAhead = 0;
        const auto events = m_endpoint->events();
        for (std::size_t at = from; at < events.size(); ++at)
            readsAhead += events[at].text.contains(QStringLiteral("from client_general where clientuid in ("),
                                                   Qt::CaseInsensitive);
        EXPECT_EQ(readsAhead, per(kClientsRecordedAhead));
        EXPECT_LT(readsAhead, batches) << "a read ahead for every batch";
        EXPECT_EQ(requestsSince(from), readsAhead + 2 * batches + 2);
    };
    std::vector<int> runs;
    {
        auto journal = RunJournal::start(RunAction::PlaceHolds, kSalon, "Salon");
        JournalRecorder recorder(*journal);
        const std::size_t from = mark();
        const RunSummary placed = candidates.place(QDate(2024, 2, 1), m_progress, &recorder);
        ASSERT_GT(placed.handled, 300);
        expectRequestsOfRun(from, placed.reached());
        journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
        runs.push_back(journal->run());
    }
    {
        test::HeldTab held;
        ASSERT_EQ(held.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        auto journal = RunJournal::start(RunAction::ReleaseHolds, kSalon, "Salon");
        JournalRecorder recorder(*journal);
        const std::size_t from = mark();
        const RunSummary released = held.release(m_progress, &recorder);
        ASSERT_GT(released.handled, 300);
        expectRequestsOfRun(from, released.reached());
        journal->finish({released.handled, released.failed, released.skipped, released.cancelled});
        runs.push_back(journal->run());
    }
    resetDataEnvironment2();
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        SCOPED_TRACE(*run);
        const std::size_t from = mark();
        std::ostringstream out, err;
        ASSERT_EQ(admin::undo({std::to_string(*run)}, out, err), 0) << err.str() << out.str();
        const std::string text = out.str();
        int restored = 0;
        for (std::size_t at = text.find("  restored "); at != std::string::npos; at = text.find("  restored ", at + 1))
            ++restored;
        ASSERT_GT(restored, 300) << text;
        // The undo's own login and session set-up included.
        const double perClient = double(requestsSince(from)) / restored;
        std::printf("[ measured ] undo of run %d: %d requests for %d clients (%.3f per client)\n", *run,
                    requestsSince(from), restored, perClient);
        EXPECT_LE(perClient, 0.1);
    }
    EXPECT_EQ(everything(), before);
    for (const TdsEndpoint::Event& event : m_endpoint->events())
        EXPECT_NE(event.kind, "error") << event.text.toStdString();
}

// The connection drops at each request of a batch: the one with every
// client's statements (nothing committed, every client failed), the one that
// commits (never run), and after the commit ran but before its answer. Only
// the first is known; in the other two every client of the batch is
// "Unknown", left pending in the journal, and settled against the database by
// history and undo.
TEST_F(DemoServerTest, AConnectionLostAroundACommitIsToldAsItIsAndUndoSettlesIt) {
    using Action = TdsEndpoint::Fault::Action;
    enum class When { BeforeCommit, OnCommit, AfterCommit };
    const struct {
        const char* name;
        When when;
        bool release;
    } cases[] = {
        {"hold, dropped before the commit", When::BeforeCommit, false},
        {"hold, dropped on the commit", When::OnCommit, false},
        {"hold, dropped after the commit", When::AfterCommit, false},
        {"release, dropped before the commit", When::BeforeCommit, true},
        {"release, dropped on the commit", When::OnCommit, true},
        {"release, dropped after the commit", When::AfterCommit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        test::CandidateTab candidates;
        test::HeldTab held;
        if (c.release) {
            // Everyone on hold first, then listed for the release.
            ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
            candidates.place(QDate(2024, 2, 1), m_progress);
            ASSERT_EQ(held.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        } else {
            ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        }
        const std::string before = everything();

        // The batch's request, then its commit (the reads ahead of a batch of
        // clients change nothing and are not counted).
        m_endpoint->setFaults([&](const TdsEndpoint::Request& request) -> TdsEndpoint::Fault {
            const bool batch = request.text.contains("update client_general", Qt::CaseInsensitive);
            const bool commit = request.text.contains("commit transaction", Qt::CaseInsensitive);
            if (c.when == When::BeforeCommit && batch)
                return {Action::DropBefore};
            if (c.when == When::OnCommit && commit)
                return {Action::DropBefore};
            if (c.when == When::AfterCommit && commit)
                return {Action::DropAfter};
            return {};
        });
        auto journal = RunJournal::start(c.release ? RunAction::ReleaseHolds : RunAction::PlaceHolds, kSalon, "Salon");
        JournalRecorder recorder(*journal);
        const RunSummary summary = c.release ? held.release(m_progress, &recorder)
                                             : candidates.place(Clock::today(), m_progress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        m_endpoint->setFaults({});

        // The demo salon's clients are one batch.
        const int clients = summary.clients;
        EXPECT_TRUE(summary.connectionLost);
        EXPECT_EQ(summary.handled, 0);
        EXPECT_EQ(summary.reached(), clients);
        const bool unknown = c.when != When::BeforeCommit;
        EXPECT_EQ(summary.unknown, unknown ? clients : 0);
        EXPECT_EQ(summary.failed, unknown ? 0 : clients);
        EXPECT_EQ(summary.unknownClients.size(), unknown ? clients : 0);
        if (c.release) {
            for (int row = 1; row <= clients; ++row)
                EXPECT_EQ(held.grid.cellText(row, HeldColumn::Status), unknown ? kStatusUnknown : kStatusFailed);
        }
        if (c.when != When::AfterCommit) {
            EXPECT_EQ(everything(), before) << "none of the batch committed";
        }

        // history settles the pending entry against the database.
        std::ostringstream out, err;
        ASSERT_EQ(admin::history({std::to_string(journal->run())}, out, err), 0) << err.str();
        const std::string history = out.str();
        if (unknown) {
            const std::string client = summary.unknownClients.value(0).toStdString();
            EXPECT_NE(history.find(client + (c.when == When::AfterCommit ? ": committed" : ": not committed")),
                      std::string::npos)
                << history;
        }

        // Undo puts back exactly what was committed, the unknown one included.
        std::ostringstream undoOut, undoErr;
        EXPECT_EQ(admin::undo({std::to_string(journal->run())}, undoOut, undoErr), 0) << undoErr.str() << undoOut.str();
        EXPECT_EQ(everything(), before) << undoOut.str();

        // The next load finds the connection lost and opens it again.
        EXPECT_TRUE(dataEnvironment2().connection("KVClient").lost());
        EXPECT_TRUE(reopenLostConnection());
        test::CandidateTab again;
        EXPECT_EQ(again.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        EXPECT_FALSE(reopenLostConnection());
    }
}

// The message of a run that lost its connection names the request it was
// lost at: the read ahead of the next clients (nothing of them sent, none
// counted), a batch's statements, or its commit.
TEST_F(DemoServerTest, TheLostConnectionsMessageNamesTheStepItWasLostAt) {
    using Action = TdsEndpoint::Fault::Action;
    const struct {
        const char* name;
        bool release;
        const char* request; // the first request holding this text is dropped
        Action action;
        const char* step;
    } cases[] = {
        {"hold, at the read-ahead", false, "in (@P1", Action::DropBefore,
         "while the next clients' values were read ahead, before any of them was sent, after 0 of "},
        {"release, at the read-ahead", true, "in (@P1", Action::DropBefore,
         "while the next clients' values were read ahead, before any of them was sent, after 0 of "},
        {"hold, at the batch's statements", false, "update client_general", Action::DropBefore,
         "while a batch of clients' changes was sent (nothing of that batch was changed), after "},
        {"release, at the commit", true, "commit transaction", Action::DropAfter,
         "at the commit of a batch of clients (whether that batch was changed is unknown), after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        test::CandidateTab candidates;
        test::HeldTab held;
        ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        if (c.release) {
            candidates.place(QDate(2024, 2, 1), m_progress);
            ASSERT_EQ(held.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        }
        const std::string before = everything();
        bool dropped = false;
        m_endpoint->setFaults([&](const TdsEndpoint::Request& request) -> TdsEndpoint::Fault {
            if (dropped || !request.text.contains(QLatin1String(c.request), Qt::CaseInsensitive))
                return {};
            dropped = true;
            return {c.action};
        });
        auto journal =
            RunJournal::start(c.release ? RunAction::ReleaseHolds : RunAction::PlaceHolds, kSalon, "Salon");
        JournalRecorder recorder(*journal);
        const RunSummary summary = c.release ? held.release(m_progress, &recorder)
                                             : candidates.place(Clock::today(), m_progress, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        m_endpoint->setFaults({});

        ASSERT_TRUE(dropped);
        EXPECT_TRUE(summary.connectionLost);
        const std::string text = endText(summary, c.release ? RunAction::ReleaseHolds : RunAction::PlaceHolds, "Done");
        EXPECT_NE(text.find(std::string("The connection to the database was lost ") + c.step), std::string::npos)
            << text;
        if (c.action == Action::DropBefore) {
            EXPECT_EQ(everything(), before);
        }
        if (QByteArray(c.request) == "in (@P1") {
            EXPECT_EQ(summary.reached(), 0);
        }
    }
}

// An undo that loses its connection stops there and says at which request:
// the read ahead of its first clients (nothing changed), or a batch's commit.
TEST_F(DemoServerTest, AnUndoThatLosesItsConnectionSaysWhere) {
    using Action = TdsEndpoint::Fault::Action;
    const struct {
        const char* name;
        const char* request;
        Action action;
        const char* step;
    } cases[] = {
        {"at the read-ahead", "in (@P1", Action::DropBefore,
         "lost while the next clients' values were read ahead, before any of them was sent, after 0 of "},
        {"at the commit", "commit transaction", Action::DropAfter,
         "lost at the commit of a batch of clients (whether that batch was changed is unknown), after "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        test::CandidateTab candidates;
        ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
        auto journal = RunJournal::start(RunAction::PlaceHolds, kSalon, "Salon");
        {
            JournalRecorder recorder(*journal);
            const RunSummary placed = candidates.place(QDate(2024, 2, 1), m_progress, &recorder);
            ASSERT_GT(placed.handled, 0);
            journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
        }
        const std::string held = everything();
        bool dropped = false;
        m_endpoint->setFaults([&](const TdsEndpoint::Request& request) -> TdsEndpoint::Fault {
            if (dropped || !request.text.contains(QLatin1String(c.request), Qt::CaseInsensitive))
                return {};
            dropped = true;
            return {c.action};
        });
        std::ostringstream out, err;
        EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), admin::kExitFailure) << out.str();
        m_endpoint->setFaults({});
        ASSERT_TRUE(dropped);
        EXPECT_NE(err.str().find(std::string("The connection to the database was ") + c.step), std::string::npos)
            << err.str();
        if (c.action == Action::DropBefore) {
            EXPECT_EQ(everything(), held);
        }
    }
}

// A client the server refuses fails alone and is the one named, wherever
// the refused statement stands (the client's first statement, its hold read,
// or a later one; the batch's first client or its last) and however the
// error goes: the batch goes on (XACT_ABORT off), the rest of the batch
// never runs with the transaction still open, or the transaction ends (a
// deadlock victim). Its entry in the record says at once that it did not
// commit. An error that closes the connection (severity 20) commits nothing
// and says so: no client is left unknown.
TEST_F(DemoServerTest, AClientTheServerRefusesFailsAloneWhereverItsStatementStandsAndHoweverItsErrorEnds) {
    using Action = TdsEndpoint::StatementFault::Action;
    const struct {
        const char* name;
        Action action;
        TdsEndpoint::ServerError error;
    } behaviours[] = {
        {"the batch goes on", Action::Fail, {547, 16, "The UPDATE statement conflicted with a constraint."}},
        {"the batch is aborted", Action::AbortBatch, {1222, 16, "Lock request time out period exceeded."}},
        {"the transaction ends", Action::EndTransaction,
         {1205, 13, "Transaction was deadlocked and has been chosen as the deadlock victim."}},
        {"the connection closes", Action::CloseConnection, {21, 20, "A severe error occurred on the current command."}},
    };
    enum class Client { Middle, First, Last };
    const struct {
        const char* name;
        const char* statement; // the start of the statement refused
        Client client;
    } places[] = {
        {"a middle client's hold read", "select fhaccount", Client::Middle},
        {"a middle client's update", "update client_general", Client::Middle},
        {"the first client's hold read", "select fhaccount", Client::First},
        {"the last client's update", "update client_general", Client::Last},
    };
    for (const auto& place : places)
        for (const auto& behaviour : behaviours) {
            SCOPED_TRACE(std::string(place.name) + ", " + behaviour.name);
            startAfresh();
            const int heldBefore = onHold();
            test::CandidateTab candidates;
            ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
            const std::size_t clients = candidates.list.clients.size();
            ASSERT_GT(clients, 6u);
            const std::size_t refusedAt = place.client == Client::First ? 0
                                          : place.client == Client::Last ? clients - 1
                                                                         : 4;
            const QString refused = candidates.list.clients.at(refusedAt).key.toString();
            m_endpoint->setStatementFaults(
                [&](const TdsEndpoint::Statement& statement) -> TdsEndpoint::StatementFault {
                    if (statement.sql.trimmed().startsWith(QLatin1String(place.statement), Qt::CaseInsensitive) &&
                        !statement.parameters.isEmpty() &&
                        statement.parameters.back().toString().compare(refused, Qt::CaseInsensitive) == 0)
                        return {behaviour.action, behaviour.error};
                    return {};
                });
            auto journal = RunJournal::start(RunAction::PlaceHolds, kSalon, "Salon");
            RunSummary placed;
            {
                JournalRecorder recorder(*journal);
                placed = candidates.place(Clock::today(), m_progress, &recorder);
                journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
            }
            m_endpoint->setStatementFaults({});
            const QByteArray refusedOnHold =
                QStringLiteral("SELECT count(*) FROM client_general WHERE fhaccount = 1 AND clientuid = '%1'")
                    .arg(refused)
                    .toUtf8();
            EXPECT_EQ(count(refusedOnHold.constData()), 0) << "the refused client is unchanged";
            EXPECT_EQ(placed.unknown, 0);
            std::ostringstream history, historyErr;
            ASSERT_EQ(admin::history({std::to_string(journal->run())}, history, historyErr), 0) << historyErr.str();
            if (behaviour.action == Action::CloseConnection) {
                // Nothing was committed, and nothing is claimed unknown.
                EXPECT_TRUE(placed.connectionLost);
                EXPECT_EQ(placed.lostAt, LostAt::Statements);
                EXPECT_EQ(placed.handled, 0);
                EXPECT_EQ(onHold(), heldBefore);
                EXPECT_EQ(history.str().find(": committed"), std::string::npos) << history.str();
            } else {
                EXPECT_EQ(placed.failed, 1);
                EXPECT_EQ(placed.failedClients.size(), 1) << placed.failedClients.join(" | ").toStdString();
                EXPECT_TRUE(placed.failedClients.front().contains(refused, Qt::CaseInsensitive))
                    << placed.failedClients.front().toStdString();
                // The window paints the refused client's rows, and only those, as not put on hold.
                for (std::size_t client = 0; client < clients; ++client)
                    EXPECT_EQ(candidates.grid.cellText(candidates.rows[client], CandidateColumn::OnHold).isEmpty(),
                              client == refusedAt)
                        << client;
                EXPECT_EQ(placed.reached(), placed.clients);
                EXPECT_EQ(onHold(), heldBefore + placed.handled);
                EXPECT_FALSE(placed.connectionLost);
            }
            // The record names the refused client as not committed, in a mark
            // of its own rather than by comparing values later.
            const RunJournalReader reader(runJournalPath());
            for (const ClientEntry& entry : reader.entries(journal->run())) {
                const bool isRefused = entry.change.clientUid.toString().compare(refused, Qt::CaseInsensitive) == 0;
                if (isRefused || behaviour.action == Action::CloseConnection) {
                    EXPECT_EQ(entry.state, EntryState::RolledBack) << entry.change.clientUid.toString().toStdString();
                }
            }
        }
}

// A table another program keeps locked fails every client on the server's
// lock time-out (error 1222): three in a row stop the run, rather than a
// time-out for each client of the list.
TEST_F(DemoServerTest, ThreeLockTimeOutsInARowStopTheRun) {
    start();
    const int heldBefore = onHold();
    test::CandidateTab candidates;
    ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
    ASSERT_GT(candidates.list.clients.size(), 4u);
    m_endpoint->setStatementFaults([&](const TdsEndpoint::Statement& statement) -> TdsEndpoint::StatementFault {
        if (statement.sql.trimmed().startsWith(QLatin1String("select fhaccount"), Qt::CaseInsensitive))
            return {TdsEndpoint::StatementFault::Action::AbortBatch,
                    {1222, 16, "Lock request time out period exceeded."}};
        return {};
    });
    const RunSummary placed = candidates.place(Clock::today(), m_progress);
    m_endpoint->setStatementFaults({});
    EXPECT_EQ(placed.failed, 3);
    EXPECT_EQ(placed.reached(), 3);
    EXPECT_THAT(placed.databaseLocked.toStdString(), ::testing::HasSubstr("Lock request time out"));
    EXPECT_EQ(onHold(), heldBefore);
}

// A server takes at most 2,100 values in one request. A client with so many
// packages that its release (three values a package) or its undo's reads and
// restores pass that is written in several requests inside its savepoint:
// released whole, and undone whole.
TEST_F(DemoServerTest, AClientWithMorePackagesThanOneRequestTakesIsReleasedAndUndoneWhole) {
    for (const int packages : {700, 2100}) {
        SCOPED_TRACE(packages);
        startAfresh();
        const std::string salon = kSalon.toStdString();
        write("INSERT INTO client_general (clientuid, salonuid, lastname, firstname, deleted, fhaccount, fhstart, "
              "fhfeestatus) VALUES ('BIG', '" + salon + "', 'Big', 'Ann', 0, 1, '2/20/2024', 1)");
        write("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(packages) +
              ") INSERT INTO Client_TanServices (position, clientid, SalonUID, Groups, subGroups, Item, Subitem, "
              "type, expirationdate, unitsleft, deleted) SELECT 'BIG-' || i, 'BIG', '" + salon +
              "', 'Tanning', 'Bed', 'Item ' || i, '10 Sessions', 'SESSIONS', '12/31/2024', 5, 0 FROM n");
        const std::string before = everything();

        test::HeldTab held;
        ASSERT_EQ(held.load(kSalon, QDate(2024, 2, 20), m_progress), LoadResult::Rows);
        auto journal = RunJournal::start(RunAction::ReleaseHolds, kSalon, "Salon");
        RunSummary released;
        {
            JournalRecorder recorder(*journal);
            released = held.release(m_progress, &recorder);
            journal->finish({released.handled, released.failed, released.skipped, released.cancelled});
        }
        EXPECT_EQ(released.failed, 0) << released.failedClients.join(" | ").toStdString();
        EXPECT_EQ(released.unknown, 0);
        EXPECT_EQ(count("SELECT count(*) FROM client_general WHERE clientuid = 'BIG' AND fhaccount = 1"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM Client_TanServices WHERE clientid = 'BIG' AND "
                        "expirationdate COLLATE BINARY = '12/31/2024'"),
                  0)
            << "every package moved";

        std::ostringstream out, err;
        EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), admin::kExitOk) << out.str() << err.str();
        EXPECT_EQ(everything(), before) << out.str();
    }
}

// An undo whose commit went unanswered used to say "failed ... nothing of this
// client was changed" and mark its entries rolled back although the restore
// had committed: it is unknown, left pending, and history settles it.
TEST_F(DemoServerTest, AnUndoWhoseCommitReplyIsLostSaysUnknownAndHistorySettlesIt) {
    start();
    const std::string before = everything();
    test::CandidateTab candidates;
    ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
    auto journal = RunJournal::start(RunAction::PlaceHolds, kSalon, "Salon");
    {
        JournalRecorder recorder(*journal);
        const RunSummary placed = candidates.place(QDate(2024, 2, 1), m_progress, &recorder);
        ASSERT_GT(placed.handled, 0);
        journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
    }
    const std::string held = everything();
    ASSERT_NE(held, before);
    m_endpoint->setFaults([&](const TdsEndpoint::Request& request) -> TdsEndpoint::Fault {
        if (request.kind == "commit" || request.text.contains("commit transaction", Qt::CaseInsensitive))
            return {TdsEndpoint::Fault::Action::DropAfter};
        return {};
    });

    std::ostringstream out, err;
    EXPECT_EQ(admin::undo({std::to_string(journal->run())}, out, err), admin::kExitFailure) << err.str();
    m_endpoint->setFaults({});

    const std::string undo = out.str();
    EXPECT_NE(undo.find("  Unknown: "), std::string::npos) << undo;
    EXPECT_EQ(undo.find("nothing of this client was changed"), std::string::npos) << undo;
    EXPECT_EQ(everything(), before) << "the restore committed";
    const int undoRun = journal->run() + 1;
    std::ostringstream history, historyErr;
    ASSERT_EQ(admin::history({std::to_string(undoRun)}, history, historyErr), 0) << historyErr.str();
    EXPECT_NE(history.str().find(": committed"), std::string::npos) << history.str();
    EXPECT_EQ(history.str().find("rolled back"), std::string::npos) << history.str();
}

TEST_F(DemoServerTest, AServerThatGoesSilentEndsTheRunAtTheTimeOut) {
    start(false, /*commandTimeout=*/1);
    test::CandidateTab candidates;
    ASSERT_EQ(candidates.load(kSalon, kListFrom, m_progress), LoadResult::Rows);
    const std::string before = everything();
    int clientRequests = 0;
    m_endpoint->setFaults([&](const TdsEndpoint::Request& request) -> TdsEndpoint::Fault {
        if (request.kind == "rpc" && request.text.contains("client_general") && ++clientRequests == 1)
            return {TdsEndpoint::Fault::Action::Stall};
        return {};
    });

    RunSummary summary;
    {
        const Watchdog watchdog(std::chrono::seconds(60));
        summary = candidates.place(Clock::today(), m_progress);
    }

    // The stalled request was the batch of every client: none of it committed.
    EXPECT_TRUE(summary.connectionLost);
    EXPECT_EQ(summary.reached(), summary.clients);
    EXPECT_EQ(summary.failed, summary.clients);
    EXPECT_EQ(everything(), before);
    EXPECT_TRUE(dataEnvironment2().connection("KVClient").lost());
}
} // namespace
} // namespace kv
