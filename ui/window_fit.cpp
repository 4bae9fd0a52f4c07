#include "ui/window_fit.h"

#include <algorithm>

namespace kv {

QRect fitWindow(const QRect& inner, const QMargins& frame, const QRect& available) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(0, 0));
    QRect outer(QPoint(), inner.size().boundedTo(room).grownBy(frame));
    outer.moveTopLeft(inner.topLeft() - QPoint(frame.left(), frame.top()));
    // The top left corner comes last, so that a title bar never ends above the screen.
    outer.moveLeft(std::max(available.left(), std::min(outer.left(), available.right() + 1 - outer.width())));
    outer.moveTop(std::max(available.top(), std::min(outer.top(), available.bottom() + 1 - outer.height())));
    return outer.marginsRemoved(frame);
}

} // namespace kv
