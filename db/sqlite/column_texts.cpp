#include "db/sqlite/column_texts.h"

#include "db/sqlite/sqlite_support.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

std::size_t ColumnTexts::recentSlot(std::string_view text) {
    if (text.empty())
        return 0;
    std::uint64_t head = 0, tail = 0;
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof head);
    std::memcpy(&head, text.data(), n);
    std::memcpy(&tail, text.data() + text.size() - n, n);
    const std::uint64_t mixed = (head ^ (tail * 0x9E3779B97F4A7C15ull) ^ text.size()) * 0xFF51AFD7ED558CCDull;
    return static_cast<std::size_t>(mixed >> 56) % kRecentSlots;
}

FieldValue ColumnTexts::convert(std::string_view utf8, bool remember) {
    Recent* recent = nullptr;
    if (remember) {
        if (!m_recent)
            m_recent = std::make_unique<std::array<Recent, kRecentSlots>>();
        recent = &(*m_recent)[recentSlot(utf8)];
        if (recent->used && recent->text == utf8)
            return recent->value;
        if (const auto known = m_seen.find(utf8); known != m_seen.end()) {
            *recent = {known->first, known->second, true};
            return known->second;
        }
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
        *recent = {std::string(utf8), value, true};
        m_seen.emplace(std::string(utf8), value);
        if (m_seen.size() > kMaxDistinct)
            forget();
    }
    return value;
}

void ColumnTexts::forget() {
    m_remembering = false;
    m_seen = {};
    m_recent.reset();
}

} // namespace kv
