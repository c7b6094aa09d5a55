#pragma once

#include "config/AppTheme.h"
#include "widgets/common/MaterialIcons.h"

#include <QColor>
#include <QString>

class QToolButton;
class QWidget;

// What the two workspace strips and their parts share: the glyphs, the theme that follows a strip's dark flag,
// the washed accent of an active tab, the dimming of a disabled control, the icon buttons and the strips' surface.
namespace korvane::strip {

// Glyphs of the icon font.
namespace Glyph {
inline constexpr char16_t workspace = MaterialIcon::workspaces;
inline constexpr char16_t sshTerminal = MaterialIcon::terminal;
inline constexpr char16_t sftp = MaterialIcon::folder;
inline constexpr char16_t localShell = MaterialIcon::desktopWindows;
inline constexpr char16_t browser = MaterialIcon::publicGlobe;
inline constexpr char16_t grid = MaterialIcon::gridView;
inline constexpr char16_t tabs = MaterialIcon::tab;
inline constexpr char16_t plus = MaterialIcon::add;
inline constexpr char16_t close = MaterialIcon::close;
inline constexpr char16_t chevronLeft = MaterialIcon::chevronLeft;
inline constexpr char16_t chevronRight = MaterialIcon::chevronRight;
} // namespace Glyph

AppTheme themeFor(bool dark);
// The filled background of an active tab: the accent washed into the surface.
QColor activeFill(const AppTheme& theme);
// Draws `widget` at 35 % opacity, or as it is.
void setDimmed(QWidget* widget, bool dimmed);
// A small icon button in the icon font.
QToolButton* glyphButton(char16_t glyph, const QString& name, int pixelSize, QWidget* parent);
// A strip's bottom line and surface.
void paint(QWidget* strip, bool dark);
// The theme of a strip follows its dark flag, whatever the window's theme.
void applyTheme(QWidget* strip, bool dark);

} // namespace korvane::strip
