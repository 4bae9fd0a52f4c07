#include "ui/grid_model.h"

#include "errors/error_info.h"

#include <algorithm>

namespace kv {

GridModel::GridModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), m_headers(std::move(headers)),
      m_cells(static_cast<int>(m_headers.size())) {}

void GridModel::checkCell(int row, int column) const {
    if (row < 1 || row > m_rowCount || column < 1 || column > columns())
        throw Failure(ErrorCode::InvalidArgument, "Invalid grid cell");
}

void GridModel::setRows(int count) {
    count = std::max(count, 0);
    if (count == m_rowCount)
        return;
    if (count < m_rowCount) {
        beginRemoveRows({}, count, m_rowCount - 1);
        m_rowCount = count;
        m_cells.resizeRows(static_cast<std::size_t>(count));
        m_colors.resize(static_cast<std::size_t>(count));
        if (m_keys.size() > static_cast<std::size_t>(count))
            m_keys.resize(static_cast<std::size_t>(count));
        if (m_toolTips.size() > static_cast<std::size_t>(count))
            m_toolTips.resize(static_cast<std::size_t>(count));
        if (count == 0)
            m_colors.shrink_to_fit();
        endRemoveRows();
    } else {
        beginInsertRows({}, m_rowCount, count - 1);
        m_rowCount = count;
        m_cells.resizeRows(static_cast<std::size_t>(count));
        m_colors.resize(static_cast<std::size_t>(count));
        endInsertRows();
    }
}

void GridModel::setAllRows(std::vector<QStringList> rows) {
    setAllRows(std::move(rows), {}, {});
}

void GridModel::setAllRows(std::vector<QStringList> rows, std::vector<QVariant> keys,
                           std::vector<QString> toolTips) {
    beginResetModel();
    m_keys = std::move(keys);
    m_toolTips = std::move(toolTips);
    m_rowCount = static_cast<int>(rows.size());
    m_cells = GridCells(columns());
    m_cells.reserveRows(rows.size());
    for (const QStringList& row : rows)
        m_cells.appendRow(row.constData(), static_cast<std::size_t>(row.size()));
    m_colors.assign(rows.size(), QColor());
    endResetModel();
}

void GridModel::setAllCells(GridCells cells, std::vector<QVariant> keys, std::vector<QString> toolTips) {
    if (cells.width() != static_cast<std::size_t>(std::max(columns(), 1)))
        throw Failure(ErrorCode::InvalidArgument, "Grid cells of another width");
    beginResetModel();
    const std::size_t rows = cells.rows();
    m_rowCount = static_cast<int>(rows);
    m_cells = std::move(cells);
    m_colors.assign(rows, QColor());
    m_keys = std::move(keys);
    m_toolTips = std::move(toolTips);
    endResetModel();
}

QString GridModel::cellText(int row, int column) const {
    checkCell(row, column);
    return m_cells.text(static_cast<std::size_t>(row - 1), static_cast<std::size_t>(column - 1));
}

void GridModel::setCellText(int row, int column, const QString& text) {
    checkCell(row, column);
    m_cells.setText(static_cast<std::size_t>(row - 1), static_cast<std::size_t>(column - 1), text);
    const QModelIndex changed = index(row - 1, column - 1);
    emit dataChanged(changed, changed, {Qt::DisplayRole});
}

QColor GridModel::rowColor(int row) const {
    checkCell(row, 1);
    return m_colors[static_cast<std::size_t>(row - 1)];
}

void GridModel::setRowColor(int row, const QColor& color) {
    checkCell(row, 1);
    m_colors[static_cast<std::size_t>(row - 1)] = color;
    emit dataChanged(index(row - 1, 0), index(row - 1, columns() - 1), {Qt::BackgroundRole});
}

QVariant GridModel::rowKey(int row) const {
    checkCell(row, 1);
    const auto at = static_cast<std::size_t>(row - 1);
    return at < m_keys.size() ? m_keys[at] : QVariant();
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rowCount;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columns();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rowCount)
        return {};
    if (role == Qt::DisplayRole)
        return m_cells.text(static_cast<std::size_t>(index.row()), static_cast<std::size_t>(index.column()));
    if (role == Qt::BackgroundRole) {
        const QColor& color = m_colors[static_cast<std::size_t>(index.row())];
        return color.isValid() ? QVariant(color) : QVariant();
    }
    if (role == Qt::ToolTipRole) {
        const auto at = static_cast<std::size_t>(index.row());
        const int column = index.column() + 1;
        if (at < m_toolTips.size() &&
            std::find(m_toolTipColumns.begin(), m_toolTipColumns.end(), column) != m_toolTipColumns.end() &&
            !m_toolTips[at].isEmpty())
            return m_toolTips[at];
    }
    return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section < m_headers.size() ? m_headers[section] : QString();
    return section + 1;
}

} // namespace kv
