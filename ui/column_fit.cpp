#include "ui/column_fit.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>

namespace kv {

ColumnFit::ColumnFit(QTableView* view, std::vector<int> designed, std::vector<int> least)
    : QObject(view), m_view(view), m_designed(std::move(designed)), m_least(std::move(least)) {
    m_least.resize(m_designed.size(), 0);
    for (std::size_t c = 0; c < m_designed.size(); ++c)
        m_least[c] = std::min(m_least[c], m_designed[c]);
    // The viewport narrows when the vertical scroll bar comes, too.
    m_view->viewport()->installEventFilter(this);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section) {
        // The last column stretches by itself whenever the grid's width changes.
        const QHeaderView* header = m_view->horizontalHeader();
        if (!m_fitting && section != header->logicalIndex(header->count() - 1))
            m_sizedByHand = true;
    });
    fit();
}

ColumnFit* ColumnFit::of(const QTableView& view) {
    return view.findChild<ColumnFit*>(QString(), Qt::FindDirectChildrenOnly);
}

int ColumnFit::neededWidth() const {
    int columns = 0;
    for (int width : m_designed)
        columns += width;
    // Row numbers up to four digits, as a list of some thousand packages has.
    const QHeaderView* rows = m_view->verticalHeader();
    const int rowNumbers =
        rows->isHidden() ? 0
                         : rows->fontMetrics().horizontalAdvance(QStringLiteral("0000")) +
                               2 * m_view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, rows) + 2;
    const int scrollBar =
        m_view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_view->verticalScrollBar());
    return columns + rowNumbers + scrollBar + 2 * m_view->frameWidth();
}

bool ColumnFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view->viewport() && event->type() == QEvent::Resize && !m_sizedByHand)
        fit();
    return QObject::eventFilter(watched, event);
}

void ColumnFit::fit() {
    // Every column at the same fraction of its designed width, none below
    // its least: those that reach it keep it and the others share the rest.
    const int room = m_view->viewport()->width();
    std::vector<int> widths = m_designed;
    std::vector<bool> atLeast(widths.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        int fixed = 0, scalable = 0;
        for (std::size_t c = 0; c < widths.size(); ++c)
            (atLeast[c] ? fixed : scalable) += atLeast[c] ? m_least[c] : m_designed[c];
        if (scalable == 0 || scalable + fixed <= room)
            break;
        const double fraction = std::max(room - fixed, 0) / static_cast<double>(scalable);
        for (std::size_t c = 0; c < widths.size(); ++c) {
            if (atLeast[c])
                continue;
            // Rounding down keeps the last column's end in view.
            widths[c] = static_cast<int>(m_designed[c] * fraction);
            if (widths[c] < m_least[c]) {
                widths[c] = m_least[c];
                atLeast[c] = changed = true;
            }
        }
    }
    m_fitting = true;
    for (std::size_t c = 0; c < widths.size(); ++c)
        if (m_designed[c] > 0)
            m_view->setColumnWidth(static_cast<int>(c), widths[c]);
    m_fitting = false;
}

} // namespace kv
