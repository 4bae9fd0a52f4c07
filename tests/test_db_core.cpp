/*
 * Tests the database layer over SQLite through Qt's SQL module: field values and their
 * conversions, connection-string parsing and the ODBC strings built from it, opening SQLite files
 * named by a connection string, recordsets, transactions, kept prepared statements, and the
 * collation that orders month/day/year date text. Errors arrive as kv::Failure exceptions, and
 * failureNumber turns each one into its number, with 0 meaning success. The database fixtures
 * build a fresh file from a schema in a temporary directory, open a Connection on it and hand out
 * opened Recordsets. The SQLite data-source base is reset after each opening test so that a
 * relative path in one test cannot resolve against another test's directory.
 */
#include "db/ado_codes.h"
#include "db/connection.h"
#include "db/connection_string.h"
#include "db/field_value.h"
#include "db/recordset.h"
#include "db/schema_files.h"
#include "db/sqlite/mdydate_compare.h"
#include "db/sqlite/sqlite_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <filesystem>
#include <iterator>
#include <limits>
#include <string>

using namespace kv;
namespace fs = std::filesystem;

namespace {

// Qt loads its SQL driver plugins only once an application object exists; this
// one serves every test of the program.
int appArgc = 1;
char appName[] = "test_db_core";
// The argument list ends with a null pointer, as a program's own argv does.
char* appArgv[] = {appName, nullptr};
const QCoreApplication application(appArgc, appArgv);

// The number of the kv::Failure that `step` throws; 0 when it throws none.
template <typename Step> int failureNumber(Step&& step) {
    // Only kv::Failure is caught; any other exception escapes and fails the test.
    try {
        step();
    } catch (const Failure& failure) {
        return failure.info().Number;
    }
    return 0;
}

// As the opening tests show, the directory after "sqlite:" in Data Source and the catalog as the
// file name without ".db" select the file, so catalog "Clients" opens Clients.db in that
// directory.
QString sqliteConnectionString(const QString& directory, const QString& catalog) {
    return QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User id=staff;"
                          "Initial Catalog=%1;Data Source=sqlite:%2")
        .arg(catalog, directory);
}

QString qs(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// ---- Field values ----------------------------------------------------------

TEST(FieldValue, DisplayTextShowsEachKindAsAGridCellDoes) {
    // A null value and a null text both show as empty; doubles print without trailing zeros or an
    // exponent, negative zero prints as "0", and a date-time shows only its date in month/day/year
    // form.
    const struct {
        FieldValue value;
        const char* text;
    } cases[] = {
        {FieldValue(), ""},
        {FieldValue("Adams"), "Adams"},
        {FieldValue(QString()), ""},
        {FieldValue(42), "42"},
        {FieldValue(qint64{-7}), "-7"},
        {FieldValue(12.5), "12.5"},
        {FieldValue(0.1), "0.1"},
        {FieldValue(100000000.0), "100000000"},
        {FieldValue(-0.0), "0"},
        {FieldValue(QDateTime(QDate(2020, 3, 20), QTime(15, 30))), "3/20/2020"},
        {FieldValue(QDate(2021, 12, 1)), "12/1/2021"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.toDisplayText(), QString::fromUtf8(c.text)) << c.text;
}

TEST(FieldValue, FromVariantKeepsKindsApart) {
    const QDate date(2020, 3, 15);
    EXPECT_TRUE(FieldValue::fromVariant(QVariant()).isNull());
    // An invalid QVariant, a typed null and an invalid date all become a null field value rather
    // than an empty text or date.
    EXPECT_TRUE(FieldValue::fromVariant(QVariant(QMetaType::fromType<QString>())).isNull()); // typed SQL NULL
    EXPECT_TRUE(FieldValue::fromVariant(QVariant(QDate())).isNull()); // unreadable date
    EXPECT_EQ(FieldValue::fromVariant(QVariant(date)), FieldValue(date));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(QDateTime(date, QTime(8, 0)))),
              FieldValue(QDateTime(date, QTime(8, 0))));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(5)), FieldValue(5));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(qlonglong{1} << 40)), FieldValue(qint64{1} << 40));
    // A boolean comes back as the integer 1, and a byte array comes back as text.
    EXPECT_EQ(FieldValue::fromVariant(QVariant(true)), FieldValue(1));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(12.5)), FieldValue(12.5));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(QStringLiteral("3/15/2020"))), FieldValue("3/15/2020"));
    EXPECT_EQ(FieldValue::fromVariant(QVariant(QByteArray("abc"))), FieldValue("abc"));
}

TEST(FieldValue, ToVariantBindsDatesWithoutTimeAsDates) {
    // Null binds as an invalid QVariant, a date without a time stays a QDate, and integers widen
    // to qlonglong.
    EXPECT_FALSE(FieldValue().toVariant().isValid());
    EXPECT_EQ(FieldValue(QDate(2020, 3, 15)).toVariant(), QVariant(QDate(2020, 3, 15)));
    const QDateTime moment(QDate(2020, 3, 15), QTime(8, 30));
    EXPECT_EQ(FieldValue(moment).toVariant(), QVariant(moment));
    EXPECT_EQ(FieldValue(7).toVariant(), QVariant(qlonglong{7}));
    EXPECT_EQ(FieldValue("x").toVariant(), QVariant(QStringLiteral("x")));
}

// ---- Connection strings ----------------------------------------------------

TEST(ConnectionString, QuotedValuesReadBackUnchanged) {
    // The values hold separators, double and single quotes, braces, an equals sign, outer blanks,
    // an empty value and text shaped like a further attribute.
    const char* values[] = {"plain",   "",    "pa;ss",    "a\"b", "it's",
                            "{brace}", "a=b", " padded ", "\"\"", ";User id=x"};
    // Each value is quoted into both Password and User id and parsed back. A count of exactly six
    // attributes shows that no value split off into an attribute of its own.
    for (const char* raw : values) {
        const QString value = QString::fromUtf8(raw);
        const QString text = QStringLiteral("Provider=SQLOLEDB.1;Password=") + quoteConnectionValue(value) +
                             QStringLiteral(";Persist Security Info=True;User id=") +
                             quoteConnectionValue(value) +
                             QStringLiteral(";Initial Catalog=Clients;Data Source=srv");
        const auto attributes = parseConnectionString(text);
        ASSERT_TRUE(attributes) << raw;
        EXPECT_EQ(attributes->at("Password"), value) << raw;
        EXPECT_EQ(attributes->at("User ID"), value) << raw; // names ignore letter case
        EXPECT_EQ(attributes->at("Data Source"), "srv") << raw;
        EXPECT_EQ(attributes->size(), 6u) << raw; // no value added an attribute
    }
    // A plain value stays unquoted, while one holding a double quote is wrapped in double quotes
    // with the inner quote doubled.
    EXPECT_EQ(quoteConnectionValue("plain"), "plain");
    EXPECT_EQ(quoteConnectionValue("a\"b"), "\"a\"\"b\"");
}

TEST(ConnectionString, FirstOfARepeatedNameWinsAndMalformedTextIsRefused) {
    // The empty segment ";;" and the trailing ";" are skipped, and names compare without letter
    // case, so "user id" repeats "User ID" and the first value is kept.
    const auto attributes = parseConnectionString("User ID=first;user id=second;;Data Source=x;");
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->at("User ID"), "first");
    EXPECT_EQ(attributes->at("Data Source"), "x");

    // Refused: an unterminated quote, text after a closing quote, a name with no "=", and an empty
    // name.
    for (const char* bad : {"Password=\"open", "Password=\"a\"b;", "Provider", "=value"})
        EXPECT_FALSE(parseConnectionString(QString::fromUtf8(bad))) << bad;
}

TEST(ConnectionString, OdbcFormQuotesOnlyWhereNeededInTheFormEachDriverReads) {
    // The password holds both '}' and ';', and the data source names an instance after a
    // backslash.
    const ConnectionAttributes plain = {{"Password", "p}w;x"},
                                        {"User id", "staff"},
                                        {"Initial Catalog", "Clients"},
                                        {"Data Source", "srv\\SQL2019"}};
    // The secure variant adds integrated login and encryption; the local variant uses "(local)"
    // with a port and a password that starts with '{'.
    ConnectionAttributes secure = plain;
    secure["Integrated Security"] = "SSPI";
    secure["Use Encryption for Data"] = "True";
    ConnectionAttributes local = plain;
    local["Data Source"] = "(local),1500";
    local["Password"] = "{lead";

    const struct {
        const ConnectionAttributes* attributes;
        const char* driver;
        const char* expected;
    } cases[] = {
        // Driver 18 and 17: ODBC's braces with '}' doubled; the server decides
        // about encryption unless the security suffix asks for it, and the
        // integrated login sends no user name or password.
        {&plain, "ODBC Driver 18 for SQL Server",
         "DRIVER={ODBC Driver 18 for SQL Server};Server=srv\\SQL2019;Database=Clients;Encrypt=no;UID=staff;"
         "PWD={p}}w;x};"},
        {&secure, "ODBC Driver 17 for SQL Server",
         "DRIVER={ODBC Driver 17 for SQL Server};Server=srv\\SQL2019;Database=Clients;Encrypt=yes;"
         "TrustServerCertificate=no;Trusted_Connection=yes;"},
        {&local, "ODBC Driver 18 for SQL Server",
         "DRIVER={ODBC Driver 18 for SQL Server};Server=localhost,1500;Database=Clients;Encrypt=no;UID=staff;"
         "PWD={{lead};"},
        // FreeTDS 1.3: braces only around values holding ';' or starting with
        // '{', nothing doubled; the protocol is pinned.
        {&plain, "FreeTDS",
         "DRIVER={FreeTDS};Server=srv\\SQL2019;Database=Clients;UID=staff;PWD={p}w;x};TDS_Version=7.4;"
         "Encryption=request;"},
        {&secure, "FreeTDS",
         "DRIVER={FreeTDS};Server=srv\\SQL2019;Database=Clients;UID=staff;PWD={p}w;x};TDS_Version=7.4;"
         "Encryption=require;"},
        {&local, "FreeTDS",
         "DRIVER={FreeTDS};Server=localhost;Port=1500;Database=Clients;UID=staff;PWD={{lead};TDS_Version=7.4;"
         "Encryption=request;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(odbcConnectionString(*c.attributes, c.driver), QString::fromUtf8(c.expected)) << c.driver;
}

TEST(ConnectionString, AValueADriverCannotCarryIsRefusedWithoutShowingIt) {
    // The FreeTDS form doubles nothing inside braces, so a password holding "};" cannot be written
    // there and must be refused. The Failure has to name the password without repeating any of its
    // text.
    ConnectionAttributes attributes = {{"Password", "ab};UID=sa"},
                                       {"User id", "staff"},
                                       {"Initial Catalog", "Clients"},
                                       {"Data Source", "srv"}};
    std::string description;
    try {
        odbcConnectionString(attributes, "FreeTDS");
        ADD_FAILURE() << "a password holding \"};\" went to FreeTDS";
    } catch (const Failure& failure) {
        description = failure.info().Description;
    }
    EXPECT_NE(description.find("password"), std::string::npos) << description;
    EXPECT_EQ(description.find("ab};"), std::string::npos) << description;
    // ODBC's own rule carries it.
    EXPECT_TRUE(
        odbcConnectionString(attributes, "ODBC Driver 18 for SQL Server").contains("PWD={ab}};UID=sa};"));
}

TEST(ConnectionString, WindowsServerNamesMapToAHostAPortAndAnInstance) {
    // "(local)" in any letter case and "." both map to localhost. Text after a backslash is the
    // instance and text after a comma is the port, with blanks trimmed. When a port is given, the
    // instance is dropped.
    const struct {
        const char* dataSource;
        const char* host;
        const char* instance;
        int port;
    } cases[] = {
        {"db01", "db01", "", 0},
        {"(local)", "localhost", "", 0},
        {"(LOCAL)\\SQLEXPRESS", "localhost", "SQLEXPRESS", 0},
        {".", "localhost", "", 0},
        {".\\SQLEXPRESS", "localhost", "SQLEXPRESS", 0},
        {"db01,1501", "db01", "", 1501},
        {" db01 , 1501 ", "db01", "", 1501},
        {"db01\\SALON,1502", "db01", "", 1502}, // a port needs no instance lookup
        {"10.0.0.5\\SALON", "10.0.0.5", "SALON", 0},
    };
    for (const auto& c : cases) {
        const SqlServerAddress address = sqlServerAddress(c.dataSource);
        EXPECT_EQ(address.host, c.host) << c.dataSource;
        EXPECT_EQ(address.instance, c.instance) << c.dataSource;
        EXPECT_EQ(address.port, c.port) << c.dataSource;
    }
    // A port that is empty, not a number, 0 or above 65535 throws instead of falling back to the
    // default.
    for (const char* bad : {"db01,", "db01,abc", "db01,0", "db01,70000"})
        EXPECT_THROW(sqlServerAddress(bad), Failure) << bad;
}

// ---- Opening SQLite databases ----------------------------------------------

class SqliteOpen : public ::testing::Test {
protected:
    // Resetting the base keeps a later test from resolving a relative data source against this
    // test's directory.
    void TearDown() override { setSqliteDataSourceBase({}); }
    test::TempDir m_dir;
};

TEST_F(SqliteOpen, OpensExistingFilesOnlyAndFailsAtOpenForFilesThatAreNoDatabase) {
    // The files are a valid database, one under a directory name with blanks, '#', '?', '%' and a
    // non-ASCII file name, a 4096-byte file of 'x' that is no database, and one under the relative
    // directory "data".
    createDatabaseFromSchema(m_dir / "Clients.db", kEmptySchema);
    const fs::path odd = m_dir / "odd dir #1 ?%";
    fs::create_directories(odd);
    createDatabaseFromSchema(odd / "Sälon.db", kEmptySchema);
    m_dir.write("Garbage.db", std::string(4096, 'x'));
    fs::create_directories(m_dir / "data");
    createDatabaseFromSchema(m_dir / "data" / "Rel.db", kEmptySchema);
    setSqliteDataSourceBase(m_dir.path());

    const struct {
        QString directory;
        QString catalog;
        int expectedNumber; // 0: opens
    } cases[] = {
        {qs(m_dir.path()), "Clients", 0},
        {qs(odd), QString::fromUtf8("Sälon"), 0}, // blanks, '#', '?', '%' and non-ASCII in the path
        {"data", "Rel", 0},                       // relative to the data-source base
        {qs(m_dir.path()), "Missing", 14},        // SQLITE_CANTOPEN
        {qs(m_dir.path()), "Garbage", 26},        // SQLITE_NOTADB
    };
    // Each case uses a fresh Connection. The description is captured and the Failure rethrown, so
    // failureNumber still sees the number.
    for (const auto& c : cases) {
        Connection connection("KVClient");
        connection.setConnectionString(sqliteConnectionString(c.directory, c.catalog));
        std::string description;
        const int number = failureNumber([&] {
            try {
                connection.open();
            } catch (const Failure& failure) {
                description = failure.info().Description;
                throw;
            }
        });
        EXPECT_EQ(number, c.expectedNumber) << c.catalog.toStdString() << ": " << description;
        // A failed open leaves the connection closed, not half open.
        EXPECT_EQ(connection.state(), c.expectedNumber == 0 ? ado::StateOpen : ado::StateClosed);
        if (c.expectedNumber == 14) {
            EXPECT_EQ(description, "unable to open database file");
        }
    }
    // Opening a missing file must not create it.
    EXPECT_FALSE(fs::exists(m_dir / "Missing.db")); // never created
}

TEST_F(SqliteOpen, StateErrorsFollowThePlatformObjects) {
    createDatabaseFromSchema(m_dir / "Clients.db", kEmptySchema);
    Connection connection("KVClient");
    // Closing or executing before any open fails with the closed-object error.
    EXPECT_EQ(failureNumber([&] { connection.close(); }), ado::ErrObjectClosed);
    EXPECT_EQ(failureNumber([&] { connection.execute("PRAGMA user_version"); }), ado::ErrObjectClosed);

    // A malformed string is only detected at open, not when it is set.
    connection.setConnectionString("Provider=SQLOLEDB.1;Password=\"unterminated");
    EXPECT_EQ(failureNumber([&] { connection.open(); }), ado::ErrBadConnectionString);

    connection.setConnectionString(sqliteConnectionString(qs(m_dir.path()), "Clients"));
    connection.open();
    EXPECT_TRUE(connection.isSqlite());
    // Opening twice fails, but close followed by open works, so a Connection can be reused.
    EXPECT_EQ(failureNumber([&] { connection.open(); }), ado::ErrObjectOpen);
    connection.close();
    EXPECT_EQ(connection.state(), ado::StateClosed);
    connection.open(); // a closed connection opens again
    EXPECT_EQ(connection.state(), ado::StateOpen);
}

TEST_F(SqliteOpen, EverySchemaMakesAWalDatabaseAndAnExistingFileIsLeftAlone) {
    // Each schema must give a database in WAL journal mode. Creating over an existing file fails
    // with 58 and leaves the file alone, and an unknown schema resource fails with 53 and leaves
    // no file behind.
    for (const char* schema : {kClientsSchema, kSalonSchema, kEmptySchema}) {
        const fs::path file = m_dir / "Schema.db";
        createDatabaseFromSchema(file, schema);
        Connection connection("check");
        connection.setConnectionString(sqliteConnectionString(qs(m_dir.path()), "Schema"));
        connection.open();
        Recordset mode;
        mode.setActiveConnection(&connection);
        mode.setSource("PRAGMA journal_mode");
        mode.open();
        EXPECT_EQ(mode.value(0), FieldValue("wal")) << schema;
        connection.close();

        EXPECT_EQ(failureNumber([&] { createDatabaseFromSchema(file, schema); }), 58) << schema;
        // The file is removed so the next schema starts from no file.
        fs::remove(file);
    }
    EXPECT_EQ(failureNumber([&] { createDatabaseFromSchema(m_dir / "x.db", ":/schema/none.sql"); }), 53);
    EXPECT_FALSE(fs::exists(m_dir / "x.db"));
}

// ---- Recordsets and transactions -------------------------------------------

class RecordsetTest : public ::testing::Test {
protected:
    // Four clients are inserted: c2 has a lowercase last name, c3 holds text that is no date in
    // the date column fhstart, and c4 has a null first name and fhstart.
    void SetUp() override {
        createDatabaseFromSchema(m_dir / "Clients.db", kClientsSchema);
        m_connection.setConnectionString(sqliteConnectionString(qs(m_dir.path()), "Clients"));
        m_connection.open();
        // A default QVariant binds as SQL NULL, which DateColumnsGiveDatesAndNullsGiveNull reads
        // back as a null first name.
        const QVariant null;
        const QVariantList rows[] = {
            {"c1", "S1", "Adams", "Amy", "3/15/2020"},
            {"c2", "S1", "baker", "Bob", "12/1/2021"},
            {"c3", "S1", "Carter", "Cid", "not a date"},
            {"c4", "S1", "Doe", null, null},
        };
        for (const QVariantList& row : rows)
            m_connection.execute(
                "insert into client_general (clientuid, salonuid, lastname, firstname, fhstart) "
                "values (?, ?, ?, ?, ?)",
                row);
    }

    // The returned recordset points at m_connection, so it must not outlive the fixture.
    Recordset opened(const QString& sql, const QVariantList& parameters = {}) {
        Recordset recordset;
        recordset.setActiveConnection(&m_connection);
        recordset.setSource(sql, parameters);
        recordset.open();
        return recordset;
    }

    test::TempDir m_dir;
    // Declared after m_dir, so the connection is destroyed before the directory object.
    Connection m_connection{"KVClient"};
};

TEST_F(RecordsetTest, ReadsEveryRowAtOnceWithFieldsByNameInAnyCase) {
    Recordset clients = opened("select * from client_general order by clientuid");
    EXPECT_EQ(clients.state(), ado::StateOpen);
    // Every row is read at open, so the count is known before any move.
    EXPECT_EQ(clients.recordCount(), 4);
    EXPECT_EQ(clients.field("LASTNAME"), FieldValue("Adams"));
    EXPECT_EQ(clients.field("ClientUid"), FieldValue("c1"));
    // The deleted column is never inserted; its column default comes back as the number 0.
    EXPECT_EQ(clients.field("deleted"), FieldValue(0)); // column default, a number
    EXPECT_EQ(clients.value(clients.fieldIndex("FirstName")), FieldValue("Amy"));
    EXPECT_EQ(clients.fieldIndex("no such column"), -1);
    // An unknown name or an out-of-range index fails with ItemNotFound, while fieldIndex reports
    // -1 without throwing.
    EXPECT_EQ(failureNumber([&] { (void)clients.field("no such column"); }), ado::ErrItemNotFound);
    EXPECT_EQ(failureNumber([&] { (void)clients.value(99); }), ado::ErrItemNotFound);

    int rows = 0;
    for (; !clients.eof(); clients.moveNext())
        ++rows;
    EXPECT_EQ(rows, 4);
    // Past the last row, both reading a field and moving on fail with no current record.
    EXPECT_EQ(failureNumber([&] { (void)clients.field("lastname"); }), ado::ErrNoCurrentRecord);
    EXPECT_EQ(failureNumber([&] { clients.moveNext(); }), ado::ErrNoCurrentRecord);

    clients.close();
    EXPECT_EQ(clients.state(), ado::StateClosed);
    // A closed recordset still reports eof, but asking for its count fails.
    EXPECT_TRUE(clients.eof());
    EXPECT_EQ(failureNumber([&] { (void)clients.recordCount(); }), ado::ErrObjectClosed);
}

TEST_F(RecordsetTest, DateColumnsGiveDatesAndNullsGiveNull) {
    // fhstart is a declared date column: date text becomes a QDate, other text stays text and null
    // stays null.
    Recordset clients = opened("select clientuid, fhstart, firstname from client_general order by clientuid");
    const FieldValue expected[] = {FieldValue(QDate(2020, 3, 15)), FieldValue(QDate(2021, 12, 1)),
                                   FieldValue("not a date"), FieldValue()};
    for (const FieldValue& fhstart : expected) {
        ASSERT_FALSE(clients.eof());
        EXPECT_EQ(clients.field("fhstart"), fhstart)
            << clients.field("clientuid").toDisplayText().toStdString();
        clients.moveNext();
    }
    EXPECT_TRUE(
        opened("select firstname from client_general where clientuid = 'c4'").field("firstname").isNull());
    // A text column holding date text stays text: only declared date columns convert.
    EXPECT_TRUE(opened("select '3/15/2020' as t").field("t").isText());
}

TEST_F(RecordsetTest, EmptyResultsMaxRecordsAndParameters) {
    // The parameter is bound to "?", and even an empty result exposes its columns.
    Recordset none = opened("select * from client_general where clientuid = ?", {"nobody"});
    EXPECT_TRUE(none.eof());
    EXPECT_EQ(none.recordCount(), 0);
    EXPECT_EQ(none.fieldIndex("clientuid"), 0); // the columns are known all the same

    Recordset limited;
    limited.setActiveConnection(&m_connection);
    // The limit is set before open and caps the rows kept, even though the table has four.
    limited.setMaxRecords(2);
    limited.setSource("select * from client_general");
    limited.open();
    EXPECT_EQ(limited.recordCount(), 2);

    // Dates compare as dates, also against a bound date (which SQLite stores in
    // ISO form); text that is no date sorts after every date.
    Recordset since = opened("select clientuid from client_general where fhstart >= ? order by fhstart",
                             {QDate(2020, 3, 16)});
    // c1's 3/15/2020 is before the bound 2020-03-16 and c4's null never compares, which leaves c2
    // (12/1/2021) first, then c3, whose non-date text sorts after every date.
    ASSERT_EQ(since.recordCount(), 2);
    EXPECT_EQ(since.field("clientuid"), FieldValue("c2"));
    since.moveNext();
    EXPECT_EQ(since.field("clientuid"), FieldValue("c3"));
}

TEST_F(RecordsetTest, FailedOpenLeavesItClosed) {
    Connection closed("KVClosed");
    // No connection and an unopened connection both give invalid connection, empty SQL gives no
    // command, and an SQLite error passes through with SQLite's own number.
    const struct {
        Connection* connection;
        const char* sql;
        int expectedNumber;
    } cases[] = {
        {nullptr, "select 1", ado::ErrInvalidConnection},
        {&closed, "select 1", ado::ErrInvalidConnection},
        {&m_connection, "", ado::ErrNoCommand},
        {&m_connection, "select * from no_such_table", 1}, // SQLITE_ERROR
    };
    for (const auto& c : cases) {
        Recordset recordset;
        recordset.setActiveConnection(c.connection);
        recordset.setSource(c.sql);
        EXPECT_EQ(failureNumber([&] { recordset.open(); }), c.expectedNumber) << c.sql;
        EXPECT_EQ(recordset.state(), ado::StateClosed) << c.sql;
        EXPECT_TRUE(recordset.eof());
    }
    Recordset open = opened("select 1");
    // Opening an already open recordset fails with object open.
    EXPECT_EQ(failureNumber([&] { open.open(); }), ado::ErrObjectOpen);
}

TEST_F(RecordsetTest, RollbackLeavesNoChangeAndCommitStores) {
    m_connection.beginTrans();
    // Transactions do not nest: a second begin is refused.
    EXPECT_EQ(failureNumber([&] { m_connection.beginTrans(); }), ado::ErrTransactionExists);
    m_connection.execute("update client_general set lastname = ? where clientuid = ?", {"Changed", "c1"});
    m_connection.rollbackTrans();
    EXPECT_FALSE(m_connection.inTransaction());
    EXPECT_EQ(opened("select lastname from client_general where clientuid='c1'").field("lastname"),
              FieldValue("Adams"));

    m_connection.beginTrans();
    // execute returns the number of rows changed: 1 when the key matches and 0 when none does.
    EXPECT_EQ(
        m_connection.execute("update client_general set lastname = ? where clientuid = ?", {"Changed", "c1"}),
        1); // rows changed
    EXPECT_EQ(
        m_connection.execute("update client_general set lastname = ? where clientuid = ?", {"X", "none"}), 0);
    m_connection.commitTrans();
    EXPECT_EQ(opened("select lastname from client_general where clientuid='c1'").field("lastname"),
              FieldValue("Changed"));

    // Committing with no transaction open fails, and a failing statement outside a recordset
    // carries SQLite's number 1.
    EXPECT_EQ(failureNumber([&] { m_connection.commitTrans(); }), ado::ErrNoTransaction);
    EXPECT_EQ(failureNumber([&] { m_connection.execute("update nowhere set x = 1"); }), 1);
}

// Statements are prepared once per connection and kept: a kept statement must
// carry nothing from one use to the next.
TEST_F(RecordsetTest, KeptStatementsCarryNoValueNoLockAndNoFailureToTheirNextUse) {
    const QString byId = QStringLiteral("select lastname from client_general where clientuid = ?");
    // The same SQL with different parameters reuses one kept statement. The third use, c1 after
    // c2, checks that no earlier binding or result stays behind.
    for (const auto& [id, lastName] : {std::pair{"c1", "Adams"}, {"c2", "baker"}, {"c1", "Adams"}})
        EXPECT_EQ(opened(byId, {id}).field("lastname"), FieldValue(lastName)) << id;

    // A statement that failed runs again.
    const QString insert = QStringLiteral("insert into client_general (clientuid, lastname) values (?, ?)");
    // The duplicate key c1 fails with a constraint error, and the same statement then inserts c5,
    // so a failure leaves the statement usable.
    EXPECT_EQ(failureNumber([&] { m_connection.execute(insert, {"c1", "Again"}); }), 19); // SQLITE_CONSTRAINT
    EXPECT_EQ(m_connection.execute(insert, {"c5", "Evans"}), 1);

    // A result read only in part leaves no read open: another connection can
    // reset the whole log, which waits for no reader.
    Recordset partial;
    partial.setActiveConnection(&m_connection);
    partial.setMaxRecords(1);
    partial.setSource("select * from client_general");
    partial.open();
    Connection other("KVOther");
    other.setConnectionString(sqliteConnectionString(qs(m_dir.path()), "Clients"));
    other.open();
    // SQLite's TRUNCATE checkpoint reports busy in its first column if any reader still holds the
    // log, which is how a partial read that stayed open would show up.
    Recordset checkpoint;
    checkpoint.setActiveConnection(&other);
    checkpoint.setSource("PRAGMA wal_checkpoint(TRUNCATE)");
    checkpoint.open();
    EXPECT_EQ(checkpoint.value(0), FieldValue(0)); // not busy

    // More distinct statements than are kept: each still runs, and runs again.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(opened(QStringLiteral("select %1 as n").arg(i)).field("n"), FieldValue(i));

    // A statement still lent out when the kept ones are let go finishes its
    // work, and goes when given back; the next use prepares it again.
    {
        // The statement is made with the connection's store as its home, and the store is cleared
        // while the statement is still lent out. Binding and reading must still work, and the
        // statement goes away when this scope ends.
        SqliteStatement lent(sqliteHandle(m_connection.database()), byId, &m_connection.sqliteStatements());
        m_connection.sqliteStatements().clear();
        lent.bind({"c2"});
        EXPECT_EQ(lent.readAll(0).rows, 1);
    }
    EXPECT_EQ(opened(byId, {"c2"}).field("lastname"), FieldValue("baker"));

    // Kept statements do not keep the database open: closing it ends SQLite's
    // connection, so the last one out removes the log.
    other.close();
    m_connection.close();
    // SQLite removes the WAL file only when its last connection closes, so any kept statement left
    // alive would keep the file.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "Clients.db-wal"));
    // After reopening, statements are prepared afresh, and c5, inserted outside any transaction,
    // is still stored.
    m_connection.open();
    EXPECT_EQ(opened(byId, {"c5"}).field("lastname"), FieldValue("Evans"));
}

// Rows are copied compactly at open and become field values only where they
// are read: each value must come back as it was stored whichever rows were
// read before it, also where a text repeats the row above (the copy is kept
// once), where a column changes kind from one row to the next, and where rows
// were passed without being read. Long texts and many rows fill several of
// the store's growing chunks.
// A date binds as the ISO text Qt writes for it, the form the date collation
// and every stored ISO date compare with: padded, at the ends of the range,
// and beyond the four digits (written by Qt itself).
TEST_F(RecordsetTest, ADateBindsAsQtsIsoText) {
    // The dates are ordinary, padded, the year 1, the year 9999, a five-digit year, a negative
    // year and an invalid date. Each is compared with date.toString(Qt::ISODate) rather than fixed
    // text, so the check follows whatever Qt writes.
    for (const QDate& date : {QDate(2020, 3, 15), QDate(2020, 12, 5), QDate(1, 1, 1), QDate(9999, 12, 31),
                              QDate(12345, 6, 7), QDate(-44, 3, 15), QDate()}) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        // A single-statement batch; stored holds the rows it returned.
        const std::vector<StatementResult> results =
            m_connection.executeBatch({{QStringLiteral("select ?"), {QVariant(date)}, true}});
        ASSERT_EQ(results.size(), 1u);
        ASSERT_EQ(results[0].stored.size(), 1u);
        EXPECT_EQ(results[0].stored[0].value(0).toString(), date.toString(Qt::ISODate));
    }
}

TEST_F(RecordsetTest, EveryValueComesBackAsStoredWhicheverRowsAreRead) {
    const QString longText(300, QChar(u'x'));
    const QString longerText(1000, QChar(u'\u00e9')); // two bytes each
    // Seven raw bytes, stored as RawText, must read back as RawText and not be turned into text.
    const QByteArray raw("\xff\xfe name", 7);
    struct Stored {
        QVariant stored;
        FieldValue read;
    };
    // Repeats sit next to each other ("abc", empty texts, raw bytes, long texts) to exercise the
    // copy kept once, and kinds change from row to row: text, integer, the text "5", a real and
    // null, plus the qint64 extremes.
    const Stored values[] = {
        {"abc", FieldValue("abc")},
        {"abc", FieldValue("abc")},
        {qint64{5}, FieldValue(5)},
        {"abc", FieldValue("abc")},
        {"5", FieldValue("5")},
        {5.5, FieldValue(5.5)},
        {QVariant(), FieldValue()},
        {QStringLiteral(""), FieldValue(QString(""))},
        {QStringLiteral(""), FieldValue(QString(""))},
        {QVariant(), FieldValue()},
        {QStringLiteral(""), FieldValue(QString(""))},
        {QVariant::fromValue(RawText{raw}), FieldValue(RawText{raw})},
        {QVariant::fromValue(RawText{raw}), FieldValue(RawText{raw})},
        {longText, FieldValue(longText)},
        {longText, FieldValue(longText)},
        {QString(64, QChar(u'y')), FieldValue(QString(64, QChar(u'y')))},
        {QStringLiteral("Zo\u00eb"), FieldValue(QStringLiteral("Zo\u00eb"))},
        {longerText, FieldValue(longerText)},
        {std::numeric_limits<qint64>::min(), FieldValue(std::numeric_limits<qint64>::min())},
        {std::numeric_limits<qint64>::max(), FieldValue(std::numeric_limits<qint64>::max())},
        {qint64{-1}, FieldValue(-1)},
    };
    // d is declared as a date: date text converts, ISO text with a time becomes a date-time,
    // non-date text stays text and an integer stays an integer.
    const Stored dates[] = {
        {"3/15/2020", FieldValue(QDate(2020, 3, 15))},
        {"3/15/2020", FieldValue(QDate(2020, 3, 15))},
        {"2021-12-01 14:30", FieldValue(QDateTime(QDate(2021, 12, 1), QTime(14, 30)))},
        {QVariant(), FieldValue()},
        {"not a date", FieldValue("not a date")},
        {qint64{7}, FieldValue(7)},
        {"3/15/2020", FieldValue(QDate(2020, 3, 15))},
    };
    constexpr int kRows = 2500;
    // Each row's expected values come from its number modulo the table sizes, so row 22 uses
    // values[1] and dates[1].
    const auto valueOf = [&](int row) -> const Stored& { return values[row % std::size(values)]; };
    const auto dateOf = [&](int row) -> const Stored& { return dates[row % std::size(dates)]; };

    m_connection.execute("create table kinds (n integer primary key, v, d date)");
    // One transaction around all 2500 inserts.
    m_connection.beginTrans();
    for (int row = 0; row < kRows; ++row)
        m_connection.execute("insert into kinds values (?, ?, ?)",
                             {row, valueOf(row).stored, dateOf(row).stored});
    m_connection.commitTrans();

    // Every row; every seventh; only the last.
    for (const int step : {1, 7, kRows}) {
        Recordset result = opened("select v, d from kinds order by n");
        ASSERT_EQ(result.recordCount(), kRows);
        for (int row = 0; !result.eof(); ++row, result.moveNext()) {
            if (row % step != step - 1)
                continue;
            // The reference is taken before column d is read and checked after, so reading another
            // column of the row must not disturb it.
            const FieldValue& v = result.value(0);
            EXPECT_EQ(result.field("d"), dateOf(row).read) << "row " << row << ", every " << step;
            // Still the row's value after another column of the row was read.
            EXPECT_EQ(v, valueOf(row).read) << "row " << row << ", every " << step;
        }
    }
}

// ---- The date collation ----------------------------------------------------

int collate(const std::string& left, const std::string& right) {
    // The comparison gets a null user-data pointer and its result is reduced to -1, 0 or 1, so the
    // tests check only its sign.
    const int order = mdydate_compare(nullptr, static_cast<int>(left.size()), left.data(),
                                      static_cast<int>(right.size()), right.data());
    return (order > 0) - (order < 0);
}

TEST(MdyDateCollation, ComparesDatesAsDatesAndEverythingElseBytewise) {
    const struct {
        const char* left;
        const char* right;
        int order;
    } cases[] = {
        {"3/15/20", "3/15/2020", 0}, // two-digit years 00-49 are 20xx
        {"3/15/20", "2020-03-15", 0},
        {"03/05/2020", "3/5/2020", 0},
        {"1/1/30", "1/1/2030", 0},
        {"12/31/49", "12/31/2049", 0},
        {"1/1/50", "1/1/1950", 0}, // 50-99 are 19xx
        {"12/31/99", "1/1/2000", -1},
        {"9/1/2019", "3/15/20", -1}, // as text '9' > '3'
        {"12/1/2021", "3/15/20", 1}, // as text '1' < '3'
        {"2020-06-01", "12/1/2021", -1},
        {"2/29/2020", "3/1/2020", -1},
        {"3/15/2020 9:00 PM", "3/15/2020 10:00 PM", -1},
        {"3/15/2020 12:00 AM", "3/15/2020", 0},
        {"3/15/2020 12:30pm", "3/15/2020 12:30:00", 0},
        {"2020-03-15T08:00:00", "3/15/2020 8:00 AM", 0},
        {"2020-03-15 08:00:00.5", "2020-03-15 08:00:00", 1},
        {" 3/15/2020 ", "3/15/2020", 0},
        {"3/15/2020", "3/15/2020x", -1}, // dates before every other text
        {"2/30/2020", "1/1/1900", 1},    // no such day: no date
        {"13/1/2020", "1/1/1900", 1},
        {"3/15/202", "1/1/1900", 1},
        {"3/15/2020 25:00", "1/1/1900", 1},
        {"", "1/1/1900", 1},
        {"abc", "abd", -1},
        {"ab", "abc", -1},
        {"", "a", -1},
        {"ABC", "abc", -1},
        {"same", "same", 0},
    };
    // Each pair is checked both ways, and the reverse order must be the negation.
    for (const auto& c : cases) {
        EXPECT_EQ(collate(c.left, c.right), c.order) << c.left << " vs " << c.right;
        EXPECT_EQ(collate(c.right, c.left), -c.order) << c.right << " vs " << c.left;
    }
}

TEST(MdyDateCollation, ReadsOnlyTheGivenLength) {
    // Only the first 9 of the buffer's characters may be read, so the trailing digits must be
    // ignored.
    const char buffer[] = "3/15/2020999";
    const std::string withNul("3/15/2020\0junk", 14);
    EXPECT_EQ(mdydate_compare(nullptr, 9, buffer, 9, "3/15/2020"), 0);
    EXPECT_EQ(collate(withNul, "3/15/2020"), 1);                    // an embedded NUL makes it no date
    EXPECT_EQ(collate(withNul, std::string("3/15/2020\0", 10)), 1); // and compares past the NUL
    // Zero lengths with null pointers compare equal, so nothing is read when the length is 0.
    EXPECT_EQ(mdydate_compare(nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST_F(RecordsetTest, DateColumnsSortAsDates) {
    // With c4 set to ISO text, the order is c1 (2020-03-15), c4 (2020-06-01), c2 (2021-12-01),
    // then c3, whose text is no date.
    m_connection.execute("update client_general set fhstart = '2020-06-01' where clientuid = 'c4'");
    Recordset sorted = opened("select clientuid from client_general order by fhstart");
    QStringList order;
    for (; !sorted.eof(); sorted.moveNext())
        order << sorted.field("clientuid").text();
    EXPECT_EQ(order, QStringList({"c1", "c4", "c2", "c3"}));
}

} // namespace
