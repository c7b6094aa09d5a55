#include "utils/ColorUtils.h"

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
    bool ok = digits.size() >= 1 && digits.size() <= 16;
    for (const QChar c : digits)
        ok = ok &&
            ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
             (c >= QLatin1Char('A') && c <= QLatin1Char('F')));
    const quint64 value = ok ? digits.toULongLong(&ok, 16) : 0;
    if (!ok)
        throw ColorFormatError("not a hexadecimal colour: \"" + text.left(32).toStdString() + "\"");
    return QColor(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff), int((value >> 24) & 0xff));
}

} // namespace korvane
