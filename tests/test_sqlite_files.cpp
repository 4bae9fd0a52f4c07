// Embedded database files that open but could not serve the program, and date
// columns that hold a time of day.
#include "core/program_settings.h"
#include "db/connection.h"
#include "db/connection_setup.h"
#include "db/connection_string.h"
#include "db/locations.h"
#include "db/recordset.h"
#include "db/schema_files.h"
#include "errors/error_info.h"
#include "tests/support/temp_dir.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Builds the program's connection text with an empty password and a Data Source of sqlite:
// followed by the directory; the catalog picks the file catalog.db in that directory.
QString sqliteConnectionText(const fs::path& directory, const QString& catalog) {
    return QStringLiteral("Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User id=staff;"
                          "Initial Catalog=%1;Data Source=%2")
        .arg(catalog, quoteConnectionValue("sqlite:" + QString::fromStdString(directory.string())));
}

// The failure number of opening the catalog (0 when it opens) and its text.
std::pair<int, std::string> openFailure(const fs::path& directory, const QString& catalog) {
    Connection connection("KVClient");
    connection.setConnectionString(sqliteConnectionText(directory, catalog));
    try {
        connection.open();
        return {0, {}};
    } catch (const Failure& failure) {
        return {failure.info().Number, failure.info().Description};
    }
}

TEST(SqliteFiles, AFileThatCouldOnlyBeReadOrHoldsNothingFailsAtOpen) {
    test::TempDir dir;
    // Clients.db is built from the empty schema and opens; Empty.db has zero bytes; Locked.db is
    // built the same way and then made read-only for everyone.
    createDatabaseFromSchema(dir / "Clients.db", kEmptySchema);
    dir.write("Empty.db", "");
    createDatabaseFromSchema(dir / "Locked.db", kEmptySchema);
    fs::permissions(dir / "Locked.db",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    EXPECT_EQ(openFailure(dir.path(), "Clients").first, 0);

    const auto [emptyNumber, emptyText] = openFailure(dir.path(), "Empty");
    EXPECT_EQ(emptyNumber, 26); // SQLITE_NOTADB
    EXPECT_NE(emptyText.find("Empty.db is empty"), std::string::npos) << emptyText;

    // Root may write to a read-only file: the open then runs in a child
    // process as an ordinary user, who may use the directory but not the file.
    fs::permissions(dir.path(), fs::perms::all);
    // The child does the open and reports only through its exit code, because expectations checked
    // in a forked child would not reach the parent's results.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root changes its group before its user, because after setuid it could no longer change
        // its group; exit code 100 means neither change worked.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        const auto [number, text] = openFailure(dir.path(), "Locked");
        const bool named = text.find("Locked.db can only be opened for reading") != std::string::npos;
        ::_exit(number == 8 && named ? 0 : number == 0 ? 101 : 102); // 8: SQLITE_READONLY
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Fails the test if the child ended by a signal rather than through _exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "101: it opened; 102: another failure; 100: no ordinary user";
}

TEST(SqliteFiles, ADateColumnKeepsAStoredTimeOfDay) {
    test::TempDir dir;
    {
        // The fixture is written through Qt's SQLite driver, so the stored texts are exactly these
        // strings. The block closes the handle and drops the QSqlDatabase before removeDatabase is
        // called.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "times-fixture");
        db.setDatabaseName(QString::fromStdString((dir / "Times.db").string()));
        ASSERT_TRUE(db.open());
        QSqlQuery query(db);
        ASSERT_TRUE(query.exec("create table t (n integer, d datetime)"));
        for (const char* row : {"(1, '2020-03-15 14:30:00')", "(2, '3/15/2020 2:30:05 PM')", "(3, '3/15/20')",
                                "(4, '2020-03-15T09:05:01.250')", "(5, '3/15/2020 12:10:00 AM')"})
            ASSERT_TRUE(query.exec(QStringLiteral("insert into t values ") + row));
        db.close();
    }
    QSqlDatabase::removeDatabase("times-fixture");

    Connection connection("KVClient");
    connection.setConnectionString(sqliteConnectionText(dir.path(), "Times"));
    connection.open();
    Recordset result;
    result.setActiveConnection(&connection);
    result.setSource("select d from t order by n");
    result.open();
    const QDate day(2020, 3, 15);
    // Read in order of n, each text must come back as a date with its time of day. "3/15/20" has
    // no time and gives midnight, with its two-digit year read as 2020; "2:30:05 PM" gives
    // 14:30:05; "12:10:00 AM" gives 00:10.
    const QDateTime expected[] = {QDateTime(day, QTime(14, 30)), QDateTime(day, QTime(14, 30, 5)),
                                  QDateTime(day, QTime(0, 0)), QDateTime(day, QTime(9, 5, 1, 250)),
                                  QDateTime(day, QTime(0, 10))};
    for (const QDateTime& moment : expected) {
        ASSERT_FALSE(result.eof());
        const FieldValue& value = result.field("d");
        ASSERT_TRUE(value.isDate()) << moment.toString(Qt::ISODate).toStdString();
        EXPECT_EQ(value.date(), moment) << value.date().toString(Qt::ISODate).toStdString();
        result.moveNext();
    }
}

// Every location points at server db01 except KVClient, which points at an embedded sqlite:
// source. The server location's connection string carries the password, and the sqlite one gets an
// empty Password=.
TEST(SqliteFiles, OnlyServerLocationsCarryThePassword) {
    resetProgramSettings();
    ProgramSettings& settings = programSettings();
    settings.UserId = "staff";
    settings.Password = "s3cret";
    for (auto& location : settings.Locations)
        location = {"db01", "Cat"};
    settings.Locations[static_cast<std::size_t>(locationIndexOf("KVClient"))] = {"sqlite:data", "Clients"};

    EXPECT_EQ(
        connectionStringFor("KVClient").toStdString(),
        "Provider=SQLOLEDB.1;Password=;Persist Security Info=True;User id=staff;Initial Catalog=Clients;"
        "Data Source=sqlite:data");
    EXPECT_EQ(
        connectionStringFor("KVSalonInfo").toStdString(),
        "Provider=SQLOLEDB.1;Password=s3cret;Persist Security Info=True;User id=staff;Initial Catalog=Cat;"
        "Data Source=db01");
    // Resets the settings so the password and locations set here do not reach later tests.
    resetProgramSettings();
}

} // namespace
} // namespace kv
