#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace korvane {

// The small parts the management views build rows and cards from: an icon of the icon font as a label, as an
// image for a button that carries a text beside it, or as a bare button; a pill (a short text on a wash of its
// colour); and the tinted button (an icon and a label on a wash of the accent).

// `icon` (a MaterialIcon) at `size` pixels in `color`, as plain text.
QLabel* iconLabel(char16_t icon, int size, const QColor& color, QWidget* parent = nullptr);

// The glyph as a 32-pixel image in `color`, for a button that also shows a text.
QIcon glyphIcon(char16_t icon, const QColor& color);

// A bare icon button named `name` with `tip` as its tooltip and accessible name.
QToolButton* iconButton(char16_t icon, int size, const QColor& color, const QString& tip, const QString& name,
                        QWidget* parent = nullptr);

// One line of plain text in `color` on the colour at `alphaPercent`, round, 11 pixels; cut with an ellipsis when
// the layout gives it less than its width.
QLabel* pill(const QString& text, const QColor& color, const QString& name, int alphaPercent = 15, bool bold = false,
             QWidget* parent = nullptr);

// The icon and `label` at 12 pixels in `color` on `color` at 15 %, named `name`, `label` its accessible name.
QPushButton* tintedButton(char16_t icon, const QString& label, const QColor& color, const QString& name,
                          QWidget* parent = nullptr);

} // namespace korvane
