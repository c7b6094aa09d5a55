#pragma once

#include "../font/TextLayoutSupport.h"
#include "AtlasLane.h"

#include <memory>
#include <optional>
#include <vector>

namespace vardel {

// A lane that rasterises laid-out text. Pending records hold the laid-out text until it is painted.
class ParagraphLane : public AtlasLane {
public:
    struct Pending {
        AtlasEntry entry;
        QPointF paintOffset; // the text's origin relative to the entry's top-left corner
        std::unique_ptr<LaidOutText> paragraph;
        double widthScale = 1;
    };

    using AtlasLane::AtlasLane;

    void configure(const AtlasConfig& config) override;
    bool hasPending() const override { return !_pending.empty(); }

    const QString& fontFamily() const { return _fontFamily; }
    const QStringList& fontFamilyFallback() const { return _fallback; }
    double pixelCellWidth() const { return _cellWidthPx; }
    double pixelCellHeight() const { return _cellHeightPx; }
    double pixelBaseline() const { return _baselinePx; }
    double pixelFontSize() const { return _fontSizePx; }
    double italicOverhang() const { return _italicOverhang; }

protected:
    std::unique_ptr<LaidOutText> buildParagraph(const QString& text, double fontSize, bool bold, bool italic,
                                                const QString& family, const QStringList& fallback,
                                                double layoutWidth = -1) const;
    void clearPending() override { _pending.clear(); }

    QString _fontFamily;
    int _fontWeight = 400;
    QStringList _fallback;
    double _cellWidthPx = 0;
    double _cellHeightPx = 0;
    double _baselinePx = 0;
    double _fontSizePx = 0;
    double _italicOverhang = 1;
    std::vector<Pending> _pending;
};

// Text glyphs in opaque white; a glyph over two cells is centred when narrower than its slot and squeezed
// horizontally when wider.
class TextLane final : public ParagraphLane {
public:
    TextLane()
        : ParagraphLane(AtlasEntryLane::text)
    {}
    AtlasEntry rasterizeText(const QString& text, bool bold, bool italic, int span, double padding);

protected:
    void paintPending(QPainter& canvas) override;
};

// Colour emoji, shrunk (never enlarged) to fit their entry and centred in it.
class EmojiLane final : public ParagraphLane {
public:
    EmojiLane()
        : ParagraphLane(AtlasEntryLane::emoji)
    {}
    void configure(const AtlasConfig& config) override;
    AtlasEntry rasterizeEmoji(const QString& text, bool bold, bool italic, int span);

    // The emoji family: the primary family when it is an emoji family, else the first emoji family in
    // the fallback list, else none.
    static std::optional<QString> emojiFontFamilyFor(const QString& fontFamily, const QStringList& fallback);
    // The fallback list without the emoji family and without repeats, then the primary family unless listed.
    static QStringList emojiFallbackFor(const QString& fontFamily, const QStringList& fallback,
                                        const QString& emojiFamily);

    const std::optional<QString>& emojiFamily() const { return _emojiFamily; }
    const std::optional<QStringList>& emojiFallback() const { return _emojiFallback; }

protected:
    void paintPending(QPainter& canvas) override;

private:
    std::optional<QString> _emojiFamily;
    std::optional<QStringList> _emojiFallback;
};

} // namespace vardel
