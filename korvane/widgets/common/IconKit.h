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

// `icon` at `size` pixels in `color` (a theme colour), as plain text `size` + 2 pixels wide: the icon of a record's
// row, card or group.
QLabel* iconLabel(char16_t icon, int size, const QColor& color, QWidget* parent = nullptr);

// `icon` in the icon font at `size` pixels, in a label the sheet paints by `role` ("icon", "errorIcon"), placed in
// it by `alignment`.
QLabel* iconLabel(char16_t icon, int size, const char* role, Qt::Alignment alignment, QWidget* parent = nullptr);

// The glyph as an image in `color` (a theme colour), for a button or a menu entry that also shows a text: a square
// of `size` pixels with the glyph drawn `fontSize` pixels high in its middle, at `ratio` device pixels per pixel.
QIcon glyphIcon(char16_t icon, const QColor& color, int size = 32, int fontSize = 26, qreal ratio = 1);

// A bare icon button in `tone` named `name`, with `tip` as its tooltip and accessible name.
QToolButton* iconButton(char16_t icon, int size, Tone tone, const QString& tip, const QString& name,
                        QWidget* parent = nullptr);

// A bare icon button the sheet paints (variant "icon"), the glyph in the icon font at `size` pixels, with `tip` as
// its tooltip and accessible name; Tab reaches it.
QToolButton* iconButton(char16_t icon, int size, const QString& tip, QWidget* parent = nullptr);

// One line of plain text in `tone` on a wash of it, round, 11 pixels; cut with an ellipsis when the layout gives
// it less than its width.
QLabel* pill(const QString& text, Tone tone, const QString& name, QWidget* parent = nullptr);

// The icon and `label` at 12 pixels in the accent on a wash of it, named `name`, `label` its accessible name; the
// icon in the accent of `theme`.
QPushButton* tintedButton(char16_t icon, const QString& label, const QString& name, const AppTheme& theme,
                          QWidget* parent = nullptr);

} // namespace korvane
