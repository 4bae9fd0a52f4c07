#pragma once

#include <QColor>

namespace kv {

// The WCAG 2 contrast ratio of two opaque colours, from 1 (the same
// luminance) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// The colour to write text in on `background`: `preferred` (the palette's own
// text colour) while it reads at 4.5:1 or better, else black or white,
// whichever reads better; one of the two always reaches 4.5:1.
QColor readableTextColor(const QColor& background, const QColor& preferred);

// A selected row's highlight and the text on it, made to read at 4.5:1 (or
// `ratio`): as
// they are where they do; else the highlight made darker under light text
// (lighter under dark text), its hue kept, just as far as it takes, so that
// a selection still looks like the theme's; where no such highlight reads,
// the text in black or white instead.
struct Selection {
    QColor highlight;
    QColor text;
};
// `ratio` asks for more than 4.5:1, where something is drawn over the text.
Selection readableSelection(const QColor& highlight, const QColor& text, double ratio = 4.5);

} // namespace kv
