#include "AppTheme.h"

namespace korvane {

namespace {

constexpr int kMedium = 500;

AppTheme themeFrom(bool dark, const ThemeColors& colors)
{
    AppTheme theme;
    theme.dark = dark;
    theme.fontFamily = QStringLiteral("Inter");
    theme.colors = colors;
    theme.filledButton = ButtonTheme{{14, kMedium}, QMarginsF(20, 12, 20, 12), 4};
    theme.textButton = ButtonTheme{{13, 400}, QMarginsF(16, 10, 16, 10), 0};
    theme.outlinedButton = ButtonTheme{{14, kMedium}, QMarginsF(20, 12, 20, 12), 4};
    return theme;
}

} // namespace

AppTheme buildLightTheme()
{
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
