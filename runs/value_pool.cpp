#include "runs/value_pool.h"

namespace kv {

namespace {

// A text naming the value exactly, its kind first: 1 and "1" stay apart, and
// a date keeps its time and how it was given.
QString contentsKey(const FieldValue& value) {
    if (value.isText())
        return QLatin1Char('t') + value.text();
    if (value.isInteger())
        return QLatin1Char('i') + QString::number(value.integer());
    if (value.isReal())
        return QLatin1Char('r') + QString::number(value.real(), 'g', 17);
    if (value.isDate())
        return QLatin1Char('d') + QString::number(value.date().toMSecsSinceEpoch()) + QLatin1Char('/') +
               QString::number(static_cast<int>(value.date().timeSpec())) + QLatin1Char('/') +
               QString::number(value.date().offsetFromUtc());
    return QLatin1Char('b') + QString::fromLatin1(value.rawText().bytes.toHex());
}

} // namespace

ValuePool::ValuePool() : m_values(1) {}

ValuePool::Id ValuePool::keep(const FieldValue& value) {
    const QString key = contentsKey(value);
    const auto known = m_byContents.constFind(key);
    if (known != m_byContents.constEnd())
        return *known;
    const auto id = static_cast<Id>(m_values.size());
    m_values.push_back(value);
    m_byContents.insert(key, id);
    return id;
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
    m_aliases = {};
    m_values.shrink_to_fit();
}

} // namespace kv
