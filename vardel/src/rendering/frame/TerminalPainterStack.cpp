/*
 * Draws a terminal view from the sprite buffer, the shared paint state and the atlas, in a fixed
 * back-to-front order of layers. One route paints everything in a single pass through a painter;
 * the other draws bands of cell rows into a frame, by painter or straight into its pixels, and
 * adds the cursor and the pictures above the text as an overlay afterwards. Picture placements
 * come from the engine in a sync that has to run before painting, and their pixels become ready on
 * a later turn of the event loop. Tinted glyphs and glyph coverage are kept between paints and
 * dropped as soon as the atlas generation differs from the one they were made with.
 */
#include "TerminalPainterStack.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vardel {

using libghostty::RenderStateCursorVisualStyle;

namespace {

// Compared strictly: a placement with exactly this z still goes between the cell backgrounds and
// the text.
constexpr std::int32_t kBelowBackgroundZ = -1073741824;
// The number of tinted glyphs a store may hold before the next request empties it as a whole.
constexpr int kTintLimit = 16384;

// std::floor and std::ceil to an int, for values well inside the int range, without a library call.
inline int floorToInt(double v)
{
    // The conversion truncates toward zero, so a step down is needed just for negative fractions:
    // -2.5 becomes -2, which is greater than -2.5, and the result is -3.
    const int i = int(v);
    return i - (double(i) > v ? 1 : 0);
}

inline int ceilToInt(double v)
{
    // The mirror case: 2.1 truncates to 2, which is less than 2.1, and gives 3, while -2.5
    // truncates to -2 and stays there.
    const int i = int(v);
    return i + (double(i) < v ? 1 : 0);
}

QColor colourOf(std::uint32_t argb)
{
    // fromRgba keeps the alpha byte; constructing a QColor directly from the number would make it
    // opaque.
    return QColor::fromRgba(argb);
}

} // namespace

QString toString(KittyPaintLayer layer)
{
    switch (layer) {
    case KittyPaintLayer::belowBg:
        return QStringLiteral("KittyPaintLayer.belowBg");
    case KittyPaintLayer::belowText:
        return QStringLiteral("KittyPaintLayer.belowText");
    case KittyPaintLayer::aboveText:
        return QStringLiteral("KittyPaintLayer.aboveText");
    }
    // Reached only for a value outside the enumeration; the result is then a null string.
    return {};
}

// ---- KittyImageCache

KittyImageCache::~KittyImageCache()
{
    dispose();
}

// Gives the pixels as four bytes each, or nothing when they are compressed, in another format or
// too few. Data that is already RGBA is handed back without measuring it, so the caller has to
// compare its size with the dimensions.
std::optional<QByteArray> KittyImageCache::ensureRgba(libghostty::KittyImageFormat format,
                                                      libghostty::KittyImageCompression compression,
                                                      const QByteArray& pixels, std::uint32_t width,
                                                      std::uint32_t height)
{
    if (compression != libghostty::KittyImageCompression::none)
        return std::nullopt;
    if (format == libghostty::KittyImageFormat::rgba)
        return pixels;
    if (format != libghostty::KittyImageFormat::rgb)
        return std::nullopt;
    const qint64 count = qint64(width) * qint64(height);
    // RGB data may be longer than needed, and the surplus is ignored. The cap of 2^28 pixels keeps
    // the expanded result at 1 GiB or less.
    if (count <= 0 || qint64(pixels.size()) < count * 3 || count > (qint64(1) << 28))
        return std::nullopt;
    // The buffer can start uninitialised because the loop writes all four bytes of each pixel:
    // pixel 2 reads source bytes 6 to 8 and fills bytes 8 to 11, the last with full alpha.
    QByteArray out(qsizetype(count * 4), Qt::Uninitialized);
    const auto* src = reinterpret_cast<const unsigned char*>(pixels.constData());
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    for (qint64 i = 0; i < count; ++i) {
        dst[i * 4] = src[i * 3];
        dst[i * 4 + 1] = src[i * 3 + 1];
        dst[i * 4 + 2] = src[i * 3 + 2];
        dst[i * 4 + 3] = 255;
    }
    return out;
}

// Returns the entry for the image and starts a decode when the id is new or its size has changed.
// Reuse is decided by id and size alone, so an unsupported image is not tried again at each sync.
// The reference points into the cache and must not be held across another lookup or an eviction.
const KittyImageCacheEntry& KittyImageCache::lookup(libghostty::KittyImage& image)
{
    const std::uint32_t id = image.id();
    const std::pair<std::uint32_t, std::uint32_t> key{image.height(), image.width()};
    auto it = _entries.find(id);
    if (it != _entries.end() && _sizes.value(id) == key)
        return *it;
    // The pending entry and its size have to be stored before decoding starts, because
    // _beginDecode reads the size back and its delayed step goes ahead only if it still finds the
    // entry pending.
    _entries.insert(id, KittyImagePending{});
    _sizes.insert(id, key);
    _beginDecode(id, image);
    // Searched for again because _beginDecode may have replaced the entry with an unsupported one,
    // and the inserts may have invalidated the earlier iterator.
    return *_entries.find(id);
}

// The lookup for painting: it never starts a decode and gives null for an id that is not cached.
// The pointer is subject to the same limits as the reference from lookup.
const KittyImageCacheEntry* KittyImageCache::entry(std::uint32_t id) const
{
    auto it = _entries.find(id);
    return it == _entries.end() ? nullptr : &*it;
}

void KittyImageCache::_beginDecode(std::uint32_t id, libghostty::KittyImage& image)
{
    const auto key = _sizes.value(id);
    const std::uint32_t width = image.width();
    const std::uint32_t height = image.height();
    auto rgba = ensureRgba(image.format(), image.compression(), image.pixelData(), width, height);
    // This also measures RGBA data that ensureRgba passed through as it was. The product is taken
    // in 64 bits, so large dimensions do not wrap at 32.
    if (!rgba || qint64(rgba->size()) < qint64(width) * height * 4) {
        _entries.insert(id, KittyImageUnsupported{});
        return;
    }
    // The image is made on the next turn of the event loop, as a decoder completing later would; the size
    // and state are checked again then, so a resized, replaced or evicted image is not shown.
    QTimer::singleShot(
        0, [this, alive = std::weak_ptr<bool>(_alive), id, key, width, height, bytes = std::move(*rgba)]() {
            // This test has to come first: the timer is not tied to the cache's lifetime, so until
            // the token is known to be alive, no member may be touched.
            if (alive.expired())
                return;
            auto it = _entries.find(id);
            // An image evicted and looked up again within one turn has two callbacks queued. The
            // first makes it ready, and the second finds it no longer pending and leaves it alone.
            if (it == _entries.end() || _sizes.value(id) != key || !std::holds_alternative<KittyImagePending>(*it))
                return;
            // This image only borrows the captured bytes. The conversion to another format makes a
            // copy that owns its pixels, which is what may outlive the callback.
            QImage img(reinterpret_cast<const uchar*>(bytes.constData()), int(width), int(height), int(width) * 4,
                       QImage::Format_RGBA8888);
            *it = KittyImageReady{img.convertToFormat(QImage::Format_ARGB32_Premultiplied)};
            // Paints until now have skipped the picture, so the owner is told that a new one would
            // show it.
            if (_changed)
                _changed();
        });
}

void KittyImageCache::evict(const QSet<std::uint32_t>& seen)
{
    // erase already returns the next position, so the iterator advances by itself only for entries
    // that stay. The size is removed first, while the key can still be read, to keep both
    // containers in step.
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (!seen.contains(it.key())) {
            _sizes.remove(it.key());
            it = _entries.erase(it);
        } else {
            ++it;
        }
    }
}

void KittyImageCache::dispose()
{
    _entries.clear();
    _sizes.clear();
    // Replacing the token drops the last strong reference to the old one, so callbacks still
    // queued find theirs expired. The cache itself can be used again afterwards.
    _alive = std::make_shared<bool>(true);
}

// ---- TintedGlyphs

const QImage& TintedGlyphs::get(const QImage& lane, const QRectF& source, std::uint32_t colour)
{
    // Emptying comes before the search and the insert, so the reference returned below is not
    // affected. It holds until the next call, which may clear or grow the store.
    if (_images.size() > kTintLimit)
        _images.clear();
    // The left edge takes bits 48 to 63, the top edge bits 32 to 47 and the colour the rest: left
    // 10, top 20 and colour 0xFFFF0000 give 0x000A0014FFFF0000. The corner stands for the whole
    // entry, so both coordinates have to fit in 16 bits.
    const std::uint64_t key = (std::uint64_t(std::uint16_t(source.left())) << 48) |
        (std::uint64_t(std::uint16_t(source.top())) << 32) | colour;
    auto it = _images.find(key);
    if (it != _images.end())
        return *it;
    const QRect src = source.toAlignedRect();
    // At least one pixel each way, because a painter cannot be opened on an image without any.
    QImage tinted(src.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the alpha left here decides where the colour will
    // appear.
    tinted.fill(Qt::transparent);
    {
        QPainter p(&tinted);
        p.drawImage(QPoint(0, 0), lane, src);
        // SourceIn multiplies the fill by the alpha already present, so the glyph's coverage
        // becomes the shape of the colour and a translucent colour stays translucent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(tinted.rect(), colourOf(colour));
    }
    // The painter has ended with the block above, as it must before the image it draws on is
    // moved.
    return *_images.insert(key, std::move(tinted));
}

// ---- TerminalPainterStack

TerminalPainterStack::TerminalPainterStack(Atlas* atlas, std::function<void()> changed, SpriteBuffer& buffer,
                                           TerminalPaintState& state)
    : _atlas(atlas)
    , _buffer(buffer)
    , _state(state)
    , _images(std::move(changed))
{
    bindAtlas(atlas);
}

// Takes an atlas, or null for none, and drops everything derived from atlas pixels. The paint
// methods also call it with the same atlas when its generation has moved on, because the same lane
// position may then hold another glyph.
void TerminalPainterStack::bindAtlas(Atlas* atlas)
{
    _atlas = atlas;
    _textTints.clear();
    _spriteTints.clear();
    _underlineTints.clear();
    _cursorTints.clear();
    // Coverage is stored per thread and, within that, per lane.
    for (auto& lanes : _coverage)
        for (auto& coverage : lanes)
            coverage.clear();
    // The -1 is never compared while there is no atlas, since the paint methods test the pointer
    // first.
    _atlasGeneration = atlas ? atlas->generation() : -1;
}

void TerminalPainterStack::dispose()
{
    _images.dispose();
}

// Rebuilds the three placement lists from the engine. It starts decoding new images but does not
// wait for them; painting skips those that are not ready.
void TerminalPainterStack::sync(libghostty::Terminal& terminal)
{
    for (auto& l : _layers)
        l.clear();
    // Ids of images in use by a visible placement. Whatever is not in here at the end is evicted,
    // and without graphics the empty set evicts everything.
    QSet<std::uint32_t> seen;
    auto graphics = libghostty::KittyGraphics::of(terminal);
    if (!graphics) {
        _images.evict(seen);
        return;
    }
    const double w = _state.metrics.cellWidth;
    const double h = _state.metrics.cellHeight;
    // Picture sizes and offsets are in device pixels and are divided by this to match the logical
    // cell grid: a picture 200 pixels wide at ratio 2 covers 100 units.
    const double d = _state.devicePixelRatio > 0 ? _state.devicePixelRatio : 1.0;
    for (const libghostty::Placement& p : graphics->placements()) {
        const libghostty::RenderInfo& info = p.renderInfo;
        // A placement skipped here does not count as seen, so an image scrolled out of view loses
        // its decoded pixels and is decoded anew when it returns.
        if (!info.viewportVisible || info.pixelWidth == 0 || info.pixelHeight == 0)
            continue;
        auto image = graphics->image(p.imageId);
        if (!image)
            continue;
        seen.insert(p.imageId);
        // The result is not needed here; the call is made to start a decode where one is due.
        // Painting finds the entry later by id.
        _images.lookup(*image);
        // A z of -1 puts the picture under the text and 0 puts it above.
        const KittyPaintLayer layer = p.z < kBelowBackgroundZ ? KittyPaintLayer::belowBg
            : p.z < 0                                         ? KittyPaintLayer::belowText
                                                              : KittyPaintLayer::aboveText;
        KittyPlacementSnapshot snap;
        snap.imageId = p.imageId;
        snap.destination = QRectF(info.viewportCol * w + p.xOffset / d, info.viewportRow * h + p.yOffset / d,
                                  info.pixelWidth / d, info.pixelHeight / d);
        snap.source = QRectF(info.sourceX, info.sourceY, info.sourceWidth, info.sourceHeight);
        snap.z = p.z;
        _layers[size_t(layer)].push_back(snap);
    }
    for (auto& l : _layers) {
        // The sort is stable, so pictures with equal z keep the engine's order and the later one
        // is painted on top.
        if (l.size() > 1)
            std::stable_sort(l.begin(), l.end(), [](const auto& a, const auto& b) { return a.z < b.z; });
    }
    _images.evict(seen);
}

// Paints the whole view in one pass. The order of the calls is the stacking order: underlines lie
// beneath glyphs, and the cursor covers text and sprites but not emoji or decorations.
void TerminalPainterStack::paint(QPainter& p)
{
    // After an atlas reset the stored tints and coverage belong to glyphs that have gone, so they
    // are dropped before the first lookup.
    if (_atlas && _atlas->generation() != _atlasGeneration)
        bindAtlas(_atlas);
    const int rows = _state.rows;
    _paintImages(p, KittyPaintLayer::belowBg);
    _paintBackground(p);
    _paintImages(p, KittyPaintLayer::belowText);
    if (_atlas) {
        _paintAtlas(p, _atlas->decorationImage(), _buffer.underlines, _underlineTints, true, 0, rows);
        _paintAtlas(p, _atlas->textImage(), _buffer.narrowText, _textTints, true, 0, rows);
        _paintAtlas(p, _atlas->textImage(), _buffer.wideText, _textTints, true, 0, rows);
    }
    _paintShapedRuns(p, 0, rows);
    if (_atlas)
        _paintAtlas(p, _atlas->spriteImage(), _buffer.spriteGlyphs, _spriteTints, true, 0, rows);
    _paintCursor(p);
    // Emoji keep their own colours, so with the coloured flag off the tint store passed here is
    // not touched.
    if (_atlas)
        _paintAtlas(p, _atlas->emojiImage(), _buffer.emoji, _textTints, false, 0, rows);
    _paintMesh(p, _buffer.decorationVertices(), _buffer.decorations.rowStarts(), 0, rows);
    _paintImages(p, KittyPaintLayer::aboveText);
}

// True when a picture must lie under the cells or the background lets something through. The band
// route replaces the pixels of its rows with the background, so nothing painted beneath would
// survive. The answer depends on the lists of the last sync.
bool TerminalPainterStack::needsDirectPaint() const
{
    return !_layers[size_t(KittyPaintLayer::belowBg)].empty() || !_layers[size_t(KittyPaintLayer::belowText)].empty() ||
        (_state.terminalBackgroundArgb >> 24) != 0xFF;
}

// Paints rows [firstRow, endRow) without pictures or cursor, which are left to paintOverlay. Rows
// outside the grid are cut off, and an empty range paints nothing.
void TerminalPainterStack::paintCells(QPainter& p, int firstRow, int endRow)
{
    if (_atlas && _atlas->generation() != _atlasGeneration)
        bindAtlas(_atlas);
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, _state.rows);
    if (firstRow >= endRow || _state.cols <= 0)
        return;
    const CellMetrics& m = _state.metrics;
    const QRectF band(0, firstRow * m.cellHeight, _state.cols * m.cellWidth, (endRow - firstRow) * m.cellHeight);
    p.save();
    p.setClipRect(band, Qt::IntersectClip);
    // Source replaces what an earlier frame left in the band. Blending a translucent background
    // instead would let the old text show through, while the layers after it have to blend again.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(band, colourOf(_state.terminalBackgroundArgb));
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    _paintMesh(p, _buffer.backgroundVertices(), _buffer.backgrounds.rowStarts(), firstRow, endRow);
    if (_atlas) {
        _paintAtlas(p, _atlas->decorationImage(), _buffer.underlines, _underlineTints, true, firstRow, endRow);
        _paintAtlas(p, _atlas->textImage(), _buffer.narrowText, _textTints, true, firstRow, endRow);
        _paintAtlas(p, _atlas->textImage(), _buffer.wideText, _textTints, true, firstRow, endRow);
    }
    _paintShapedRuns(p, firstRow, endRow);
    if (_atlas) {
        _paintAtlas(p, _atlas->spriteImage(), _buffer.spriteGlyphs, _spriteTints, true, firstRow, endRow);
        _paintAtlas(p, _atlas->emojiImage(), _buffer.emoji, _textTints, false, firstRow, endRow);
    }
    _paintMesh(p, _buffer.decorationVertices(), _buffer.decorations.rowStarts(), firstRow, endRow);
    p.restore();
}

// Draws the same layers as paintCells, but writes the pixels directly where the frame and the
// atlas allow it. The clip is in device pixels, and a null one means the whole frame.
void TerminalPainterStack::rasterCells(QImage& frame, int firstRow, int endRow, const QRect& clip)
{
    if (_atlas && _atlas->generation() != _atlasGeneration)
        bindAtlas(_atlas);
    firstRow = std::max(firstRow, 0);
    endRow = std::min(endRow, _state.rows);
    if (firstRow >= endRow || _state.cols <= 0)
        return;
    const double ratio = frame.devicePixelRatio();
    // Glyphs are copied pixel for pixel without scaling, so they must have been rasterised at the
    // frame's own ratio.
    const bool atlasMatches = !_atlas || std::abs(_atlas->config().devicePixelRatio - ratio) < 1e-9;
    bool lanesMatch = true;
    if (_atlas) {
        // A lane without an image counts as matching, because drawing skips it.
        for (const std::optional<QImage>* lane : _laneImages())
            lanesMatch = lanesMatch && (!*lane || (*lane)->format() == QImage::Format_ARGB32_Premultiplied);
    }
    // An RGB32 frame holds the same bytes: every part is filled with the opaque background first.
    const bool frameMatches =
        frame.format() == QImage::Format_ARGB32_Premultiplied || frame.format() == QImage::Format_RGB32;
    // When any condition fails, the painter does the work, as it can convert formats, scale glyphs
    // and handle a background with alpha.
    if (!frameMatches || !atlasMatches || !lanesMatch || (_state.terminalBackgroundArgb >> 24) != 0xFF) {
        QPainter p(&frame);
        // The painter works in logical units, so the device clip is divided by the ratio.
        if (!clip.isNull())
            p.setClipRect(QRectF(QPointF(clip.topLeft()) / ratio, QSizeF(clip.size()) / ratio));
        paintCells(p, firstRow, endRow);
        return;
    }
    const CellMetrics& m = _state.metrics;
    // Rounds to the nearest device pixel, with halves going up. Neighbouring rows share a rounded
    // edge and so meet without gap or overlap: cells 17 units high at ratio 1.25 have edges at 0,
    // 21 and 43, which makes rows of 21 and 22 pixels.
    auto device = [ratio](double v) { return int(std::floor(v * ratio + 0.5)); };
    // The device pixel rows [rowTops[r - firstRow], rowTops[r - firstRow + 1]) are those of cell row r.
    _rowTops.resize(size_t(endRow - firstRow) + 1);
    for (int r = firstRow; r <= endRow; ++r)
        _rowTops[size_t(r - firstRow)] = device(r * m.cellHeight);
    const int top = _rowTops.front();
    const int bottom = _rowTops.back();
    const int right = device(_state.cols * m.cellWidth);
    const QRect band = QRect(0, top, right, bottom - top) & (clip.isNull() ? frame.rect() : clip & frame.rect());
    FrameRaster raster(frame, band);
    if (!raster.isValid())
        return;
    // Every layer is drawn into a few rows at a time, while their pixels are still in the processor's
    // cache, instead of layer by layer over the whole band. Entries of the rows around a part that reach
    // into it are drawn there too, in the same order, so the pixels are those of drawing the band at once.
    const int rowPixels = std::max(1, (bottom - top) / (endRow - firstRow)) * std::max(right, 1);
    // A part has at least one row, even when that row alone exceeds the pixel budget.
    int step = std::clamp(kBandPixels / rowPixels, 1, endRow - firstRow);
    // With a single part there is no neighbour to reach into, so the scan over all entries is
    // spared.
    int reach = step < endRow - firstRow ? _rasterReach(ratio, firstRow, endRow) : 0;
    if (reach > 2 * step) {
        // Entries far taller than a part: each part would go through most of them again.
        step = endRow - firstRow;
        reach = 0;
    }
    // Parts lie apart and every thread blends through its own raster and coverage stores; what they read
    // (the sprite lists, the lanes, rowTops) is not changed until the last part is drawn.
    const int parts = (endRow - firstRow + step - 1) / step;
    const int threads = FramePartPool::threadsFor(qint64(band.width()) * band.height(), parts);
    std::vector<FrameRaster> others; // for threads 1 .. threads - 1; the frame was detached by the first
    others.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t)
        others.emplace_back(frame, band, raster.blender());
    auto drawParts = [&](auto&& layers) {
        _partPool.run(parts, threads, [&](int index, int thread) {
            const int b = firstRow + index * step;
            // The last part takes what remains: 50 rows at a step of 8 make 7 parts, the last
            // holding rows 48 and 49.
            const int e = std::min(b + step, endRow);
            const QRect part = QRect(band.left(), _rowTops[size_t(b - firstRow)], band.width(),
                                     _rowTops[size_t(e - firstRow)] - _rowTops[size_t(b - firstRow)]) &
                band;
            // A narrow clip can leave parts of the band without any pixels.
            if (part.isEmpty())
                return;
            FrameRaster& into = thread == 0 ? raster : others[size_t(thread - 1)];
            into.setClip(part);
            // The row range is widened by the reach while the clip stays on the part, so rows
            // nearby add just the pixels that hang over into it.
            layers(into, thread, std::max(firstRow, b - reach), std::min(endRow, e + reach));
        });
        raster.setClip(band);
    };
    auto below = [&](FrameRaster& into, int thread, int from, int to) {
        // The fill has to come first: it overwrites the earlier frame, and everything after it
        // blends onto an opaque pixel.
        into.fillOpaque(into.clip(), _state.terminalBackgroundArgb);
        _rasterMesh(into, ratio, _buffer.backgroundVertices(), _buffer.backgrounds.rowStarts(), from, to);
        if (_atlas) {
            _rasterAtlas(into, thread, ratio, AtlasEntryLane::decoration, _atlas->decorationImage(), _buffer.underlines,
                         true, from, to);
            _rasterAtlas(into, thread, ratio, AtlasEntryLane::text, _atlas->textImage(), _buffer.narrowText, true, from,
                         to);
            _rasterAtlas(into, thread, ratio, AtlasEntryLane::text, _atlas->textImage(), _buffer.wideText, true, from,
                         to);
        }
    };
    auto above = [&](FrameRaster& into, int thread, int from, int to) {
        if (_atlas) {
            _rasterAtlas(into, thread, ratio, AtlasEntryLane::sprite, _atlas->spriteImage(), _buffer.spriteGlyphs, true,
                         from, to);
            _rasterAtlas(into, thread, ratio, AtlasEntryLane::emoji, _atlas->emojiImage(), _buffer.emoji, false, from,
                         to);
        }
        _rasterMesh(into, ratio, _buffer.decorationVertices(), _buffer.decorations.rowStarts(), from, to);
    };
    const auto& shaped = _buffer.shapedRuns.rows();
    // The list of shaped rows can be shorter than the grid, so both ends are limited to its size.
    const bool anyShaped = std::any_of(shaped.begin() + std::min(firstRow, int(shaped.size())),
                                       shaped.begin() + std::min(endRow, int(shaped.size())),
                                       [](const auto& row) { return !row.empty(); });
    if (!anyShaped) {
        // With nothing to go in between, both groups of layers are drawn in one pass over each
        // part.
        drawParts([&](FrameRaster& into, int thread, int from, int to) {
            below(into, thread, from, to);
            above(into, thread, from, to);
        });
        return;
    }
    // Shaped runs are laid out text drawn through a painter over the whole band, between the layers below
    // and above them.
    drawParts(below);
    {
        // The painter lives in this block only, so it has ended before the parts write to the
        // frame's pixels again.
        QPainter p(&frame);
        QRectF rows(0, firstRow * m.cellHeight, _state.cols * m.cellWidth, (endRow - firstRow) * m.cellHeight);
        // The runs get the same pixel limits as the parts, expressed in logical units.
        if (!clip.isNull())
            rows &= QRectF(QPointF(band.topLeft()) / ratio, QSizeF(band.size()) / ratio);
        _paintShapedRuns(p, firstRow, endRow, &rows);
    }
    drawParts(above);
}

// Finds the largest number of rows by which an entry sticks out of its own row, up or down. It
// relies on _rowTops having been filled for the same row range, and rounds positions as the
// drawing methods do so that both agree on the pixels.
int TerminalPainterStack::_rasterReach(double ratio, int firstRow, int endRow) const
{
    // The cell row holding device pixel row y, of rows [firstRow, endRow) or one just outside them.
    auto rowOf = [&](int y) {
        // The first edge beyond y is one past the row holding it: with edges 0, 21 and 43, y = 21
        // finds 43 at index 2 and gives the second row. A y above the first edge gives firstRow -
        // 1, and one at or past the last edge gives endRow.
        const auto it = std::upper_bound(_rowTops.begin(), _rowTops.end(), y);
        return firstRow + int(it - _rowTops.begin()) - 1;
    };
    int reach = 0;
    // How far the device rows [top, bottom) of an entry of row r reach beyond it.
    auto extend = [&](int r, int top, int bottom) {
        const size_t at = size_t(r - firstRow);
        if (bottom <= top || (top >= _rowTops[at] && bottom <= _rowTops[at + 1]))
            return;
        // The bottom is exclusive, hence the pixel before it. An entry of row 5 whose last pixel
        // lies in row 6 gives a reach of 1.
        reach = std::max({reach, r - rowOf(top), rowOf(bottom - 1) - r});
    };
    auto atlas = [&](const AtlasSprites& list) {
        const auto starts = list.rowStarts();
        if (list.count() <= 0 || starts.size() < size_t(endRow) + 1)
            return;
        const auto transforms = list.sealedTransforms();
        const auto rects = list.sealedRects();
        for (int r = firstRow; r < endRow; ++r) {
            const int to = std::min(starts[size_t(r) + 1], list.count());
            for (int i = starts[size_t(r)]; i < to; ++i) {
                // The position is logical and needs the ratio, but the rectangle is measured in
                // atlas pixels, which are already device pixels.
                const int top = floorToInt(transforms[size_t(i) * 4 + 3] * ratio + 0.5);
                extend(r, top, top + ceilToInt(rects[size_t(i) * 4 + 3]) - floorToInt(rects[size_t(i) * 4 + 1]));
            }
        }
    };
    auto mesh = [&](const TriangleMesh* mesh, std::span<const std::int32_t> starts) {
        if (!mesh || mesh->quadCount <= 0 || starts.size() < size_t(endRow) + 1)
            return;
        for (int r = firstRow; r < endRow; ++r) {
            const int to = std::min(starts[size_t(r) + 1], mesh->quadCount);
            for (int q = starts[size_t(r)]; q < to; ++q) {
                // A quad has four corners stored as x, y pairs, so the vertical positions are at
                // the odd indices.
                const float* v = &mesh->positions[size_t(q) * 8];
                extend(r, floorToInt(double(std::min({v[1], v[3], v[5], v[7]})) * ratio + 0.5),
                       floorToInt(double(std::max({v[1], v[3], v[5], v[7]})) * ratio + 0.5));
            }
        }
    };
    mesh(_buffer.backgroundVertices(), _buffer.backgrounds.rowStarts());
    mesh(_buffer.decorationVertices(), _buffer.decorations.rowStarts());
    if (_atlas) {
        atlas(_buffer.underlines);
        atlas(_buffer.narrowText);
        atlas(_buffer.wideText);
        atlas(_buffer.spriteGlyphs);
        atlas(_buffer.emoji);
    }
    return std::min(reach, endRow - firstRow);
}

// Must be called only while an atlas is bound, since the pointer is used without a test.
std::array<const std::optional<QImage>*, 4> TerminalPainterStack::_laneImages() const
{
    return {&_atlas->textImage(), &_atlas->emojiImage(), &_atlas->spriteImage(), &_atlas->decorationImage()};
}

// Copies the atlas entries of rows [firstRow, endRow) into the raster, tinted by coverage or in
// their own colours. A list that has no row starts up to endRow is skipped.
void TerminalPainterStack::_rasterAtlas(FrameRaster& raster, int thread, double ratio, AtlasEntryLane which,
                                        const std::optional<QImage>& lane, const AtlasSprites& list, bool coloured,
                                        int firstRow, int endRow)
{
    const auto starts = list.rowStarts();
    if (!lane || list.count() <= 0 || starts.size() < size_t(endRow) + 1 || firstRow >= endRow)
        return;
    const auto transforms = list.sealedTransforms();
    const auto rects = list.sealedRects();
    const auto colours = list.sealedColors();
    // Looking up a glyph can add to the store, so each thread has its own and no locking is needed
    // here.
    GlyphCoverage& coverage = _coverage[size_t(thread)][size_t(which)];
    const int clipTop = raster.clip().top();
    // QRect::bottom is the last row inside, so one is added to get an exclusive edge.
    const int clipBottom = raster.clip().bottom() + 1;
    const int to = std::min(starts[size_t(endRow)], list.count());
    for (int i = starts[size_t(firstRow)]; i < to; ++i) {
        const float* t = &transforms[size_t(i) * 4];
        const float* r = &rects[size_t(i) * 4];
        // The entry's whole pixels, as QRectF::toAlignedRect gives them.
        const int left = floorToInt(r[0]), top = floorToInt(r[1]);
        const QRect source(left, top, ceilToInt(r[2]) - left, ceilToInt(r[3]) - top);
        const int y = floorToInt(t[3] * ratio + 0.5);
        // Tested before the coverage lookup, because a range widened by the reach brings in many
        // entries that do not touch this part.
        if (y >= clipBottom || y + source.height() <= clipTop)
            continue;
        const GlyphCoverage::Ink ink = coverage.find(*lane, source);
        if (ink.isEmpty())
            continue;
        // The ink box may start inside the entry, so its offset is added to the rounded position:
        // x 10.2 at ratio 2 rounds to 20, and an ink offset of 3 draws at 23.
        const QPoint at(floorToInt(t[2] * ratio + 0.5) + ink.dx, y + ink.dy);
        if (coloured)
            raster.blendCoverage(coverage.bytes(ink), ink.stride, QSize(ink.width, ink.height), at, colours[size_t(i)]);
        else
            raster.blend(*lane, QRect(source.left() + ink.dx, source.top() + ink.dy, ink.width, ink.height), at);
    }
}

void TerminalPainterStack::_rasterMesh(FrameRaster& raster, double ratio, const TriangleMesh* mesh,
                                       std::span<const std::int32_t> rowStarts, int firstRow, int endRow)
{
    if (!mesh || mesh->quadCount <= 0 || rowStarts.size() < size_t(endRow) + 1 || firstRow >= endRow)
        return;
    auto device = [ratio](float v) { return int(std::floor(double(v) * ratio + 0.5)); };
    const int from = rowStarts[size_t(firstRow)];
    const int to = std::min(rowStarts[size_t(endRow)], mesh->quadCount);
    // Edges are rounded one by one, rather than as a position and a size, so quads sharing an edge
    // also share its pixel boundary. The first of the four corner colours is used for the whole
    // quad.
    for (int q = from; q < to; ++q) {
        const float* v = &mesh->positions[size_t(q) * 8];
        const int left = device(std::min({v[0], v[2], v[4], v[6]}));
        const int right = device(std::max({v[0], v[2], v[4], v[6]}));
        const int top = device(std::min({v[1], v[3], v[5], v[7]}));
        const int bottom = device(std::max({v[1], v[3], v[5], v[7]}));
        raster.fill(QRect(left, top, right - left, bottom - top), mesh->colors[size_t(q) * 4]);
    }
}

// The area paintOverlay may touch, in logical units widened to whole numbers. The cursor's cells
// are included even while it is hidden or blinked off.
QRegion TerminalPainterStack::overlayRegion() const
{
    QRegion region;
    const libghostty::Cursor& c = _state.cursor;
    if (c.row >= 0 && c.row < _state.rows && c.col >= 0 && c.col < _state.cols) {
        // A wide cursor in the last column is cut at the grid: column 79 of 80 would end at 81 and
        // ends at 80.
        const int end = std::clamp(c.col + (_state.cursorWide ? 2 : 1), 0, _state.cols);
        region += _state.metrics.cellRangeRect(c.row, c.col, end).toAlignedRect();
    }
    for (const auto& snap : _layers[size_t(KittyPaintLayer::aboveText)])
        region += snap.destination.toAlignedRect();
    return region;
}

// Expects the cell rows to be painted already, and adds what those routes leave out.
void TerminalPainterStack::paintOverlay(QPainter& p)
{
    _paintCursor(p);
    const libghostty::Cursor& c = _state.cursor;
    // The cursor has just covered the emoji and decorations of its cells, which belong above it,
    // so they are painted once more. When no cursor is drawn there is nothing to restore.
    if (c.visible && c.row >= 0 && c.row < _state.rows && _state.blinkVisible && !_state.preeditActive) {
        const int end = std::clamp(c.col + (_state.cursorWide ? 2 : 1), 0, _state.cols);
        p.save();
        // Limits the second painting to the cursor's cells; elsewhere translucent edges would be
        // blended twice and grow darker or brighter.
        p.setClipRect(_state.metrics.cellRangeRect(c.row, c.col, end));
        if (_atlas)
            _paintAtlas(p, _atlas->emojiImage(), _buffer.emoji, _textTints, false, c.row, c.row + 1);
        _paintMesh(p, _buffer.decorationVertices(), _buffer.decorations.rowStarts(), c.row, c.row + 1);
        p.restore();
    }
    _paintImages(p, KittyPaintLayer::aboveText);
}

void TerminalPainterStack::_paintImages(QPainter& p, KittyPaintLayer layer)
{
    const auto& list = _layers[size_t(layer)];
    const double width = _state.cols * _state.metrics.cellWidth;
    const double height = _state.rows * _state.metrics.cellHeight;
    if (list.empty() || width <= 0 || height <= 0)
        return;
    p.save();
    // A placement may hang over the edge of the grid, and that part is not to be shown.
    p.setClipRect(QRectF(0, 0, width, height), Qt::IntersectClip);
    // Scaled pictures use the nearest pixel instead of being smoothed.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (const auto& snap : list) {
        const auto* entry = _images.entry(snap.imageId);
        // Entries that are pending, unsupported or absent are passed over without a placeholder.
        if (const auto* ready = entry ? std::get_if<KittyImageReady>(entry) : nullptr)
            p.drawImage(snap.destination, ready->image, snap.source);
    }
    p.restore();
}

void TerminalPainterStack::_paintBackground(QPainter& p)
{
    const QRectF grid(0, 0, _state.cols * _state.metrics.cellWidth, _state.rows * _state.metrics.cellHeight);
    if (grid.isEmpty())
        return;
    // In the painter's default mode this blends, so pictures of the lowest layer show through a
    // background with alpha.
    p.fillRect(grid, colourOf(_state.terminalBackgroundArgb));
    _paintMesh(p, _buffer.backgroundVertices(), _buffer.backgrounds.rowStarts(), 0, _state.rows);
}

void TerminalPainterStack::_paintMesh(QPainter& p, const TriangleMesh* mesh, std::span<const std::int32_t> rowStarts,
                                      int firstRow, int endRow)
{
    if (!mesh || mesh->quadCount <= 0 || rowStarts.size() < size_t(endRow) + 1 || firstRow >= endRow)
        return;
    // rowStarts[r] is the first quad of row r, and the start of the next row is its end. With
    // starts 0, 3, 3, 7, rows [1, 3) take quads 3 to 6, all from row 2, since row 1 is empty.
    const int from = rowStarts[size_t(firstRow)];
    const int to = std::min(rowStarts[size_t(endRow)], mesh->quadCount);
    for (int q = from; q < to; ++q) {
        const float* v = &mesh->positions[size_t(q) * 8];
        const float left = std::min({v[0], v[2], v[4], v[6]});
        const float right = std::max({v[0], v[2], v[4], v[6]});
        const float top = std::min({v[1], v[3], v[5], v[7]});
        const float bottom = std::max({v[1], v[3], v[5], v[7]});
        p.fillRect(QRectF(QPointF(left, top), QPointF(right, bottom)), colourOf(mesh->colors[size_t(q) * 4]));
    }
}

void TerminalPainterStack::_paintAtlas(QPainter& p, const std::optional<QImage>& lane, const AtlasSprites& list,
                                       TintedGlyphs& tints, bool coloured, int firstRow, int endRow)
{
    const auto starts = list.rowStarts();
    if (!lane || list.count() <= 0 || starts.size() < size_t(endRow) + 1 || firstRow >= endRow)
        return;
    const auto transforms = list.sealedTransforms();
    const auto rects = list.sealedRects();
    const auto colours = list.sealedColors();
    const int to = std::min(starts[size_t(endRow)], list.count());
    for (int i = starts[size_t(firstRow)]; i < to; ++i) {
        const float* t = &transforms[size_t(i) * 4];
        const float* r = &rects[size_t(i) * 4];
        const QRectF source(QPointF(r[0], r[1]), QPointF(r[2], r[3]));
        // The first transform value scales the entry and the last two place it: a 20 by 40 source
        // at scale 0.5 covers 10 by 20 units. Nothing is rounded to device pixels here, unlike in
        // _rasterAtlas.
        const QRectF target(t[2], t[3], source.width() * t[0], source.height() * t[0]);
        if (coloured)
            p.drawImage(target, tints.get(*lane, source, colours[size_t(i)]));
        else
            p.drawImage(target, *lane, source);
    }
}

// Draws the runs of the given rows, each within its own clip. With a limiting rectangle, runs
// outside it are skipped and the painter state is saved once for all of them instead of once per
// run.
void TerminalPainterStack::_paintShapedRuns(QPainter& p, int firstRow, int endRow, const QRectF* only)
{
    if (_buffer.shapedRuns.count() == 0)
        return;
    const auto& rows = _buffer.shapedRuns.rows();
    if (only) {
        p.save();
        std::optional<std::uint32_t> pen;
        for (int r = std::max(firstRow, 0); r < std::min(endRow, int(rows.size())); ++r) {
            for (const ShapedRun& run : rows[size_t(r)]) {
                const QRectF clip = run.clip & *only;
                if (clip.isEmpty())
                    continue;
                // The run's clip is already cut to the limit, so it replaces the last one;
                // intersecting would leave just the overlap with the run before.
                p.setClipRect(clip, Qt::ReplaceClip);
                // The optional starts empty, so the first run sets the pen, and later ones do so
                // only when the colour changes.
                if (pen != run.colour) {
                    p.setPen(colourOf(run.colour));
                    pen = run.colour;
                }
                run.paragraph->draw(p, run.offset);
            }
        }
        p.restore();
        return;
    }
    for (int r = std::max(firstRow, 0); r < std::min(endRow, int(rows.size())); ++r) {
        for (const ShapedRun& run : rows[size_t(r)]) {
            // Intersected clips add up, so each run needs its own save and restore to begin again
            // from the caller's clip.
            p.save();
            p.setClipRect(run.clip, Qt::IntersectClip);
            p.setPen(colourOf(run.colour));
            run.paragraph->draw(p, run.offset);
            p.restore();
        }
    }
}

// Draws the cursor in its present shape, or nothing while text is being composed, while it is
// hidden or blinked off, or when its position is outside the grid.
void TerminalPainterStack::_paintCursor(QPainter& p)
{
    const TerminalPaintState& s = _state;
    const libghostty::Cursor& c = s.cursor;
    if (s.preeditActive || !c.visible || c.row < 0 || c.row >= s.rows || c.col < 0 || c.col >= s.cols ||
        !s.blinkVisible)
        return;
    QColor colour = colourOf(s.cursorArgb);
    // The theme's opacity applies only with focus, rounded up: 0.5 gives 127.5 and so 128. Without
    // focus the cursor is opaque.
    colour.setAlpha(s.focused ? int(std::ceil(255 * s.theme.cursorTheme.opacity)) : 255);
    const CellMetrics& m = s.metrics;
    const int end = std::clamp(c.col + (s.cursorWide ? 2 : 1), 0, s.cols);
    const QRectF rect = m.cellRangeRect(c.row, c.col, end);
    RenderStateCursorVisualStyle shape = c.shape;
    // A password prompt forces the block while focused. Without focus a block turns hollow, while
    // bar and underline keep their shapes.
    if (c.passwordInput && s.focused)
        shape = RenderStateCursorVisualStyle::block;
    else if (shape == RenderStateCursorVisualStyle::block && !s.focused)
        shape = RenderStateCursorVisualStyle::blockHollow;
    switch (shape) {
    case RenderStateCursorVisualStyle::bar:
        // A sixth of the cell width, held between 1 and 3 units: a cell 9 wide gets a bar of 1.5.
        p.fillRect(QRectF(rect.left(), rect.top(), std::clamp(m.cellWidth / 6, 1.0, 3.0), rect.height()), colour);
        break;
    case RenderStateCursorVisualStyle::underline:
        p.fillRect(QRectF(rect.left(), rect.top() + m.underlinePosition, rect.width(), m.underlineThickness), colour);
        break;
    case RenderStateCursorVisualStyle::blockHollow: {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        QPen pen(colour, 1.5);
        pen.setJoinStyle(Qt::MiterJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The stroke is centred on the outline, so moving it in by half of its 1.5 width keeps it
        // inside the cells.
        p.drawRect(rect.adjusted(0.75, 0.75, -0.75, -0.75));
        p.restore();
        break;
    }
    case RenderStateCursorVisualStyle::block: {
        p.fillRect(rect, colour);
        // At a password prompt a dot takes the place of the glyph. Its radius is 0.15 of the cell
        // height within limits, so 3 for a cell 20 high.
        if (c.passwordInput) {
            const double r = std::clamp(m.cellHeight * 0.15, 1.5, 4.0);
            p.save();
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::black);
            p.drawEllipse(rect.center(), r, r);
            p.restore();
            break;
        }
        // The filled block has hidden the character beneath, so it is drawn again on top in the
        // cursor's glyph colour.
        if (s.cursorGlyph && _atlas) {
            const AtlasEntry& g = *s.cursorGlyph;
            const auto& lane = _atlas->imageFor(g);
            if (lane) {
                // Atlas sizes and bearings are in device pixels, and this factor brings them to
                // logical units.
                const double sc = 1.0 / _atlas->config().devicePixelRatio;
                // An emoji starts at the cell's corner without bearings and keeps its own colours;
                // other glyphs are shifted by their bearings and tinted.
                const bool emoji = g.lane == AtlasEntryLane::emoji;
                const double ox = emoji ? 0 : g.bearingX * sc;
                const double oy = emoji ? 0 : g.bearingY * sc;
                const QRectF source(QPointF(g.left, g.top), QPointF(g.right, g.bottom));
                const QRectF target(c.col * m.cellWidth + ox, c.row * m.cellHeight + oy, source.width() * sc,
                                    source.height() * sc);
                if (emoji)
                    p.drawImage(target, *lane, source);
                else
                    p.drawImage(target, _cursorTints.get(*lane, source, s.cursorGlyphArgb));
            }
        }
        break;
    }
    }
}

} // namespace vardel
