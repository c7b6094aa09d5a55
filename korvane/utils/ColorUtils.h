#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace korvane {

// The colour choices of hosts, groups and devices. The first, "#6366f1", is the default colour of hosts and
// groups.
const QStringList& colorPalette();

// A colour text that is not hexadecimal.
class ColorFormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "#rrggbb" or "#aarrggbb" (every "#" is removed) to a colour. Exactly six digits get the alpha "FF"; any other
// length is read as a number whose bits 24-31 are alpha, 16-23 red, 8-15 green and 0-7 blue, so three digits
// give a fully transparent colour. Throws ColorFormatError when the rest is not 1 to 16 hexadecimal digits.
QColor hexToColor(const QString& text);

// The relative luminance of a colour as WCAG 2 defines it: 0 for black, 1 for white; the alpha is ignored.
double relativeLuminance(const QColor& color);
// The contrast ratio of two colours as WCAG 2 defines it: 1 for the same luminance, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);
// `color` drawn with its alpha over the opaque `background`: the colour the eye gets.
QColor compositeOver(const QColor& color, const QColor& background);
// A text colour of the hue of `color` that reads on `background`: `color` itself when it reaches `ratio`
// against it, otherwise `color` mixed toward `toward` (a colour far from the background, a theme's text colour)
// in small steps until it does, at most `toward` itself.
QColor readableOn(const QColor& color, const QColor& background, const QColor& toward, double ratio);

} // namespace korvane
