#include "runs/value_pool.h"

#include <QTimeZone>

namespace kv {

namespace {

// A text naming a value other than text exactly, its kind first: 1 and 1.0
// stay apart, and a date keeps its time and how it was given.
QString contentsKey(const FieldValue& value) {
    if (value.isInteger())
        return QLatin1Char('i') + QString::number(value.integer());
    if (value.isReal())
        return QLatin1Char('r') + QString::number(value.real(), 'g', 17);
    if (value.isDate()) {
        // Its fields as given, without asking the time zone (which costs
        // more than all the rest of reading a row).
        const QDateTime& date = value.date();
        QString key = QLatin1Char('d') + QString::number(date.date().toJulianDay()) + QLatin1Char('/') +
                      QString::number(date.time().msecsSinceStartOfDay()) + QLatin1Char('/') +
                      QString::number(static_cast<int>(date.timeSpec()));
        if (date.timeSpec() == Qt::OffsetFromUTC)
            key += QLatin1Char('/') + QString::number(date.offsetFromUtc());
        else if (date.timeSpec() == Qt::TimeZone)
            key += QLatin1Char('/') + QString::fromLatin1(date.timeZone().id());
        return key;
    }
    return QLatin1Char('b') + QString::fromLatin1(value.rawText().bytes.toHex());
}

} // namespace

ValuePool::ValuePool() : m_values(1) {}

template <class Key> ValuePool::Id ValuePool::keepBy(QHash<Key, Id>& table, const Key& key, const FieldValue& value) {
    const auto known = table.constFind(key);
    if (known != table.constEnd())
        return *known;
    const auto id = static_cast<Id>(m_values.size());
    m_values.push_back(value);
    table.insert(key, id);
    return id;
}

ValuePool::Id ValuePool::keep(const FieldValue& value) {
    // Texts, by far the most, are looked up as they are.
    if (value.isText())
        return keepBy(m_byText, value.text(), value);
    // Dates in local or universal time, the kind of nearly every date read,
    // by their day and time as numbers: no text made for them.
    if (value.isDate() && (value.date().timeSpec() == Qt::LocalTime || value.date().timeSpec() == Qt::UTC)) {
        const QDateTime& date = value.date();
        const qint64 key = (date.date().toJulianDay() * 86'400'000 + date.time().msecsSinceStartOfDay()) * 2 +
                           (date.timeSpec() == Qt::UTC ? 1 : 0);
        return keepBy(m_byDay, key, value);
    }
    return keepBy(m_byContents, contentsKey(value), value);
}

ValuePool::Id ValuePool::add(const FieldValue& value, std::size_t column) {
    if (value.isNull())
        return kNull;
    // Characters a text does not own (a literal) may be another text's later:
    // only owned ones are found by their address.
    if (!value.isText() || value.text().isEmpty() || !value.text().data_ptr().isMutable())
        return keep(value);
    const QChar* address = value.text().constData();
    if (m_lastInColumn.size() <= column)
        m_lastInColumn.resize(column + 1, {nullptr, kNull});
    auto& last = m_lastInColumn[column];
    if (last.first == address)
        return last.second;
    const auto known = m_byAddress.constFind(address);
    Id id;
    if (known != m_byAddress.constEnd()) {
        id = *known;
    } else {
        id = keep(value);
        // An equal text with characters of its own: kept too while adding,
        // so that its address cannot come back with other characters.
        if (m_values[id].text().constData() != address)
            m_aliases.push_back(value.text());
        m_byAddress.insert(address, id);
    }
    last = {address, id};
    return id;
}

ValuePool::Own ValuePool::addOwn(const FieldValue& value) {
    if (!value.isText() || value.text().isEmpty() || value.text().size() >= qsizetype(kOwnText) ||
        m_ownCharacters.size() + value.text().size() > qsizetype(UINT32_MAX))
        return {add(value), 0};
    const auto at = static_cast<std::uint32_t>(m_ownCharacters.size());
    m_ownCharacters += value.text();
    return {at, kOwnText | static_cast<std::uint32_t>(value.text().size())};
}

FieldValue ValuePool::valueOf(Own own) const {
    if (!(own.size & kOwnText))
        return at(own.at);
    return FieldValue(m_ownCharacters.mid(own.at, own.size & ~kOwnText));
}

void ValuePool::finishAdding() {
    m_ownCharacters.squeeze();
    m_byAddress = {};
    m_lastInColumn = {};
    m_byContents = {};
    m_byText = {};
    m_byDay = {};
    m_aliases = {};
    m_values.shrink_to_fit();
}

} // namespace kv
