#pragma once

// Immutable values read from the engine. None refers to native memory: each stays valid after the
// engine object it came from changes or is freed.

#include "bindings/Enums.h"

#include <QHashFunctions>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace libghostty {

// The terminal's default colour for the role (foreground or background).
struct DefaultColor {
    friend bool operator==(const DefaultColor&, const DefaultColor&) = default;
    QString toString() const { return QStringLiteral("DefaultColor()"); }
};

// A palette entry, resolved against the terminal's palette when drawn.
struct PaletteColor {
    int index = 0;
    friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
    QString toString() const { return QStringLiteral("PaletteColor(%1)").arg(index); }
};

// A direct 24-bit colour.
struct RgbColor {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const RgbColor&, const RgbColor&) = default;
    QString toString() const { return QStringLiteral("RgbColor(%1, %2, %3)").arg(r).arg(g).arg(b); }
    uint32_t argb() const { return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }
};

// Exactly one of the three kinds. Equal only to the same kind with the same fields.
using CellColor = std::variant<DefaultColor, PaletteColor, RgbColor>;

QString toString(const CellColor& color);

inline size_t qHash(const DefaultColor&, size_t seed = 0) noexcept
{
    return qHashMulti(seed, 0);
}
inline size_t qHash(const PaletteColor& c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, 1, c.index);
}
inline size_t qHash(const RgbColor& c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, 2, c.r, c.g, c.b);
}
inline size_t qHash(const CellColor& c, size_t seed = 0) noexcept
{
    return std::visit([seed](const auto& v) { return qHash(v, seed); }, c);
}

// The style of a cell. Callers that cache by style compare style ids, not styles.
struct Style {
    bool bold = false;
    bool italic = false;
    bool faint = false;
    bool blink = false;
    bool inverse = false;
    bool invisible = false;
    bool overline = false;
    bool strikethrough = false;
    CellColor fg = DefaultColor{};
    CellColor bg = DefaultColor{};
    SgrUnderline underline = SgrUnderline::none;
    std::optional<CellColor> underlineColor; // absent: the text colour
};

// The cursor of a render-state snapshot.
struct Cursor {
    int row = 0;
    int col = 0;
    bool visible = false;
    bool wideTail = false;
    RenderStateCursorVisualStyle shape = RenderStateCursorVisualStyle::block;
    bool blinking = false;
    bool passwordInput = false;

    friend bool operator==(const Cursor&, const Cursor&) = default;

    // A copy with the given fields replaced; every other field, the row included, is kept.
    Cursor copyWith(std::optional<int> newCol = {}, std::optional<RenderStateCursorVisualStyle> newShape = {},
                    std::optional<bool> newVisible = {}) const;

    QString toString() const;
};

inline size_t qHash(const Cursor& c, size_t seed = 0) noexcept
{
    return qHashMulti(seed, c.row, c.col, c.visible, c.wideTail, int(c.shape), c.blinking, c.passwordInput);
}

// Default colours and the 256-entry palette of a snapshot.
struct TerminalColors {
    RgbColor foreground;
    RgbColor background;
    std::array<RgbColor, 256> palette{};
};

// The viewport shows the newest rows exactly when offset >= total - len.
struct Scrollbar {
    uint64_t total = 0;
    uint64_t offset = 0;
    uint64_t len = 0;
};

// What a size handler answers to the engine; cell sizes in device pixels.
struct TerminalSizeInfo {
    int rows = 0;
    int cols = 0;
    int cellWidthPx = 0;
    int cellHeightPx = 0;
};

// A selection for the formatter: two inclusive ends in the coordinates of `tag`.
struct Selection {
    int startX = 0;
    int startY = 0;
    int endX = 0;
    int endY = 0;
    bool rectangle = false;
    PointTag tag = PointTag::screen;

    // The tag is neither compared nor hashed: a hash over it would split equal selections.
    friend bool operator==(const Selection& a, const Selection& b)
    {
        return a.startX == b.startX && a.startY == b.startY && a.endX == b.endX && a.endY == b.endY &&
            a.rectangle == b.rectangle;
    }
    QString toString() const;
};

inline size_t qHash(const Selection& s, size_t seed = 0) noexcept
{
    return qHashMulti(seed, s.startX, s.startY, s.endX, s.endY, s.rectangle);
}

// The replies to the primary, secondary and tertiary device-attribute queries.
struct DeviceAttributesPrimary {
    int conformanceLevel = 62;
    std::vector<int> features;
    friend bool operator==(const DeviceAttributesPrimary&, const DeviceAttributesPrimary&) = default;
};

struct DeviceAttributesSecondary {
    int terminalType = 1;
    int firmwareVersion = 0;
    int romCartridge = 0;
    friend bool operator==(const DeviceAttributesSecondary&, const DeviceAttributesSecondary&) = default;
};

struct DeviceAttributesTertiary {
    uint32_t unitId = 0;
    friend bool operator==(const DeviceAttributesTertiary&, const DeviceAttributesTertiary&) = default;
};

struct DeviceAttributesResponse {
    DeviceAttributesPrimary primary;
    DeviceAttributesSecondary secondary;
    DeviceAttributesTertiary tertiary;
    friend bool operator==(const DeviceAttributesResponse&, const DeviceAttributesResponse&) = default;
};

inline size_t qHash(const DeviceAttributesResponse& d, size_t seed = 0) noexcept
{
    size_t h = qHashMulti(seed, d.primary.conformanceLevel, d.secondary.terminalType, d.secondary.firmwareVersion,
                          d.secondary.romCartridge, d.tertiary.unitId);
    for (int f : d.primary.features)
        h = qHashMulti(h, f);
    return h;
}

} // namespace libghostty
