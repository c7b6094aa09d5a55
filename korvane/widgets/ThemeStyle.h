#pragma once

#include "config/AppTheme.h"
#include "widgets/common/MaterialIcons.h"

#include <QFont>
#include <QList>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariant>

class QWidget;

namespace korvane {

// The look of every view, made from the theme data (config/AppTheme) and nothing else: views name roles
// (object names and the "variant" and "role" properties below), never colours. One style sheet per theme.
//
// Roles the style sheet knows:
//   QPushButton                       filled accent button (the default look)
//   QPushButton[variant="text"]       accent text, no background
//   QPushButton[variant="outlined"]   thin border, text colour
//   QPushButton[variant="danger"]     filled with the error colour
//   QToolButton[variant="icon"]       a bare icon button in the icon font (its text is a MaterialIcon)
//   QFrame[role="card"]               surface with a thin border and round corners
//   QLabel[role="title"|"subtitle"|"heading"|"fieldLabel"|"error"|"success"|"muted"|"link"]
//   QLabel[role="successIcon"|"errorIcon"]  a Material icon in the success (48 px) or error colour
//   QLabel[role="sectionLabel"]       a small accent caption over a page's title
//   QLabel[role="codeBlock"]          text on the input fill, padded, round corners (a key's fingerprint)
//   QWidget[role="grip"]              a drag handle's marks in the muted colour (needs WA_StyledBackground)
//   QDialog[role="surface"]           a dialog filled with the surface colour (needs WA_StyledBackground)
//   QFrame[role="dangerBox"]          a red-tinted box with a thin red border (warnings)
//   QFrame[role="plain"]              no card: the narrow layout of the sign-in screens
//   QLineEdit[role="codeBox"]         one digit of a six-digit code, large
//   QFrame[role="divider"]            a thin line in the border colour
//   QLabel[role="icon"]               a Material icon (its text is the icon's code point, MaterialIcon below)
//   QLabel[role="dot"][tone=…]        a status dot (a fixed-size label) filled with the colour of its Tone
//   QLabel[role="tag"][tone=…]        a small badge, its text in the colour of its Tone on a wash of it
//   QLabel[role="pill"]               a short text on a wash of its tone, round, small (a role or status badge)
//   QFrame[role="pill"]               the same wash and corners around an icon and a text (a step's result)
//   QLabel[role="widePill"]           a wider, rounder, bold pill on a lighter wash (an event's status)
//   QLabel[role="commandBlock"]       a command on the input fill, monospace, padded, also inside a card
//   QProgressBar[role="ring"]         a thin busy bar in the accent on a wash of it
//   QLabel[tone=…], QToolButton[tone=…]  the text or icon in the colour of a Tone (setTone, below); every tone a
//                                     view sets is a Tone, set through setTone
//   QPushButton[variant="tinted"]     the accent on a wash of it, small, with an icon (glyphIcon) beside the label
//   QToolButton[role="helpBadge"]     a round accent "?" that explains the option beside it
//   QFrame[role="roundCard"]          surface with a thin border and rounder corners, the accent when focused
//   QFrame[role="outlined"]           a thin border with small round corners, no fill (an option's tile)
//   QFrame[role="infoBox"]            a light accent wash with round corners (a note about what happens)
//   QFrame[role="tableHeader"]        the tinted header row of a table
//   QFrame[role="tableRow"]           a row of a table: a line in the border colour under it
//   QLabel[role="statusPill"|"statusTile"|"statusTitle"], QFrame[role="statusBox"] with tone "positive", "error"
//                                     or "accent": the state of a managed access (its pill, icon tile, box, title)
//   QPushButton[variant="access"] with tone "accent" or "error", filled="true" for the main one: a card's action
//   QLineEdit                         filled input with outline, accent outline when focused
//   QMenu                             surface, thin border (the text field's own menu, say)
//   #confirm-barrier, #confirm-dialog the confirmation dialog (common/ConfirmDialog.h)
//   the assistant panel's place, by object name (widgets/terminal/AiPanelArea): #ai-panel-backdrop,
//     #ai-panel-divider, #ai-panel-sheet, #ai-panel-sheet-handle; #slash-confirm-barrier (a slash command's
//     confirmation, a dialog over the window)
//
// The assistant's own parts are in sheets of their own, each on its part (assistantStyleSheet below), so that a
// window that shows no assistant (the home screen at start) never reads them. By object name, colours in
// AppTheme::assistant: the panel, #ai-agent-panel and its #ai-panel-* parts, QLabel[aiState="icon"|"title"|"text"]
// (its empty pages); the message list, #ai-messages, #user-bubble, #agent-bubble, #author, #text-part, #cut-note,
// #copy-message-button (a message), #code-part, #code-head, #code-language, #risky-badge, #code-text, #code-scroll,
// #insert-button, #copy-code-button (a code block); the composer, #composer-box, #composer-field,
// #slash-command-menu
//
// Roles of the sections' views and the kit (one block of the sheet, viewRules in ThemeStyle.cpp):
//   QPushButton[variant="success"]    filled with the success colour
//   QPushButton[variant="outlined"][tone="danger"]  outlined, text and border in the colour of Tone::Danger
//   QDialog[themed="true"] QComboBox  the choice boxes of a dialog of the kit (applyTheme, common/DialogKit.h)
//   QFrame[role="copyField"]          a read-only value on the input fill, with its copy button
//   QPushButton[role="swatch"]        a colour to choose (its own colour from its data): checked, ringed in white
//   QFrame[role="workspaceCard"]      a card of the workspace grid: a thin border, round corners
//   QFrame[recordTile="true"]         a record's tile or row: an accent outline when focused
//   QLabel[role="recordDetail"]       a record's detail box: muted text on the input fill
//   QFrame[dropTarget="true"]         a pane that takes what is dragged over it: an accent outline
//   QToolButton[role="sidebarItem"]   an entry of the home sidebar (selected="true": the open section)
//   QToolButton[role="chip"|"chipClose"]  a terminal tab of the tab bar (selected="true") and its close button
//   #<object name>                    the parts of one view (the workspace frame, browser and grid settings, the
//                                     home sidebar, footer and banner, the SFTP table, the phone keys, the tmux
//                                     menu, the team badge, the snack bar), each named in the sheet

// Every text reads at least kTextContrast:1 against what it is drawn on (WCAG AA for small text, with room
// for rounding). The theme's colours are made readable here, keeping their hue: a text colour is moved toward
// the theme's text colour until it reads on every surface of textSurfaces(); a fill under white text is darkened
// until the white reads on it.
constexpr double kTextContrast = 4.6;
// What texts are drawn on: the window, cards and dialogs, fields, and the accent's and the error colour's
// washes (a hovered entry, a tinted button) over a card.
QList<QColor> textSurfaces(const AppTheme& theme);
// `color` as a text colour that reads on every surface of `theme`: `color` itself when it does.
QColor readableText(const AppTheme& theme, const QColor& color);
// `color` as a fill under `ink` (white on a filled button): `color` itself when `ink` reads on it.
QColor readableFill(const QColor& color, const QColor& ink);

// The muted colour of secondary texts, hints and disabled entries: the input hint colour of the theme, readable.
QColor mutedColor(const AppTheme& theme);
// The colour of confirmations and instructions that report progress ("Code verified. ...").
QColor successColor(const AppTheme& theme);

// The colours a view gives a text that the style sheet's roles do not cover (a check box, a status word, an
// icon): always taken from the theme, so that both themes are right.
enum class TextRole {
    Plain,   // the style sheet's own colour again
    Muted,   // secondary texts (mutedColor)
    Accent,  // the accent: a chosen toggle, an icon of good news
    Error,   // the error colour: a failure, a dangerous choice
    Success, // successColor
    Warning, // amber: enabled but not tested yet
};
QColor textRoleColor(const AppTheme& theme, TextRole role);

// The colour a Tone (config/AppTheme.h) is drawn in: the theme's own (Neutral: mutedColor; Success: successColor;
// Danger: the error colour made readable) or, where the theme data has none (Positive, Caution, Idle, Violet), a
// fixed one that suits both themes. A pill and a tag lay a wash of their tone under their text.
QColor toneColor(const AppTheme& theme, Tone tone);
// Sets the "tone" property the sheet paints `widget` by.
void setTone(QWidget* widget, Tone tone);
// Colours that are not a text's: the amber of a caution as it is (a mark, a flag; TextRole::Warning for a text),
// the white of a text on a filled accent or error colour, and the shadow under a floating card.
QColor warningColor(const AppTheme& theme);
QColor onFilledColor(const AppTheme& theme);
QColor shadowColor(const AppTheme& theme);
// The fill under the selected text of a terminal: a shade of the accent that the terminal's text reads on.
QColor terminalSelectionColor(const AppTheme& theme);
// Colours the text of `widget` in `role` of `theme`, or of the theme `widget` is in (its nearest ThemeScope).
void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme);
void setTextRole(QWidget* widget, TextRole role);
// The same for a widget with a look of its own: `look` holds its other style sheet declarations (background,
// border, padding, font; never a colour), and the role's colour is added to them.
void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme, const QString& look);
// A colour that is not the theme's (the colour a host or a group was given) as the text colour of `widget`, on top
// of its other declarations `look` (never a colour).
void setTextColor(QWidget* widget, const QColor& color, const QString& look);
// A small badge: its text in `color` on a faint wash of it, on top of `look` (corners, padding, size).
void setBadgeLook(QWidget* widget, const QColor& color, const QString& look);

// Gives `widget` the style sheet `sheet` unless it has it already. Setting a sheet polishes the widget and its
// children again and drops their measured sizes, even when the sheet is the same text: views that show their
// state again on every change set their sheets through this.
void setStyleSheetOnce(QWidget* widget, const QString& sheet);
// Sets the property `name` (a role, a variant, a state such as "selected") the sheet reads and, when its value
// changed, styles `widget` again: the sheet reads properties only when it polishes a widget.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value);

QPalette themePalette(const AppTheme& theme);
// A dialog is a window of its own: it takes the palette of the theme of the view that opened it (its parent)
// and fills its background with it. Returns that theme for the dialog's own colours.
AppTheme themeDialogWindow(QWidget* dialog);
QString themeStyleSheet(const AppTheme& theme);
// The assistant's parts of the theme's look, each set on its part itself (the window's sheet stays under it): the
// panel (its header, empty pages and error line), the message list (bubbles and code blocks) and the composer.
enum class AssistantPart { Panel, Messages, Composer };
QString assistantStyleSheet(const AppTheme& theme, AssistantPart part);
// The part of the sheet for pop-up menus. It sets no text colour, so that a menu's palette can colour each
// entry (ContextMenu: dangerous entries red, disabled ones muted); a style sheet "color" would override that.
QString contextMenuStyleSheet(const AppTheme& theme);

// The interface font (Inter) at the theme's body size, and the icon font (Material Icons) at `pixelSize`.
QFont interfaceFont(const AppTheme& theme);
QFont iconFont(int pixelSize);
// `font` at `factor` times its size, whether its size was set in pixels (as the theme's fonts are) or in points.
QFont scaledFont(QFont font, double factor);
// The icon font as a style-sheet declaration, for a label that also takes a style sheet of its own (a colour):
// a widget with a style sheet takes its font from the sheets, not from setFont.
QString iconFontLook(int pixelSize);
// The monospace family of code in the assistant's messages: Menlo where it is installed, else DejaVu Sans Mono,
// else this system's fixed font.
QString codeFontFamily();

// Whether the interface and icon font families are installed (fonts-inter and
// fonts-material-design-icons-iconfont, found through fontconfig). Without them Qt falls back to the
// system's default family and the icons show as boxes.
bool interfaceFontsAvailable(QString* missing = nullptr);

// Leaves the system's web-font files (.woff, .woff2) out of this process's font list. The icon font is installed
// both as a plain TrueType file and as web-font copies of the same family; the toolkit may take a web copy, which
// it decompresses whole the first time it draws an icon, the largest single cost of the first frame. Call first
// thing, before the toolkit starts: the rule applies while fontconfig builds its list. Returns whether the list
// was built with it (otherwise fontconfig's own configuration stays).
bool leaveOutWebFontCopies();

// The theme of a window: installed on the root widget, it applies the palette, font and style sheet of its
// theme to that widget (and with it to every child, popups included), and answers "which theme is this view
// in" for the views and the shared dialog and menu below it. A second scope lower down overrides it for its
// subtree. UI thread only.
class ThemeScope : public QObject {
    Q_OBJECT
public:
    // Becomes a child of `owner` and applies `theme` to it.
    ThemeScope(const AppTheme& theme, QWidget* owner);

    const AppTheme& theme() const { return _theme; }
    bool isDark() const { return _theme.dark; }

    // Applies a new theme to the owner and emits themeChanged().
    void setTheme(const AppTheme& theme);

    // The nearest scope installed on `object` or one of its ancestors, or null.
    static ThemeScope* nearest(const QObject* object);
    // The theme of the nearest scope, or the light theme when there is none.
    static AppTheme themeOf(const QObject* object);

signals:
    void themeChanged();

private:
    void _apply();

    AppTheme _theme;
    QWidget* _owner;
};

} // namespace korvane
