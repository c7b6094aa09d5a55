// Box drawing and block element parts, and the two combinators.
#include "../SpriteParts.h"

#include <cmath>

namespace vardel {

namespace {
// These must match the two-bit weights packed in kBoxWeights. Light is 1 and appears as a literal
// in the switches below.
constexpr int kNone = 0, kHeavy = 2, kDouble = 3;
}

// First works out how far each arm reaches into the junction, then draws the four arms separately
// from the cell's edges. Traced below for a 10 by 20 cell with t = 2.
void BoxLines::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    SpriteContext::Paint& paint = context.fillPaint;
    paint.antiAlias = false;
    const double x0 = cell.left(), y0 = cell.top();
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    const double T = 2 * t;
    // The light bands are 9 to 11 vertically and 4 to 6 horizontally. A double line is drawn as
    // two strokes just outside that band, 7 to 9 and 11 to 13, so the band itself becomes its gap.
    const double hT = (H - t) / 2, hB = hT + t;
    const double vL = (W - t) / 2, vR = vL + t;
    const double heavyTop = (H - T) / 2, heavyLeft = (W - T) / 2;

    const bool horizontalHeavy = left == kHeavy || right == kHeavy;
    const bool horizontalDouble = left == kDouble || right == kDouble;
    const bool verticalHeavy = up == kHeavy || down == kHeavy;
    const bool verticalDouble = up == kDouble || down == kDouble;

    double upEnd, downStart, leftEnd, rightStart;
    // A heavy crossing line is the widest case for single strokes, so both vertical arms run
    // through its full depth, 8 to 12, and leave no notch.
    if (horizontalHeavy) {
        upEnd = heavyTop + T;
        downStart = heavyTop;
    } else if (left != right || up == down) {
        upEnd = horizontalDouble ? hB + t : hB;
        downStart = horizontalDouble ? hT - t : hT;
    } else {
        // Here left equals right while up differs from down. With a horizontal line present, the
        // arm stops at its near side: for U+2534 upEnd is 9. Under a double line this also keeps
        // the gap between its strokes open. Without one, the arm covers the centre.
        const bool noHorizontal = left == kNone && right == kNone;
        upEnd = noHorizontal ? hB : hT;
        downStart = noHorizontal ? hT : hB;
    }
    // Applies the same rules with the axes swapped. For U+251C the right arm starts at 6, touching
    // the vertical line without overlapping it.
    if (verticalHeavy) {
        leftEnd = heavyLeft + T;
        rightStart = heavyLeft;
    } else if (up != down || left == right) {
        leftEnd = verticalDouble ? vR + t : vR;
        rightStart = verticalDouble ? vL - t : vL;
    } else {
        const bool noVertical = up == kNone && down == kNone;
        leftEnd = noVertical ? vR : vL;
        rightStart = noVertical ? vL : vR;
    }

    auto box = [&](double l, double tp, double r, double b) {
        drawBox(canvas, paint, x0 + l, y0 + tp, x0 + r, y0 + b);
    };

    switch (up) {
    case 1:
        box(vL, 0, vR, upEnd);
        break;
    case 2:
        box(heavyLeft, 0, heavyLeft + T, upEnd);
        break;
    case 3:
        // Where two double arms meet, the inner strokes stop at each other and the outer ones go
        // round the corner. For U+255D the left stroke ends at 9, while the right one runs on to
        // 13 and meets the lower stroke of the left arm.
        box(vL - t, 0, vL, left == kDouble ? hT : upEnd);
        box(vR, 0, vR + t, right == kDouble ? hT : upEnd);
        break;
    default:
        break;
    }
    switch (right) {
    case 1:
        box(rightStart, hT, W, hB);
        break;
    case 2:
        box(rightStart, heavyTop, W, heavyTop + T);
        break;
    case 3:
        box(up == kDouble ? vR : rightStart, hT - t, W, hT);
        box(down == kDouble ? vR : rightStart, hB, W, hB + t);
        break;
    default:
        break;
    }
    switch (down) {
    case 1:
        box(vL, downStart, vR, H);
        break;
    case 2:
        box(heavyLeft, downStart, heavyLeft + T, H);
        break;
    case 3:
        box(vL - t, left == kDouble ? hB : downStart, vL, H);
        box(vR, right == kDouble ? hB : downStart, vR + t, H);
        break;
    default:
        break;
    }
    switch (left) {
    case 1:
        box(0, hT, leftEnd, hB);
        break;
    case 2:
        box(0, heavyTop, leftEnd, heavyTop + T);
        break;
    case 3:
        box(0, hT - t, up == kDouble ? vL : leftEnd, hT);
        box(0, hB, down == kDouble ? vL : leftEnd, hB + t);
        break;
    default:
        break;
    }
}

namespace {

void drawDash(QPainter& canvas, const SpriteContext::Paint& paint, int count, const QRectF& cell, double thickness,
              double gap, bool horizontal)
{
    const double W = cell.width(), H = cell.height();
    const double length = horizontal ? W : H;
    const double across = horizontal ? H : W;
    auto band = [&](double along0, double along1, double across0, double across1) {
        if (horizontal)
            drawBox(canvas, paint, cell.left() + along0, cell.top() + across0, cell.left() + along1,
                    cell.top() + across1);
        else
            drawBox(canvas, paint, cell.left() + across0, cell.top() + along0, cell.left() + across1,
                    cell.top() + along1);
    };
    // Below two pixels per dash, a dash and its gap could not each have one pixel. Four dashes in
    // a length of 7 take this path, and the requested thickness is then ignored.
    if (length < 2 * count) {
        // No dashes fit: a solid light line across the whole length.
        const double w = std::max(1.0, std::round(W / 8));
        band(0, length, (across - w) / 2, (across + w) / 2);
        return;
    }
    // Capping the gap at half of a period keeps the dashes at least as long as the gaps. For
    // length 12, three dashes and a gap of 4, both come out as 2.
    const double g = std::min(gap, length / (2 * count));
    const double d = (length - count * g) / count;
    for (int k = 0; k < count; ++k) {
        // Starting half a gap in makes the pattern continue evenly across neighbouring cells: the
        // dashes start at 1, 5 and 9, the last ends at 11, and the remaining 1 joins the next
        // cell's first 1.
        const double start = g / 2 + k * (g + d);
        band(start, start + d, (across - thickness) / 2, (across - thickness) / 2 + thickness);
    }
}

} // namespace

void DashLine::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double t = SpriteContext::thickness(cell);
    const double a = heavy ? 2 * t : t;
    drawDash(canvas, context.fillPaint, dashes, cell, a, std::max(4.0, t), horizontal);
}

void BoxArc::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double cx = cell.left() + W / 2, cy = cell.top() + H / 2;
    const double r = std::min(W, H) / 2;
    // The control points lie a quarter radius from the cell's centre, which pulls the curve
    // towards it. In a 10 by 20 cell r is 5 and c is 1.25.
    const double c = 0.25 * r;
    const bool isUp = corner == 0 || corner == 1;
    const bool isLeft = corner == 0 || corner == 2;
    const double ySign = isUp ? -1 : 1;
    const double xSign = isLeft ? -1 : 1;
    QPainterPath& path = context.path;
    path.clear();
    path.moveTo(cx, isUp ? cell.top() : cell.bottom());
    // The curve spans only r in each direction, so straight pieces bridge the rest to the edges.
    // In a tall cell the vertical piece does this and the horizontal one has zero length.
    path.lineTo(cx, cy + ySign * r);
    path.cubicTo(cx, cy + ySign * c, cx + xSign * c, cy, cx + xSign * r, cy);
    path.lineTo(isLeft ? cell.left() : cell.right(), cy);
    context.strokePaint.strokeWidth = SpriteContext::thickness(cell);
    context.strokePaint.cap = Qt::FlatCap;
    strokePath(canvas, context.strokePaint, path);
}

void DiagonalLine::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double t = SpriteContext::thickness(cell);
    const QPointF start = descending ? cell.topLeft() : cell.topRight();
    const QPointF end = descending ? cell.bottomRight() : cell.bottomLeft();
    const QPointF delta = end - start;
    const double length = std::hypot(delta.x(), delta.y());
    // An empty cell has no direction, and the division below would be by zero.
    if (length <= 0)
        return;
    const QPointF u = delta / length;
    // p is half the thickness at right angles to the line. For a descending line in a 30 by 40
    // cell with t = 2, u is (0.6, 0.8) and p is (-0.8, 0.6).
    const QPointF p(-u.y() * t / 2, u.x() * t / 2);
    // Both ends are pushed out by one thickness, beyond the cell, so that the square-cut ends do
    // not leave the corners partly uncovered.
    const QPointF S = start - u * t;
    const QPointF E = end + u * t;
    QPainterPath& path = context.path;
    path.clear();
    path.moveTo(S + p);
    path.lineTo(E + p);
    path.lineTo(E - p);
    path.lineTo(S - p);
    path.closeSubpath();
    fillPath(canvas, context.fillPaint, path);
}

void FractionalBlock::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    SpriteContext::Paint& paint = context.fillPaint;
    const QColor before = paint.color;
    // The alpha replaces that of the current colour and is not multiplied with it; at 1 the colour
    // is used unchanged. The paint belongs to the shared context, hence the restore at the end.
    if (alpha < 1) {
        QColor c = before;
        c.setAlphaF(float(alpha));
        paint.color = c;
    }
    // Rounding each edge makes complementary blocks meet on the same pixel: at height 17 the upper
    // half ends at 9 and the lower half starts there.
    drawBox(canvas, paint, cell.left() + std::round(left * W), cell.top() + std::round(top * H),
            cell.left() + std::round(right * W), cell.top() + std::round(bottom * H));
    paint.color = before;
}

void GridFill::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    // Each tile gives up half a thickness on every side, so neighbouring tiles end up one full
    // thickness apart.
    const double inset = separated ? SpriteContext::thickness(cell) / 2 : 0;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            if (!(mask & (1 << (i * columns + j))))
                continue;
            // Neighbouring tiles compute their common edge from the same expression, so no seam or
            // overlap appears. Three rows in a height of 16 get edges 0, 5, 11 and 16.
            const double top = std::round(i * H / rows), bottom = std::round((i + 1) * H / rows);
            const double left = std::round(j * W / columns), right = std::round((j + 1) * W / columns);
            drawBox(canvas, context.fillPaint, cell.left() + left + inset, cell.top() + top + inset,
                    cell.left() + right - inset, cell.top() + bottom - inset);
        }
    }
}

void Composite::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    // Saved before the loop because parts may change the context. Passing the blend modes on lets
    // a composite nested in a knockout keep erasing.
    const QColor fill = context.fillPaint.color, stroke = context.strokePaint.color;
    const auto fillMode = context.fillPaint.blendMode, strokeMode = context.strokePaint.blendMode;
    for (const SpriteGlyphPtr& part : parts) {
        context.resetForGlyph(fill, stroke, fillMode, strokeMode);
        part->paint(canvas, cell, context);
    }
}

void KnockoutComposite::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const QColor fill = context.fillPaint.color, stroke = context.strokePaint.color;
    const auto fillMode = context.fillPaint.blendMode, strokeMode = context.strokePaint.blendMode;
    // Erasing happens on a separate layer, so it removes only the fill drawn there and not what
    // the canvas already holds. The clip matters because parts such as DiagonalLine reach outside
    // the cell.
    withLayer(canvas, cell, [&](QPainter& layer) {
        layer.setClipRect(cell);
        // Has to come before the loop, since the resets in it switch the fill paint to clearing.
        drawBox(layer, context.fillPaint, cell.left(), cell.top(), cell.right(), cell.bottom());
        for (const SpriteGlyphPtr& part : parts) {
            context.resetForGlyph(fill, stroke, QPainter::CompositionMode_Clear, QPainter::CompositionMode_Clear);
            part->paint(layer, cell, context);
        }
    });
    // Takes the context out of clearing mode, which would otherwise carry over to whatever is
    // painted next with it.
    context.resetForGlyph(fill, stroke, fillMode, strokeMode);
}

} // namespace vardel
