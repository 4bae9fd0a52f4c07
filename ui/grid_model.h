#pragma once

#include "ui/grid_cells.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QRgb>
#include <QStringList>
#include <QHash>
#include <QVariant>

#include <memory>
#include <vector>

namespace kv {

// Rows a grid shows from data kept elsewhere (a list the window holds): each
// text is made when it is painted, so that the grid keeps no copy of them.
// Rows and columns are counted from 0 here; the grid asks only within rows()
// and its own columns.
class GridRows {
public:
    virtual ~GridRows() = default;
    virtual std::size_t rows() const = 0;
    virtual QString text(std::size_t row, std::size_t column) const = 0;
    // The row's database key exactly as read, and its tool tip (see GridModel).
    virtual QVariant key(std::size_t row) const = 0;
    virtual QString toolTip(std::size_t row) const = 0;
};

// The table behind one grid of the main window: fixed header texts, rows of
// text cells and an optional background colour per row, whose text then comes
// in a colour that reads on it (the palette's own text colour, or black or
// white where that would not read: white text on a bright row of a dark
// palette). Rows and columns are
// counted from 1 in this interface, as the handlers name them ("column 8
// holds the client UID"); Qt's own model interface stays 0-based.
class GridModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit GridModel(QStringList headers, QObject* parent = nullptr);

    int rows() const { return m_rowCount; }
    int columns() const { return static_cast<int>(m_headers.size()); }
    // Exactly `count` rows afterwards: new rows are empty; 0 empties the grid.
    // Rows shown from elsewhere (showRows) are let go of first.
    void setRows(int count);
    // Replaces every row with rows read from `rows` as they are painted. Texts
    // set afterwards (setCellText) are kept by the grid over them.
    void showRows(std::unique_ptr<GridRows> rows);
    // Replaces every row at once; each row holds up to columns() texts.
    void setAllRows(std::vector<QStringList> rows);
    // The same, with each row's key and tool tip (see below), parallel to `rows`.
    void setAllRows(std::vector<QStringList> rows, std::vector<QVariant> keys, std::vector<QString> toolTips);

    // What rows carry beside their cells: a key and a tool tip (see below).
    struct RowIdentity {
        QVariant key;
        QString toolTip;
    };

    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);
    QColor rowColor(int row) const; // invalid when the row has none
    void setRowColor(int row, const QColor& color);
    // What a screen reader calls each column, where the header shows no
    // words of its own (Qt::AccessibleTextRole); empty texts leave the header's.
    void setAccessibleHeaders(QStringList names) { m_accessibleHeaders = std::move(names); }
    // Shown when the pointer rests on a cell of the tool tip columns.
    void setToolTipColumns(std::vector<int> columns) { m_toolTipColumns = std::move(columns); }

    // A tick in the first cell of each row, when the grid has ticks: what it
    // shows is set from outside (the ticks belong to the list behind the
    // rows); a click on it asks for a change through tickToggled.
    void setTicked(bool ticked) { m_ticked = ticked; }
    bool ticked() const { return m_ticked; }
    bool rowTicked(int row) const;
    void setRowTicked(int row, bool ticked);

    int rowCount(const QModelIndex& parent = {}) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

signals:
    // The tick of `row` (from 1) was clicked.
    void tickToggled(int row);

private:
    void checkCell(int row, int column) const;    // throws outside the grid
    const RowIdentity& identityOf(int row) const; // counted from 0
    QString textAt(std::size_t row, std::size_t column) const; // counted from 0
    void dropShownRows();

    QStringList m_headers;
    QStringList m_accessibleHeaders;
    int m_rowCount = 0;
    GridCells m_cells;
    std::vector<QRgb> m_colors;                 // one per row; fully transparent: none
    std::vector<RowIdentity> m_identities;      // [0] is none
    std::vector<std::uint32_t> m_identityOfRow; // empty, or one per row
    std::vector<int> m_toolTipColumns;          // counted from 1
    bool m_ticked = false;
    std::vector<char> m_ticks; // one per row while the grid has ticks
    // Rows shown from elsewhere, and the texts set over them: per column
    // (none until one is set), the number of each row's text in
    // m_overTexts, 0 for none.
    std::unique_ptr<GridRows> m_shown;
    std::vector<std::vector<std::uint32_t>> m_over;
    std::vector<QString> m_overTexts;
    QHash<QString, std::uint32_t> m_overIds;
};

} // namespace kv
