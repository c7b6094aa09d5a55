/*
 * Expands 16 given colours into the full indexed palette, supplies the dark and light presets
 * through that same constructor, and derives the theme's text and faint alpha.
 */
#include "foundation/TerminalTheme.h"

#include <cmath>

namespace vardel {

namespace {

QList<QColor> rgbList(std::initializer_list<QRgb> rgbs)
{
    QList<QColor> list;
    // fromRgb ignores the alpha byte, so literals written as 0xRRGGBB come out opaque.
    for (QRgb rgb : rgbs)
        list << QColor::fromRgb(rgb);
    return list;
}

} // namespace

ColorPalette::ColorPalette(const QList<QColor>& ansiColors, QColor background, QColor foreground)
    : _background(background)
    , _foreground(foreground)
{
    // Exactly 16 entries are needed because the cube must start at index 16 and the greys at 232.
    if (ansiColors.size() != 16)
        throw InvalidPaletteError(ansiColors.size());
    _colors.reserve(256);
    _colors = ansiColors;
    // Cube steps are 0, 95, 135, 175, 215 and 255. The loops put a colour at 16 + 36r + 6g + b, so
    // r 1, g 2, b 3 is index 67 with the channels 95, 135, 175.
    auto level = [](int n) { return n == 0 ? 0 : 55 + 40 * n; };
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                _colors << QColor(level(r), level(g), level(b));
    // Greys run from 8 at index 232 to 238 at index 255.
    for (int j = 0; j < 24; ++j)
        _colors << QColor(8 + 10 * j, 8 + 10 * j, 8 + 10 * j);
}

ColorPalette ColorPalette::dark()
{
    return ColorPalette(rgbList({0x10111F, 0xFF5F6D, 0x4ADE80, 0xFACC15, 0x7C83FF, 0xD946EF, 0x22D3EE, 0xE8EAFF,
                                 0x5D6385, 0xFF8795, 0x86EFAC, 0xFFE066, 0xA5B4FC, 0xF0ABFC, 0x67E8F9, 0xFFFFFF}),
                        QColor::fromRgb(0x10111F), QColor::fromRgb(0xE8EAFF));
}

ColorPalette ColorPalette::light()
{
    // Index 15 (bright white) is deliberately the dark #171827 here, the same as index 0.
    return ColorPalette(rgbList({0x171827, 0xDC2626, 0x16A34A, 0xD97706, 0x4F46E5, 0x9333EA, 0x0891B2, 0xF7F7FB,
                                 0x6B7280, 0xEF4444, 0x22C55E, 0xF59E0B, 0x6366F1, 0xA855F7, 0x06B6D4, 0x171827}),
                        QColor::fromRgb(0xF7F7FB), QColor::fromRgb(0x171827));
}

QString TerminalTheme::toString() const
{
    return QStringLiteral("TerminalTheme(foreground: %1, background: %2, fontFamily: %3, fontSize: %4)")
        .arg(palette.foreground().name(), palette.background().name(), fontFamily)
        .arg(fontSize);
}

int faintAlpha(double faintOpacity)
{
    // Rounding up keeps the alpha at 1 or more for an opacity above 0; 1.0 gives 255. The argument
    // is not clamped, so callers keep it within 0 to 1.
    return static_cast<int>(std::ceil(faintOpacity * 255.0));
}

} // namespace vardel
