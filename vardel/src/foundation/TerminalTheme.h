#pragma once

// How a terminal looks: palette, cursor, selection, hyperlinks and font. Plain immutable values with
// value equality.

#include "impl/Values.h"

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vardel {

using libghostty::RenderStateCursorVisualStyle;
using libghostty::SgrUnderline;

// The families tried, in order, for glyphs that the primary family lacks.
inline const QStringList& defaultFontFamilyFallback()
{
    static const QStringList list{
        QStringLiteral("Apple Color Emoji"), QStringLiteral("Noto Color Emoji"), QStringLiteral("Noto Emoji"),
        QStringLiteral("Segoe UI Emoji"),    QStringLiteral("JetBrains Mono"),   QStringLiteral("Menlo"),
        QStringLiteral("Consolas"),          QStringLiteral("Ubuntu Mono"),      QStringLiteral("DejaVu Sans Mono"),
        QStringLiteral("Courier New"),
    };
    return list;
}

// The palette argument was not 16 colours.
class InvalidPaletteError : public std::invalid_argument {
public:
    explicit InvalidPaletteError(qsizetype length)
        : std::invalid_argument("Invalid argument (ansiColors): must contain exactly 16 colors: " +
                                std::to_string(length))
        , argumentName("ansiColors")
        , value(length)
    {}
    const char* argumentName;
    qsizetype value;
};

// The 256 indexed colours (16 given, the 6x6x6 cube, 24 greys) and the default colours. All opaque.
class ColorPalette {
public:
    ColorPalette(const QList<QColor>& ansiColors, QColor background, QColor foreground);
    const QList<QColor>& colors() const { return _colors; }
    QColor operator[](int index) const { return _colors.at(index); }
    QColor background() const { return _background; }
    QColor foreground() const { return _foreground; }
    friend bool operator==(const ColorPalette&, const ColorPalette&) = default;

    static ColorPalette dark();
    static ColorPalette light();

private:
    QList<QColor> _colors;
    QColor _background;
    QColor _foreground;
};

// A colour that resolves per cell; its one form is a fixed colour.
class DynamicColor {
public:
    static DynamicColor fixed(QColor color) { return DynamicColor(color); }
    QColor resolve() const { return _color; }
    friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
    QString toString() const { return QStringLiteral("DynamicColor.fixed(%1)").arg(_color.name(QColor::HexArgb)); }

private:
    explicit DynamicColor(QColor color)
        : _color(color)
    {}
    QColor _color;
};

struct CursorTheme {
    RenderStateCursorVisualStyle shape = RenderStateCursorVisualStyle::block;
    DynamicColor color = DynamicColor::fixed(QColor::fromRgba(0xFF6366F1u));
    std::optional<QColor> text;
    std::chrono::milliseconds blinkInterval{600};
    double opacity = 1.0;
    friend bool operator==(const CursorTheme&, const CursorTheme&) = default;
};

struct SelectionTheme {
    std::optional<DynamicColor> background; // absent: the terminal's foreground colour
    std::optional<DynamicColor> foreground;
    friend bool operator==(const SelectionTheme&, const SelectionTheme&) = default;
};

struct HyperlinkStyle {
    SgrUnderline underline = SgrUnderline::single;
    std::optional<QColor> underlineColor;
    std::optional<QColor> textColor;
    friend bool operator==(const HyperlinkStyle&, const HyperlinkStyle&) = default;
};

struct HyperlinkTheme {
    HyperlinkStyle idle{SgrUnderline::single, {}, {}};
    HyperlinkStyle highlighted{SgrUnderline::double_, {}, {}};
    friend bool operator==(const HyperlinkTheme&, const HyperlinkTheme&) = default;
};

struct TerminalTheme {
    ColorPalette palette = ColorPalette::dark();
    CursorTheme cursorTheme;
    HyperlinkTheme hyperlinkTheme;
    QString fontFamily;
    QStringList fontFamilyFallback = defaultFontFamilyFallback();
    double fontSize = 14;
    int fontWeight = 400;
    SelectionTheme selectionTheme{DynamicColor::fixed(QColor::fromRgba(0x446366F1u)), std::nullopt};
    double faintOpacity = 0.5;

    friend bool operator==(const TerminalTheme&, const TerminalTheme&) = default;
    QString toString() const;
};

// The alpha byte of a faint cell's foreground: faintOpacity x 255 rounded up (0.5 gives 128).
int faintAlpha(double faintOpacity);

} // namespace vardel
