#pragma once

#include <QString>
#include <QStringList>

namespace vardel {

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

// How a terminal looks. For now only the font fields the renderer reads; palette, cursor, selection and
// hyperlink themes join when the controller lands.
struct TerminalTheme {
    QString fontFamily;
    double fontSize = 14;
    QStringList fontFamilyFallback = defaultFontFamilyFallback();
    int fontWeight = 400;

    friend bool operator==(const TerminalTheme&, const TerminalTheme&) = default;
};

} // namespace vardel
