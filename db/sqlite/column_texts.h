#pragma once

#include "db/field_value.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kv {

// The text values of one column of the embedded database, as field values.
// Salon UIDs, package names, types and dates repeat from row to row, so each
// distinct text becomes one shared value (or one date) instead of a string
// allocated per row. A column whose texts hardly repeat (keys, positions)
// soon stops remembering. Columns declared as dates give dates (with their
// time of day when they have one); bytes that are not UTF-8 stay raw text.
class ColumnTexts {
public:
    explicit ColumnTexts(bool isDate) : m_isDate(isDate) {}

    // `remember`: whether the result is long enough for remembering to pay.
    FieldValue value(std::string_view utf8, bool remember);

private:
    FieldValue convert(std::string_view utf8, bool remember);
    void forget();

    static constexpr std::size_t kMaxDistinct = 4096;
    // The texts met last, by a hash that looks at a few bytes only: a column
    // of a few dozen distinct texts (package names, types) finds them here
    // without hashing every byte and without the table's scattered nodes.
    struct Recent {
        std::string text;
        FieldValue value;
        bool used = false;
    };
    static constexpr std::size_t kRecentSlots = 256;
    static std::size_t recentSlot(std::string_view text);
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    bool m_isDate;
    bool m_remembering = true;
    bool m_hasLast = false;
    std::string m_last;
    FieldValue m_lastValue;
    std::unordered_map<std::string, FieldValue, Hash, std::equal_to<>> m_seen;
    // Made once remembering starts: most results are a row or a few.
    std::unique_ptr<std::array<Recent, kRecentSlots>> m_recent;
};

} // namespace kv
