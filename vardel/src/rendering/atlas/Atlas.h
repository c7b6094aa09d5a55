#pragma once

// The glyph atlas: every glyph a frame needs (a character in a style, an emoji, a procedural glyph, an
// underline style) is rasterised once into one of four lane textures, remembered by a value key, and from
// then on drawn as a sprite. Sizes and positions inside an atlas are device pixels.
//
// Entries are never moved or evicted; lookups only fill and textures only grow, up to 4096 × 4096 per
// lane. add, addCodepoint and addDecoration throw AtlasFullException when a glyph no longer fits. The
// frame builder uses the tryAdd... forms instead, which never throw it: on a full lane they reset the
// whole atlas (fresh textures, empty lookups, preseeded again; generation() goes up, and every entry
// handed out before is void, so the caller must rebuild every row) and try once more; when even an empty
// atlas cannot hold the glyph they answer none and the caller draws the glyph as text.
//
// UI thread only.

#include "AtlasConfig.h"
#include "AtlasTexture.h"
#include "foundation/SgrUnderline.h"
#include "lanes/DecorationLane.h"
#include "lanes/ParagraphLane.h"
#include "lanes/SpriteLane.h"
#include "sprite/SpriteFace.h"

#include <QHash>

#include <array>
#include <memory>
#include <optional>

namespace vardel {

// A grapheme in a style.
struct GlyphText {
    bool bold = false;
    bool italic = false;
    QString text;
};

// Lookups over the four lanes, with a sprite face of its own.
class AtlasCache {
public:
    struct TextKey {
        bool bold;
        bool italic;
        double sourcePadding;
        int span;
        QString text;
        friend bool operator==(const TextKey&, const TextKey&) = default;
    };
    struct SpriteKey {
        int codepoint;
        int span;
        friend bool operator==(const SpriteKey&, const SpriteKey&) = default;
    };
    struct CodepointKey {
        bool bold;
        int codepoint;
        bool italic;
        int span;
        friend bool operator==(const CodepointKey&, const CodepointKey&) = default;
    };

    AtlasCache(TextLane& text, EmojiLane& emoji, SpriteLane& sprite, DecorationLane& decoration);

    AtlasEntry add(const GlyphText& glyph, int span = 1, bool emoji = false);
    AtlasEntry addCodepoint(int codepoint, bool bold, bool italic, int span = 1);
    AtlasEntry addDecoration(SgrUnderline style);
    bool hasSprite(int codepoint) const { return _sprites.hasCodepoint(codepoint); }

    // Printable ASCII in the plain style and the five underline styles. A lane that fills up while
    // preseeding (only with absurd cell sizes) is left partly seeded; its glyphs are added on demand.
    void preseedCommonEntries();
    void clear();

    // 2 for a single code point of 128 or above in one cell (room for accents and overhangs), else 0.
    static double textSourcePadding(const QString& text, int span);

    int textEntryCount() const { return int(_text.size()); }
    int emojiEntryCount() const { return int(_emoji.size()); }
    int spriteEntryCount() const { return int(_spriteEntries.size()); }
    int codepointEntryCount() const { return int(_codepoints.size()); }
    int decorationEntryCount() const { return int(_decorations.size()); }
    bool asciiSlotFilled(int codepoint) const;

private:
    TextLane& _textLane;
    EmojiLane& _emojiLane;
    SpriteLane& _spriteLane;
    DecorationLane& _decorationLane;
    SpriteFace _sprites;
    QHash<TextKey, AtlasEntry> _text;
    QHash<TextKey, AtlasEntry> _emoji;
    QHash<SpriteKey, AtlasEntry> _spriteEntries;
    QHash<CodepointKey, AtlasEntry> _codepoints;
    QHash<int, AtlasEntry> _decorations;
    std::array<std::optional<AtlasEntry>, 94> _ascii;
};

size_t qHash(const AtlasCache::TextKey& key, size_t seed = 0) noexcept;
size_t qHash(const AtlasCache::SpriteKey& key, size_t seed = 0) noexcept;
size_t qHash(const AtlasCache::CodepointKey& key, size_t seed = 0) noexcept;

class Atlas {
public:
    explicit Atlas(AtlasConfig config);
    Atlas(const Atlas&) = delete;
    Atlas& operator=(const Atlas&) = delete;

    const AtlasConfig& config() const { return _config; }

    AtlasEntry add(const GlyphText& glyph, int span = 1, bool emoji = false) { return cache().add(glyph, span, emoji); }
    AtlasEntry addCodepoint(int codepoint, bool bold, bool italic, int span = 1)
    {
        return cache().addCodepoint(codepoint, bold, italic, span);
    }
    AtlasEntry addDecoration(SgrUnderline style) { return cache().addDecoration(style); }
    bool hasSprite(int codepoint) { return cache().hasSprite(codepoint); }

    // Never throw AtlasFullException: see the top of this file.
    std::optional<AtlasEntry> tryAdd(const GlyphText& glyph, int span = 1, bool emoji = false);
    std::optional<AtlasEntry> tryAddCodepoint(int codepoint, bool bold, bool italic, int span = 1);
    std::optional<AtlasEntry> tryAddDecoration(SgrUnderline style);

    // Drops every lookup and texture and starts again, preseeded. Entries handed out before are void.
    void reset();
    // Goes up by one with every reset.
    int generation() const { return _generation; }

    // Regenerates the image of every lane with pending entries: text, emoji, sprite, decoration.
    void ensureImage();

    const std::optional<QImage>& imageFor(const AtlasEntry& entry) const;
    const std::optional<QImage>& textImage() const { return _text->image(); }
    const std::optional<QImage>& emojiImage() const { return _emoji->image(); }
    const std::optional<QImage>& spriteImage() const { return _sprite->image(); }
    const std::optional<QImage>& decorationImage() const { return _decoration->image(); }

    const TextLane& textLane() const { return *_text; }
    const EmojiLane& emojiLane() const { return *_emoji; }
    const SpriteLane& spriteLane() const { return *_sprite; }
    const DecorationLane& decorationLane() const { return *_decoration; }
    AtlasCache& cache();

    void dispose();
    bool isDisposed() const { return _disposed; }

private:
    void _createLanes();
    template <class Add>
    std::optional<AtlasEntry> _withReset(Add&& add);

    AtlasConfig _config;
    std::unique_ptr<TextLane> _text;
    std::unique_ptr<EmojiLane> _emoji;
    std::unique_ptr<SpriteLane> _sprite;
    std::unique_ptr<DecorationLane> _decoration;
    std::unique_ptr<AtlasCache> _cache;
    int _generation = 0;
    bool _disposed = false;
};

} // namespace vardel
