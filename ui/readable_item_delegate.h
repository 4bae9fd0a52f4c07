#pragma once

#include <QStyledItemDelegate>

namespace kv {

// Draws a grid's cells as Qt's own delegate does, but a selected row's text
// reads on its highlight at 4.5:1 (see readableSelection): themes such as
// Fusion's own (white on #308cc6, 3.6:1) or Breeze Dark do not reach it. The
// colours are taken from the palette at each paint, so that a theme changed
// while the program runs is followed.
class ReadableItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

} // namespace kv
