#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kv {

// The short date text: M/D/YYYY without leading zeros, whatever the locale.
QString shortDateText(const QDate& date);
// The time as H:MM:SS AM/PM.
QString longTimeText(const QTime& time);
// A date and time as the log writes it: short date, a blank, long time.
QString dateTimeText(const QDateTime& moment);
// Today's date as the tab-0 date field shows it: MM/DD/YY.
QString twoDigitDateText(const QDate& date);

// The date a text stands for under the one date-text rule (core/date_rule.h),
// the rule the databases' date collation uses too: M/D/YY, M/D/YYYY or
// YYYY-MM-DD, white space around it, an optional time of day, which is dropped.
// Two-digit years 00-49 are 20xx, 50-99 are 19xx.
std::optional<QDate> parseDateText(const QString& text);

// The date a text an operator typed into a date field stands for, as en-US
// Windows reads it: besides what parseDateText reads, '-' and '.' between the
// numbers (3-15-2020, 3.15.2020), YYYY/MM/DD, a month by its name or its
// three-letter form (Mar 15 2020, March 15, 2020, 15 Mar 2020, 15-Mar-2020), and
// a month and day alone (3/15, Mar 15) in `today`'s year. Stored texts keep the
// narrower rule of parseDateText.
std::optional<QDate> parseTypedDate(const QString& text, const QDate& today);

} // namespace kv
