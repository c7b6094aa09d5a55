/*
 * Rasterises text and emoji in two steps. The rasterize methods lay the string out, reserve a slot
 * and queue both; paintPending later draws the queue and empties it, which also releases the
 * layouts. Both steps rely on device-pixel measures from configure, so that has to run first. Text
 * keeps its font size and is at most squeezed horizontally, while emoji shrink evenly in both
 * directions.
 */
#include "ParagraphLane.h"

#include <QPainter>

#include <cmath>

namespace vardel {

void ParagraphLane::configure(const AtlasConfig& config)
{
    const double r = config.devicePixelRatio;
    _fontFamily = config.fontFamily;
    _fontWeight = 400;
    _fallback = config.fontFamilyFallback;
    _cellWidthPx = config.metrics.cellWidth * r;
    _cellHeightPx = config.metrics.cellHeight * r;
    _baselinePx = config.metrics.baseline * r;
    _fontSizePx = config.fontSize * r;
    // Extra slot width for slanted glyphs, 15% of the font size: 28 pixels give 4.2, so 5.
    _italicOverhang = std::max(1.0, std::ceil(_fontSizePx * 0.15));
}

std::unique_ptr<LaidOutText> ParagraphLane::buildParagraph(const QString& text, double fontSize, bool bold, bool italic,
                                                           const QString& family, const QStringList& fallback,
                                                           double layoutWidth) const
{
    const QFont font = makePixelFont(family, fontSize, bold ? 700 : 400, italic, fallback);
    return std::make_unique<LaidOutText>(text, font, layoutWidth);
}

AtlasEntry TextLane::rasterizeText(const QString& text, bool bold, bool italic, int span, double p)
{
    const double S = std::ceil(_cellWidthPx * span);
    const double T = std::ceil(_cellHeightPx);
    const double extra = italic ? _italicOverhang : 0;
    auto paragraph = buildParagraph(text, _fontSizePx, bold, italic, _fontFamily, _fallback);
    const double n = paragraph->maxIntrinsicWidth();
    // Only glyphs over several cells are fitted. With S = 20, a width of 25 is scaled by 0.8, and
    // a width of 14 is moved right by 3. A single-cell glyph keeps its width, and the clip in
    // paintPending cuts what exceeds the slot.
    const double widthScale = (span > 1 && n > S) ? S / n : 1;
    const double dx = (span > 1 && n > 0 && n < S) ? (S - n) / 2 : 0;
    // Subtracting the layout's own baseline puts glyphs from different fonts on the cell's
    // baseline. Adding p skips the padding, because the slot starts p before the cell on both
    // axes.
    const QPointF paintOffset(dx + p, _baselinePx - paragraph->alphabeticBaseline() + p);
    // On failure the laid-out text is released with `paragraph` and the exception passes on.
    const AtlasEntry entry = allocate(-p, T + 2 * p, S + extra + 2 * p, -p);
    _pending.push_back({entry, paintOffset, std::move(paragraph), widthScale});
    return entry;
}

void TextLane::paintPending(QPainter& canvas)
{
    canvas.setPen(Qt::white);
    for (Pending& record : _pending) {
        const AtlasEntry& e = record.entry;
        canvas.save();
        // Keeps wide or tall glyphs from painting into neighbouring slots.
        canvas.setClipRect(QRectF(e.left, e.top, e.width(), e.height()), Qt::IntersectClip);
        const QPointF origin(e.left + record.paintOffset.x(), e.top + record.paintOffset.y());
        if (record.widthScale == 1) {
            record.paragraph->draw(canvas, origin);
        } else {
            // Moving the origin first keeps the slot position out of the horizontal scaling, so
            // the text is then drawn at (0, 0).
            canvas.translate(origin);
            canvas.scale(record.widthScale, 1);
            record.paragraph->draw(canvas, QPointF(0, 0));
        }
        canvas.restore();
    }
    _pending.clear();
}

namespace {
const QStringList& emojiFamilies()
{
    static const QStringList families{QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji"),
                                      QStringLiteral("Segoe UI Emoji"), QStringLiteral("Noto Emoji")};
    return families;
}
} // namespace

std::optional<QString> EmojiLane::emojiFontFamilyFor(const QString& fontFamily, const QStringList& fallback)
{
    // The comparison is exact and case-sensitive, so a family name in another case is not
    // recognised.
    if (emojiFamilies().contains(fontFamily))
        return fontFamily;
    for (const QString& f : fallback) {
        if (emojiFamilies().contains(f))
            return f;
    }
    return std::nullopt;
}

QStringList EmojiLane::emojiFallbackFor(const QString& fontFamily, const QStringList& fallback,
                                        const QString& emojiFamily)
{
    QStringList out;
    // For the primary family A, the emoji family E and the fallback B, E, B, the result is B, A.
    for (const QString& f : fallback) {
        if (f != emojiFamily && !out.contains(f))
            out.append(f);
    }
    if (!out.contains(fontFamily))
        out.append(fontFamily);
    return out;
}

void EmojiLane::configure(const AtlasConfig& config)
{
    ParagraphLane::configure(config);
    _emojiFamily = emojiFontFamilyFor(config.fontFamily, config.fontFamilyFallback);
    // Without this, a new configuration that has no emoji family would keep the previous list.
    // While both optionals are empty, rasterizeEmoji uses the ordinary family and fallback.
    _emojiFallback.reset();
    if (_emojiFamily)
        _emojiFallback = emojiFallbackFor(config.fontFamily, config.fontFamilyFallback, *_emojiFamily);
}

AtlasEntry EmojiLane::rasterizeEmoji(const QString& text, bool bold, bool italic, int span)
{
    const double S = _cellWidthPx * span;
    const double entryWidth = std::ceil(S);
    const double entryHeight = std::ceil(_cellHeightPx);
    // The smaller side of the slot decides: a cell height of 36 and S = 32 give 30.4.
    const double emojiSize = 0.95 * std::min(_cellHeightPx, S);
    // Layout gets room for at least eight emoji sizes, or one per UTF-16 unit if that is more. The
    // slot does not grow with it; paintPending scales by the measured text size instead.
    const double layoutWidth = std::max(entryWidth, std::max<double>(8, text.size()) * emojiSize);
    auto paragraph = buildParagraph(text, emojiSize, bold, italic, _emojiFamily.value_or(_fontFamily),
                                    _emojiFallback.value_or(_fallback), layoutWidth);
    const AtlasEntry entry = allocate(0, entryHeight, entryWidth, 0);
    // The offset and scale are neutral here, because EmojiLane::paintPending works out the
    // placement from the entry and the layout.
    _pending.push_back({entry, QPointF(0, 0), std::move(paragraph), 1});
    return entry;
}

void EmojiLane::paintPending(QPainter& canvas)
{
    canvas.setPen(Qt::white);
    for (Pending& record : _pending) {
        const AtlasEntry& e = record.entry;
        // The minimum of 1 avoids a division by zero when the layout measures as empty.
        const double pw = std::max(1.0, record.paragraph->maxIntrinsicWidth());
        const double ph = std::max(1.0, record.paragraph->height());
        // A 40 × 38 layout in a 32 × 36 slot gives 0.8 and 0.947, so s is 0.8. The scaled size is
        // then 32 × 30.4, which leaves 2.8 pixels above and below.
        const double s = std::min({1.0, e.width() / pw, e.height() / ph});
        canvas.save();
        canvas.setClipRect(QRectF(e.left, e.top, e.width(), e.height()), Qt::IntersectClip);
        canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
        canvas.translate(e.left + (e.width() - pw * s) / 2, e.top + (e.height() - ph * s) / 2);
        canvas.scale(s, s);
        record.paragraph->draw(canvas, QPointF(0, 0));
        canvas.restore();
    }
    _pending.clear();
}

} // namespace vardel
