#include "db/sqlite/column_texts.h"

#include "db/sqlite/sqlite_support.h"

#include <QDate>

#include <array>
#include <limits>

namespace kv {

namespace {

// A date as a field value. Making the start of a day asks the time zone
// every time; a run reads the same few hundred dates thousands of times, each
// client's in a result of its own, so the values are kept across results.
FieldValue dateValue(const QDate& date) {
    struct Slot {
        qint64 day = std::numeric_limits<qint64>::min();
        FieldValue value;
    };
    thread_local std::array<Slot, 1024> kept;
    Slot& slot = kept[static_cast<std::size_t>(date.toJulianDay()) % kept.size()];
    if (slot.day != date.toJulianDay()) {
        slot.day = date.toJulianDay();
        slot.value = FieldValue(date);
    }
    return slot.value;
}

} // namespace

FieldValue ColumnTexts::value(std::string_view utf8, bool remember) {
    // Sorted results repeat a value on the rows that follow (a client's UID
    // and name on each of its packages): those share the text.
    if (m_hasLast && utf8 == m_last)
        return m_lastValue;
    m_lastValue = convert(utf8, remember && m_remembering);
    m_last.assign(utf8);
    m_hasLast = true;
    return m_lastValue;
}

FieldValue ColumnTexts::convert(std::string_view utf8, bool remember) {
    if (remember) {
        if (const auto known = m_seen.find(utf8); known != m_seen.end())
            return known->second;
    }
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    FieldValue value = text;
    // Bytes that are not UTF-8 became U+FFFD: keep them as they are.
    if (text.contains(QChar::ReplacementCharacter) && text.toUtf8() != QByteArrayView(utf8))
        value = RawText{QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size()))};
    else if (m_isDate)
        if (const auto moment = parseStoredMoment(text))
            // A date alone (the common case) comes from the kept values.
            value = !moment->time.isValid() || moment->time == QTime(0, 0)
                        ? dateValue(moment->date)
                        : FieldValue(QDateTime(moment->date, moment->time));
    if (remember) {
        m_seen.emplace(std::string(utf8), value);
        if (m_seen.size() > kMaxDistinct)
            forget();
    }
    return value;
}

void ColumnTexts::forget() {
    m_remembering = false;
    m_seen = {};
}

} // namespace kv
