/*
 * Tests the date and time text helpers: fixed month/day/year and 12-hour clock output, the strict
 * reader for stored text, and the looser reader for what an operator types, which takes a missing
 * year from a given day. The last test checks that forms only the typed reader accepts are still
 * refused by the stored-text reader.
 */
#include "core/date_text.h"

#include <gtest/gtest.h>

using namespace kv;

TEST(DateText, WritesShortAndFixedForms) {
    // The short form drops leading zeros from month and day, while the two-digit form pads every
    // part to two digits and keeps only the last two of the year, so 2026 becomes "26".
    EXPECT_EQ(shortDateText(QDate(2020, 3, 20)), "3/20/2020");
    EXPECT_EQ(shortDateText(QDate(2021, 12, 1)), "12/1/2021");
    EXPECT_EQ(twoDigitDateText(QDate(2026, 1, 5)), "01/05/26");
    // Hour 0 shows as 12 AM and hour 12 as 12 PM, so the 12-hour clock never shows 0.
    EXPECT_EQ(longTimeText(QTime(0, 7, 3)), "12:07:03 AM");
    EXPECT_EQ(longTimeText(QTime(12, 0, 0)), "12:00:00 PM");
    EXPECT_EQ(longTimeText(QTime(23, 59, 59)), "11:59:59 PM");
}

TEST(DateText, ReadsMonthDayYearAndIsoForms) {
    struct Case {
        const char* text;
        QDate expected;
    };
    // Two-digit years 00-49 read as 20xx and 50-99 as 19xx, so "12/31/49" is 2049 and "1/1/50" is
    // 1950. A trailing time, ISO or with AM/PM, is accepted and dropped from the date.
    for (const Case c :
         {Case{"3/15/20", QDate(2020, 3, 15)}, Case{"3/15/2020", QDate(2020, 3, 15)},
          Case{"03/05/29", QDate(2029, 3, 5)}, Case{"1/1/30", QDate(2030, 1, 1)},
          Case{"12/31/49", QDate(2049, 12, 31)}, Case{"1/1/50", QDate(1950, 1, 1)},
          Case{"2020-04-30", QDate(2020, 4, 30)}, Case{"2020-04-30 13:45:00", QDate(2020, 4, 30)},
          Case{"4/30/2020 10:00:00 AM", QDate(2020, 4, 30)}}) {
        SCOPED_TRACE(c.text);
        const auto parsed = parseDateText(QString::fromLatin1(c.text));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, c.expected);
    }
    // Refused: blank text, a month of 13, February 30, a missing year, dashes in the
    // month/day/year form, trailing junk, and times out of range, including hour 13 paired with
    // PM.
    for (const char* bad :
         {"", "   ", "13/1/2020", "2/30/2020", "words", "3/15", "3-15-2020", "3/20/2020 abc", "2020-03-20x",
          "4/8/2020 25:00", "4/8/2020 13:00 PM", "4/8/2020 10:61", "2020-04-08T10:00:60"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDateText(QString::fromLatin1(bad)).has_value());
    }
}

TEST(DateText, ReadsDatesAsAnOperatorTypesThem) {
    // A fixed day, so year-less entries such as "3/15" resolve to 2023 whenever the test runs.
    const QDate today(2023, 6, 10);
    struct Case {
        const char* typed;
        QDate date; // as en-US Windows reads it; invalid: no date
    };
    // Accepted are slash, dash and dot separators, year-first forms, month names full or short in
    // any letter case with an optional period or comma, the day before the month name, and
    // surrounding blanks. A four-digit "0049" still takes the two-digit rule and gives 2049.
    const Case cases[] = {
        {"3/15/2020", QDate(2020, 3, 15)},
        {"3-15-2020", QDate(2020, 3, 15)},
        {"3.15.2020", QDate(2020, 3, 15)},
        {"03-15-20", QDate(2020, 3, 15)},
        {"2020/03/15", QDate(2020, 3, 15)},
        {"2020.3.15", QDate(2020, 3, 15)},
        {"2020-03-15", QDate(2020, 3, 15)},
        {"3/15", QDate(2023, 3, 15)},
        {"3-15", QDate(2023, 3, 15)},
        {"2/29", {}}, // 2023 has no February 29
        {"Mar 15 2020", QDate(2020, 3, 15)},
        {"mar 15, 2020", QDate(2020, 3, 15)},
        {"March 15, 2020", QDate(2020, 3, 15)},
        {"MARCH 15 20", QDate(2020, 3, 15)},
        {"15 March 2020", QDate(2020, 3, 15)},
        {"15-Mar-2020", QDate(2020, 3, 15)},
        {"Mar. 15, 2020", QDate(2020, 3, 15)},
        {"Sep 1 1999", QDate(1999, 9, 1)},
        {"Mar 15", QDate(2023, 3, 15)},
        {"  Mar 15 2020  ", QDate(2020, 3, 15)},
        {"4/1/2021 10:00 PM", QDate(2021, 4, 1)},
        {"1/1/0049", QDate(2049, 1, 1)},
        // Not dates.
        {"", {}},
        {"Mar 32 2020", {}},
        {"Marc 15 2020", {}},
        {"Mar 2020", {}},
        {"13-15-2020", {}},
        {"3/15-2020", {}},
        {"3/15/2020/1", {}},
        {"3/15/202", {}},
        {"1/1/0000", {}},
        {"tomorrow", {}},
        {"3//15", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto read = kv::parseTypedDate(QString::fromLatin1(c.typed), today);
        // An invalid expected date in the table means the reader must return no value at all.
        if (c.date.isValid())
            EXPECT_EQ(read, std::optional<QDate>(c.date));
        else
            EXPECT_EQ(read, std::nullopt);
    }
}

TEST(DateText, StoredTextsKeepTheNarrowerRule) {
    // parseTypedDate accepts each of these in the previous test.
    for (const char* typedOnly : {"3-15-2020", "3.15.2020", "2020/03/15", "3/15", "Mar 15 2020"})
        EXPECT_EQ(kv::parseDateText(QString::fromLatin1(typedOnly)), std::nullopt) << typedOnly;
}
