#include "db/sqlite/sqlite_rows.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

namespace kv {

namespace {

// The one-client queries of a run read a few rows thousands of times: for
// them a table of texts would cost more than it saves.
constexpr std::size_t kRowsBeforeRemembering = 16;

// Variable-length integers, seven bits a byte, low bits first.
std::size_t varintSize(std::uint64_t number) {
    std::size_t size = 1;
    for (; number >= 0x80; number >>= 7)
        ++size;
    return size;
}

char* putVarint(char* out, std::uint64_t number) {
    for (; number >= 0x80; number >>= 7)
        *out++ = static_cast<char>(number | 0x80);
    *out++ = static_cast<char>(number);
    return out;
}

const char* getVarint(const char* in, std::uint64_t& number) {
    number = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*in++);
        number |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return in;
    }
}

// Small negative numbers stay small.
std::uint64_t zigzag(qint64 number) {
    return (static_cast<std::uint64_t>(number) << 1) ^ static_cast<std::uint64_t>(number >> 63);
}

qint64 unzigzag(std::uint64_t number) {
    return static_cast<qint64>((number >> 1) ^ (0 - (number & 1)));
}

} // namespace

SqliteRows::SqliteRows(std::vector<bool> isDate)
    : m_columns(isDate.size()), m_above(m_columns), m_cells(m_columns), m_made(m_columns) {
    m_texts.reserve(m_columns);
    for (const bool date : isDate)
        m_texts.emplace_back(date);
}

void SqliteRows::add(sqlite3_stmt* statement) {
    const std::size_t row = m_rowStarts.size();
    std::size_t size = 0;
    for (std::size_t c = 0; c < m_columns; ++c) {
        // The column's value itself: each sqlite3_column_* call goes through
        // the statement's error handling again, and a text takes three. SQLite
        // calls reading it so "not threadsafe": a connection is only ever used
        // by the thread that opened it, and the value is read before the next step.
        sqlite3_value* value = sqlite3_column_value(statement, static_cast<int>(c));
        Cell& cell = m_cells[c];
        switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            cell.kind = Integer;
            cell.integer = sqlite3_value_int64(value);
            size += 1 + varintSize(zigzag(cell.integer));
            break;
        case SQLITE_FLOAT:
            cell.kind = Real;
            cell.real = sqlite3_value_double(value);
            size += 1 + sizeof cell.real;
            break;
        case SQLITE_NULL:
            cell.kind = Null;
            size += 1;
            break;
        case SQLITE_BLOB: {
            // Bytes, never a date or text, whatever they look like: the
            // engine does not compare a blob with text either.
            cell.kind = Blob;
            cell.bytes = static_cast<const char*>(sqlite3_value_blob(value));
            cell.size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            if (!cell.bytes)
                cell.bytes = "";
            size += 1 + varintSize(cell.size) + cell.size;
            break;
        }
        default: { // text
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(value));
            if (!text)
                text = "";
            const Above& above = m_above[c];
            if (above.bytes && above.size == bytes && std::memcmp(above.bytes, text, bytes) == 0) {
                cell.kind = SameAsAbove;
                cell.size = row - above.row;
                size += 1 + varintSize(cell.size);
            } else {
                cell.kind = Text;
                cell.bytes = text;
                cell.size = bytes;
                size += 1 + varintSize(bytes) + bytes;
            }
            break;
        }
        }
    }

    char* out = allocate(size);
    m_rowStarts.push_back(out);
    for (std::size_t c = 0; c < m_columns; ++c) {
        const Cell& cell = m_cells[c];
        Above& above = m_above[c];
        *out++ = static_cast<char>(cell.kind);
        switch (cell.kind) {
        case Integer:
            out = putVarint(out, zigzag(cell.integer));
            above.bytes = nullptr;
            break;
        case Real:
            std::memcpy(out, &cell.real, sizeof cell.real);
            out += sizeof cell.real;
            above.bytes = nullptr;
            break;
        case Text:
            out = putVarint(out, cell.size);
            std::memcpy(out, cell.bytes, cell.size);
            above = {out, cell.size, row};
            out += cell.size;
            break;
        case Blob:
            out = putVarint(out, cell.size);
            std::memcpy(out, cell.bytes, cell.size);
            out += cell.size;
            above.bytes = nullptr;
            break;
        case SameAsAbove:
            out = putVarint(out, cell.size); // the bytes above stay where they are
            break;
        case Null:
            above.bytes = nullptr;
            break;
        }
    }
    m_indexedRow = SIZE_MAX; // the cells were the new row's
}

char* SqliteRows::allocate(std::size_t bytes) {
    if (static_cast<std::size_t>(m_end - m_free) < bytes) {
        // A row never straddles two chunks; what is left of the last one stays unused.
        const std::size_t size = std::max(bytes, m_nextChunk);
        m_chunks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_free = m_chunks.back().get();
        m_end = m_free + size;
        m_nextChunk = std::min(m_nextChunk * 2, kLargestChunk);
    }
    char* out = m_free;
    m_free += bytes;
    return out;
}

const char* SqliteRows::readCell(const char* in, Cell& cell) {
    cell.kind = static_cast<Kind>(*in++);
    switch (cell.kind) {
    case Integer: {
        std::uint64_t number = 0;
        in = getVarint(in, number);
        cell.integer = unzigzag(number);
        return in;
    }
    case Real:
        std::memcpy(&cell.real, in, sizeof cell.real);
        return in + sizeof cell.real;
    case Text:
    case Blob:
        in = getVarint(in, cell.size);
        cell.bytes = in;
        return in + cell.size;
    case SameAsAbove:
        return getVarint(in, cell.size);
    case Null:
        break;
    }
    return in;
}

void SqliteRows::index(std::size_t row) const {
    const char* in = m_rowStarts[row];
    for (Cell& cell : m_cells)
        in = readCell(in, cell);
    m_indexedRow = row;
}

std::string_view SqliteRows::storedText(std::size_t row, std::size_t column) const {
    const char* in = m_rowStarts[row];
    Cell cell;
    for (std::size_t c = 0; c <= column; ++c)
        in = readCell(in, cell);
    return {cell.bytes, static_cast<std::size_t>(cell.size)};
}

const FieldValue& SqliteRows::at(std::size_t row, std::size_t column) const {
    Made& made = m_made[column];
    if (made.row == row)
        return made.value;
    if (m_indexedRow != row)
        index(row);
    const Cell& cell = m_cells[column];
    const bool remember = row >= kRowsBeforeRemembering;
    std::size_t textRow = SIZE_MAX;
    switch (cell.kind) {
    case Integer:
        made.value = FieldValue(cell.integer);
        break;
    case Real:
        made.value = FieldValue(cell.real);
        break;
    case Text:
        made.value = m_texts[column].value({cell.bytes, static_cast<std::size_t>(cell.size)}, remember);
        textRow = row;
        break;
    case SameAsAbove:
        // A walk that read the text above has its value already.
        textRow = row - cell.size;
        if (made.textRow != textRow)
            made.value = m_texts[column].value(storedText(textRow, column), remember);
        break;
    case Blob:
        made.value = RawText{QByteArray(cell.bytes, static_cast<qsizetype>(cell.size))};
        break;
    case Null:
        made.value = FieldValue();
        break;
    }
    made.row = row;
    made.textRow = textRow;
    return made.value;
}

} // namespace kv
