#pragma once

class QColor;
class QPainter;
class QRect;

namespace korvane {

// Draws the rounded rectangle `rect` in the painter's pen, brush and render hints, inset by half a pixel so that a
// one-pixel line falls on whole pixels: the pixels of QPainter::drawRoundedRect(QRectF(rect) inset by 0.5, radius,
// radius), for less work where many widgets draw one (the dashboard's cards).
//
// Drawing the whole shape fills and strokes its outline with antialiasing all round. For an opaque one-pixel solid
// line over an opaque solid fill, with antialiasing, no clip, no more than a translation and a whole device pixel
// ratio, only the four corners are drawn so, each as a small rounded rectangle clipped to its corner, and the
// straight edges and the middle, which that line and fill cover whole, are filled as rectangles. Anything else, and
// a rectangle too small for straight edges between its corners, is drawn whole.
void drawRoundedFrame(QPainter& painter, const QRect& rect, double radius);

// Fills the rounded rectangle `rect` in `color`, without a line: the pixels of QPainter::drawRoundedRect(QRectF(rect),
// radius, radius) with no pen and that colour as the brush, in the painter's render hints. The painter's pen, brush
// and clip are left as they were.
//
// With antialiasing, no clip, no more than a translation and a whole device pixel ratio, the four corners are
// rasterized alone, each clipped to its square, and the rest, which the shape covers whole, is filled as rectangles.
// The pieces are small on purpose: the raster engine hands a shape of more than about a hundred spans (a loading
// bar's rounded ends) to the toolkit's global thread pool, whose threads it starts on first use, and a window's
// first frame pays for those threads and their hand-offs far more than for the shape.
void fillRoundedRect(QPainter& painter, const QRect& rect, double radius, const QColor& color);

} // namespace korvane
