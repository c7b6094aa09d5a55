#pragma once

#include "widgets/ThemeStyle.h"

#include <QColor>
#include <QIcon>
#include <QString>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace korvane {

// The kit's small pieces the management views build rows and cards from: an icon of the icon font as a label, as an
// image for a button that carries a text beside it, or as a bare button; a pill (a short text on a wash of its
// tone); and the tinted button (an icon and a label on a wash of the accent). Their colours are the theme's, by
// the tone or variant the sheet paints (widgets/ThemeStyle.h).

// `icon` (a MaterialIcon) at `size` pixels in `tone`, as plain text.
QLabel* iconLabel(char16_t icon, int size, Tone tone, QWidget* parent = nullptr);

// The glyph as a 32-pixel image in `color` (a theme colour), for a button that also shows a text.
QIcon glyphIcon(char16_t icon, const QColor& color);

// A bare icon button in `tone` named `name`, with `tip` as its tooltip and accessible name.
QToolButton* iconButton(char16_t icon, int size, Tone tone, const QString& tip, const QString& name,
                        QWidget* parent = nullptr);

// One line of plain text in `tone` on a wash of it, round, 11 pixels; cut with an ellipsis when the layout gives
// it less than its width.
QLabel* pill(const QString& text, Tone tone, const QString& name, QWidget* parent = nullptr);

// The icon and `label` at 12 pixels in the accent on a wash of it, named `name`, `label` its accessible name; the
// icon in the accent of `theme`.
QPushButton* tintedButton(char16_t icon, const QString& label, const QString& name, const AppTheme& theme,
                          QWidget* parent = nullptr);

} // namespace korvane
