#pragma once

#include "db/row_store.h"
#include "db/sqlite/column_texts.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace kv {

// The rows of an embedded-database result, copied as the engine gives them
// and made field values only where the caller reads: a list reads about half
// of the columns of SELECT *, and making a value of every column of 100,000
// rows cost more than the engine's own work.
//
// Each row is a run of values in a byte arena, each a kind byte and its bytes
// (whole numbers as variable-length integers). A text equal to the same
// column's text in the row above is kept as a mark that names the row holding
// the bytes: a client's UID, name and dates repeat on each of its packages.
// The arena grows in chunks that start small, since most results of a run
// are a row or a few.
//
// A value read stays valid until the same column is read on another row.
class SqliteRows final : public ResultRows {
public:
    // `isDate`: for each column, whether it is declared as a date.
    explicit SqliteRows(std::vector<bool> isDate);

    // Copies the statement's current row.
    void add(sqlite3_stmt* statement);

    const FieldValue& at(std::size_t row, std::size_t column) const override;

private:
    // The arena's first chunk and the largest (a row larger than that has a
    // chunk of its own).
    static constexpr std::size_t kFirstChunk = 256;
    static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;

    enum Kind : std::uint8_t { Null, Integer, Real, Text, SameAsAbove, Blob };

    // One value of a row as stored: for Text its bytes, for SameAsAbove how
    // many rows up the bytes are.
    struct Cell {
        Kind kind = Null;
        const char* bytes = nullptr;
        std::uint64_t size = 0;
        qint64 integer = 0;
        double real = 0;
    };
    // The text of a column in the row above, while writing.
    struct Above {
        const char* bytes = nullptr; // null: the row above holds no text here
        std::size_t size = 0;
        std::size_t row = 0; // the row that holds the bytes
    };

    // A value made for a caller, the row it is of, and for a text the row
    // that holds its bytes.
    struct Made {
        FieldValue value;
        std::size_t row = SIZE_MAX;
        std::size_t textRow = SIZE_MAX;
    };

    char* allocate(std::size_t bytes);
    static const char* readCell(const char* in, Cell& cell);
    void index(std::size_t row) const;
    std::string_view storedText(std::size_t row, std::size_t column) const;

    std::size_t m_columns;
    std::vector<std::unique_ptr<char[]>> m_chunks;
    char* m_free = nullptr;
    char* m_end = nullptr;
    std::size_t m_nextChunk = kFirstChunk;
    std::vector<const char*> m_rowStarts;
    std::vector<Above> m_above;

    // The cells of the row being added, and then those of the row read last.
    mutable std::vector<Cell> m_cells;
    mutable std::size_t m_indexedRow = SIZE_MAX;
    mutable std::vector<Made> m_made;
    mutable std::vector<ColumnTexts> m_texts;
};

} // namespace kv
