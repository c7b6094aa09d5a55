// Parts used only by the legacy computing symbols and their supplement.
#include "../SpriteParts.h"

#include <cmath>
#include <stdexcept>

namespace vardel {

namespace {
// A quarter circle drawn as one cubic has its control points this share of the radius from its
// ends: 4/3 × (√2 − 1).
constexpr double kCircleControl = 0.5522847498307936;
}

void Checkerboard::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    // Keeps a cell without width out of the division below.
    if (!(W > 0))
        return;
    // Four columns are fixed, and the rows follow from the cell's proportions so that the squares
    // come out nearly square: a 10 × 20 cell gets 8 rows. A very flat cell rounds to 0 rows and
    // stays empty, and H / n is then never reached.
    const int n = int(std::round(H / W * 4));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < 4; ++j) {
            const bool even = (i + j) % 2 == 0;
            if (even == inverse)
                continue;
            // Both edges of a square come from the same rounded formula, so neighbours share an
            // edge without gap or overlap. With W = 10 the edges are 0, 3, 5, 8 and 10, which
            // makes the columns 3, 2, 3 and 2 pixels wide.
            drawBox(canvas, context.fillPaint, cell.left() + std::round(j * W / 4), cell.top() + std::round(i * H / n),
                    cell.left() + std::round((j + 1) * W / 4), cell.top() + std::round((i + 1) * H / n));
        }
    }
}

void StripeFill::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double H = cell.height();
    drawBox(canvas, context.fillPaint, cell.left(), cell.top() + std::round(H / 4), cell.right(),
            cell.top() + std::round(H / 2));
    drawBox(canvas, context.fillPaint, cell.left(), cell.top() + std::round(3 * H / 4), cell.right(), cell.bottom());
}

void DiagonalFill::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    // A line and the gap after it take 2t, so n is how many such pairs fit across the width: W =
    // 11 and t = 1 give n = 5. A cell narrower than one pair draws nothing.
    const int n = int(std::floor(W / (2 * t)));
    if (n <= 0)
        return;
    // Rounded to whole pixels so that each line meets the pixel grid in the same way: 11 / 5
    // becomes a step of 2.
    const double s = std::round(W / n);
    QPainterPath& path = context.path;
    path.clear();
    const double L = cell.left(), T = cell.top();
    // Negative and positive k put starting points on both sides of the corner. Each line goes H
    // across and H down, which is 45 degrees whatever the cell's shape, so its ends can lie
    // outside the cell.
    for (int k = -n; k <= n; ++k) {
        if (descending) {
            path.moveTo(L + k * s, T);
            path.lineTo(L + k * s + H, T + H);
        } else {
            path.moveTo(L + W + k * s, T);
            path.lineTo(L + W + k * s - H, T + H);
        }
    }
    SpriteContext::Paint& stroke = context.strokePaint;
    stroke.strokeWidth = t;
    stroke.cap = Qt::FlatCap;
    strokePath(canvas, stroke, path);
}

void CornerDiagonalLines::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    // The four possible lines share these edge middles, so lines of neighbouring corners meet
    // exactly, and all four make a diamond. A 9 × 17 cell gives 5 and 9.
    const double mx = std::ceil(W / 2), my = std::ceil(H / 2);
    const double L = cell.left(), T = cell.top();
    QPainterPath& path = context.path;
    path.clear();
    auto line = [&](double x1, double y1, double x2, double y2) {
        path.moveTo(L + x1, T + y1);
        path.lineTo(L + x2, T + y2);
    };
    if (upperLeft)
        line(mx, 0, 0, my);
    if (upperRight)
        line(mx, 0, W, my);
    if (lowerLeft)
        line(mx, H, 0, my);
    if (lowerRight)
        line(mx, H, W, my);
    SpriteContext::Paint& stroke = context.strokePaint;
    stroke.strokeWidth = SpriteContext::thickness(cell);
    stroke.cap = Qt::FlatCap;
    strokePath(canvas, stroke, path);
}

void Circle::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const QPointF centre(cell.left() + centreX * W, cell.top() + centreY * H);
    const double m = std::min(W, H);
    QPainterPath& path = context.path;
    path.clear();
    if (filled) {
        path.addEllipse(centre, 0.5 * m, 0.5 * m);
        fillPath(canvas, context.fillPaint, path);
        return;
    }
    const double t = SpriteContext::thickness(cell);
    // The stroke reaches t / 2 to each side of its path, so the smaller radius gives the ring the
    // same outer edge as the filled circle. With m = 8 and t = 1 the path has radius 3.5 and the
    // ring ends at 4.
    path.addEllipse(centre, 0.5 * m - t / 2, 0.5 * m - t / 2);
    context.strokePaint.strokeWidth = t;
    strokePath(canvas, context.strokePaint, path);
}

CirclePiece::CirclePiece(int corner, double offsetX, double offsetY, double radiusX, double radiusY)
    : corner(corner)
    , offsetX(offsetX)
    , offsetY(offsetY)
    , radiusX(radiusX)
    , radiusY(radiusY)
{
    // The switch in paint() treats whatever is not 0, 1 or 2 as the last corner, so other values
    // are refused here.
    if (corner < 0 || corner > 3)
        throw std::invalid_argument("corner");
}

void CirclePiece::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    const double rx = radiusX * W, ry = radiusY * H;
    // Subtracting ox both shifts the piece by its offset and adds the cell's position. With
    // radiusX and offsetX 1 in a cell 10 wide at x = 0, corner 1 runs from x = 0 to x = 10 − t /
    // 2.
    const double ox = offsetX * W - cell.left(), oy = offsetY * H - cell.top();
    const double h = t / 2;
    const double kx = kCircleControl * rx, ky = kCircleControl * ry;
    QPainterPath& path = context.path;
    path.clear();
    // The corners are upper left, upper right, lower left and lower right of an ellipse whose box
    // is 2rx by 2ry. The ends are set in by h, so the stroke's outer edge touches that box there.
    switch (corner) {
    case 0:
        path.moveTo(rx - ox, h - oy);
        path.cubicTo(rx - kx - ox, h - oy, h - ox, ry - ky - oy, h - ox, ry - oy);
        break;
    case 1:
        path.moveTo(rx - ox, h - oy);
        path.cubicTo(rx + kx - ox, h - oy, 2 * rx - h - ox, ry - ky - oy, 2 * rx - h - ox, ry - oy);
        break;
    case 2:
        path.moveTo(h - ox, ry - oy);
        path.cubicTo(h - ox, ry + ky - oy, rx - kx - ox, 2 * ry - h - oy, rx - ox, 2 * ry - h - oy);
        break;
    default:
        path.moveTo(2 * rx - h - ox, ry - oy);
        path.cubicTo(2 * rx - h - ox, ry + ky - oy, rx + kx - ox, 2 * ry - h - oy, rx - ox, 2 * ry - h - oy);
        break;
    }
    SpriteContext::Paint& stroke = context.strokePaint;
    stroke.strokeWidth = t;
    stroke.cap = Qt::FlatCap;
    strokePath(canvas, stroke, path);
}

void BoxSpur::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    const double L = cell.left(), T = cell.top();
    double top = 0, bottom = t;
    if (y == BoxSpurY::center) {
        top = (H - t) / 2;
        bottom = (H + t) / 2;
    } else if (y == BoxSpurY::bottom) {
        top = H - t;
        bottom = H;
    }
    drawBox(canvas, context.fillPaint, L, T + top, L + W, T + bottom);
    const double x0 = side == BoxSpurSide::left ? 0 : W - t;
    // The upright covers one half of the height at the chosen side, from the cell's middle to its
    // top or bottom edge.
    const double y0 = half == BoxSpurHalf::top ? 0 : H / 2;
    drawBox(canvas, context.fillPaint, L + x0, T + y0, L + x0 + t, T + y0 + H / 2);
}

void BoxStub::paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const
{
    const double W = cell.width(), H = cell.height();
    const double t = SpriteContext::thickness(cell);
    const double L = cell.left(), T = cell.top();
    drawBox(canvas, context.fillPaint, L + (W - t) / 2, T, L + (W + t) / 2, T + H);
    const double y0 = atTop ? 0 : H - t;
    // Starting at W / 2, inside the upright's thickness, the stub joins it without a gap.
    const double x0 = rightHalf ? W / 2 : 0;
    drawBox(canvas, context.fillPaint, L + x0, T + y0, L + x0 + W / 2, T + y0 + t);
}

} // namespace vardel
