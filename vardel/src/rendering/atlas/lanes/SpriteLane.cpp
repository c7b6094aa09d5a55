/*
 * Queues procedural glyphs and paints them later, with a one-pixel border that repeats their
 * edges. rasterizeSprite reserves the slot and records where the cell and the source rectangle lie
 * in it. paintPending paints the glyph in place, then again for eight gutter strips, each time
 * shifted by one pixel. All these paints share one context, which _paintGlyph resets first.
 */
#include "SpriteLane.h"

#include <cmath>

namespace vardel {

void SpriteLane::configure(const AtlasConfig& config)
{
    _cellWidthPx = config.metrics.cellWidth * config.devicePixelRatio;
    _cellHeightPx = config.metrics.cellHeight * config.devicePixelRatio;
}

double SpriteLane::sourcePadding(double width, double height)
{
    // A width of 20 has a thickness of 3, so 4.5 is rounded up to 5.
    return std::ceil(1.5 * SpriteContext::thickness(QRectF(0, 0, width, height)));
}

AtlasEntry SpriteLane::rasterizeSprite(SpriteGlyphPtr glyph, int span)
{
    const double w = std::ceil(_cellWidthPx * span);
    const double h = std::ceil(_cellHeightPx);
    const double p = sourcePadding(w, h);
    // For a 20 × 40 cell and p = 5 the slot is 32 × 52. With the slot at (100, 50), the source
    // starts at (101, 51) and the cell at (106, 56).
    const AtlasEntry slot = allocate(-p, h + 2 * (p + 1), w + 2 * (p + 1), -p);
    const QRectF source(slot.left + 1, slot.top + 1, w + 2 * p, h + 2 * p);
    const QRectF cell = source.adjusted(p, p, -p, -p);
    _pending.push_back({cell, std::move(glyph), source});
    // The caller gets the source rectangle, not the slot, so the gutter stays out of what is drawn
    // on screen.
    return AtlasEntry{source.left(), source.top(), source.right(), source.bottom(), -p, -p, AtlasEntryLane::sprite};
}

void SpriteLane::_paintGlyph(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell)
{
    _context.reset();
    glyph.paint(canvas, cell, _context);
}

void SpriteLane::_copyGutter(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell, const QRectF& strip,
                             int dx, int dy)
{
    canvas.save();
    canvas.setClipRect(strip, Qt::IntersectClip);
    // The first paint of the glyph may have reached into the gutter (lines that run on into the padding);
    // clear the strip so it holds exactly the shifted edge, not both.
    canvas.setCompositionMode(QPainter::CompositionMode_Clear);
    canvas.fillRect(strip, Qt::transparent);
    canvas.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // The shift comes after the clip and the clearing, so the strip stays put while the glyph
    // moves under it. A dx of -1 brings the source's first column onto the left gutter.
    canvas.translate(dx, dy);
    _paintGlyph(canvas, glyph, cell);
    canvas.restore();
}

void SpriteLane::_paintSourceGutter(QPainter& canvas, const SpriteGlyph& glyph, const QRectF& cell, const QRectF& s)
{
    const double l = s.left(), t = s.top(), r = s.right(), b = s.bottom();
    _copyGutter(canvas, glyph, cell, QRectF(l - 1, t, 1, b - t), -1, 0);
    _copyGutter(canvas, glyph, cell, QRectF(r, t, 1, b - t), 1, 0);
    _copyGutter(canvas, glyph, cell, QRectF(l, t - 1, r - l, 1), 0, -1);
    _copyGutter(canvas, glyph, cell, QRectF(l, b, r - l, 1), 0, 1);
    // Corners need a diagonal shift to repeat the source's corner pixel.
    _copyGutter(canvas, glyph, cell, QRectF(l - 1, t - 1, 1, 1), -1, -1);
    _copyGutter(canvas, glyph, cell, QRectF(r, t - 1, 1, 1), 1, -1);
    _copyGutter(canvas, glyph, cell, QRectF(l - 1, b, 1, 1), -1, 1);
    _copyGutter(canvas, glyph, cell, QRectF(r, b, 1, 1), 1, 1);
}

void SpriteLane::paintPending(QPainter& canvas)
{
    // Painting must not add to the queue; take it first so a misbehaving glyph cannot invalidate it.
    const std::vector<Pending> queue = std::move(_pending);
    _pending.clear();
    for (const Pending& record : queue) {
        canvas.save();
        // The clip includes the gutter, because the strip clips in _copyGutter can only narrow it.
        canvas.setClipRect(record.source.adjusted(-1, -1, 1, 1), Qt::IntersectClip);
        _paintGlyph(canvas, *record.glyph, record.cell);
        _paintSourceGutter(canvas, *record.glyph, record.cell, record.source);
        canvas.restore();
    }
}

} // namespace vardel
