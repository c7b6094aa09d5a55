#pragma once

#include "SpriteGlyph.h"

#include <QHash>

#include <utility>
#include <vector>

namespace vardel {

// An insertion-ordered map from code point to glyph description.
class SpriteRegistry {
public:
    void insert(int codepoint, SpriteGlyphPtr glyph);
    const SpriteGlyph* find(int codepoint) const;
    SpriteGlyphPtr shared(int codepoint) const;
    int size() const { return int(_entries.size()); }
    const std::vector<std::pair<int, SpriteGlyphPtr>>& entries() const { return _entries; }

private:
    std::vector<std::pair<int, SpriteGlyphPtr>> _entries;
    QHash<int, size_t> _index;
};

// Every procedurally drawn family: box drawing, block elements, braille, geometric triangles, powerline,
// branch drawing, legacy computing and its supplement (1,085 code points).
SpriteRegistry buildBuiltinSpriteRegistry();

// Answers lookups by code point. Built once, never changed.
class SpriteFace {
public:
    explicit SpriteFace(SpriteRegistry glyphs)
        : _glyphs(std::move(glyphs))
    {}

    // The glyph, or null when the code point is not drawn procedurally.
    const SpriteGlyph* glyphFor(int codepoint) const { return _glyphs.find(codepoint); }
    bool hasCodepoint(int codepoint) const { return _glyphs.find(codepoint) != nullptr; }
    const SpriteRegistry& glyphs() const { return _glyphs; }

private:
    SpriteRegistry _glyphs;
};

} // namespace vardel
