#pragma once
// The assistant panel's colours, dark or light after the window's theme (ThemeScope), and the Material glyphs
// its buttons and menus show. Every part of the panel (composer, menus, bubbles, code blocks) takes its colours
// from one AiPanelColors.

#include "config/AppTheme.h"
#include "widgets/common/MaterialIcons.h"

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace korvane {

struct AiPanelColors {
    bool isDark = true;
    QColor accent;     // the send button, the current access mode, the user's bubble tint
    QColor onAccent;   // glyphs on the accent
    QColor surface;    // the panel, the assistant's bubbles, menus
    QColor field;      // the composer's input box
    QColor border;     // bubbles, boxes, menus
    QColor text;       // body text
    QColor muted;      // authors, hints, the send button while a reply is pending
    QColor danger;     // the "Risky" badge
    QColor userBubble; // the accent, translucent over the surface
    QColor codeBox;    // the code block's box (dark and translucent in both themes)
    QColor codeHead;   // its head bar
    QColor codeText;   // code and the head bar's texts

    static AiPanelColors fromTheme(const AppTheme& theme);
    // The colours of the theme `widget` is in.
    static AiPanelColors of(const QWidget* widget);

    friend bool operator==(const AiPanelColors&, const AiPanelColors&) = default;
};

// Material icon font code points used by the assistant's views.
namespace AiGlyph {
inline constexpr char16_t send = MaterialIcon::send;
inline constexpr char16_t copy = MaterialIcon::contentCopy;
inline constexpr char16_t insert = MaterialIcon::keyboardTab;
inline constexpr char16_t chevronDown = MaterialIcon::expandMore;
inline constexpr char16_t check = MaterialIcon::check;
inline constexpr char16_t askApproval = MaterialIcon::helpOutline;
inline constexpr char16_t approveForMe = MaterialIcon::verifiedUser;
inline constexpr char16_t fullAccess = MaterialIcon::lockOpen;
inline constexpr char16_t terminal = MaterialIcon::terminal;
} // namespace AiGlyph

// A glyph of the icon font drawn in `color` as an icon `size` pixels square (for buttons and menu entries).
QIcon aiGlyphIcon(char16_t glyph, const QColor& color, int size);
// A progress circle (three quarters of a ring) in `color`, rotated by `angle` degrees.
QIcon aiProgressIcon(const QColor& color, int size, int angle = 0);

} // namespace korvane
