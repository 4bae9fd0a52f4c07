#include "ui/readable_item_delegate.h"

#include "ui/readable_text.h"

namespace kv {

namespace {
// Fusion draws the current cell's focus frame over its text, a tint of the
// highlight that takes about a seventh off the contrast: the highlight is
// made dark (or light) enough for that cell to read at 4.5:1 too.
constexpr double kSelectionContrast = 5.5;
} // namespace

void ReadableItemDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected))
        return;
    // The style picks the group by the window's state (an inactive window's
    // selection is drawn in the inactive colours): each must read.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const Selection readable =
            readableSelection(option->palette.color(group, QPalette::Highlight),
                              option->palette.color(group, QPalette::HighlightedText), kSelectionContrast);
        option->palette.setColor(group, QPalette::Highlight, readable.highlight);
        option->palette.setColor(group, QPalette::HighlightedText, readable.text);
    }
}

} // namespace kv
