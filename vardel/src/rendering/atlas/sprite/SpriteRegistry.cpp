// The built-in registry of procedurally drawn code points.
#include "SpriteFace.h"
#include "SpriteParts.h"

#include <array>

namespace vardel {

// Keeps two structures in step: _entries holds the pairs in first-insertion order, and _index maps
// a code point to its position there. Inserting a code point that is already present swaps the
// glyph but leaves the entry where it was, so positions stored in _index remain valid and a later
// registration wins.
void SpriteRegistry::insert(int codepoint, SpriteGlyphPtr glyph)
{
    if (const auto it = _index.constFind(codepoint); it != _index.constEnd()) {
        _entries[*it].second = std::move(glyph);
        return;
    }
    // The size is read before the append, so it is exactly the position the new entry is about to
    // take. Swapping these two statements would store an index one past the entry.
    _index.insert(codepoint, _entries.size());
    _entries.emplace_back(codepoint, std::move(glyph));
}

// The result is a borrowed pointer that the registry's own reference keeps alive; replacing the
// code point through insert can end its life. Callers that need the glyph for longer should use
// shared. Null means the code point has no entry.
const SpriteGlyph* SpriteRegistry::find(int codepoint) const
{
    const auto it = _index.constFind(codepoint);
    return it == _index.constEnd() ? nullptr : _entries[*it].second.get();
}

// Does the same lookup as find but hands out a counted reference, so the glyph outlives a later
// replacement in the registry.
SpriteGlyphPtr SpriteRegistry::shared(int codepoint) const
{
    const auto it = _index.constFind(codepoint);
    return it == _index.constEnd() ? nullptr : _entries[*it].second;
}

namespace {

// Glyphs are created as const objects, which is what lets one instance be referenced by several
// code points and composites at once: painting cannot store state in it and has to use the
// SpriteContext instead.
template <class T, class... A>
SpriteGlyphPtr make(A&&... args)
{
    return std::make_shared<const T>(std::forward<A>(args)...);
}

using Parts = std::vector<SpriteGlyphPtr>;

SpriteGlyphPtr composite(Parts parts)
{
    return make<Composite>(std::move(parts));
}

// Edges are fractions of the cell measured from its top left corner with y growing downwards, so
// the upper half block is l 0, t 0, r 1, b 0.5.
SpriteGlyphPtr block(double alpha, double l, double t, double r, double b)
{
    return make<FractionalBlock>(alpha, l, t, r, b);
}

// Four 2-bit arm weights per code point U+2500 + i (bits 0-1 up, 2-3 right, 4-5 down, 6-7 left; 0 none,
// 1 light, 2 heavy, 3 double), following the Unicode character names. -1: drawn by a special part.
constexpr std::array<int, 128> kBoxWeights = {
    68,  136, 17, 34,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  -1,  20,  24,  36,  40,  80,  144, 96,  160, 5,   9,
    6,   10,  65, 129, 66,  130, 21,  25,  22,  37,  38,  26,  41,  42,  81,  145, 82,  97,  98,  146, 161, 162,
    84,  148, 88, 152, 100, 164, 104, 168, 69,  133, 73,  137, 70,  134, 74,  138, 85,  149, 89,  153, 86,  101,
    102, 150, 90, 165, 105, 154, 169, 166, 106, 170, -1,  -1,  -1,  -1,  204, 51,  28,  52,  60,  208, 112, 240,
    13,  7,   15, 193, 67,  195, 29,  55,  63,  209, 115, 243, 220, 116, 252, 205, 71,  207, 221, 119, 255, -1,
    -1,  -1,  -1, -1,  -1,  -1,  64,  1,   4,   16,  128, 2,   8,   32,  72,  33,  132, 18,
};

void addBoxDrawing(SpriteRegistry& r)
{
    // Each code point marked -1 in kBoxWeights needs a row here. The first rows read as dash
    // count, heavy, horizontal: U+2504, the light triple dash horizontal, is 3, false, true.
    const std::pair<int, SpriteGlyphPtr> special[] = {
        {0x2504, make<DashLine>(3, false, true)},
        {0x2505, make<DashLine>(3, true, true)},
        {0x2506, make<DashLine>(3, false, false)},
        {0x2507, make<DashLine>(3, true, false)},
        {0x2508, make<DashLine>(4, false, true)},
        {0x2509, make<DashLine>(4, true, true)},
        {0x250A, make<DashLine>(4, false, false)},
        {0x250B, make<DashLine>(4, true, false)},
        {0x254C, make<DashLine>(2, false, true)},
        {0x254D, make<DashLine>(2, true, true)},
        {0x254E, make<DashLine>(2, false, false)},
        {0x254F, make<DashLine>(2, true, false)},
        {0x256D, make<BoxArc>(3)},
        {0x256E, make<BoxArc>(2)},
        {0x256F, make<BoxArc>(0)},
        {0x2570, make<BoxArc>(1)},
        {0x2571, make<DiagonalLine>(false)},
        {0x2572, make<DiagonalLine>(true)},
        {0x2573, composite({make<DiagonalLine>(false), make<DiagonalLine>(true)})},
    };
    // Gives the loop below lookup by code point, so that the whole block is registered in
    // ascending order. A code point missing here would yield a default-constructed, null glyph,
    // and that null would be registered.
    QHash<int, SpriteGlyphPtr> specials;
    for (const auto& [cp, glyph] : special)
        specials.insert(cp, glyph);
    for (int i = 0; i < 128; ++i) {
        // U+250C is index 12 with weight 20, binary 00 01 01 00 from left to up. The shifts unpack
        // it as up 0, right 1, down 1, left 0, a light corner opening down and right.
        const int w = kBoxWeights[i];
        const int cp = 0x2500 + i;
        if (w < 0)
            r.insert(cp, specials.value(cp));
        else
            r.insert(cp, make<BoxLines>(w & 3, (w >> 2) & 3, (w >> 4) & 3, (w >> 6) & 3));
    }
}

void addBlockElements(SpriteRegistry& r)
{
    r.insert(0x2580, block(1, 0, 0, 1, 0.5));
    // For k = 3 the top edge is 1 - 3/8 = 0.625, leaving the lowest three eighths filled.
    for (int k = 1; k <= 7; ++k) // U+2581..U+2587: lower k eighths
        r.insert(0x2580 + k, block(1, 0, 1 - k / 8.0, 1, 1));
    r.insert(0x2588, block(1, 0, 0, 1, 1));
    for (int k = 1; k <= 7; ++k) // U+2589..U+258F: left 7 - k + 1 eighths
        r.insert(0x2588 + k, block(1, 0, 0, (8 - k) / 8.0, 1));
    r.insert(0x2590, block(1, 0.5, 0, 1, 1));
    r.insert(0x2591, block(0.25, 0, 0, 1, 1));
    r.insert(0x2592, block(0.5, 0, 0, 1, 1));
    r.insert(0x2593, block(0.75, 0, 0, 1, 1));
    r.insert(0x2594, block(1, 0, 0, 1, 0.125));
    r.insert(0x2595, block(1, 0.875, 0, 1, 1));
    // Bits count row by row: 1 is top left, 2 top right, 4 bottom left, 8 bottom right. U+2599 is
    // at index 3 with 13 = 1 + 4 + 8, which is everything but the top right quadrant.
    const int quadrants[] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14};
    for (int i = 0; i < 10; ++i)
        r.insert(0x2596 + i, make<GridFill>(false, 2, 2, quadrants[i]));
}

void addBraille(SpriteRegistry& r)
{
    // The offset from U+2800 is itself the dot pattern, so no table is needed. Pattern 0 is
    // registered too, which means the blank character is found like the others.
    for (int p = 0; p < 256; ++p)
        r.insert(0x2800 + p, make<BraillePattern>(p));
}

void addGeometricShapes(SpriteRegistry& r)
{
    // Points are in unit cell coordinates with (0, 0) at the top left and y downwards. These three
    // are the bottom left, bottom right and top right corners, giving the lower right triangle.
    r.insert(0x25E2, make<FilledPolygon>(1, false, UnitPoints{{0, 1}, {1, 1}, {1, 0}}));
    r.insert(0x25E3, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {0, 1}, {1, 1}}));
    r.insert(0x25E4, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {0, 1}, {1, 0}}));
    r.insert(0x25E5, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {1, 1}, {1, 0}}));
    // The white triangles pass true because their outline has to return to the first point; open
    // lines, such as the thin chevron U+E0B1, pass false.
    r.insert(0x25F8, make<StrokedPolygon>(true, UnitPoints{{0, 0}, {0, 1}, {1, 0}}));
    r.insert(0x25F9, make<StrokedPolygon>(true, UnitPoints{{0, 0}, {1, 1}, {1, 0}}));
    r.insert(0x25FA, make<StrokedPolygon>(true, UnitPoints{{0, 0}, {0, 1}, {1, 1}}));
    r.insert(0x25FF, make<StrokedPolygon>(true, UnitPoints{{0, 1}, {1, 1}, {1, 0}}));
}

void addPowerline(SpriteRegistry& r)
{
    r.insert(0xE0B0, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {1, 0.5}, {0, 1}}));
    r.insert(0xE0B1, make<StrokedPolygon>(false, UnitPoints{{0, 0}, {1, 0.5}, {0, 1}}));
    r.insert(0xE0B2, make<FilledPolygon>(1, false, UnitPoints{{1, 0}, {0, 0.5}, {1, 1}}));
    r.insert(0xE0B3, make<StrokedPolygon>(false, UnitPoints{{1, 0}, {0, 0.5}, {1, 1}}));
    r.insert(0xE0B4, make<PowerlineSemicircle>(true, true));
    r.insert(0xE0B5, make<PowerlineSemicircle>(true, false));
    r.insert(0xE0B6, make<PowerlineSemicircle>(false, true));
    r.insert(0xE0B7, make<PowerlineSemicircle>(false, false));
    // From here to U+E0BF each filled corner triangle is followed by the bare line along its
    // slanted side. The triangle U+E0B8 slants from (0, 0) to (1, 1), so U+E0B9 is the descending
    // diagonal; U+E0BA slants the other way and is paired with the ascending one.
    r.insert(0xE0B8, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {1, 1}, {0, 1}}));
    r.insert(0xE0B9, make<DiagonalLine>(true));
    r.insert(0xE0BA, make<FilledPolygon>(1, false, UnitPoints{{1, 0}, {1, 1}, {0, 1}}));
    r.insert(0xE0BB, make<DiagonalLine>(false));
    r.insert(0xE0BC, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {1, 0}, {0, 1}}));
    r.insert(0xE0BD, make<DiagonalLine>(false));
    r.insert(0xE0BE, make<FilledPolygon>(1, false, UnitPoints{{0, 0}, {1, 0}, {1, 1}}));
    r.insert(0xE0BF, make<DiagonalLine>(true));
    r.insert(0xE0D2, make<PowerlineFlame>(true));
    r.insert(0xE0D4, make<PowerlineFlame>(false));
}

void addBranchDrawing(SpriteRegistry& r)
{
    // Both lines are built once and then referenced by their own code point and by the composites
    // below. The arguments run up, right, down, left, as in kBoxWeights.
    const auto horizontal = make<BoxLines>(0, 1, 0, 1);
    const auto vertical = make<BoxLines>(1, 0, 1, 0);
    // Corner numbers name the two cell edges that the arc joins: 0 top and left, 1 top and right,
    // 2 bottom and left, 3 bottom and right. U+F5DA therefore is a vertical line with a branch
    // curving from the top edge to the right.
    auto arc = [](int corner) { return make<BoxArc>(corner); };
    const std::pair<int, SpriteGlyphPtr> lines[] = {
        {0xF5D0, horizontal},
        {0xF5D1, vertical},
        {0xF5D2, make<FadingLine>(1)},
        {0xF5D3, make<FadingLine>(3)},
        {0xF5D4, make<FadingLine>(0)},
        {0xF5D5, make<FadingLine>(2)},
        {0xF5D6, arc(3)},
        {0xF5D7, arc(2)},
        {0xF5D8, arc(1)},
        {0xF5D9, arc(0)},
        {0xF5DA, composite({vertical, arc(1)})},
        {0xF5DB, composite({vertical, arc(3)})},
        {0xF5DC, composite({arc(1), arc(3)})},
        {0xF5DD, composite({vertical, arc(0)})},
        {0xF5DE, composite({vertical, arc(2)})},
        {0xF5DF, composite({arc(0), arc(2)})},
        {0xF5E0, composite({arc(2), horizontal})},
        {0xF5E1, composite({arc(3), horizontal})},
        {0xF5E2, composite({arc(3), arc(2)})},
        {0xF5E3, composite({arc(0), horizontal})},
        {0xF5E4, composite({arc(1), horizontal})},
        {0xF5E5, composite({arc(1), arc(0)})},
        {0xF5E6, composite({vertical, arc(0), arc(1)})},
        {0xF5E7, composite({vertical, arc(2), arc(3)})},
        {0xF5E8, composite({horizontal, arc(2), arc(0)})},
        {0xF5E9, composite({horizontal, arc(1), arc(3)})},
        {0xF5EA, composite({vertical, arc(0), arc(3)})},
        {0xF5EB, composite({vertical, arc(1), arc(2)})},
        {0xF5EC, composite({horizontal, arc(0), arc(3)})},
        {0xF5ED, composite({horizontal, arc(1), arc(2)})},
    };
    for (const auto& [cp, glyph] : lines)
        r.insert(cp, glyph);
    // Each value from 0 to 31 occurs once. The entries come in pairs that share their low four
    // bits, first with bit 16 set and then without it, such as 18 followed by 2.
    constexpr int kNodes[32] = {16, 0,  18, 2, 24, 8, 26, 10, 20, 4,  17, 1,  21, 5,  22, 6,
                                28, 12, 19, 3, 25, 9, 23, 7,  29, 13, 30, 14, 27, 11, 31, 15};
    for (int i = 0; i < 32; ++i) {
        // For i = 2 the value is 18 = 16 + 2, so U+F5F0 gets only its second and fifth flags set.
        const int f = kNodes[i];
        r.insert(0xF5EE + i, make<BranchNode>(f & 1, f & 2, f & 4, f & 8, f & 16));
    }
}

// The sextant loop steps over the two omitted masks through i / 20: i = 19 gives 20, i = 20 gives
// 22, i = 39 gives 41, i = 40 gives 43, and i = 59 ends at 62. Masks 21 and 42 are the full left
// and right columns, already registered as U+258C and U+2590.
void addLegacyComputing(SpriteRegistry& r)
{
    // Sextants: masks 1..62 without 21 and 42 (the half blocks).
    for (int i = 0; i < 60; ++i)
        r.insert(0x1FB00 + i, make<GridFill>(false, 2, 3, i + i / 20 + 1));

    // Smooth mosaics: polygons through points on the cell's border.
    const QPointF border[10] = {{0, 0}, {0, 1.0 / 3}, {0, 2.0 / 3}, {0, 1}, {0.5, 1},
                                {1, 1}, {1, 2.0 / 3}, {1, 1.0 / 3}, {1, 0}, {0.5, 0}};
    // Bit j selects border[j]. The first mask, 28 = 4 + 8 + 16, picks (0, 2/3), (0, 1) and (0.5,
    // 1), a small triangle in the lower left corner. Every mask has at least three bits set, so
    // each describes an area.
    constexpr int kMosaicMasks[22] = {28,  44,  26,  42,  25,  810, 298, 812, 300, 808, 172,
                                      112, 104, 176, 168, 304, 681, 169, 617, 105, 553, 106};
    for (int i = 0; i < 22; ++i) {
        UnitPoints polygon;
        // The border points are listed in one continuous walk: down the left edge, along the
        // bottom, up the right edge and back along the top. Appending them in that order keeps the
        // outline from crossing itself, so reordering border would break the shapes as well as the
        // masks.
        for (int j = 0; j < 10; ++j) {
            if (kMosaicMasks[i] & (1 << j))
                polygon.push_back(border[j]);
        }
        // One polygon serves two characters 22 code points apart: here it is the filled area, and
        // in the next line it is the part left out.
        r.insert(0x1FB3C + i, make<FilledPolygon>(1, false, polygon));
        r.insert(0x1FB52 + i, make<FilledPolygon>(1, true, polygon));
    }

    // The four triangles meet in the cell's centre and together tile it. Each is named after the
    // edge it stands on.
    const UnitPoints L{{0, 0}, {0, 1}, {0.5, 0.5}}, U{{0, 0}, {1, 0}, {0.5, 0.5}}, R{{1, 0}, {1, 1}, {0.5, 0.5}},
        D{{0, 1}, {1, 1}, {0.5, 0.5}};
    const UnitPoints quarters[4] = {L, U, R, D};
    for (int i = 0; i < 4; ++i) {
        // U+1FB68 onwards are the three-quarter blocks, drawn as the cell without one triangle;
        // U+1FB6C onwards are the triangles themselves. Both runs use the order left, upper,
        // right, lower.
        r.insert(0x1FB68 + i, make<FilledPolygon>(1, true, quarters[i]));
        r.insert(0x1FB6C + i, make<FilledPolygon>(1, false, quarters[i]));
    }

    // Covers the second to seventh eighths only, because the outermost strips already exist as
    // U+258F, U+2595, U+2594 and U+2581. With k = 1 the vertical strip spans 1/8 to 2/8 of the
    // width.
    for (int k = 1; k <= 6; ++k) {
        r.insert(0x1FB70 + k - 1, block(1, k / 8.0, 0, (k + 1) / 8.0, 1));
        r.insert(0x1FB76 + k - 1, block(1, 0, k / 8.0, 1, (k + 1) / 8.0));
    }

    r.insert(0x1FB7C, composite({block(1, 0, 0, 0.125, 1), block(1, 0, 0.875, 1, 1)}));
    r.insert(0x1FB7D, composite({block(1, 0, 0, 0.125, 1), block(1, 0, 0, 1, 0.125)}));
    r.insert(0x1FB7E, composite({block(1, 0.875, 0, 1, 1), block(1, 0, 0, 1, 0.125)}));
    r.insert(0x1FB7F, composite({block(1, 0.875, 0, 1, 1), block(1, 0, 0.875, 1, 1)}));
    r.insert(0x1FB80, composite({block(1, 0, 0, 1, 0.125), block(1, 0, 0.875, 1, 1)}));
    // The bands are the first, third, fifth and eighth eighths from the top, so the spacing is
    // deliberately uneven at the bottom.
    r.insert(0x1FB81,
             composite({block(1, 0, 0, 1, 0.125), block(1, 0, 0.25, 1, 0.375), block(1, 0, 0.5, 1, 0.625),
                        block(1, 0, 0.875, 1, 1)}));
    // One half is absent from this list and from lefts below, since the half blocks are U+2580 and
    // U+2590.
    const double bottoms[5] = {0.25, 0.375, 0.625, 0.75, 0.875};
    for (int i = 0; i < 5; ++i)
        r.insert(0x1FB82 + i, block(1, 0, 0, 1, bottoms[i]));
    const double lefts[5] = {0.75, 0.625, 0.375, 0.25, 0.125};
    for (int i = 0; i < 5; ++i)
        r.insert(0x1FB87 + i, block(1, lefts[i], 0, 1, 1));
    r.insert(0x1FB8C, block(0.5, 0, 0, 0.5, 1));
    r.insert(0x1FB8D, block(0.5, 0.5, 0, 1, 1));
    r.insert(0x1FB8E, block(0.5, 0, 0, 1, 0.5));
    r.insert(0x1FB8F, block(0.5, 0, 0.5, 1, 1));
    r.insert(0x1FB90, block(0.5, 0, 0, 1, 1));
    r.insert(0x1FB91, composite({block(0.5, 0, 0, 1, 1), block(1, 0, 0, 1, 0.5)}));
    r.insert(0x1FB92, composite({block(0.5, 0, 0, 1, 1), block(1, 0, 0.5, 1, 1)}));
    // An empty part list still makes a non-null glyph: lookups succeed and painting draws nothing,
    // unlike a code point that was never inserted.
    r.insert(0x1FB93, composite({}));
    r.insert(0x1FB94, composite({block(0.5, 0, 0, 1, 1), block(1, 0.5, 0, 1, 1)}));
    r.insert(0x1FB95, make<Checkerboard>(false));
    r.insert(0x1FB96, make<Checkerboard>(true));
    r.insert(0x1FB97, make<StripeFill>());
    r.insert(0x1FB98, make<DiagonalFill>(true));
    r.insert(0x1FB99, make<DiagonalFill>(false));
    r.insert(0x1FB9A, composite({make<FilledPolygon>(1, false, U), make<FilledPolygon>(1, false, D)}));
    r.insert(0x1FB9B, composite({make<FilledPolygon>(1, false, L), make<FilledPolygon>(1, false, R)}));
    r.insert(0x1FB9C, make<FilledPolygon>(0.5, false, UnitPoints{{0, 0}, {0, 1}, {1, 0}}));
    r.insert(0x1FB9D, make<FilledPolygon>(0.5, false, UnitPoints{{0, 0}, {1, 0}, {1, 1}}));
    r.insert(0x1FB9E, make<FilledPolygon>(0.5, false, UnitPoints{{1, 0}, {1, 1}, {0, 1}}));
    r.insert(0x1FB9F, make<FilledPolygon>(0.5, false, UnitPoints{{0, 0}, {0, 1}, {1, 1}}));

    // From the highest bit down, the flags stand for the top left, top right, bottom left and
    // bottom right corner lines. U+1FBA4 has 0b1010, which joins the upper centre to the lower
    // centre by way of the middle left.
    constexpr int kCornerFlags[15] = {0b1000, 0b0100, 0b0010, 0b0001, 0b1010, 0b0101, 0b0011, 0b1100,
                                      0b1001, 0b0110, 0b0111, 0b1011, 0b1101, 0b1110, 0b1111};
    for (int i = 0; i < 15; ++i) {
        const int f = kCornerFlags[i];
        r.insert(0x1FBA0 + i, make<CornerDiagonalLines>(f & 8, f & 4, f & 2, f & 1));
    }

    r.insert(0x1FBAF, make<BoxLines>(2, 1, 2, 1));

    // These are negative characters: the cell is filled and the listed parts are erased from it,
    // so the parts describe the gaps and not the ink.
    r.insert(0x1FBBD, make<KnockoutComposite>(Parts{make<DiagonalLine>(false), make<DiagonalLine>(true)}));
    r.insert(0x1FBBE, make<KnockoutComposite>(Parts{make<CornerDiagonalLines>(false, false, false, true)}));
    r.insert(0x1FBBF, make<KnockoutComposite>(Parts{make<CornerDiagonalLines>(true, true, true, true)}));

    r.insert(0x1FBCE, block(1, 0, 0, 2.0 / 3, 1));
    r.insert(0x1FBCF, block(1, 0, 0, 1.0 / 3, 1));

    auto segment = [](QPointF a, QPointF b) { return make<StrokedPolygon>(false, UnitPoints{a, b}); };
    // Draws two independent strokes that share the point m, not one three-point line, so the bend
    // has no line join.
    auto bent = [&](QPointF a, QPointF m, QPointF b) { return composite({segment(a, m), segment(m, b)}); };
    r.insert(0x1FBD0, segment({1, 0.5}, {0, 1}));
    r.insert(0x1FBD1, segment({1, 0}, {0, 0.5}));
    r.insert(0x1FBD2, segment({0, 0}, {1, 0.5}));
    r.insert(0x1FBD3, segment({0, 0.5}, {1, 1}));
    r.insert(0x1FBD4, segment({0, 0}, {0.5, 1}));
    r.insert(0x1FBD5, segment({0.5, 0}, {1, 1}));
    r.insert(0x1FBD6, segment({1, 0}, {0.5, 1}));
    r.insert(0x1FBD7, segment({0.5, 0}, {0, 1}));
    r.insert(0x1FBD8, bent({0, 0}, {0.5, 0.5}, {1, 0}));
    r.insert(0x1FBD9, bent({1, 0}, {0.5, 0.5}, {1, 1}));
    r.insert(0x1FBDA, bent({0, 1}, {0.5, 0.5}, {1, 1}));
    r.insert(0x1FBDB, bent({0, 0}, {0.5, 0.5}, {0, 1}));
    r.insert(0x1FBDC, bent({0, 0}, {0.5, 1}, {1, 0}));
    r.insert(0x1FBDD, bent({1, 0}, {0, 0.5}, {1, 1}));
    r.insert(0x1FBDE, bent({0, 1}, {0.5, 0}, {1, 1}));
    r.insert(0x1FBDF, bent({0, 0}, {1, 0.5}, {0, 1}));

    // The centre sits on a cell edge, so half of the circle falls inside the cell; from U+1FBEC on
    // it sits on a corner and only a quarter does.
    r.insert(0x1FBE0, make<Circle>(false, 0.5, 0, 0.5));
    r.insert(0x1FBE1, make<Circle>(false, 1, 0.5, 0.5));
    r.insert(0x1FBE2, make<Circle>(false, 0.5, 1, 0.5));
    r.insert(0x1FBE3, make<Circle>(false, 0, 0.5, 0.5));
    r.insert(0x1FBE4, block(1, 0.25, 0, 0.75, 0.5));
    r.insert(0x1FBE5, block(1, 0.25, 0.5, 0.75, 1));
    r.insert(0x1FBE6, block(1, 0, 0.25, 0.5, 0.75));
    r.insert(0x1FBE7, block(1, 0.5, 0.25, 1, 0.75));
    r.insert(0x1FBE8, make<Circle>(true, 0.5, 0, 0.5));
    r.insert(0x1FBE9, make<Circle>(true, 1, 0.5, 0.5));
    r.insert(0x1FBEA, make<Circle>(true, 0.5, 1, 0.5));
    r.insert(0x1FBEB, make<Circle>(true, 0, 0.5, 0.5));
    r.insert(0x1FBEC, make<Circle>(true, 1, 0, 0.5));
    r.insert(0x1FBED, make<Circle>(true, 0, 1, 0.5));
    r.insert(0x1FBEE, make<Circle>(true, 1, 1, 0.5));
    r.insert(0x1FBEF, make<Circle>(true, 0, 0, 0.5));
}

void addLegacyComputingSupplement(SpriteRegistry& r)
{
    r.insert(0x1CC1B, make<BoxSpur>(BoxSpurY::center, BoxSpurSide::right, BoxSpurHalf::top));
    r.insert(0x1CC1C, make<BoxSpur>(BoxSpurY::center, BoxSpurSide::right, BoxSpurHalf::bottom));
    r.insert(0x1CC1D, make<BoxSpur>(BoxSpurY::top, BoxSpurSide::left, BoxSpurHalf::top));
    r.insert(0x1CC1E, make<BoxSpur>(BoxSpurY::bottom, BoxSpurSide::left, BoxSpurHalf::bottom));

    // The mask is the offset from U+1CC20, with the same bit order as the quadrants above. Passing
    // true separates the tiles by a gap.
    for (int m = 1; m <= 15; ++m)
        r.insert(0x1CC20 + m, make<GridFill>(true, 2, 2, m));

    // Rows ending in 2, 2 are pieces of a large circle: their second and third numbers run over
    // the twelve border positions of a 4 by 4 arrangement of cells. Rows ending in 1, 1 are
    // quarters of a smaller circle arranged 2 by 2.
    constexpr int kPieces[16][5] = {
        {0, 0, 0, 2, 2}, {0, 1, 0, 2, 2}, {1, 2, 0, 2, 2}, {1, 3, 0, 2, 2}, {0, 0, 1, 2, 2}, {0, 0, 0, 1, 1},
        {1, 1, 0, 1, 1}, {1, 3, 1, 2, 2}, {2, 0, 2, 2, 2}, {2, 0, 1, 1, 1}, {3, 1, 1, 1, 1}, {3, 3, 2, 2, 2},
        {2, 0, 3, 2, 2}, {2, 1, 3, 2, 2}, {3, 2, 3, 2, 2}, {3, 3, 3, 2, 2},
    };
    for (int i = 0; i < 16; ++i) {
        const auto& p = kPieces[i];
        r.insert(0x1CC30 + i, make<CirclePiece>(p[0], p[1], p[2], p[3], p[4]));
    }

    // Octants: masks 1..254 without those that have characters elsewhere.
    constexpr int kTaken[] = {1,  2,  3,   5,   10,  15,  20,  40,  63,  64,  80,  85,
                              90, 95, 128, 160, 165, 170, 175, 192, 240, 245, 250, 252};
    // Advances only when a mask is used, so code points stay contiguous. Masks 1 to 3 are taken, 4
    // gets U+1CD00, 5 is taken and 6 gets U+1CD01. With 24 masks left out the run ends at U+1CDE5;
    // adding or removing an entry in kTaken would shift every later octant.
    int cp = 0x1CD00;
    for (int mask = 1; mask <= 254; ++mask) {
        if (std::find(std::begin(kTaken), std::end(kTaken), mask) != std::end(kTaken))
            continue;
        r.insert(cp++, make<GridFill>(false, 2, 4, mask));
    }

    r.insert(0x1CE00, composite({make<Circle>(false, 0, 0.5, 0.5), make<Circle>(false, 1, 0.5, 0.5)}));
    r.insert(0x1CE01, composite({make<Circle>(false, 0.5, 0, 0.5), make<Circle>(false, 0.5, 1, 0.5)}));
    r.insert(0x1CE0B, composite({make<CirclePiece>(0, 0, 0, 1, 0.5), make<CirclePiece>(2, 0, 0, 1, 0.5)}));
    r.insert(0x1CE0C, composite({make<CirclePiece>(1, 1, 0, 1, 0.5), make<CirclePiece>(3, 1, 0, 1, 0.5)}));

    // All 63 masks are used here, including 21 and 42, because a separated column differs from a
    // solid half block.
    for (int m = 1; m <= 63; ++m)
        r.insert(0x1CE50 + m, make<GridFill>(true, 2, 3, m));

    r.insert(0x1CE16, make<BoxStub>(true, true));
    r.insert(0x1CE17, make<BoxStub>(false, true));
    r.insert(0x1CE18, make<BoxStub>(true, false));
    r.insert(0x1CE19, make<BoxStub>(false, false));

    // Bounds are inclusive and bit row * 4 + col marks a tile. Rows 3 to 3 with columns 2 to 3 set
    // bits 14 and 15, the right half of the bottom quarter.
    auto rect = [](int row0, int row1, int col0, int col1) {
        int mask = 0;
        for (int row = row0; row <= row1; ++row)
            for (int col = col0; col <= col1; ++col)
                mask |= 1 << (row * 4 + col);
        return make<GridFill>(false, 4, 4, mask);
    };
    // Walks the sixteen tiles row by row; k = 6 is row 1, column 2, which sets bit 6.
    for (int k = 0; k < 16; ++k)
        r.insert(0x1CE90 + k, rect(k / 4, k / 4, k % 4, k % 4));
    // Each row holds the first and last grid row, then the first and last grid column, in the
    // order that rect takes them.
    constexpr int kQuarters[16][4] = {
        {3, 3, 2, 3}, {3, 3, 1, 3}, {3, 3, 0, 2}, {3, 3, 0, 1}, {2, 3, 0, 0}, {1, 3, 0, 0}, {0, 2, 0, 0}, {0, 1, 0, 0},
        {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 2, 3}, {0, 1, 3, 3}, {0, 2, 3, 3}, {1, 3, 3, 3}, {2, 3, 3, 3},
    };
    for (int i = 0; i < 16; ++i) {
        const auto& q = kQuarters[i];
        r.insert(0x1CEA0 + i, rect(q[0], q[1], q[2], q[3]));
    }
}

} // namespace

// The groups cover disjoint code points, so their order decides only the order of the entries. If
// a new group overlapped an earlier one, its glyphs would replace the earlier ones.
SpriteRegistry buildBuiltinSpriteRegistry()
{
    SpriteRegistry r;
    addBoxDrawing(r);
    addBlockElements(r);
    addBraille(r);
    addGeometricShapes(r);
    addPowerline(r);
    addBranchDrawing(r);
    addLegacyComputing(r);
    addLegacyComputingSupplement(r);
    return r;
}

} // namespace vardel
