/*
 * Turns glyph requests into atlas entries, rasterising each distinct glyph once per generation.
 * AtlasCache looks a request up by key and on a miss has the matching lane draw it, then stores
 * the entry. Atlas owns the four lanes and the cache that refers to them. The tryAdd methods run
 * the same lookups under _withReset, which may rebuild everything, so their callers must compare
 * generation() after a call.
 */
#include "Atlas.h"

namespace vardel {

size_t qHash(const AtlasCache::TextKey& k, size_t seed) noexcept
{
    return qHashMulti(seed, k.bold, k.italic, k.sourcePadding, k.span, k.text);
}

size_t qHash(const AtlasCache::SpriteKey& k, size_t seed) noexcept
{
    return qHashMulti(seed, k.codepoint, k.span);
}

size_t qHash(const AtlasCache::CodepointKey& k, size_t seed) noexcept
{
    return qHashMulti(seed, k.bold, k.codepoint, k.italic, k.span);
}

AtlasCache::AtlasCache(TextLane& text, EmojiLane& emoji, SpriteLane& sprite, DecorationLane& decoration)
    : _textLane(text)
    , _emojiLane(emoji)
    , _spriteLane(sprite)
    , _decorationLane(decoration)
    , _sprites(buildBuiltinSpriteRegistry())
{}

double AtlasCache::textSourcePadding(const QString& text, int span)
{
    if (span != 1)
        return 0;
    // Counted in code points, not UTF-16 units: U+00E9 alone gives 2, while e followed by U+0301
    // is two code points and gives 0.
    const QList<uint> codepoints = text.toUcs4();
    return codepoints.size() == 1 && codepoints.front() >= 128 ? 2 : 0;
}

AtlasEntry AtlasCache::add(const GlyphText& glyph, int span, bool emoji)
{
    if (emoji) {
        // Emoji have their own map, so the same text drawn as plain text gets a separate entry. If
        // rasterising throws, nothing has been inserted.
        const TextKey key{glyph.bold, glyph.italic, 0, span, glyph.text};
        if (const auto it = _emoji.constFind(key); it != _emoji.constEnd())
            return *it;
        const AtlasEntry entry = _emojiLane.rasterizeEmoji(glyph.text, glyph.bold, glyph.italic, span);
        _emoji.insert(key, entry);
        return entry;
    }
    const double padding = textSourcePadding(glyph.text, span);
    const TextKey key{glyph.bold, glyph.italic, padding, span, glyph.text};
    if (const auto it = _text.constFind(key); it != _text.constEnd())
        return *it;
    const AtlasEntry entry = _textLane.rasterizeText(glyph.text, glyph.bold, glyph.italic, span, padding);
    _text.insert(key, entry);
    return entry;
}

AtlasEntry AtlasCache::addCodepoint(int codepoint, bool bold, bool italic, int span)
{
    if (span == 1 && !bold && !italic && codepoint >= 33 && codepoint <= 126) {
        // The 94 plain characters bypass hashing: ! (33) is slot 0, A (65) slot 32, ~ (126) slot
        // 93.
        std::optional<AtlasEntry>& slot = _ascii[size_t(codepoint - 33)];
        if (!slot)
            slot = add(GlyphText{false, false, QString(QChar(codepoint))}, 1);
        return *slot;
    }
    if (codepoint >= 0x2500) {
        if (const SpriteGlyph* glyph = _sprites.glyphFor(codepoint)) {
            (void)glyph;
            // Bold and italic are left out of the key because the sprite lane is not given them:
            // all styles share an entry.
            const SpriteKey key{codepoint, span};
            if (const auto it = _spriteEntries.constFind(key); it != _spriteEntries.constEnd())
                return *it;
            const AtlasEntry entry = _spriteLane.rasterizeSprite(_sprites.glyphs().shared(codepoint), span);
            _spriteEntries.insert(key, entry);
            return entry;
        }
    }
    // The entry is also stored in _text through add; this map spares later calls the string. A
    // code point above U+FFFF becomes a surrogate pair there.
    const CodepointKey key{bold, codepoint, italic, span};
    if (const auto it = _codepoints.constFind(key); it != _codepoints.constEnd())
        return *it;
    const char32_t scalar = char32_t(codepoint);
    const AtlasEntry entry = add(GlyphText{bold, italic, QString::fromUcs4(&scalar, 1)}, span);
    _codepoints.insert(key, entry);
    return entry;
}

AtlasEntry AtlasCache::addDecoration(SgrUnderline style)
{
    const int key = int(style);
    if (const auto it = _decorations.constFind(key); it != _decorations.constEnd())
        return *it;
    const AtlasEntry entry = _decorationLane.rasterizeDecoration(style);
    _decorations.insert(key, entry);
    return entry;
}

bool AtlasCache::asciiSlotFilled(int codepoint) const
{
    return codepoint >= 33 && codepoint <= 126 && _ascii[size_t(codepoint - 33)].has_value();
}

void AtlasCache::preseedCommonEntries()
{
    try {
        for (int cp = 33; cp <= 126; ++cp)
            addCodepoint(cp, false, false, 1);
    } catch (const AtlasFullException&) {}
    // A second try block, so that a full text lane does not keep the underlines from being seeded.
    try {
        for (SgrUnderline style : {SgrUnderline::single, SgrUnderline::double_, SgrUnderline::curly,
                                   SgrUnderline::dotted, SgrUnderline::dashed}) {
            if (!_decorations.contains(int(style)))
                addDecoration(style);
        }
    } catch (const AtlasFullException&) {}
}

void AtlasCache::clear()
{
    _text.clear();
    _emoji.clear();
    _spriteEntries.clear();
    _codepoints.clear();
    _decorations.clear();
    _ascii.fill(std::nullopt);
}

Atlas::Atlas(AtlasConfig config)
    : _config(std::move(config))
{
    _createLanes();
}

void Atlas::_createLanes()
{
    // The cache holds references to the lanes, so it goes before they are replaced.
    _cache.reset();
    _text = std::make_unique<TextLane>();
    _emoji = std::make_unique<EmojiLane>();
    _sprite = std::make_unique<SpriteLane>();
    _decoration = std::make_unique<DecorationLane>();
    _text->configure(_config);
    _emoji->configure(_config);
    _sprite->configure(_config);
    _decoration->configure(_config);
    // Without a positive cell size nothing is seeded; the cache is then created at its first use.
    if (_config.metrics.cellWidth > 0 && _config.metrics.cellHeight > 0) {
        cache().preseedCommonEntries();
        ensureImage();
    }
}

AtlasCache& Atlas::cache()
{
    if (!_cache)
        _cache = std::make_unique<AtlasCache>(*_text, *_emoji, *_sprite, *_decoration);
    return *_cache;
}

template <class Add>
std::optional<AtlasEntry> Atlas::_withReset(Add&& add)
{
    // The size test in the handler adds 1: with maxSize 4096, a width of 4095 goes on to the reset
    // and 4096 returns none. The negated >= also catches NaN.
    try {
        return add();
    } catch (const AtlasFullException& full) {
        // A glyph larger than the largest texture fits no atlas; resetting would only throw work away.
        if (full.requestedWidth + 1 > full.maxSize || full.requestedHeight + 1 > full.maxSize ||
            !(full.requestedWidth >= 0) || !(full.requestedHeight >= 0))
            return std::nullopt;
    }
    reset();
    // add goes through cache(), so this try reaches the new lanes. If it fails too, the reset has
    // still happened: a result of none can come with a new generation.
    try {
        return add();
    } catch (const AtlasFullException&) {
        return std::nullopt; // too large even for an empty atlas: the caller draws it as text
    }
}

std::optional<AtlasEntry> Atlas::tryAdd(const GlyphText& glyph, int span, bool emoji)
{
    return _withReset([&] { return add(glyph, span, emoji); });
}

std::optional<AtlasEntry> Atlas::tryAddCodepoint(int codepoint, bool bold, bool italic, int span)
{
    return _withReset([&] { return addCodepoint(codepoint, bold, italic, span); });
}

std::optional<AtlasEntry> Atlas::tryAddDecoration(SgrUnderline style)
{
    return _withReset([&] { return addDecoration(style); });
}

void Atlas::reset()
{
    dispose();
    // dispose has just set the flag. _createLanes seeds through the throwing methods, not tryAdd,
    // so a reset cannot start another one.
    _disposed = false;
    ++_generation;
    _createLanes();
}

void Atlas::ensureImage()
{
    _text->ensureImage();
    _emoji->ensureImage();
    _sprite->ensureImage();
    _decoration->ensureImage();
}

const std::optional<QImage>& Atlas::imageFor(const AtlasEntry& entry) const
{
    switch (entry.lane) {
    case AtlasEntryLane::text:
        return _text->image();
    case AtlasEntryLane::emoji:
        return _emoji->image();
    case AtlasEntryLane::sprite:
        return _sprite->image();
    case AtlasEntryLane::decoration:
        break;
    }
    return _decoration->image();
}

void Atlas::dispose()
{
    // Left filled, the lookups would go on returning entries of disposed textures. The lanes stay
    // allocated, so reset can call this at any time.
    if (_cache)
        _cache->clear();
    _text->dispose();
    _emoji->dispose();
    _sprite->dispose();
    _decoration->dispose();
    _disposed = true;
}

} // namespace vardel
