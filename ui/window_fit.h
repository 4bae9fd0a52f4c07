#pragma once

#include <QMargins>
#include <QRect>

namespace kv {

// Where a window whose inner area is `inner` goes so that it lies wholly in
// `available` (a screen's available geometry) together with its frame
// (`frame`: title bar and borders around the inner area): its size limited to
// what the room leaves inside the frame, then moved just far enough to lie
// inside. Returns the inner area. A window that fits stays as it is.
QRect fitWindow(const QRect& inner, const QMargins& frame, const QRect& available);

} // namespace kv
