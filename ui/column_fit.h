#pragma once

#include <QObject>

#include <vector>

class QTableView;

namespace kv {

// The widths of a grid's columns, which it keeps in view: the designed widths
// (from the grid's font) while the grid is wide enough for them; in a
// narrower grid (a large font on a small screen) every column shrinks to the
// same fraction of its designed width, none below its least (its header's
// words), so that the last one still ends inside the grid. Once the operator sizes a
// column by hand, the widths are theirs.
class ColumnFit final : public QObject {
    Q_OBJECT
public:
    // One width per column of the view's model; 0 for a hidden column.
    ColumnFit(QTableView* view, std::vector<int> designed, std::vector<int> least);

    // The fit of a grid (nullptr when it has none).
    static ColumnFit* of(const QTableView& view);
    // The width the whole grid (frame, row numbers and scroll bar included)
    // needs to show every column at its designed width.
    int neededWidth() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QTableView* m_view;
    std::vector<int> m_designed;
    std::vector<int> m_least;
    bool m_fitting = false;
    bool m_sizedByHand = false;
};

} // namespace kv
