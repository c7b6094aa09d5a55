#pragma once

// The part kinds that procedural glyphs are made of. Positions are relative to the cell's top-left corner;
// W × H is the cell, t its light line thickness and T = 2t the heavy one. Unit coordinates (x, y) mean
// (x × W, y × H).

#include "SpriteGlyph.h"

#include <QPointF>

#include <vector>

namespace vardel {

using UnitPoints = std::vector<QPointF>;

// Box lines with four arm weights: 0 none, 1 light, 2 heavy, 3 double. Drawn without anti-aliasing.
class BoxLines final : public SpriteGlyph {
public:
    constexpr BoxLines(int up, int right, int down, int left)
        : up(up)
        , right(right)
        , down(down)
        , left(left)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int up, right, down, left;
};

// A dashed line of 2, 3 or 4 dashes with half a gap at each end.
class DashLine final : public SpriteGlyph {
public:
    DashLine(int dashes, bool heavy, bool horizontal)
        : dashes(dashes)
        , heavy(heavy)
        , horizontal(horizontal)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int dashes;
    bool heavy;
    bool horizontal;
};

// A rounded corner: 0 up and left, 1 up and right, 2 down and left, 3 down and right.
class BoxArc final : public SpriteGlyph {
public:
    explicit BoxArc(int corner)
        : corner(corner)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int corner;
};

// A corner-to-corner line, extended by t at both ends into the padding ring.
class DiagonalLine final : public SpriteGlyph {
public:
    explicit DiagonalLine(bool descending)
        : descending(descending)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool descending;
};

// A rectangle whose edges are fractions of the cell, rounded to whole pixels, at the given alpha.
class FractionalBlock final : public SpriteGlyph {
public:
    FractionalBlock(double alpha, double left, double top, double right, double bottom)
        : alpha(alpha)
        , left(left)
        , top(top)
        , right(right)
        , bottom(bottom)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    double alpha, left, top, right, bottom;
};

// A columns × rows grid with whole-pixel boundaries; grid cell (row, column) is filled when bit
// (row × columns + column) of mask is set. Separated cells shrink by t / 2 on every side.
class GridFill final : public SpriteGlyph {
public:
    GridFill(bool separated, int columns, int rows, int mask)
        : separated(separated)
        , columns(columns)
        , rows(rows)
        , mask(mask)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool separated;
    int columns, rows, mask;
};

// Braille dots: bit k is dot k + 1. Integer layout.
class BraillePattern final : public SpriteGlyph {
public:
    explicit BraillePattern(int pattern)
        : pattern(pattern)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int pattern;
};

// A polygon with its vertices rounded to whole pixels; inverted fills the cell minus the polygon.
class FilledPolygon final : public SpriteGlyph {
public:
    FilledPolygon(double alpha, bool inverted, UnitPoints points)
        : alpha(alpha)
        , inverted(inverted)
        , points(std::move(points))
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    double alpha;
    bool inverted;
    UnitPoints points;
};

// A polyline at exact positions. Closed: a t-wide band inside the outline. Open: a t-wide stroke.
class StrokedPolygon final : public SpriteGlyph {
public:
    StrokedPolygon(bool closed, UnitPoints points)
        : closed(closed)
        , points(std::move(points))
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool closed;
    UnitPoints points;
};

// A half circle (or two quarter circles joined by a straight side) on the left or right edge.
class PowerlineSemicircle final : public SpriteGlyph {
public:
    PowerlineSemicircle(bool leftAnchored, bool filled)
        : leftAnchored(leftAnchored)
        , filled(filled)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool leftAnchored;
    bool filled;
};

// Two quadrilaterals leaving a slit from the anchored edge to the centre and a widening wedge beyond.
class PowerlineFlame final : public SpriteGlyph {
public:
    explicit PowerlineFlame(bool leftAnchored)
        : leftAnchored(leftAnchored)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool leftAnchored;
};

// A commit-graph node (disc or ring) with up to four arms.
class BranchNode final : public SpriteGlyph {
public:
    BranchNode(bool up, bool right, bool down, bool left, bool filled)
        : up(up)
        , right(right)
        , down(down)
        , left(left)
        , filled(filled)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool up, right, down, left, filled;
};

// A light line fading pixel by pixel: 0 opaque at the top, 1 at the left, 2 at the bottom, 3 at the right.
class FadingLine final : public SpriteGlyph {
public:
    explicit FadingLine(int fade)
        : fade(fade)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int fade;
};

// 4 columns and round(4 × H / W) rows of alternating squares.
class Checkerboard final : public SpriteGlyph {
public:
    explicit Checkerboard(bool inverse)
        : inverse(inverse)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool inverse;
};

// Two full-width bands: the second and the fourth quarter of the height.
class StripeFill final : public SpriteGlyph {
public:
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
};

// Diagonal hatching that runs on into the padding ring.
class DiagonalFill final : public SpriteGlyph {
public:
    explicit DiagonalFill(bool descending)
        : descending(descending)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool descending;
};

// Lines from the middles of the top and bottom edges to the middles of the sides.
class CornerDiagonalLines final : public SpriteGlyph {
public:
    CornerDiagonalLines(bool upperLeft, bool upperRight, bool lowerLeft, bool lowerRight)
        : upperLeft(upperLeft)
        , upperRight(upperRight)
        , lowerLeft(lowerLeft)
        , lowerRight(lowerRight)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool upperLeft, upperRight, lowerLeft, lowerRight;
};

// A disc or ring of diameter min(W, H) centred at (centreX, centreY) in unit coordinates.
class Circle final : public SpriteGlyph {
public:
    Circle(bool filled, double centreX, double centreY, double radius)
        : filled(filled)
        , centreX(centreX)
        , centreY(centreY)
        , radius(radius)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool filled;
    double centreX, centreY, radius;
};

// One quarter of an ellipse spanning several cells; this cell sits (offsetX, offsetY) cells from the
// ellipse box's top-left corner. corner: 0 upper left, 1 upper right, 2 lower left, 3 lower right; any
// other value throws std::invalid_argument("corner").
class CirclePiece final : public SpriteGlyph {
public:
    CirclePiece(int corner, double offsetX, double offsetY, double radiusX, double radiusY);
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    int corner;
    double offsetX, offsetY, radiusX, radiusY;
};

enum class BoxSpurY { top, center, bottom };
enum class BoxSpurSide { left, right };
enum class BoxSpurHalf { top, bottom };

// A full-width light line with a light half-height stub on one side edge.
class BoxSpur final : public SpriteGlyph {
public:
    BoxSpur(BoxSpurY y, BoxSpurSide side, BoxSpurHalf half)
        : y(y)
        , side(side)
        , half(half)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    BoxSpurY y;
    BoxSpurSide side;
    BoxSpurHalf half;
};

// A full-height light line with a half-width stub on the top or bottom edge.
class BoxStub final : public SpriteGlyph {
public:
    BoxStub(bool atTop, bool rightHalf)
        : atTop(atTop)
        , rightHalf(rightHalf)
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    bool atTop;
    bool rightHalf;
};

// Parts painted in order into the same cell, each from a reset context with the composite's colours.
class Composite final : public SpriteGlyph {
public:
    explicit Composite(std::vector<SpriteGlyphPtr> parts)
        : parts(std::move(parts))
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    std::vector<SpriteGlyphPtr> parts;
};

// The full cell minus the union of the parts (negative glyphs).
class KnockoutComposite final : public SpriteGlyph {
public:
    explicit KnockoutComposite(std::vector<SpriteGlyphPtr> parts)
        : parts(std::move(parts))
    {}
    void paint(QPainter& canvas, const QRectF& cell, SpriteContext& context) const override;
    std::vector<SpriteGlyphPtr> parts;
};

} // namespace vardel
