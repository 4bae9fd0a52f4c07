#include "core/date_text.h"

#include "core/date_rule.h"

#include <QByteArray>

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

std::optional<QDate> parseDateText(const QString& text) {
    // The collation reads the UTF-8 the database holds; the same bytes here.
    const QByteArray bytes = text.toUtf8();
    kv_date_moment moment{};
    if (!kv_read_date_text(bytes.constData(), static_cast<std::size_t>(bytes.size()), &moment))
        return std::nullopt;
    return QDate(moment.year, moment.month, moment.day);
}

} // namespace kv
