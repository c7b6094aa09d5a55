#pragma once

#include "config/AppTheme.h"

#include <QColor>
#include <QIcon>
#include <QString>

class QToolButton;
class QWidget;

// What the two workspace strips and their parts share: the glyphs, the theme that follows a strip's dark flag,
// the washed accent of an active tab, the dimming of a disabled control, the icon buttons and the strips' surface.
namespace korvane::strip {

// Glyphs of the icon font.
namespace Glyph {
inline constexpr char16_t workspace = 0xE1A0;   // workspaces
inline constexpr char16_t sshTerminal = 0xEB8E; // terminal
inline constexpr char16_t sftp = 0xE2C7;        // folder
inline constexpr char16_t localShell = 0xE30C;  // desktop_windows
inline constexpr char16_t browser = 0xE80B;     // public
inline constexpr char16_t grid = 0xE9B0;        // grid_view
inline constexpr char16_t tabs = 0xE8D8;        // tab
inline constexpr char16_t plus = 0xE145;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t chevronLeft = 0xE5CB;
inline constexpr char16_t chevronRight = 0xE5CC;
} // namespace Glyph

AppTheme themeFor(bool dark);
// The filled background of an active tab: the accent washed into the surface.
QColor activeFill(const AppTheme& theme);
// Draws `widget` at 35 % opacity, or as it is.
void setDimmed(QWidget* widget, bool dimmed);
// A small icon button in the icon font.
QToolButton* glyphButton(char16_t glyph, const QString& name, int pixelSize, QWidget* parent);
// An icon of the icon font as a pixmap, for buttons that carry an icon beside their text.
QIcon glyphIcon(char16_t glyph, const QColor& color, int pixelSize);
// A strip's bottom line and surface.
void paint(QWidget* strip, bool dark);
// The theme of a strip follows its dark flag, whatever the window's theme.
void applyTheme(QWidget* strip, bool dark);

} // namespace korvane::strip
