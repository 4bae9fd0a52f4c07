#include "core/date_text.h"

#include <QRegularExpression>

namespace kv {

QString shortDateText(const QDate& date) {
    return QStringLiteral("%1/%2/%3").arg(date.month()).arg(date.day()).arg(date.year());
}

QString longTimeText(const QTime& time) {
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2:%3 %4")
        .arg(hour12)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString dateTimeText(const QDateTime& moment) {
    return shortDateText(moment.date()) + QLatin1Char(' ') + longTimeText(moment.time());
}

QString twoDigitDateText(const QDate& date) {
    return QStringLiteral("%1/%2/%3")
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(date.year() % 100, 2, 10, QLatin1Char('0'));
}

namespace {
// A time of day that may follow a date: H:MM[:SS[.fff]] with an optional AM/PM.
bool validTimeOfDay(const QRegularExpressionMatch& m, int first) {
    if (!m.hasCaptured(first))
        return true; // no time part
    const int hour = m.captured(first).toInt();
    const int minute = m.captured(first + 1).toInt();
    const int second = m.hasCaptured(first + 2) ? m.captured(first + 2).toInt() : 0;
    const bool twelveHour = m.hasCaptured(first + 3);
    return minute <= 59 && second <= 59 && (twelveHour ? hour >= 1 && hour <= 12 : hour <= 23);
}
} // namespace

std::optional<QDate> parseDateText(const QString& text) {
    // The date, then optionally a time of day; anything else makes the text no
    // date, the same rule as the databases' date collation.
#define KV_TIME_PART R"((?:[ T]\s*(\d{1,2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?(?:\s*([AaPp][Mm]))?)?)"
    static const QRegularExpression mdy(
        QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{2}|\d{4}))" KV_TIME_PART R"(\s*$)"));
    static const QRegularExpression iso(
        QStringLiteral(R"(^\s*(\d{4})-(\d{1,2})-(\d{1,2}))" KV_TIME_PART R"(\s*$)"));
#undef KV_TIME_PART

    int year = 0, month = 0, day = 0;
    if (const auto m = mdy.match(text); m.hasMatch()) {
        if (!validTimeOfDay(m, 4))
            return std::nullopt;
        month = m.captured(1).toInt();
        day = m.captured(2).toInt();
        year = m.captured(3).toInt();
        if (m.captured(3).size() == 2)
            year += year < 30 ? 2000 : 1900;
    } else if (const auto m = iso.match(text); m.hasMatch()) {
        if (!validTimeOfDay(m, 4))
            return std::nullopt;
        year = m.captured(1).toInt();
        month = m.captured(2).toInt();
        day = m.captured(3).toInt();
    } else {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

} // namespace kv
