#pragma once

#include "../sprite/SpriteGlyph.h"
#include "AtlasLane.h"

#include <vector>

namespace vardel {

// The atlas lane that rasterises procedural glyphs as white coverage, once per (code point, span).
//
// A slot is laid out along each axis as: 1-pixel gutter, padding p, the cell, padding p, 1-pixel gutter.
// The entry exposes the source rectangle (the slot inset by the gutter) with bearings of -p, so the
// glyph's cell lands exactly on the terminal cell and the padding ring overlaps the neighbours. The
// gutter repeats the source's edge pixels, so filtered sampling never reads a neighbouring slot.
class SpriteLane final : public AtlasLane {
public:
    struct Pending {
        QRectF cell;
        SpriteGlyphPtr glyph;
        QRectF source;
    };

    SpriteLane()
        : AtlasLane(AtlasEntryLane::sprite)
    {}

    void configure(const AtlasConfig& config) override;
    AtlasEntry rasterizeSprite(SpriteGlyphPtr glyph, int span);

    // 1.5 × the light thickness of a w-wide cell, rounded up.
    static double sourcePadding(double width, double height);

    double cellWidthPx() const { return _cellWidthPx; }
    double cellHeightPx() const { return _cellHeightPx; }
    const std::vector<Pending>& pending() const { return _pending; }
    bool hasPending() const override { return !_pending.empty(); }

protected:
    void paintPending(QPainter& canvas) override;
    void clearPending() override { _pending.clear(); }

private:
    void _paintGlyph(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell);
    void _paintSourceGutter(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell, const QRectF& source);
    void _copyGutter(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell, const QRectF& strip, int dx,
                     int dy);

    std::vector<Pending> _pending;
    SpriteContext _context;
    double _cellWidthPx = 0;
    double _cellHeightPx = 0;
};

} // namespace vardel
