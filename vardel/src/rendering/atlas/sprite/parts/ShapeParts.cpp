// Braille, geometric, powerline and branch-drawing parts.
#include "../SpriteParts.h"

#include <cmath>

namespace vardel {

namespace {
// Control point distance, as a share of the radius, for a quarter circle drawn as one cubic: 4/3 ×
// (√2 − 1).
constexpr double kCircleControl = 0.5522847498307936;

QColor withAlpha(QColor c, double alpha)
{
    // The given alpha replaces the colour's own instead of scaling it, and is held to the range
    // that setAlphaF accepts.
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
} // namespace

void BraillePattern::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    if (pattern == 0)
        return;
    const int W = int(cell.width()), H = int(cell.height());
    // The layout is done in whole pixels so that the dots are equally large and sharp. It starts
    // from rounded-down sizes, and the steps below hand out the pixels left over. A 10 × 20 cell
    // starts with dots, gaps of 2 and margins of 1, with 2 pixels left across and 4 down.
    int xSpacing = W / 4, ySpacing = H / 8;
    int dot = std::min(xSpacing, ySpacing);
    int xMargin = xSpacing / 2, yMargin = ySpacing / 2;
    int xLeft = W - 2 * xMargin - xSpacing - 2 * dot;
    int yLeft = H - 2 * yMargin - 3 * ySpacing - 4 * dot;
    // In a cell under 4 pixels wide or 8 high the dot rounds to 0 and nothing would show. One
    // pixel more per dot costs 2 across, for two columns, and 4 down, for four rows.
    if (xLeft >= 2 && yLeft >= 4 && dot == 0) {
        dot = 1;
        xLeft -= 2;
        yLeft -= 4;
    }
    if (xLeft >= 2 && xMargin == 0) {
        xMargin = 1;
        xLeft -= 2;
    }
    if (yLeft >= 2 && yMargin == 0) {
        yMargin = 1;
        yLeft -= 2;
    }
    // Gaps come before wider margins: there is one gap between the columns but three between the
    // rows, hence the costs of 1 and 3. The 10 × 20 cell ends with gaps of 3, columns at 1 and 6,
    // and rows at 1, 6, 11 and 16.
    if (xLeft >= 1) {
        xSpacing += 1;
        xLeft -= 1;
    }
    if (yLeft >= 3) {
        ySpacing += 1;
        yLeft -= 3;
    }
    if (xLeft >= 2) {
        xMargin += 1;
        xLeft -= 2;
    }
    if (yLeft >= 2) {
        yMargin += 1;
        yLeft -= 2;
    }
    // The dot grows last, and only when both directions have room, which keeps it square.
    if (xLeft >= 2 && yLeft >= 4)
        dot += 1;

    const int columnX[2] = {xMargin, xMargin + dot + xSpacing};
    auto rowY = [&](int k) { return yMargin + k * (dot + ySpacing); };
    // bit -> (column, row)
    static constexpr int kColumn[8] = {0, 0, 0, 1, 1, 1, 0, 1};
    // Bits 6 and 7 are the bottom row, out of step with the column order of the first six: a
    // pattern of 0x41 sets the top and bottom dots of the left column.
    static constexpr int kRow[8] = {0, 1, 2, 0, 1, 2, 3, 3};
    for (int bit = 0; bit < 8; ++bit) {
        if (!(pattern & (1 << bit)))
            continue;
        const double x = cell.left() + columnX[kColumn[bit]];
        const double y = cell.top() + rowY(kRow[bit]);
        drawBox(canvas, context.fillPaint, x, y, x + dot, y + dot);
    }
}

void FilledPolygon::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    if (points.empty())
        return;
    const double W = cell.width(), H = cell.height();
    SpriteContext::Paint& paint = context.fillPaint;
    // The fill paint is shared through the context, so its colour is kept here and put back at the
    // end.
    const QColor before = paint.color;
    if (alpha < 1)
        paint.color = withAlpha(before, alpha);
    QPainterPath& path = context.path;
    path.clear();
    auto at = [&](const QPointF& p) {
        // Corners snap to whole pixels, so shapes that use the same fraction meet on the same
        // edge: 0.5 of a width of 9 is 5.
        return QPointF(cell.left() + std::round(p.x() * W), cell.top() + std::round(p.y() * H));
    };
    path.moveTo(at(points.front()));
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(at(points[i]));
    path.closeSubpath();
    if (inverted) {
        // Under the odd-even rule the cell's rectangle around the polygon turns the polygon into a
        // hole.
        path.addRect(cell);
        path.setFillRule(Qt::OddEvenFill);
    }
    fillPath(canvas, paint, path);
    // The path is the context's too, so the odd-even rule is not left on it.
    path.setFillRule(Qt::WindingFill);
    paint.color = before;
}

void StrokedPolygon::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    if (points.empty())
        return;
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    QPainterPath& path = context.path;
    path.clear();
    auto at = [&](const QPointF& p) { return QPointF(cell.left() + p.x() * W, cell.top() + p.y() * H); };
    path.moveTo(at(points.front()));
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo(at(points[i]));
    SpriteContext::Paint& stroke = context.strokePaint;
    if (closed) {
        path.closeSubpath();
        stroke.strokeWidth = 2 * t; // half of it lies outside and is clipped away
        // A copy of its own serves as both clip and stroke, and does not change if context.path is
        // reused meanwhile.
        const QPainterPath outline = path;
        withAntialiasedClip(canvas, outline, [&](QPainter& layer) { strokePath(layer, stroke, outline); });
    } else {
        stroke.strokeWidth = t;
        strokePath(canvas, stroke, path);
    }
}

void PowerlineSemicircle::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    // At most half the height, so that the two quarter circles fit above each other. An 8 × 20
    // cell has r = 8 and a straight piece from 8 to 12 between them; in a wide cell that piece has
    // no length.
    const double r = std::min(W, H / 2);
    const double c = kCircleControl * r;
    const double x0 = leftAnchored ? 0 : W;
    const double x1 = leftAnchored ? r : W - r;
    const double cx = leftAnchored ? c : W - c;
    const double L = cell.left(), T = cell.top();
    QPainterPath& path = context.path;
    path.clear();
    path.moveTo(L + x0, T);
    path.cubicTo(L + cx, T, L + x1, T + r - c, L + x1, T + r);
    path.lineTo(L + x1, T + H - r);
    path.cubicTo(L + x1, T + H - r + c, L + cx, T + H, L + x0, T + H);
    // The closed copy adds the flat side for filling and clipping. The outline strokes the open
    // curve, so the flat side gets no line.
    QPainterPath closedPath = path;
    closedPath.closeSubpath();
    if (filled) {
        fillPath(canvas, context.fillPaint, closedPath);
        return;
    }
    SpriteContext::Paint& stroke = context.strokePaint;
    stroke.strokeWidth = SpriteContext::thickness(cell);
    const QPainterPath curve = path;
    withAntialiasedClip(canvas, closedPath, [&](QPainter& layer) { strokePath(layer, stroke, curve); });
}

void PowerlineFlame::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    // Distances are measured from the anchored side, so one set of points draws both directions.
    auto x = [&](double v) { return cell.left() + (leftAnchored ? v : W - v); };
    auto y = [&](double v) { return cell.top() + v; };
    QPainterPath& path = context.path;
    path.clear();
    path.moveTo(x(0), y(0));
    path.lineTo(x(W), y(0));
    // Each piece narrows from the full width at the cell's edge to half of it near the middle. The
    // two leave a gap of t: with H = 20 and t = 1 they stop at 9.5 and 10.5.
    path.lineTo(x(W / 2), y(H / 2 - t / 2));
    path.lineTo(x(0), y(H / 2 - t / 2));
    path.closeSubpath();
    fillPath(canvas, context.fillPaint, path);
    path.clear();
    path.moveTo(x(0), y(H));
    path.lineTo(x(W), y(H));
    path.lineTo(x(W / 2), y(H / 2 + t / 2));
    path.lineTo(x(0), y(H / 2 + t / 2));
    path.closeSubpath();
    fillPath(canvas, context.fillPaint, path);
}

void BranchNode::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    const double a = (W - t) / 2, d = (H - t) / 2, h = t / 2;
    const double cx = a + h, cy = d + h;
    const double r = std::min({cx, cy, W - cx, H - cy});
    const double L = cell.left(), T = cell.top();
    const SpriteContext::Paint& fill = context.fillPaint;
    // Each arm runs t / 2 past the circle's edge towards the centre and is rounded the same way,
    // so no gap shows where they meet. In a 10 × 20 cell with t = 2 the upper arm ends at 6, and
    // the ring covers 5 to 7.
    if (up)
        drawBox(canvas, fill, L + a, T, L + a + t, T + std::ceil(cy - r + h));
    if (right)
        drawBox(canvas, fill, L + std::floor(cx + r - h), T + d, L + W, T + d + t);
    if (down)
        drawBox(canvas, fill, L + a, T + std::floor(cy + r - h), L + a + t, T + H);
    if (left)
        drawBox(canvas, fill, L, T + d, L + std::ceil(cx - r + h), T + d + t);
    QPainterPath& path = context.path;
    path.clear();
    if (filled) {
        path.addEllipse(QPointF(L + cx, T + cy), r, r);
        fillPath(canvas, fill, path);
    } else {
        path.addEllipse(QPointF(L + cx, T + cy), r - t / 2, r - t / 2);
        context.strokePaint.strokeWidth = t;
        strokePath(canvas, context.strokePaint, path);
    }
}

void FadingLine::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    SpriteContext::Paint& paint = context.fillPaint;
    const QColor before = paint.color;
    const bool horizontal = fade == 1 || fade == 3;
    const int n = int(horizontal ? W : H);
    for (int i = 0; i < n; ++i) {
        // Fades 0 and 1 begin at full alpha and thin out downwards or to the right; the others
        // begin at 0. For n = 4 the strips get 1, 0.75, 0.5 and 0.25, or 0, 0.25, 0.5 and 0.75.
        const double alpha = (fade == 1 || fade == 0) ? 1.0 - double(i) / n : double(i) / n;
        paint.color = withAlpha(before, alpha);
        if (horizontal)
            drawBox(canvas, paint, cell.left() + i, cell.top() + (H - t) / 2, cell.left() + i + 1,
                    cell.top() + (H - t) / 2 + t);
        else
            drawBox(canvas, paint, cell.left() + (W - t) / 2, cell.top() + i, cell.left() + (W - t) / 2 + t,
                    cell.top() + i + 1);
    }
    paint.color = before;
}

} // namespace vardel
