// The date reader and the databases' date collation read every text alike.
#include "core/date_rule.h"
#include "core/date_text.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/schema_files.h"
#include "db/sqlite/mdydate_compare.h"
#include "db/sqlite/sqlite_support.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace kv;

namespace {

int collate(const std::string& left, const std::string& right) {
    const int order = mdydate_compare(nullptr, static_cast<int>(left.size()), left.data(),
                                      static_cast<int>(right.size()), right.data());
    return (order > 0) - (order < 0);
}

// The day the collation takes a text for, told only by how it sorts: every date
// sorts before every other text, and a date with a time of day lies between the
// day's start and its last millisecond.
std::optional<QDate> collationDay(const std::string& text, const QDate& candidate) {
    if (collate(text, "12/31/9999 23:59:59.999") > 0)
        return std::nullopt;
    if (candidate.isValid()) {
        const std::string day = QStringLiteral("%1/%2/%3")
                                    .arg(candidate.month())
                                    .arg(candidate.day())
                                    .arg(candidate.year(), 4, 10, QLatin1Char('0'))
                                    .toStdString();
        if (collate(text, day) >= 0 && collate(text, day + " 23:59:59.999") <= 0)
            return candidate;
    }
    return QDate(); // a date, but another day than the candidate
}

struct Case {
    std::string text;
    QDate date; // invalid: no date
};

const Case kCases[] = {
    // White space of every kind around the text: an import's CR, a pasted tab.
    {"4/1/2021\r", QDate(2021, 4, 1)},
    {"4/1/2021\r\n", QDate(2021, 4, 1)},
    {"4/1/2021\n", QDate(2021, 4, 1)},
    {"\t4/1/2021\t", QDate(2021, 4, 1)},
    {"\v\f 1/1/2019 \r", QDate(2019, 1, 1)},
    {"2021-04-01\r", QDate(2021, 4, 1)},
    // A time of day after white space of any kind; 'T' only in the ISO form.
    {"4/1/2021\t10:00", QDate(2021, 4, 1)},
    {"4/1/2021 \r 10:00 PM\r", QDate(2021, 4, 1)},
    {"4/1/2021 10:00\tam", QDate(2021, 4, 1)},
    {"2021-04-01T10:00", QDate(2021, 4, 1)},
    {"2021-04-01T10:00:59.1234", QDate(2021, 4, 1)},
    {"4/1/2021T10:00", {}},
    {"2021-04-01T 10:00", {}},
    {"2021-04-01T", {}},
    // The year 0 is no year.
    {"1/1/0000", {}},
    {"0000-01-01", {}},
    // A year below 100 is a two-digit year however it is written; only 0000 stays the year 0.
    {"1/1/0001", QDate(2001, 1, 1)},
    {"1/1/0049", QDate(2049, 1, 1)},
    {"0049-01-01", QDate(2049, 1, 1)},
    {"12/31/0050", QDate(1950, 12, 31)},
    {"0099-12-31", QDate(1999, 12, 31)},
    {"6/1/0000 10:00", {}},
    {"2/29/0000", {}},
    {"2/29/0096", QDate(1996, 2, 29)},
    {"2/29/0097", {}},
    {"1/1/0100", QDate(100, 1, 1)},
    {"0100-01-01", QDate(100, 1, 1)},
    {"1/1/049", {}},
    {"12/31/9999", QDate(9999, 12, 31)},
    // Two-digit years fall in 1950-2049.
    {"1/2/30", QDate(2030, 1, 2)},
    {"12/31/49", QDate(2049, 12, 31)},
    {"1/1/50", QDate(1950, 1, 1)},
    {"1/1/00", QDate(2000, 1, 1)},
    {"1/1/99", QDate(1999, 1, 1)},
    // Not dates.
    {"", {}},
    {" \r\n", {}},
    {std::string("4/1/2021\0", 9), {}},
    {"4/1/2021 x", {}},
    {"4/1/2021 10", {}},
    {"4/1/2021 24:00", {}},
    {"4/1/2021 0:00 AM", {}},
    {"4/1/2021 10:00:00.", {}},
    {"4/1/20210", {}},
    {"4/1/202", {}},
    {"2/29/2100", {}},
    {"2/29/2000", QDate(2000, 2, 29)},
    {"4/1/2021\xC2\xA0", {}}, // a no-break space is no white space here
};

} // namespace

TEST(DateRule, ReaderAndCollationTakeEveryTextForTheSameDay) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto read =
            parseDateText(QString::fromUtf8(c.text.data(), static_cast<qsizetype>(c.text.size())));
        const auto collated = collationDay(c.text, c.date);
        if (c.date.isValid()) {
            EXPECT_EQ(read, std::optional<QDate>(c.date));
            EXPECT_EQ(collated, std::optional<QDate>(c.date));
        } else {
            EXPECT_EQ(read, std::nullopt);
            EXPECT_EQ(collated, std::nullopt);
        }
    }
}

TEST(DateRule, NoTextAtAllIsNoDate) {
    // Found by fuzzing: a null pointer with length 0, as an empty view may hold.
    kv_date_moment moment{};
    EXPECT_EQ(kv_read_date_text(nullptr, 0, &moment), 0);
    EXPECT_EQ(parseDateText(QString()), std::nullopt);
    EXPECT_EQ(mdydate_compare(nullptr, 0, nullptr, 8, "1/1/2000"), 1);
}

TEST(DateRule, TextsOfOneDaySortTogether) {
    // The collation orders the table's dates as the reader's days do.
    for (const Case& a : kCases) {
        for (const Case& b : kCases) {
            if (!a.date.isValid() || !b.date.isValid() || a.date == b.date)
                continue;
            EXPECT_EQ(collate(a.text, b.text), a.date < b.date ? -1 : 1)
                << testing::PrintToString(a.text) << " vs " << testing::PrintToString(b.text);
        }
    }
}

TEST(DateRule, ADateEndingInCarriageReturnIsFoundByDateConditions) {
    // A hold start an import left with a CR behind it is that day for the
    // statements as well, not a text that sorts after every date.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    registerDateCollation(db.get());
    ASSERT_EQ(sqlite3_exec(db.get(),
                           "create table t (id text, d date collate MDYDATE);"
                           "create index t_d on t (d);"
                           "insert into t values ('cr', '4/1/2021' || char(13)),"
                           " ('tab', '1/1/2019' || char(9)), ('plain', '6/1/2021');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto ids = [&](const char* where) {
        std::string found;
        sqlite3_stmt* statement = nullptr;
        const std::string sql = std::string("select id from t where ") + where + " order by d";
        EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
        while (sqlite3_step(statement) == SQLITE_ROW)
            found += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " ";
        sqlite3_finalize(statement);
        return found;
    };
    EXPECT_EQ(ids("d = '4/1/2021'"), "cr ");
    EXPECT_EQ(ids("d < '3/15/20'"), "tab ");
    EXPECT_EQ(ids("d > '3/15/20'"), "cr plain ");
    EXPECT_EQ(ids("d between '4/1/21' and '12/31/49'"), "cr plain ");
}

namespace {

// Bytewise, as an index built under another rule than today's may be ordered.
int bytewise(void*, int leftLength, const void* left, int rightLength, const void* right) {
    const int order = std::memcmp(left, right, static_cast<std::size_t>(std::min(leftLength, rightLength)));
    return order != 0 ? order : leftLength - rightLength;
}

std::string singleValue(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value = "(none)";
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return value;
}

} // namespace

TEST(DateIndexes, AreRebuiltOnceWhenADatabaseFromBeforeTheRuleIsOpened) {
    test::TempDir dir;
    const auto file = dir / "Clients.db";
    createDatabaseFromSchema(file, kClientsSchema);
    {
        // The file as an older build left it: its date index in another order.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        EXPECT_EQ(singleValue(db.get(), "PRAGMA user_version"), std::to_string(kDateRuleVersion));
        sqlite3_create_collation(db.get(), MDYDATE_COLLATION_NAME, SQLITE_UTF8, nullptr, bytewise);
        ASSERT_EQ(sqlite3_exec(db.get(),
                               "insert into client_general (clientuid, fhstart) values"
                               " ('c1', '4/1/2021' || char(13)), ('c2', '12/1/2021'), ('c3', '3/15/2020'),"
                               " ('c4', '1/2/30'), ('c5', '6/1/1999');"
                               "reindex " MDYDATE_COLLATION_NAME ";"
                               "PRAGMA user_version = 0;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        registerDateCollation(db.get());
        ASSERT_NE(singleValue(db.get(), "PRAGMA integrity_check"), "ok"); // stale under today's rule
    }

    Connection connection("KVClient");
    connection.setConnectionString(
        QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=Clients;Data Source=sqlite:%1")
            .arg(QString::fromStdString(dir.path().string())));
    connection.open();
    const auto firstValue = [&](const char* sql) {
        Recordset recordset;
        recordset.setActiveConnection(&connection);
        recordset.setSource(QString::fromUtf8(sql));
        recordset.open();
        return recordset.eof() ? std::string() : recordset.value(0).toDisplayText().toStdString();
    };
    EXPECT_EQ(firstValue("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstValue("PRAGMA user_version"), std::to_string(kDateRuleVersion));
    EXPECT_EQ(firstValue("select clientuid from client_general indexed by ix_client_general_fhstart"
                         " where fhstart = '4/1/2021'"),
              "c1");
    EXPECT_EQ(firstValue("select group_concat(clientuid, ' ') from (select clientuid from client_general"
                         " indexed by ix_client_general_fhstart where fhstart > '3/15/20' order by fhstart)"),
              "c1 c2 c4");
}

TEST(DateIndexes, AreRebuiltWhenADatabaseIndexedBeforeFourDigitSmallYearsIsOpened) {
    // Version 1 read "1/1/0049" as the year 49; today it is 2049, so such an
    // index is out of order until it is rebuilt.
    test::TempDir dir;
    const auto file = dir / "Clients.db";
    createDatabaseFromSchema(file, kClientsSchema);
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
        sqlite3_create_collation(db.get(), MDYDATE_COLLATION_NAME, SQLITE_UTF8, nullptr, bytewise);
        ASSERT_EQ(sqlite3_exec(db.get(),
                               "insert into client_general (clientuid, fhstart) values"
                               " ('c1', '1/1/0049'), ('c2', '6/1/2030'), ('c3', '1/1/2040');"
                               "reindex " MDYDATE_COLLATION_NAME ";"
                               "PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        registerDateCollation(db.get());
        ASSERT_NE(singleValue(db.get(), "PRAGMA integrity_check"), "ok");
    }

    Connection connection("KVClient");
    connection.setConnectionString(
        QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=Clients;Data Source=sqlite:%1")
            .arg(QString::fromStdString(dir.path().string())));
    connection.open();
    const auto firstValue = [&](const char* sql) {
        Recordset recordset;
        recordset.setActiveConnection(&connection);
        recordset.setSource(QString::fromUtf8(sql));
        recordset.open();
        return recordset.eof() ? std::string() : recordset.value(0).toDisplayText().toStdString();
    };
    EXPECT_EQ(firstValue("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(firstValue("PRAGMA user_version"), std::to_string(kDateRuleVersion));
    EXPECT_EQ(firstValue("select group_concat(clientuid, ' ') from (select clientuid from client_general"
                         " indexed by ix_client_general_fhstart where fhstart > '1/1/2000' order by fhstart)"),
              "c2 c3 c1");
    EXPECT_EQ(firstValue("select clientuid from client_general indexed by ix_client_general_fhstart"
                         " where fhstart = '1/1/49'"),
              "c1");
}
