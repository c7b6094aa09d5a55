#pragma once
// Icons the assistant's views paint themselves (its buttons, menu entries and slash command rows): a glyph of
// the icon font (MaterialIcon) or a progress circle, in a colour of the theme the view is in.

#include <QColor>
#include <QIcon>

namespace korvane {

// A glyph of the icon font drawn in `color` as an icon `size` pixels square (for buttons and menu entries).
QIcon aiGlyphIcon(char16_t glyph, const QColor& color, int size);
// A progress circle (three quarters of a ring) in `color`, rotated by `angle` degrees.
QIcon aiProgressIcon(const QColor& color, int size, int angle = 0);

} // namespace korvane
