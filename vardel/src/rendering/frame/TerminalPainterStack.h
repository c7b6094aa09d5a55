#pragma once

// The painter stack draws one frame from the sprite buffer, the paint state and the terminal's inline
// images, in eleven layers: images below the backgrounds, backgrounds, images below the text, underlines,
// text, shaped runs, procedural glyphs, the cursor, emoji, strike-through/overline/pre-edit underline, and
// images above the text. Atlas lanes hold white coverage. Into a retained frame image the cell layers are
// drawn directly (FrameRaster: each glyph's coverage blended in its colour); through a QPainter a glyph's
// colour is applied through a small per-(glyph, colour) tinted copy that is made once and reused. UI thread
// only.

#include "SpriteBuffer.h"
#include "atlas/Atlas.h"
#include "frame/FramePartPool.h"
#include "frame/FrameRaster.h"
#include "frame/GlyphCoverage.h"
#include "frame/TerminalPaintState.h"
#include "impl/Formatter.h"

#include <QHash>
#include <QImage>
#include <QRegion>
#include <QSet>

#include <functional>
#include <variant>
#include <vector>

class QPainter;

namespace vardel {

enum class KittyPaintLayer { belowBg, belowText, aboveText };
QString toString(KittyPaintLayer layer);

struct KittyPlacementSnapshot {
    std::uint32_t imageId = 0;
    QRectF destination; // logical pixels in the grid
    QRectF source;      // image pixels
    std::int32_t z = 0;
};

struct KittyImagePending {};
struct KittyImageReady {
    QImage image;
};
struct KittyImageUnsupported {};
using KittyImageCacheEntry = std::variant<KittyImagePending, KittyImageReady, KittyImageUnsupported>;

// The engine's image data turned into images once per (id, size); images not placed in a frame are dropped.
class KittyImageCache {
public:
    explicit KittyImageCache(std::function<void()> changed)
        : _changed(std::move(changed))
    {}
    ~KittyImageCache();
    const KittyImageCacheEntry& lookup(libghostty::KittyImage& image);
    const KittyImageCacheEntry* entry(std::uint32_t id) const;
    void evict(const QSet<std::uint32_t>& seen);
    void dispose();
    int size() const { return int(_entries.size()); }

    // RGBA bytes for the engine's pixels, or none (compressed, png, grey, too few bytes).
    static std::optional<QByteArray> ensureRgba(libghostty::KittyImageFormat format,
                                                libghostty::KittyImageCompression compression, const QByteArray& pixels,
                                                std::uint32_t width, std::uint32_t height);

private:
    void _beginDecode(std::uint32_t id, libghostty::KittyImage& image);
    std::function<void()> _changed;
    QHash<std::uint32_t, KittyImageCacheEntry> _entries;
    QHash<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> _sizes; // (height, width)
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Tinted copies of white atlas glyphs, per lane image generation.
class TintedGlyphs {
public:
    const QImage& get(const QImage& lane, const QRectF& source, std::uint32_t colour);
    void clear() { _images.clear(); }
    int size() const { return int(_images.size()); }

private:
    QHash<std::uint64_t, QImage> _images;
};

class TerminalPainterStack {
public:
    TerminalPainterStack(Atlas* atlas, std::function<void()> changed, SpriteBuffer& buffer, TerminalPaintState& state);
    void bindAtlas(Atlas* atlas);
    void sync(libghostty::Terminal& terminal);
    // Every layer in order.
    void paint(QPainter& painter);
    // The cell layers (backgrounds, underlines, text, shaped runs, sprite glyphs, emoji, decorations) of
    // rows [firstRow, endRow), clipped to those rows: what a retained frame image holds.
    void paintCells(QPainter& painter, int firstRow, int endRow);
    // The same layers drawn straight into a retained frame (32-bit premultiplied or RGB32, its device pixel
    // ratio the paint state's): no painter per glyph, except for shaped runs. Falls back to paintCells when the
    // frame, the atlas or the background do not allow it. A clip (device pixels of the frame) leaves every
    // pixel outside it as it was. A large band is drawn in parts on a few threads (the stack's FramePartPool);
    // the pixels are those of drawing it on this one.
    void rasterCells(QImage& frame, int firstRow, int endRow, const QRect& clip = QRect());
    // What goes over a retained frame: the cursor, the emoji and decorations of the cursor's cells again
    // (they lie above it), and images above the text.
    void paintOverlay(QPainter& painter);
    // Where paintOverlay may draw: the cursor's cells and the images above the text.
    QRegion overlayRegion() const;
    // Images under the text or a translucent default background: the frame cannot be retained.
    bool needsDirectPaint() const;
    void dispose();

    const std::vector<KittyPlacementSnapshot>& placements(KittyPaintLayer layer) const
    {
        return _layers[size_t(layer)];
    }
    KittyImageCache& imageCache() { return _images; }

private:
    void _paintImages(QPainter& p, KittyPaintLayer layer);
    void _paintBackground(QPainter& p);
    void _paintAtlas(QPainter& p, const std::optional<QImage>& lane, const AtlasSprites& list, TintedGlyphs& tints,
                     bool coloured, int firstRow, int endRow);
    void _paintMesh(QPainter& p, const TriangleMesh* mesh, std::span<const std::int32_t> rowStarts, int firstRow,
                    int endRow);
    // Each run clipped to its rectangle within the painter's clip. With `only`, the painter has no clip but
    // that rectangle and is used without saving its state for every run.
    void _paintShapedRuns(QPainter& p, int firstRow, int endRow, const QRectF* only = nullptr);
    // thread: the FramePartPool thread drawing, whose coverage store is used.
    void _rasterAtlas(FrameRaster& raster, int thread, double ratio, AtlasEntryLane which,
                      const std::optional<QImage>& lane, const AtlasSprites& list, bool coloured, int firstRow,
                      int endRow);
    void _rasterMesh(FrameRaster& raster, double ratio, const TriangleMesh* mesh,
                     std::span<const std::int32_t> rowStarts, int firstRow, int endRow);
    // How many rows beyond its own an entry of rows [firstRow, endRow) reaches at most (_rowTops filled).
    int _rasterReach(double ratio, int firstRow, int endRow) const;
    void _paintCursor(QPainter& p);
    std::array<const std::optional<QImage>*, 4> _laneImages() const;

    Atlas* _atlas;
    SpriteBuffer& _buffer;
    TerminalPaintState& _state;
    KittyImageCache _images;
    std::array<std::vector<KittyPlacementSnapshot>, 3> _layers;
    TintedGlyphs _textTints;
    TintedGlyphs _spriteTints;
    TintedGlyphs _underlineTints;
    TintedGlyphs _cursorTints;
    int _atlasGeneration = -1;
    // The inked part of each entry drawn straight into a retained frame, per lane, for each thread that
    // draws parts of it (a store finds an entry's ink the first time it meets it).
    std::array<std::array<GlyphCoverage, 4>, FramePartPool::kMaxThreads> _coverage;
    // The threads that draw the parts of a large band beside this one (rasterCells).
    FramePartPool _partPool;
    // The first device pixel row of each cell row drawn by rasterCells, and the end of the last.
    std::vector<int> _rowTops;
    // About as many pixels as rasterCells draws every layer into at a time (a part of the processor's
    // second-level cache).
    static constexpr int kBandPixels = 32 * 1024;
};

} // namespace vardel
