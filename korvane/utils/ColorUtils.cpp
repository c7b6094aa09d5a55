/*
 * Parses colour texts and computes how readable one colour is on another. readableOn() builds on
 * contrastRatio(), which compares two relativeLuminance() values, each a weighted sum of
 * linearised channels. Every function works on its arguments alone, with no shared mutable state.
 */
#include "utils/ColorUtils.h"

#include <algorithm>
#include <cmath>

namespace korvane {

const QStringList& colorPalette()
{
    static const QStringList palette{
        QStringLiteral("#6366f1"), QStringLiteral("#ef4444"), QStringLiteral("#f59e0b"), QStringLiteral("#22c55e"),
        QStringLiteral("#3b82f6"), QStringLiteral("#a855f7"), QStringLiteral("#ec4899"), QStringLiteral("#14b8a6"),
    };
    return palette;
}

QColor hexToColor(const QString& text)
{
    QString digits = text;
    digits.remove(QLatin1Char('#'));
    if (digits.size() == 6)
        digits.prepend(QStringLiteral("FF"));
    // Checked by hand because toULongLong() in base 16 would also accept a sign, a "0x" prefix or
    // surrounding blanks. Sixteen digits fill 64 bits exactly, so the conversion cannot overflow.
    bool ok = digits.size() >= 1 && digits.size() <= 16;
    for (const QChar c : digits)
        ok = ok &&
            ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
             (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
    const quint64 value = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok)
        throw ColorFormatError("not a hexadecimal colour: \"" + text.left(32).toStdString() + "\"");
    // "#6366f1" has become FF6366f1 here: alpha 255, red 99, green 102, blue 241.
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int((value >> 24) & 0xff));
}

namespace {

double linearChannel(double value)
{
    // Undoes the sRGB gamma curve, with a straight line near black: 0.5 becomes about 0.214.
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF()) +
        0.0722 * linearChannel(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Sorting by max and min makes the argument order irrelevant, and 0.05 keeps black from
    // dividing by zero: 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor compositeOver(const QColor& color, const QColor& background)
{
    const QColor fg = color.toRgb();
    const QColor bg = background.toRgb();
    const double a = fg.alphaF();
    // At alpha 0.25, 200 over 100 gives 50 + 75 = 125.
    const auto mix = [a](int top, int bottom) { return int(std::lround(top * a + bottom * (1 - a))); };
    return QColor(mix(fg.red(), bg.red()), mix(fg.green(), bg.green()), mix(fg.blue(), bg.blue()));
}

QColor readableOn(const QColor& color, const QColor& background, const QColor& toward, double ratio)
{
    const QColor from = color.toRgb();
    const QColor to = toward.toRgb();
    QColor mixed = from;
    // Luminance ignores alpha, so the colour is measured, and returned, as opaque.
    mixed.setAlpha(255);
    for (int step = 1; step <= 20 && contrastRatio(mixed, background) < ratio; ++step) {
        const double f = step / 20.0;
        const auto mix = [f](int a, int b) { return int(std::lround(a * (1 - f) + b * f)); };
        // Each step mixes from the original colour in 5% increments, not from the previous mix, so
        // step 20 lands exactly on `toward`, even if the ratio is still not reached.
        mixed = QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
    }
    return mixed;
}

} // namespace korvane
