#pragma once

#include "db/field_value.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace kv {

// The rows of an open result, as a recordset reads them. A value read stays
// valid at least until a value of another row is read.
class ResultRows {
public:
    virtual ~ResultRows() = default;
    virtual const FieldValue& at(std::size_t row, std::size_t column) const = 0;
};

// The values of a result, row after row, kept in blocks of a fixed number of
// rows: a result that grows never moves what it has already read (on 100,000
// rows the moves of one growing vector cost more than reading the rows).
class RowStore final : public ResultRows {
public:
    static constexpr std::size_t kBlockRows = 4096;
    static constexpr std::size_t kFirstRows = 8;

    void start(int columns) {
        m_columns = static_cast<std::size_t>(columns > 0 ? columns : 1);
        m_blockSize = kBlockRows * m_columns;
        m_blocks.clear();
    }

    template <class... Args> void add(Args&&... args) {
        if (m_blocks.empty() || m_blocks.back().size() == m_blockSize) {
            m_blocks.emplace_back();
            // Most results are a row or a few (one client's hold, its packages,
            // read thousands of times in a run): the first block starts small
            // and grows; the blocks after it are whole at once.
            m_blocks.back().reserve(m_blocks.size() == 1 ? std::min(m_blockSize, kFirstRows * m_columns)
                                                         : m_blockSize);
        }
        m_blocks.back().emplace_back(std::forward<Args>(args)...);
    }

    const FieldValue& at(std::size_t row, std::size_t column) const override {
        const std::size_t index = row * m_columns + column;
        return m_blocks[index / m_blockSize][index % m_blockSize];
    }

private:
    std::size_t m_columns = 1;
    std::size_t m_blockSize = kBlockRows;
    std::vector<std::vector<FieldValue>> m_blocks;
};

} // namespace kv
