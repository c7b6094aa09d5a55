/*
 * Builds the light and the dark theme as values. Each public builder supplies only a dark flag and
 * its palette; themeFrom() adds the font, the button metrics common to both and the assistant
 * colours derived from that palette. Input and card measures are not set here, so they keep the
 * defaults of their structs.
 */
#include "AppTheme.h"

#include "utils/ColorUtils.h"

namespace korvane {

namespace {

// Equals QFont::Medium, since ThemeTextStyle holds QFont::Weight values; the 400 used below is
// QFont::Normal.
constexpr int kMedium = 500;

// Alpha runs from 0 to 1 here, but from 0 to 255 in the four-argument QColor constructor used for
// the shadow and the barrier: 60 there is about 0.24.
QColor translucent(int red, int green, int blue, double alpha)
{
    QColor c(red, green, blue);
    c.setAlphaF(float(alpha));
    return c;
}

// The assistant panel keeps its code boxes dark in both themes; the rest follows the theme's colours.
AssistantColors assistantColors(bool dark, const ThemeColors& c)
{
    AssistantColors a;
    a.panel = dark ? QColor(0x11, 0x13, 0x1A) : QColor(Qt::white);
    a.field = dark ? c.inputFill : QColor(Qt::white);
    // The dark palette's hint colour lies closer to the dark panel than its label colour does, so
    // the lighter label colour serves there.
    a.muted = dark ? c.inputLabel : c.inputHint;
    a.onAccent = QColor(Qt::white);
    // The accent washed over the surface, as one opaque colour.
    QColor wash = c.accent;
    wash.setAlphaF(dark ? 0.28f : 0.14f);
    a.userBubble = compositeOver(wash, c.surface);
    a.codeBox = dark ? translucent(0x05, 0x06, 0x12, 0.72) : translucent(0x14, 0x15, 0x2A, 0.92);
    a.codeHead = dark ? translucent(0x2E, 0x2F, 0x4A, 0.72) : translucent(0x2A, 0x2B, 0x45, 0.95);
    a.codeText = QColor(0xE4, 0xE4, 0xFC);
    a.shadow = QColor(0, 0, 0, 60);
    a.barrier = QColor(0, 0, 0, 140);
    return a;
}

AppTheme themeFrom(bool dark, const ThemeColors& colors)
{
    AppTheme theme;
    theme.dark = dark;
    theme.fontFamily = QStringLiteral("Inter");
    theme.colors = colors;
    // The values are positional: point size and weight, then padding as left, top, right, bottom,
    // then the corner radius.
    theme.filledButton = ButtonTheme{{14, kMedium}, QMarginsF(20, 12, 20, 12), 4};
    theme.textButton = ButtonTheme{{13, 400}, QMarginsF(16, 10, 16, 10), 0};
    theme.outlinedButton = ButtonTheme{{14, kMedium}, QMarginsF(20, 12, 20, 12), 4};
    theme.assistant = assistantColors(dark, colors);
    return theme;
}

} // namespace

AppTheme buildLightTheme()
{
    // The entries are matched by position and all have the type QColor, so one placed out of the
    // order in ThemeColors still compiles and colours the wrong role.
    return themeFrom(false,
                     ThemeColors{
                         QColor(0x63, 0x66, 0xF1), // accent
                         QColor(0xEF, 0x44, 0x44), // error
                         QColor(Qt::white),        // background
                         QColor(0xF4, 0xF4, 0xF8), // surface
                         QColor(0xD0, 0xD0, 0xDC), // border
                         QColor(0xE8, 0xE8, 0xF0), // inputFill
                         QColor(0x4A, 0x4A, 0x6A), // inputLabel
                         QColor(0x88, 0x88, 0xA0), // inputHint
                         QColor(0x1A, 0x1A, 0x2E), // text
                         QColor(Qt::white),        // onPrimary
                         QColor(Qt::black),        // onSecondary
                         QColor(Qt::black),        // onSurface
                     });
}

AppTheme buildDarkTheme()
{
    // Accent and error equal the light theme's, but onPrimary turns from white to black.
    return themeFrom(true,
                     ThemeColors{
                         QColor(0x63, 0x66, 0xF1), // accent
                         QColor(0xEF, 0x44, 0x44), // error
                         QColor(0x0F, 0x10, 0x21), // background
                         QColor(0x1A, 0x1B, 0x2E), // surface
                         QColor(0x2E, 0x2F, 0x4A), // border
                         QColor(0x24, 0x25, 0x40), // inputFill
                         QColor(0x93, 0x94, 0xB0), // inputLabel
                         QColor(0x54, 0x54, 0x78), // inputHint
                         QColor(0xE4, 0xE4, 0xFC), // text
                         QColor(Qt::black),        // onPrimary
                         QColor(Qt::black),        // onSecondary
                         QColor(Qt::white),        // onSurface
                     });
}

} // namespace korvane
