#pragma once

#include "db/field_value.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <vector>

namespace kv {

// Values a list repeats on many of its rows (package names, expiration dates),
// each kept once and named by its number: a list of 100,000 packages holds a
// few dozen names and a few hundred dates, so a package keeps four bytes per
// value instead of a value of its own.
class ValuePool {
public:
    using Id = std::uint32_t;
    static constexpr Id kNull = 0;

    ValuePool();

    // The number of a value equal to `value` (kept as given, kind included,
    // so that it binds back into a statement unchanged). `column` is where
    // the value was read: texts of one result column often share their
    // characters, which finds them without hashing.
    Id add(const FieldValue& value, std::size_t column = 0);
    const FieldValue& at(Id id) const { return id < m_values.size() ? m_values[id] : m_values[kNull]; }

    // A value each row has one of its own (a package's key): a text keeps
    // only its characters, in one block with the others; any other value is
    // kept as by add(). Eight bytes and the characters, against 32 bytes and
    // a text of its own.
    struct Own {
        std::uint32_t at = 0;   // where its characters start, or its number as by add()
        std::uint32_t size = 0; // kOwnText and the number of characters, or 0
    };
    Own addOwn(const FieldValue& value);
    FieldValue valueOf(Own own) const;
    std::size_t size() const { return m_values.size(); }
    // Once every value is in: lets go of what only adding needed.
    void finishAdding();

private:
    Id keep(const FieldValue& value);
    template <class Key> Id keepBy(QHash<Key, Id>& table, const Key& key, const FieldValue& value);

    static constexpr std::uint32_t kOwnText = 0x80000000u;

    std::vector<FieldValue> m_values; // [0] is null
    QString m_ownCharacters;
    // Texts kept so far by the address of their characters (they stay in
    // m_values, so an address cannot come back with other characters), the
    // last one met in each column first.
    QHash<const QChar*, Id> m_byAddress;
    std::vector<std::pair<const QChar*, Id>> m_lastInColumn;
    std::vector<QString> m_aliases;
    // Every text by its characters; every other value by its exact contents,
    // kind included.
    QHash<QString, Id> m_byText;
    QHash<qint64, Id> m_byDay;
    QHash<QString, Id> m_byContents;
};

} // namespace kv
