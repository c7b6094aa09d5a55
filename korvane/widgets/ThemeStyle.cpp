/*
 * Turns an AppTheme into what Qt draws with: style sheets, a palette, fonts and single colours. A
 * ThemeScope applies them to its owner widget, and code below that widget finds the theme again by
 * walking up the parents to the nearest scope. The sheets are constant templates whose "@name"
 * marks are filled from the theme, and many text colours first pass through a contrast step. Rules
 * select on dynamic properties such as role, variant and tone, so a property changed on a polished
 * widget needs the repolish that the setters do. A QApplication must exist before the first scope
 * is made, because that installs an event filter on it.
 */
#include "widgets/ThemeStyle.h"

#include "utils/ColorUtils.h"
#include "widgets/common/IconGlyphAccess.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QStringList>
#include <QStyle>
#include <QTextEdit>
#include <QWidget>

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <utility>

namespace korvane {

namespace {

// Both the icon fonts and the sheets' "@iconFamily" take the family from here, and
// interfaceFontsAvailable looks for the same name, so the check and the drawing cannot drift
// apart.
const QString kIconFamily = QStringLiteral("Material Icons");

// A colour as the style sheet writes it.
QString css(const QColor& c)
{
    // The short form has no room for an alpha, so it serves opaque colours only. Others carry
    // theirs as a fraction with three places: alpha 40 out of 255 is written as 0.157.
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// The alpha is a fraction from 0 to 1; withAlphaOf takes it out of 255. Mixing the two up still
// compiles, since the numbers convert: withAlphaOf(c, 0.14) would receive 0 and give an invisible
// colour.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QString px(qreal value)
{
    // Four significant digits keep fractions without trailing zeros: 14 gives "14px" and 12.5
    // gives "12.5px". From 10000 up the format turns to an exponent, which is no length in a style
    // sheet, so values must stay below that.
    return QString::number(value, 'g', 4) + QStringLiteral("px");
}

// "top right bottom left" paddings from the theme's margins.
QString padding(const QMarginsF& m)
{
    // QMarginsF counts from the left, a style sheet from the top. Margins built as (16, 8, 12, 4)
    // come out as "8px 16px 4px 12px" turned round to top 8, right 12, bottom 4, left 16: "8px
    // 12px 4px 16px".
    return QStringLiteral("%1 %2 %3 %4").arg(px(m.top()), px(m.right()), px(m.bottom()), px(m.left()));
}

QString font(const ThemeTextStyle& style)
{
    // The style's size is written in pixels whatever its field is called. The text ends with a
    // semicolon, so a template can put "@hintFont" or "@textFont" in front of further declarations
    // without one of its own.
    return QStringLiteral("font-size: %1; font-weight: %2;").arg(px(style.pointSize)).arg(style.weight);
}

// Replaces every "@name" in `text` with its value, in one pass: the longest name that starts there, so "@text"
// never eats "@textMuted". An "@" that starts no name stays (the sheet's test finds it).
QString fill(const QString& text, const QList<std::pair<QString, QString>>& values)
{
    // Keys and values are views into the strings of `values`, not copies, so that list has to live
    // until the function returns. When a name is given twice, the later value replaces the earlier
    // one.
    QHash<QStringView, QStringView> byName;
    qsizetype longest = 0;
    for (const auto& [name, value] : values) {
        byName.insert(name, value);
        longest = std::max(longest, name.size());
    }
    QString filled;
    filled.reserve(text.size() + text.size() / 4);
    // Everything before `done` has been copied or replaced. The search goes on from there in the
    // template and not in the result, so a value that contains an "@" is never expanded itself.
    qsizetype done = 0;
    for (qsizetype at = text.indexOf(QLatin1Char('@')); at >= 0; at = text.indexOf(QLatin1Char('@'), done)) {
        filled += QStringView(text).mid(done, at - done);
        qsizetype end = at + 1;
        // Takes letters and digits up to the longest known name. With the names "text" and
        // "textMuted" the limit is 9, so "@textMuted;" stops before the semicolon with "textMuted"
        // as the candidate.
        while (end < text.size() && end - at - 1 < longest && text.at(end).isLetterOrNumber())
            ++end;
        // The "@" is copied on trial and counted as done. If no name matches below, it stays in
        // the result and the search goes on after it, which also keeps the loop moving forward.
        done = at + 1;
        filled += QLatin1Char('@');
        // Tries the longest candidate first and then shortens it by one character. If "text" is
        // known and "textHover" is not, but another name has nine letters, the sizes 9 to 5 fail
        // and size 4 matches; "Hover" then follows the value as plain text.
        for (qsizetype size = end - at - 1; size > 0; --size) {
            const auto found = byName.constFind(QStringView(text).mid(at + 1, size));
            if (found != byName.constEnd()) {
                // Takes back the trial "@" so that the value stands in its place.
                filled.chop(1);
                filled += *found;
                done = at + 1 + size;
                break;
            }
        }
    }
    // The rest after the last mark, or the whole text when it holds no "@" at all.
    filled += QStringView(text).mid(done);
    return filled;
}

// The alpha is a whole number from 0 to 255, unlike the fraction withAlpha takes. The colour comes
// by value, so the caller's stays as it was.
QColor withAlphaOf(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// `tone` laid over `base` at `strength` (0 to 1): a tint of the tone on the window's background.
QColor tinted(const QColor& base, const QColor& tone, double strength)
{
    // Each channel moves by `strength` of its distance to the tone: from 1.0 toward 0.6 at 0.14
    // gives 1.0 - 0.4 * 0.14 = 0.944. Alphas are left out and the result is opaque, so it can
    // serve as the surface a text's contrast is measured against.
    return QColor::fromRgbF(float(base.redF() + (tone.redF() - base.redF()) * strength),
                            float(base.greenF() + (tone.greenF() - base.greenF()) * strength),
                            float(base.blueF() + (tone.blueF() - base.blueF()) * strength));
}

// Defined further down, in another unnamed namespace block; within one source file these blocks
// are the same namespace, so this declares that very function.
QString viewRules(const AppTheme& theme);

} // namespace

QList<QColor> textSurfaces(const AppTheme& theme)
{
    // The last two are what a text meets on an accent or error wash: the wash is translucent, so
    // it is first laid over the surface to get the colour the eye sees. The 0.14 equals the
    // sheets' accentWash; a stronger wash there would no longer be covered by this list.
    const ThemeColors& c = theme.colors;
    return {c.background, c.surface, c.inputFill, compositeOver(withAlpha(c.accent, 0.14), c.surface),
            compositeOver(withAlpha(c.error, 0.14), c.surface)};
}

QColor readableText(const AppTheme& theme, const QColor& color)
{
    // The surfaces are taken in turn, and the ink corrected for one is the starting point for the
    // next. The order is therefore part of the result, and a colour that already reads on a
    // surface should pass that step as it is.
    QColor ink = color;
    // Each step moves toward the text colour, away from every surface: one pass reads on all of them.
    for (const QColor& surface : textSurfaces(theme))
        ink = readableOn(ink, surface, theme.colors.text, kTextContrast);
    return ink;
}

// The counterpart of readableText: here the text colour is fixed and the area behind it gives way.
// White ink has luminance 1, so the fill moves toward black; for a black ink it moves toward
// white.
QColor readableFill(const QColor& color, const QColor& ink)
{
    // The contrast of two colours is symmetric: a fill that reads against the ink is one the ink reads on.
    const QColor away = relativeLuminance(ink) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    return readableOn(color, ink, away, kTextContrast);
}

QColor mutedColor(const AppTheme& theme)
{
    // Starts from the hint colour and strengthens it as far as contrast asks. Rules that want the
    // hint colour unchanged use "@hint", which takes inputHint directly.
    return readableText(theme, theme.colors.inputHint);
}

QColor successColor(const AppTheme& theme)
{
    // The theme data has no colour for good news; a green that reads on either background.
    return readableText(theme, theme.dark ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32));
}

// The colours for words, as opposed to toneColor, which also serves dots and washes. Apart from
// Plain, which is the theme's text colour itself, each role goes through readableText, directly or
// in the function it calls.
QColor textRoleColor(const AppTheme& theme, TextRole role)
{
    // There is no default branch, so a compiler that checks enum switches can point here when a
    // role is added.
    switch (role) {
    case TextRole::Plain:
        return theme.colors.text;
    case TextRole::Muted:
        return mutedColor(theme);
    case TextRole::Accent:
        return readableText(theme, theme.colors.accent);
    case TextRole::Error:
        return readableText(theme, theme.colors.error);
    case TextRole::Success:
        return successColor(theme);
    case TextRole::Warning:
        // warningColor gives one amber for both themes; the contrast step is what fits it to the
        // theme at hand when it is used as text.
        return readableText(theme, warningColor(theme));
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it is then
    // treated as Plain.
    return theme.colors.text;
}

namespace {

// Ties an enumerator to the word that stands in the sheet's selectors and in a widget's "tone"
// property.
struct ToneName {
    Tone tone;
    const char* name;
};
// toneRules writes its selectors from this table and setTone looks up the property value in it, so
// the two agree by construction. A tone without a row would get no rules, and setTone would leave
// the widget unchanged for it. Some of the words, such as "danger", "error" and "accent", are also
// written out in the templates and have to be changed there too.
constexpr ToneName kToneNames[] = {
    {Tone::Plain, "plain"},     {Tone::Neutral, "neutral"}, {Tone::Accent, "accent"}, {Tone::Positive, "positive"},
    {Tone::Success, "success"}, {Tone::Caution, "caution"}, {Tone::Error, "error"},   {Tone::Danger, "danger"},
    {Tone::Idle, "idle"},       {Tone::Violet, "violet"},
};

// A wash of `c` as the sheet writes it, its alpha out of 255.
QString wash(const QColor& c, int alpha)
{
    // Takes whole numbers only: a fraction such as 0.14 would be cut to 0 on the way in, which is
    // why opacityWash exists beside it. The colour's own alpha is ignored.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// A wash of `c` at `opacity` (0 to 1) as the sheet writes it.
QString opacityWash(const QColor& c, double opacity)
{
    // Unlike css, it leaves the number as short as it is: 0.14 is written as 0.14, not as 0.140.
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(opacity);
}

// The rules of the tones: the text colour of tinted labels and icon buttons (an icon button keeps it when disabled:
// the tone says why it cannot be pressed), the wash under a pill, the fill of a status dot and the text and wash of
// a tag.
// The tinted button's label keeps a little more than kTextContrast on its wash, as the status texts on theirs.
constexpr double kTintedTextContrast = 4.8;

// Builds the same six rules for each row of the table, with the tone's word in the selectors.
// themeStyleSheet puts them behind the rules for the roles: those set shape and font size, these
// add the colours. A selector with both role and tone is also more specific than one with the role
// alone.
QString toneRules(const AppTheme& theme)
{
    QString rules;
    for (const ToneName& t : kToneNames) {
        const QColor c = toneColor(theme, t.tone);
        // The five values are filled in together, %1 being used in each selector. name() writes
        // the colour without its alpha. The washes differ slightly by role: 38 of 255 is about
        // 0.149 for a pill, 0.14 for a wide pill and 40 of 255 about 0.157 for a tag.
        rules += QStringLiteral(
                     "QLabel[tone=\"%1\"], QToolButton[tone=\"%1\"] { color: %2; }\n"
                     "QToolButton[variant=\"icon\"][tone=\"%1\"]:disabled { color: %2; }\n"
                     "QLabel[role=\"pill\"][tone=\"%1\"], QFrame[role=\"pill\"][tone=\"%1\"] { background: %3; }\n"
                     "QLabel[role=\"widePill\"][tone=\"%1\"] { background: %4; }\n"
                     "QLabel[role=\"dot\"][tone=\"%1\"] { background: %2; }\n"
                     "QLabel[role=\"tag\"][tone=\"%1\"] { background: %5; color: %2; }\n")
                     .arg(QLatin1String(t.name), c.name(), wash(c, 38), opacityWash(c, 0.14), wash(c, 40));
    }
    return rules;
}

// The state of a managed access as its card shows it, in the readable success, error or accent colour: the pill
// and the icon tile on a wash of it, the status box on a lighter one with a thin border, each text in a shade
// that reads on its wash. And the card's buttons in the accent or the error colour: the filled one under white
// text, the others tinted.
QString accessStatusRules(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    // A text in `base` that reads on a wash of it (`alpha` out of 255) over a card.
    const auto ink = [&](const QColor& base, int alpha) {
        // The contrast is measured against the wash as it looks on a card, so `alpha` has to be
        // the one the rule uses for its background. That is why ink and wash are called with equal
        // numbers below: 38 for the pill and tile, 22 for the box, 26 for a button. Changing one
        // of a pair alone makes the measurement wrong.
        QColor tint = base;
        tint.setAlpha(alpha);
        return readableOn(base, compositeOver(tint, c.surface), c.text, kTintedTextContrast).name();
    };
    QString rules;
    // The word for the success state is "positive", though its colour comes from the Success text
    // role and not from Tone::Positive. Widgets get the word as their "tone" property.
    const std::pair<const char*, TextRole> states[] = {
        {"positive", TextRole::Success}, {"error", TextRole::Error}, {"accent", TextRole::Accent}};
    for (const auto& [name, role] : states) {
        const QColor base = textRoleColor(theme, role);
        // The border at 70 is stronger than the box's own wash at 22, so the edge stays visible.
        // The title sits inside the box and is therefore measured against 22, not against the
        // pill's 38.
        rules +=
            QStringLiteral("QLabel[role=\"statusPill\"][tone=\"%1\"], QLabel[role=\"statusTile\"][tone=\"%1\"]"
                           " { color: %2; background: %3; }\n"
                           "QFrame[role=\"statusBox\"][tone=\"%1\"] { background: %4; border: 1px solid %5; }\n"
                           "QLabel[role=\"statusTitle\"][tone=\"%1\"] { color: %6; }\n")
                .arg(QLatin1String(name), ink(base, 38), wash(base, 38), wash(base, 22), wash(base, 70), ink(base, 22));
    }
    // These start from the theme's plain accent and error colours, not from the readable ones used
    // for the states above: the border shows the colour itself, while label and fill each get
    // their own correction.
    const std::pair<const char*, QColor> buttons[] = {{"accent", c.accent}, {"error", c.error}};
    for (const auto& [name, color] : buttons) {
        // White text is fixed by the rule for the filled button, so the fill is darkened until
        // white reads on it. The tinted form does the reverse and adjusts its label.
        const QColor fill = readableFill(color, Qt::white);
        // The first arg call fills %1 to %9 together, and the second fills %10, the only mark left
        // by then. The filled rules add one more attribute to the selector, so they win over the
        // tinted ones on a button that has "filled" set to true.
        rules +=
            QStringLiteral(
                "QPushButton[variant=\"access\"][tone=\"%1\"] { color: %2; background: %3; border: 1px solid %4; }\n"
                "QPushButton[variant=\"access\"][tone=\"%1\"]:disabled { color: %5; background: %6; border-color: %7; "
                "}\n"
                "QPushButton[variant=\"access\"][tone=\"%1\"][filled=\"true\"] { color: white; background: %8; border: "
                "1px solid %8; }\n"
                "QPushButton[variant=\"access\"][tone=\"%1\"][filled=\"true\"]:disabled { color: %9; background: %10; "
                "border-color: %7; }\n")
                .arg(QLatin1String(name), ink(color, 26), wash(color, 26), color.name(), wash(color, 140),
                     wash(color, 14), wash(color, 90), fill.name(), wash(Qt::white, 140))
                .arg(wash(color, 110));
    }
    return rules;
}

} // namespace

// The colour a tone shows as text, dot and wash. Neutral, Success and Danger are adjusted for
// contrast; Accent, Caution and Error are taken unadjusted, and Positive, Idle and Violet are
// fixed values that do not depend on the theme. Danger is thus Error made readable, the one to
// choose for longer text.
QColor toneColor(const AppTheme& theme, Tone tone)
{
    switch (tone) {
    case Tone::Plain:
        return theme.colors.text;
    case Tone::Neutral:
        return mutedColor(theme);
    case Tone::Accent:
        return theme.colors.accent;
    case Tone::Positive:
        return QColor(0x51, 0xCF, 0x66);
    case Tone::Success:
        return successColor(theme);
    case Tone::Caution:
        return warningColor(theme);
    case Tone::Error:
        return theme.colors.error;
    case Tone::Danger:
        return readableText(theme, theme.colors.error);
    case Tone::Idle:
        return QColor(0x6B, 0x72, 0x80);
    case Tone::Violet:
        return QColor(0x8B, 0x5C, 0xF6);
    }
    // For a value outside the enumerators; the widget then looks plain.
    return theme.colors.text;
}

// Changes the look through the property alone, so the widget's own style sheet is left as it is.
// toneRules holds the matching selectors, which means the widget must stand under a themed window
// for the tone to show.
void setTone(QWidget* widget, Tone tone)
{
    for (const ToneName& t : kToneNames) {
        // Skips the rows for other tones, and the matching row too when the property already has
        // its word: repolishing is costly and would change nothing.
        if (t.tone != tone || widget->property("tone").toString() == QLatin1String(t.name))
            continue;
        widget->setProperty("tone", QLatin1String(t.name));
        // A sheet reads properties when it polishes: a widget already shown is polished again.
        if (widget->testAttribute(Qt::WA_WState_Polished)) {
            // Unpolish comes first so that what the old rules set is undone before the new ones
            // are read. A widget that was never polished needs neither, since its first polish
            // finds the property in place.
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }
}

QColor warningColor(const AppTheme&)
{
    // The theme data has no colour for a caution; an amber for either background.
    return QColor(0xF5, 0x9E, 0x0B);
}

QColor onFilledColor(const AppTheme&)
{
    // Filled buttons (accent or error) carry white text in both themes, on fills dark enough for it.
    return QColor(Qt::white);
}

// Black with an alpha of 70 out of 255, about 27 percent; the theme plays no part in it.
QColor shadowColor(const AppTheme&)
{
    return QColor(0, 0, 0, 70);
}

QColor terminalSelectionColor(const AppTheme& theme)
{
    // A lighter indigo for the dark theme and a deeper one for the light theme. The value is fixed
    // here and not derived from the accent, so a different accent leaves the selection as it is.
    return theme.dark ? QColor(0x81, 0x8C, 0xF8) : QColor(0x43, 0x38, 0xCA);
}

// Qt parses the sheet and polishes the widget and its children again even when the text is the
// same. The comparison makes repeated calls cheap, for example from code that runs on each theme
// change.
void setStyleSheetOnce(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// The general form of setTone, for attribute selectors such as [selected="true"]. The property's
// value has to match the selector's text once it is turned into a string.
void setStyleProperty(QWidget* widget, const char* name, const QVariant& value)
{
    // An equal value ends the call before any restyling, so callers can set the current state
    // freely.
    if (widget->property(name) == value)
        return;
    widget->setProperty(name, value);
    if (!widget->testAttribute(Qt::WA_WState_Polished))
        return; // not styled yet: it is, with the property, when it is first shown
    // Selectors are matched when a widget is polished, so setting the property alone would leave
    // the old look. The final update asks for the repaint.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// Plain removes the widget's own sheet, so the text falls back to whatever the sheets above it
// say. For other roles the sheet is replaced as a whole: anything else the widget had there is
// lost, and the overload with `look` is the one that keeps further declarations.
void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme)
{
    setStyleSheetOnce(widget,
                      role == TextRole::Plain ? QString()
                                              : QStringLiteral("color:%1;").arg(textRoleColor(theme, role).name()));
}

// The theme is looked up at the moment of the call, so the widget must already have its parent;
// without a scope above it, the light theme is used. The colour is then fixed in the widget's
// sheet, and a theme change needs another call.
void setTextRole(QWidget* widget, TextRole role)
{
    setTextRole(widget, role, ThemeScope::themeOf(widget));
}

void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme, const QString& look)
{
    // Unlike the overloads without `look`, this writes a colour for Plain as well, because the
    // sheet has to exist for the look anyway.
    setTextColor(widget, textRoleColor(theme, role), look);
}

void setTextColor(QWidget* widget, const QColor& color, const QString& look)
{
    // The colour is appended behind `look`, so the look has to close its last declaration with a
    // semicolon; iconFontLook does. Coming last, it also overrides a colour the look may contain.
    // The alpha of `color` is not written.
    setStyleSheetOnce(widget, look + QStringLiteral(" color:%1;").arg(color.name()));
}

void setBadgeLook(QWidget* widget, const QColor& color, const QString& look)
{
    // The badge's text and background share one colour, the background at 40 out of 255. For the
    // colour 51CF66 it starts with "background:rgba(81,207,102,40); ". The look follows the
    // background and can override it, but it cannot override the text colour, which setTextColor
    // puts last.
    setTextColor(
        widget, color,
        QStringLiteral("background:rgba(%1,%2,%3,40); ").arg(color.red()).arg(color.green()).arg(color.blue()) + look);
}

// Covers what is drawn from the palette instead of the sheet: rules that say palette(highlight),
// the entries of menus and widgets a sheet does not reach. The text colours match the sheet's, so
// both kinds look alike side by side.
QPalette themePalette(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    QPalette p;
    p.setColor(QPalette::Window, c.background);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.inputFill);
    p.setColor(QPalette::AlternateBase, c.surface);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::PlaceholderText, mutedColor(theme));
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, c.error);
    // The accent is adjusted until onPrimary reads on it, since HighlightedText is drawn on top.
    // The sheet's selectionFill is computed the same way, so a selection looks the same from
    // either source.
    p.setColor(QPalette::Highlight, readableFill(c.accent, c.onPrimary));
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, readableText(theme, c.accent));
    p.setColor(QPalette::ToolTipBase, c.surface);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::Light, c.surface);
    p.setColor(QPalette::Midlight, c.border);
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, c.border);
    p.setColor(QPalette::Shadow, c.border);
    // Setting a role without a group writes it for active, inactive and disabled alike. The
    // disabled colours therefore have to come after the plain calls above, or those would
    // overwrite them.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, mutedColor(theme));
    return p;
}

QString contextMenuStyleSheet(const AppTheme& theme)
{
    // No "color" here: the entries take their colours from the menu's palette, entry by entry.
    static const QString kTemplate = QStringLiteral(R"(
QMenu { font-family: "@family"; font-size: 14px; background: @surface; border: 1px solid @border; border-radius: 4px;
        padding: 4px 0px; }
QMenu::item { padding: 8px 24px 8px 16px; background: transparent; }
QMenu::item:selected { background: @accentWash; }
QMenu::separator { height: 1px; background: @border; margin: 4px 0px; }
)");
    // The template is made once and holds no colours, so each call can fill it for another theme.
    // The result also works alone, as a menu's own sheet; themeStyleSheet embeds the same text so
    // that menus under a themed window match.
    const ThemeColors& c = theme.colors;
    return fill(kTemplate,
                {
                    {QStringLiteral("family"), theme.fontFamily},
                    {QStringLiteral("surface"), css(c.surface)},
                    {QStringLiteral("border"), css(c.border)},
                    {QStringLiteral("accentWash"), css(withAlpha(c.accent, 0.14))},
                });
}

namespace {

// The sheet's block for the sections' views and the kit (the list of its roles is in ThemeStyle.h).
QString viewRules(const AppTheme& theme)
{
    // These rules are appended behind the base sheet, so where two selectors are equally specific
    // the one here wins. Names starting with # match a widget's object name, and renaming such a
    // widget in code silently drops its look. The "@" marks are filled from the list at the end of
    // this function, not from the base sheet's list: a mark used here needs an entry there, even
    // if the other sheet already has it.
    static const QString kTemplate = QStringLiteral(R"(
QPushButton[variant="success"] { background: @successFill; color: @onFilled; }
QPushButton[variant="success"]:hover { background: @successHover; }
QPushButton[variant="success"]:pressed { background: @successPressed; }
QPushButton[variant="success"]:disabled { background: @successDisabled; color: @onFilledFaded; }
QPushButton[variant="outlined"][tone="danger"] { color: @errorText; border: 1px solid @errorText; }

QDialog[themed="true"] QComboBox {
    background: @inputFill; color: @text; border: 1px solid @border; border-radius: 4px; padding: 6px 8px;
}
QDialog[themed="true"] QComboBox:focus { border: 2px solid @accent; }
QDialog[themed="true"] QComboBox QAbstractItemView { background: @surface; color: @text; }

QPushButton[role="swatch"] { border: none; }
QPushButton[role="swatch"]:checked { border: 3px solid @onFilled; }
QPushButton[role="swatch"]:focus { border: 2px solid palette(highlight); }
QFrame[role="copyField"] { background: @inputFill; border: 1px solid @border; border-radius: 6px; }
QFrame[recordTile="true"]:focus { border: 1px solid @accent; border-radius: 6px; }
QLabel[role="recordDetail"], QFrame[role="card"] QLabel[role="recordDetail"] { background: @inputFill; color: @muted; }
#team-badge { background: @accent; border: none; border-radius: 7px; }
#team-icon, #team-badge #team-name { background: transparent; color: @onFilled; }
#snack, #home-notice { background: @snackFill; color: @snackText; border-radius: 4px; font-size: 14px; }
#current-badge {
    color: @accentText; background: @accentBadge; border-radius: 7px; padding: 0px 6px; font-size: 11px;
}
#add-device-error {
    color: @error; background: @inputFill; border: 1px solid @border; border-radius: 6px; padding: 6px;
    font-family: "DejaVu Sans Mono"; font-size: 12px;
}

#sidebar { background: @surface; border: none; border-right: 1px solid @border; border-radius: 0; }
QToolButton[role="sidebarItem"] {
    background: transparent; border: none; border-radius: 8px; color: @muted; padding: 0 10px; text-align: left;
}
QToolButton[role="sidebarItem"]:hover { background: @textHover; }
QToolButton[role="sidebarItem"]:focus { border: 1px solid @accent; }
QToolButton[role="sidebarItem"][selected="true"] { background: @sidebarSelected; color: @text; font-weight: 600; }
#content-header { border: none; border-bottom: 1px solid @border; }
#maintenance-banner {
    color: @warningInk; background: @warningTint; border: none; border-bottom: 1px solid @warning;
    border-radius: 0; font-weight: 600;
}
#maintenance-banner[tone="error"] { color: @dangerInk; background: @dangerTint; border-bottom: 1px solid @error; }
#maintenance-banner[tone="accent"] { color: @accentInk; background: @accentTint; border-bottom: 1px solid @accent; }
#footer-reconnect, #footer-version {
    background: transparent; border: none; padding: 2px 4px; font-size: 12px; color: @accent;
}
#footer-version { color: @muted; }
#footer-reconnect:focus, #footer-version:focus { border: 1px solid @accent; }
#footer-update {
    background: @accent; color: @onFilled; border: none; border-radius: 9px; padding: 1px 10px; font-size: 11px;
    font-weight: 600;
}
#footer-update[mandatory="true"] { background: @error; }
#footer-update:focus { border: 2px solid @onFilled; }

QFrame[role="workspaceCard"] { border: 1px solid @border; border-radius: 8px; }
#workspace-empty-icon { font-family: "@iconFamily"; font-size: 30px; color: @hint; }
#workspace-empty-title { color: @hint; font-size: 15px; font-weight: 600; }
#workspace-empty-text { color: @hint; font-size: 12px; }
#workspace-frame-header { background: @surface; border-bottom: 1px solid @border; }
#workspace-frame-title { font-size: 12px; color: @text; }
QPushButton[frameAction="true"] { background: transparent; border: none; border-radius: 4px; padding: 0px; }
QPushButton[frameAction="true"]:hover { background: @border; }
QPushButton[frameAction="true"]:focus { border: 1px solid @accent; }
#frame-action-icon, #frame-action-label { color: @muted; }
#frame-action-label { font-size: 11px; font-weight: 600; }
QPushButton[active="true"] #frame-action-icon, QPushButton[active="true"] #frame-action-label { color: @accent; }
#frame-action-icon { font-family: "@iconFamily"; font-size: 13px; }
#workspace-frame-expand, #workspace-frame-close { color: @muted; padding: 0px; }
#workspace-frame-expand { font-size: 13px; }
#workspace-frame-close { font-size: 14px; }
#workspace-browser-toolbar { background: @surface; border-bottom: 1px solid @border; }
#workspace-browser-page { background: @background; }
#workspace-browser-open { color: @inputLabel; border-radius: 4px; font-size: 15px; padding: 0px; }
#workspace-browser-icon { color: @inputLabel; font-size: 16px; }
#workspace-browser-address { padding: 2px 10px; }
#grid-settings-frame { background: @surface; border: 1px solid @border; border-radius: 12px; }
#grid-columns-bar { background: @inputFill; border: 1px solid @border; border-radius: 8px; }
#grid-columns-bar QPushButton {
    background: transparent; border: none; border-radius: 6px; color: @text; font-size: 12px; font-weight: 600;
    padding: 0px; min-height: 26px;
}
#grid-columns-bar QPushButton:hover { background: @border; }
#grid-columns-bar QPushButton[selected="true"] { background: @accent; color: @onFilled; }
#grid-columns-bar QPushButton:focus { border: 2px solid @accent; }
#grid-columns-bar QFrame[role="separator"] { background: @border; border: none; }
#grid-settings-panel QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: @border; }
#grid-settings-panel QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: @accent; }
#grid-settings-panel QSlider::handle:horizontal {
    width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; background: @accent;
}

#sftp-table { background: @surface; color: @text; border: 1px solid @border; }
#sftp-table QHeaderView::section {
    background: @surface; color: @muted; border: none; border-bottom: 1px solid @border; padding: 3px 4px;
}
#sftp-table QTableCornerButton::section { background: @surface; border: none; }
QFrame[dropTarget="true"] { border: 2px solid @accent; }

#terminal-tab-bar { background: @surface; border: none; border-bottom: 1px solid @border; }
QToolButton[role="chip"] {
    background: transparent; border: none; color: @muted; padding: 0 10px; border-bottom: 2px solid transparent;
    border-radius: 0;
}
QToolButton[role="chip"]:hover { background: @textHover; }
QToolButton[role="chip"]:focus { border: 1px solid @accent; }
QToolButton[role="chip"][selected="true"] { background: @chipSelected; color: @text; border-bottom: 2px solid @accent; }
QToolButton[role="chipClose"] {
    background: transparent; border: none; color: @muted; font-size: 14px; padding: 0; border-radius: 4px;
}
QToolButton[role="chipClose"]:hover, QToolButton[role="chipClose"]:focus { background: @textHover; }
#phone-key-bar QToolButton {
    font-family: Menlo, "DejaVu Sans Mono", monospace; font-size: 13px; font-weight: 500; color: @text;
    background: @surface; border: 1px solid @border; border-radius: 6px; padding: 4px 8px;
}
#phone-key-bar QToolButton:focus { border-color: @accent; }
#phone-key-bar QToolButton:pressed { background: @border; }
#commands-sheet { background: @surface; }
#commands-sheet QPushButton:checked { background: @accent; color: @onPrimary; border-color: @accent; }
#tmux-sessions-menu { background: @surface; border: 1px solid @border; border-radius: 6px; }
QPushButton[role="tmuxEntry"] { background: transparent; border: none; border-radius: 4px; text-align: left; }
QPushButton[role="tmuxEntry"]:focus, QPushButton[role="tmuxEntry"]:hover { background: @inputFill; }
QToolButton[variant="icon"][role="tmuxDelete"] { color: @error; }
#tmux-session-subtitle { font-size: 11px; }
)");
    const ThemeColors& c = theme.colors;
    // One green feeds the four states of the success button: as it is at rest, lighter by a tenth
    // under the pointer, darker when pressed and translucent when disabled.
    const QColor success = successColor(theme);
    // The maintenance banner: a tint of its severity's colour on the window, its text readable on that tint.
    const auto banner = [&](const QColor& tone, TextRole role) {
        // The tint is none of the surfaces that readableText checks, so the role's colour is
        // measured once more against this very tint. The dark theme takes 0.2 of the tone, the
        // light one 0.14. Ink and tint come back as a pair so that they cannot be combined with
        // those of another severity.
        const QColor tint = tinted(c.background, tone, theme.dark ? 0.2 : 0.14);
        return std::pair{css(readableOn(textRoleColor(theme, role), tint, c.text, kTextContrast)), css(tint)};
    };
    // Each call passes the plain colour for the tint and the matching role for the ink. The
    // stronger plain colour is used once more in the banner's bottom border.
    const auto [warningInk, warningTint] = banner(warningColor(theme), TextRole::Warning);
    const auto [dangerInk, dangerTint] = banner(c.error, TextRole::Error);
    const auto [accentInk, accentTint] = banner(c.accent, TextRole::Accent);
    // The names are matched by their longest form, so "accent" can stand beside "accentText",
    // "accentBadge", "accentInk" and "accentTint" in any order. Selected items get a stronger
    // accent in the dark theme, 46 out of 255 against 30 or 28.
    return fill(
        kTemplate,
        {
            {QStringLiteral("iconFamily"), kIconFamily},
            {QStringLiteral("text"), css(c.text)},
            {QStringLiteral("muted"), css(mutedColor(theme))},
            {QStringLiteral("hint"), css(c.inputHint)},
            {QStringLiteral("inputLabel"), css(c.inputLabel)},
            {QStringLiteral("accent"), css(c.accent)},
            {QStringLiteral("accentText"), css(readableText(theme, c.accent))},
            {QStringLiteral("accentBadge"), css(withAlphaOf(c.accent, 40))},
            {QStringLiteral("error"), css(c.error)},
            {QStringLiteral("errorText"), css(readableText(theme, c.error))},
            {QStringLiteral("warning"), css(warningColor(theme))},
            {QStringLiteral("successFill"), css(success)},
            {QStringLiteral("successHover"), css(success.lighter(110))},
            {QStringLiteral("successPressed"), css(success.darker(115))},
            {QStringLiteral("successDisabled"), css(withAlphaOf(success, 110))},
            {QStringLiteral("onFilled"), css(onFilledColor(theme))},
            {QStringLiteral("onFilledFaded"), css(withAlphaOf(onFilledColor(theme), 180))},
            {QStringLiteral("onPrimary"), css(c.onPrimary)},
            {QStringLiteral("background"), css(c.background)},
            {QStringLiteral("surface"), css(c.surface)},
            {QStringLiteral("border"), css(c.border)},
            {QStringLiteral("inputFill"), css(c.inputFill)},
            {QStringLiteral("textHover"), css(withAlphaOf(c.text, 18))},
            {QStringLiteral("sidebarSelected"), css(withAlphaOf(c.accent, theme.dark ? 46 : 30))},
            {QStringLiteral("chipSelected"), css(withAlphaOf(c.accent, theme.dark ? 46 : 28))},
            // The inverse of the window's colours, like a snack bar: dark on a light window, light on a dark.
            {QStringLiteral("snackFill"), css(theme.dark ? QColor(0xE4, 0xE4, 0xE7) : QColor(0x32, 0x32, 0x32))},
            {QStringLiteral("snackText"), css(theme.dark ? QColor(0x18, 0x18, 0x1B) : QColor(Qt::white))},
            {QStringLiteral("warningInk"), warningInk},
            {QStringLiteral("warningTint"), warningTint},
            {QStringLiteral("dangerInk"), dangerInk},
            {QStringLiteral("dangerTint"), dangerTint},
            {QStringLiteral("accentInk"), accentInk},
            {QStringLiteral("accentTint"), accentTint},
        });
}

} // namespace

// Builds the complete sheet for a themed window: the general rules, the menu, tone and access
// blocks made by their own functions, and viewRules at the end. It depends on the theme and the
// installed fonts only, and ThemeScope sets the result on its owner. The assistant's inner rules
// are not in it; they come from assistantStyleSheet.
QString themeStyleSheet(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    // The dialog barrier darkens the window the way a modal sheet does in either theme.
    const QColor barrier = withAlpha(QColor(Qt::black), theme.dark ? 0.6 : 0.45);
    // Filled buttons carry white text on fills dark enough for it; a hovered or pressed button darkens further.
    const QColor onFilled = onFilledColor(theme);
    // The fills are made dark enough for white text first, and the hover and pressed shades are
    // then derived from them with darker(). That order matters: shades derived from the plain
    // accent could end up lighter than the button at rest.
    const QColor accentFill = readableFill(c.accent, onFilled);
    const QColor errorFill = readableFill(c.error, onFilled);
    // Filled before it goes into the large template, because fill does not look for marks inside a
    // value. The tone and access rules are likewise finished text when they are inserted.
    const QString menuRules = contextMenuStyleSheet(theme);
    // The order of the rules counts. General ones such as QPushButton come first and their
    // variants after them, and "@tones" and "@accessStatus" stand behind the roles they colour.
    // The variants repeat padding and border for :focus, since the general focus rule is computed
    // from the filled button's padding. Marks that stand for a font, such as "@labelFont", expand
    // to whole declarations including the semicolon, which is why none follows them here.
    static const QString kTemplate = QStringLiteral(R"(
QWidget { font-family: "@family"; font-size: 14px; color: @text; }
QToolTip { background: @surface; color: @text; border: 1px solid @border; padding: 4px 8px; }

QLabel[role="title"] { font-size: 22px; font-weight: 700; }
QLabel[role="subtitle"] { color: @label; font-size: 14px; }
QLabel[role="fieldLabel"] { color: @label; @labelFont }
QLabel[role="error"] { color: @errorText; font-size: 13px; }
QLabel[role="muted"] { color: @muted; font-size: 13px; }
QLabel[role="link"] { color: @accentText; font-size: 13px; }
QLabel[role="success"] { color: @success; font-size: 13px; }
QLabel[role="heading"] { font-size: 16px; font-weight: 600; }
QLabel[role="sectionLabel"] { color: @accentText; font-size: 12px; font-weight: 600; }
QLabel[role="codeBlock"] { background: @inputFill; color: @text; padding: 8px; border-radius: 6px;
    font-family: "@monoFamily"; font-size: 12px; }
QWidget[role="grip"] { background: @muted; border-radius: 1px; }
QDialog[role="surface"] { background: @surface; }
QLabel[role="successIcon"] { font-family: "@iconFamily"; font-size: 48px; color: @success; }
QLabel[role="errorIcon"] { font-family: "@iconFamily"; font-size: 18px; color: @error; }
QFrame[role="dangerBox"] { background: @errorWash; border: 1px solid @errorBorder; border-radius: 8px; }
QFrame[role="dangerBox"] QLabel { background: transparent; border: none; }
QLineEdit[role="codeBox"] { font-size: 22px; padding: 8px 0px; }

QFrame[role="card"] { background: @surface; border: @cardBorderWidth solid @border; border-radius: @cardRadius; }
QFrame[role="card"] QLabel { background: transparent; border: none; }
QFrame[role="divider"] { background: @border; border: none; min-height: 1px; max-height: 1px; }

QLineEdit, QPlainTextEdit {
    background: @inputFill; color: @text; @hintFont
    border: @inputBorderWidth solid @border; border-radius: @inputRadius; padding: @inputPadding;
    selection-background-color: @selectionFill; selection-color: @onPrimary;
}
QLineEdit:focus, QPlainTextEdit:focus { border-color: @accent; }
QLineEdit:disabled, QPlainTextEdit:disabled { color: @muted; }

QPushButton {
    background: @accentFill; color: @onFilled; border: none; @filledFont
    padding: @filledPadding; border-radius: @filledRadius;
}
QPushButton:hover { background: @accentHover; }
QPushButton:pressed { background: @accentPressed; }
QPushButton:focus { outline: none; border: 2px solid @focusRing; padding: @filledPaddingFocus; }
QPushButton:disabled { background: @accentDisabled; color: @onFilledDisabled; }

QPushButton[variant="danger"] { background: @errorFill; color: @onFilled; }
QPushButton[variant="danger"]:hover { background: @errorHover; }
QPushButton[variant="danger"]:pressed { background: @errorPressed; }
QPushButton[variant="danger"]:disabled { background: @errorDisabled; }

QPushButton[variant="text"] {
    background: transparent; color: @accentText; @textFont padding: @textPadding; border: none; border-radius: 4px;
}
QPushButton[variant="text"]:hover { background: @accentWash; }
QPushButton[variant="text"]:focus { border: 2px solid @focusRing; padding: @textPaddingFocus; }
QPushButton[variant="text"]:disabled { background: transparent; color: @muted; }

QPushButton[variant="outlined"] {
    background: transparent; color: @text; @outlinedFont padding: @outlinedPadding;
    border: 1px solid @border; border-radius: @outlinedRadius;
}
QPushButton[variant="outlined"]:hover { background: @accentWash; }
QPushButton[variant="outlined"]:focus { border: 2px solid @focusRing; padding: @outlinedPaddingFocus; }
QPushButton[variant="outlined"]:disabled { color: @muted; }

QToolButton[variant="icon"], QLabel[role="icon"] { font-family: "@iconFamily"; font-size: 20px; }
QToolButton[variant="icon"] { background: transparent; color: @label; border: none; border-radius: 4px; padding: 4px; }
QToolButton[variant="icon"]:hover { background: @accentWash; }
QToolButton[variant="icon"]:focus { border: 2px solid @focusRing; padding: 2px; }
QToolButton[variant="icon"]:disabled { color: @muted; }

QLabel[role="dot"] { border-radius: 3px; }
QLabel#status-online, QLabel#status-offline { border-radius: 4px; } /* the devices' 8-pixel dots: round */
QLabel[role="tag"] { border-radius: 7px; padding: 0px 6px; font-size: 10px; }

QLabel[role="pill"] { border-radius: 8px; padding: 2px 8px; font-size: 11px; font-weight: 500; }
QFrame[role="pill"] { border-radius: 8px; }
QLabel[role="widePill"] { border-radius: 10px; padding: 2px 10px; font-size: 11px; font-weight: bold; }
QFrame[role="card"] QLabel[role="commandBlock"], QLabel[role="commandBlock"] {
    background: @inputFill; border-radius: 6px; padding: 8px 10px; font-family: "DejaVu Sans Mono", monospace;
    font-size: 12px;
}
QProgressBar[role="ring"] { border: none; background: @ringWash; border-radius: 3px; }
QProgressBar[role="ring"]::chunk { background: @accent; border-radius: 3px; }
QLabel[role="statusPill"] { border-radius: 8px; padding: 2px 8px; font-size: 11px; font-weight: 600; }
QLabel[role="statusTile"] { font-family: "@iconFamily"; font-size: 20px; border-radius: 8px; }
QFrame[role="statusBox"] { border-radius: 8px; }
QLabel[role="statusTitle"] { font-weight: 600; }
QPushButton[variant="access"] { border-radius: 6px; padding: 5px 12px; font-size: 12px; }
QPushButton[variant="tinted"] {
    color: @tintedInk; background: @tintedWash; border: none; border-radius: 6px; padding: 5px 10px; font-size: 12px;
}
QPushButton[variant="tinted"]:focus { border: 2px solid @focusRing; padding: 3px 8px; }
QToolButton[role="helpBadge"] {
    background: @accent; color: @onPrimary; border: none; border-radius: 9px; font-weight: 700; font-size: 11px;
    padding: 0px;
}
QToolButton[role="helpBadge"]:focus { border: 2px solid @text; }
QFrame[role="roundCard"] { background: @surface; border: 1px solid @border; border-radius: 10px; }
QFrame[role="roundCard"]:focus { border-color: @accent; }
QFrame[role="outlined"] { border: 1px solid @border; border-radius: 4px; }
QFrame[role="infoBox"] { background: @infoWash; border-radius: 8px; }
QFrame[role="tableHeader"] { background: @tableHeader; border-radius: 6px; }
QFrame[role="tableRow"] { border: none; border-bottom: 1px solid @border; }
@tones
@accessStatus
QCheckBox { spacing: 8px; }
QCheckBox:disabled { color: @muted; }
QCheckBox::indicator {
    width: 14px; height: 14px; border: 2px solid @label; border-radius: 3px; background: @inputFill;
}
QCheckBox::indicator:focus { border-color: @accent; }
QCheckBox::indicator:checked { background: @accent; border-color: @accent; image: url(:/korvane/widgets/icons/check.svg); }
QCheckBox::indicator:disabled { border-color: @muted; }

@menu
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }
QScrollBar::handle:vertical { background: @border; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0px; width: 0px; }

#confirm-barrier { background: @barrier; }
#confirm-dialog { background: @surface; border: 1px solid @border; border-radius: @cardRadius; }
#confirm-dialog QLabel { background: transparent; color: @text; font-size: 15px; }

#ai-panel-backdrop { background: @aiPanel; }
#ai-panel-divider { background: @border; }
#ai-panel-divider:focus { background: @accent; }
#ai-panel-sheet {
    background: @aiPanel; border-top-left-radius: 16px; border-top-right-radius: 16px; border: 1px solid @border;
}
#ai-panel-sheet-handle { background: @muted; border-radius: 2px; }
#ai-panel-sheet-handle:focus { background: @accent; }
#slash-confirm-barrier { background: @aiBarrier; }
)");

    // The 2-pixel focus ring takes its width from the padding, so a button keeps its size when it gets focus.
    auto inset = [](const QMarginsF& m) { return padding(m - QMarginsF(2, 2, 2, 2)); };

    // An outlined button already has a 1-pixel border, so focus adds just one: its margins are
    // raised by 1 before inset takes 2. A padding of 10 becomes 9, and 1 + 10 equals 2 + 9. The
    // other buttons have no border at rest and give up the full 2 pixels. tintedInk is measured on
    // the accent at 38 / 255, the same alpha that tintedWash writes, so these two numbers must
    // change together. A name missing from this list would leave its "@" in the sheet.
    return fill(kTemplate,
                {
                    {QStringLiteral("family"), theme.fontFamily},
                    {QStringLiteral("iconFamily"), kIconFamily},
                    {QStringLiteral("monoFamily"), QFontDatabase::systemFont(QFontDatabase::FixedFont).family()},
                    {QStringLiteral("menu"), menuRules},
                    {QStringLiteral("tones"), toneRules(theme)},
                    {QStringLiteral("accessStatus"), accessStatusRules(theme)},
                    {QStringLiteral("tintedInk"),
                     css(readableOn(c.accent, compositeOver(withAlpha(c.accent, 38 / 255.0), c.surface), c.text,
                                    kTintedTextContrast))},
                    {QStringLiteral("tintedWash"), wash(c.accent, 38)},
                    {QStringLiteral("infoWash"), wash(readableText(theme, c.accent), 28)},
                    {QStringLiteral("tableHeader"), wash(c.border, 110)},
                    {QStringLiteral("ringWash"), opacityWash(c.accent, 0.15)},
                    {QStringLiteral("text"), css(c.text)},
                    {QStringLiteral("label"), css(readableText(theme, c.inputLabel))},
                    {QStringLiteral("muted"), css(mutedColor(theme))},
                    {QStringLiteral("error"), css(c.error)},
                    {QStringLiteral("errorText"), css(readableText(theme, c.error))},
                    {QStringLiteral("errorFill"), css(errorFill)},
                    {QStringLiteral("errorWash"), css(withAlpha(c.error, 0.08))},
                    {QStringLiteral("errorBorder"), css(withAlpha(c.error, 0.4))},
                    {QStringLiteral("success"), css(successColor(theme))},
                    {QStringLiteral("errorHover"), css(errorFill.darker(110))},
                    {QStringLiteral("errorPressed"), css(errorFill.darker(125))},
                    {QStringLiteral("errorDisabled"), css(withAlpha(c.error, 0.4))},
                    {QStringLiteral("accent"), css(c.accent)},
                    {QStringLiteral("accentText"), css(readableText(theme, c.accent))},
                    {QStringLiteral("accentFill"), css(accentFill)},
                    {QStringLiteral("selectionFill"), css(readableFill(c.accent, c.onPrimary))},
                    {QStringLiteral("accentHover"), css(accentFill.darker(110))},
                    {QStringLiteral("accentPressed"), css(accentFill.darker(125))},
                    {QStringLiteral("accentDisabled"), css(withAlpha(c.accent, 0.4))},
                    {QStringLiteral("accentWash"), css(withAlpha(c.accent, 0.14))},
                    {QStringLiteral("focusRing"), css(c.accent.lighter(135))},
                    {QStringLiteral("onPrimary"), css(c.onPrimary)},
                    {QStringLiteral("onFilled"), css(onFilled)},
                    {QStringLiteral("onFilledDisabled"), css(withAlpha(onFilled, 0.7))},
                    {QStringLiteral("surface"), css(c.surface)},
                    {QStringLiteral("border"), css(c.border)},
                    {QStringLiteral("inputFill"), css(c.inputFill)},
                    {QStringLiteral("barrier"), css(barrier)},
                    {QStringLiteral("labelFont"), font(theme.input.label)},
                    {QStringLiteral("hintFont"), font(theme.input.hint)},
                    {QStringLiteral("inputBorderWidth"), px(theme.input.borderWidth)},
                    {QStringLiteral("inputRadius"), px(theme.input.cornerRadius)},
                    {QStringLiteral("inputPadding"), padding(theme.input.contentPadding)},
                    {QStringLiteral("cardBorderWidth"), px(theme.cardBorderWidth)},
                    {QStringLiteral("cardRadius"), px(theme.cardCornerRadius)},
                    {QStringLiteral("filledFont"), font(theme.filledButton.text)},
                    {QStringLiteral("filledPadding"), padding(theme.filledButton.padding)},
                    {QStringLiteral("filledPaddingFocus"), inset(theme.filledButton.padding)},
                    {QStringLiteral("filledRadius"), px(theme.filledButton.cornerRadius)},
                    {QStringLiteral("textFont"), font(theme.textButton.text)},
                    {QStringLiteral("textPadding"), padding(theme.textButton.padding)},
                    {QStringLiteral("textPaddingFocus"), inset(theme.textButton.padding)},
                    {QStringLiteral("outlinedFont"), font(theme.outlinedButton.text)},
                    {QStringLiteral("outlinedPadding"), padding(theme.outlinedButton.padding)},
                    {QStringLiteral("outlinedPaddingFocus"),
                     inset(theme.outlinedButton.padding + QMarginsF(1, 1, 1, 1))},
                    {QStringLiteral("outlinedRadius"), px(theme.outlinedButton.cornerRadius)},
                    // the assistant panel's place and its confirmation (the panel's own rules: assistantStyleSheet)
                    {QStringLiteral("aiPanel"), css(theme.assistant.panel)},
                    {QStringLiteral("aiBarrier"), css(theme.assistant.barrier)},
                }) +
        viewRules(theme);
}

// Returns the rules for one part of the assistant, for the caller to set on that part's widget.
// ThemeScope does not do this by itself, so after a theme change the sheet has to be requested
// again with the new theme.
QString assistantStyleSheet(const AppTheme& theme, AssistantPart part)
{
    const ThemeColors& c = theme.colors;
    // The aiState rules give icons their font and colour by property, while the sizes are tied to
    // object names: 36 pixels for the large state icon and 18 for the one in the header.
    static const QString kPanel = QStringLiteral(R"(
#ai-agent-panel { background: @surface; }
#ai-panel-header { border-bottom: 1px solid @border; }
#ai-panel-title { font-size: 13px; font-weight: 600; color: @text; }
#ai-panel-header QToolButton { color: @muted; padding: 0px; }
#ai-panel-header QToolButton:focus { border: 1px solid @accent; border-radius: 4px; }
QLabel[aiState="title"] { font-size: 15px; font-weight: 600; color: @text; }
QLabel[aiState="text"] { font-size: 12px; color: @muted; }
QLabel[aiState="icon"] { color: @accent; font-family: "@iconFamily"; }
#ai-state-icon { font-size: 36px; }
#ai-panel-icon { font-size: 18px; }
#ai-panel-error { color: @error; font-size: 12px; }
#ai-panel-composer { border-top: 1px solid @border; }
)");
    // The labels are made transparent and borderless one by one so that the bubble or code box
    // behind them shows through. The horizontal scroll bar is styled in full here because the base
    // sheet describes a handle for vertical bars only. The first #code-text rule gives its colour
    // to a widget of any class with that name; the second adds font and padding for labels.
    static const QString kMessages = QStringLiteral(R"(
QScrollArea#ai-messages, QWidget#ai-messages-content { background: transparent; }
QFrame#user-bubble { background: @aiUserBubble; border: 1px solid @aiUserBubbleBorder; border-radius: 14px; }
QFrame#agent-bubble { background: @surface; border: 1px solid @border; border-radius: 14px; }
QLabel#author { color: @aiMuted; font-size: 11px; font-weight: 600; background: transparent; border: none; }
QLabel#text-part { color: @text; font-size: 13px; background: transparent; border: none; }
QLabel#cut-note { color: @aiMuted; font-size: 12px; font-style: italic; background: transparent; border: none; }
QToolButton#copy-message-button, QToolButton#insert-button, QToolButton#copy-code-button {
    border: none; border-radius: 6px; background: transparent;
}
QToolButton#copy-message-button:hover, QToolButton#copy-message-button:focus { background: @aiTextWash; }
QToolButton#insert-button:hover, QToolButton#insert-button:focus,
QToolButton#copy-code-button:hover, QToolButton#copy-code-button:focus { background: @aiCodeLine; }
QFrame#code-part { background: @aiCodeBox; border: 1px solid @aiCodeLine; border-radius: 10px; }
QFrame#code-head {
    background: @aiCodeHead; border: none; border-top-left-radius: 10px; border-top-right-radius: 10px;
    border-bottom: 1px solid @aiCodeLine;
}
QLabel#code-language { color: @aiCodeLabel; font-size: 11px; background: transparent; border: none; }
QLabel#risky-badge {
    color: @onFilled; background: @error; border: none; border-radius: 6px; padding: 1px 6px; font-size: 11px;
    font-weight: 600;
}
#code-text { color: @aiCodeText; }
QLabel#code-text {
    background: transparent; border: none; padding: 8px 10px; font-family: "@codeFamily"; font-size: 12px;
}
QScrollArea#code-scroll { background: transparent; border: none; }
#code-part QScrollBar:horizontal { height: 8px; background: transparent; border: none; margin: 0 6px 2px 6px; }
#code-part QScrollBar::handle:horizontal { background: @aiCodeThumb; border-radius: 3px; min-width: 24px; }
#code-part QScrollBar::add-line:horizontal, #code-part QScrollBar::sub-line:horizontal { width: 0px; border: none; }
#code-part QScrollBar::add-page:horizontal, #code-part QScrollBar::sub-page:horizontal { background: transparent; }
)");
    // The box draws the border and the background, so the text field inside it has to be
    // transparent and borderless. Without that, the base sheet's rule for QPlainTextEdit would
    // draw a second frame within the first.
    static const QString kComposer = QStringLiteral(R"(
QFrame#composer-box { background: @aiField; border: 1px solid @border; border-radius: 16px; }
QPlainTextEdit#composer-field {
    background: transparent; border: none; color: @text; font-size: 13px; selection-background-color: @accent;
}
QListWidget#slash-command-menu {
    background: @surface; border: 1px solid @border; border-radius: 12px; padding: 4px 0px; outline: none;
}
)");
    // Set by each enumerator's branch and dereferenced right after the switch, so `part` must be
    // one of the three, and a new part needs its own branch.
    const QString* rules = nullptr;
    switch (part) {
    case AssistantPart::Panel:
        rules = &kPanel;
        break;
    case AssistantPart::Messages:
        rules = &kMessages;
        break;
    case AssistantPart::Composer:
        rules = &kComposer;
        break;
    }
    // One list of values serves all three templates. Names that the chosen template does not use
    // have no effect, so nothing has to be sorted by part. The lines, labels and scroll thumb of a
    // code box are the code text's colour at different strengths, which keeps them visible on the
    // box in either theme.
    return fill(*rules,
                {
                    {QStringLiteral("iconFamily"), kIconFamily},
                    {QStringLiteral("codeFamily"), codeFontFamily()},
                    {QStringLiteral("text"), css(c.text)},
                    {QStringLiteral("muted"), css(mutedColor(theme))},
                    {QStringLiteral("error"), css(c.error)},
                    {QStringLiteral("accent"), css(c.accent)},
                    {QStringLiteral("onFilled"), css(onFilledColor(theme))},
                    {QStringLiteral("surface"), css(c.surface)},
                    {QStringLiteral("border"), css(c.border)},
                    {QStringLiteral("aiField"), css(theme.assistant.field)},
                    {QStringLiteral("aiMuted"), css(theme.assistant.muted)},
                    {QStringLiteral("aiTextWash"), css(withAlpha(c.text, 0.08))},
                    {QStringLiteral("aiUserBubble"), css(theme.assistant.userBubble)},
                    {QStringLiteral("aiUserBubbleBorder"), css(withAlpha(c.accent, 0.35))},
                    {QStringLiteral("aiCodeBox"), css(theme.assistant.codeBox)},
                    {QStringLiteral("aiCodeHead"), css(theme.assistant.codeHead)},
                    {QStringLiteral("aiCodeText"), css(theme.assistant.codeText)},
                    {QStringLiteral("aiCodeLabel"), css(withAlpha(theme.assistant.codeText, 0.75))},
                    {QStringLiteral("aiCodeLine"), css(withAlpha(theme.assistant.codeText, 0.14))},
                    {QStringLiteral("aiCodeThumb"), css(withAlpha(theme.assistant.codeText, 0.3))},
                });
}

// The same family and the same 14 pixels as the sheet's QWidget rule, for code that measures or
// paints with a QFont. If one of the two sizes changes, the other has to follow, or measured text
// will not fit drawn text.
QFont interfaceFont(const AppTheme& theme)
{
    QFont f(theme.fontFamily);
    f.setPixelSize(14);
    return f;
}

QFont scaledFont(QFont font, double factor)
{
    // A font knows its size either in pixels or in points, and the other getter then returns -1,
    // so the unit that is set gets scaled. Pixels are cut to whole numbers: 14 * 0.85 = 11.9 gives
    // 11. The floor of 1 is needed because Qt refuses a pixel size of 0. The factor must be
    // positive.
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, int(font.pixelSize() * factor)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

// For icons painted or set by code. A widget whose sheet names a font ignores what setFont gives
// it, and there iconFontLook is the way in. `pixelSize` has to be above 0.
QFont iconFont(int pixelSize)
{
    QFont f(kIconFamily);
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoFontMerging); // a missing glyph shows as missing, not as a letter of another font
    return f;
}

QString iconFontLook(int pixelSize)
{
    // Written to be passed as the `look` of setTextColor or setTextRole: it ends with a semicolon,
    // so the colour can follow. For 18 it gives the icon family in quotes and then "font-size:
    // 18px;".
    return QStringLiteral("font-family: \"%1\"; font-size: %2px;").arg(iconFont(pixelSize).family()).arg(pixelSize);
}

QString codeFontFamily()
{
    // Chosen at the first call and kept for the rest of the process, so fonts have to be
    // registered before that; one added later is not noticed. The first family that is installed
    // wins, and the system's fixed-width font is the last resort, which means the result is usable
    // even when neither named family exists.
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("Menlo"))
        ? QStringLiteral("Menlo")
        : (QFontDatabase::hasFamily(QStringLiteral("DejaVu Sans Mono"))
               ? QStringLiteral("DejaVu Sans Mono")
               : QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return family;
}

// Meant to be called once the fonts are registered, since it asks the font database by name. The
// light theme's family stands for the interface text, next to the icon font.
bool interfaceFontsAvailable(QString* missing)
{
    QStringList absent;
    for (const QString& family : {buildLightTheme().fontFamily, kIconFamily}) {
        if (!QFontDatabase::hasFamily(family))
            absent << family;
    }
    // `missing` may be null. Otherwise it is written on success too, so text from an earlier call
    // does not remain; two absent families are joined with a comma.
    if (missing)
        *missing = absent.join(QStringLiteral(", "));
    return absent.isEmpty();
}

// Replaces fontconfig's current configuration for this process with one that rejects web font
// files. A font list that was already read from the earlier configuration does not change, so the
// call belongs before the first font lookup. On false the earlier configuration stays current.
bool leaveOutWebFontCopies()
{
    FcConfig* config = FcInitLoadConfig(); // the configuration files, no fonts yet
    // Nothing has been allocated or changed yet, so there is nothing to release.
    if (!config)
        return false;
    // The rule matches by file name, so the same family stays available through its other files.
    static const char kRule[] = "<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>"
                                "<glob>*.woff</glob><glob>*.woff2</glob></rejectfont></selectfont></fontconfig>";
    // The steps depend on their order: the reject rule must be in the configuration before the
    // fonts are scanned, because it filters the scan, and only a finished configuration is made
    // current. The first failure ends the chain and skips the rest.
    const bool built = FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRule), FcTrue) &&
        FcConfigBuildFonts(config) && FcConfigSetCurrent(config);
    FcConfigDestroy(config); // the current configuration holds its own reference
    return built;
}

namespace {

// Qt 6.4's style sheets draw a field's hint in the sheet's text colour at half its alpha, which does not read
// (3.2:1 on the light theme's fields). Whenever a sheet has set a themed field's palette, the hint takes the
// theme's muted colour again, which reads on fields.
class ReadableHints : public QObject {
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees the events of all widgets; the event type is tested
    // first because it rules out nearly all of them at little cost. Each path returns false, since
    // the filter only adds to the event and the field still has to handle it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PaletteChange ||
            !(qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched) ||
              qobject_cast<QTextEdit*>(watched)))
            return false;
        auto* field = static_cast<QWidget*>(watched);
        // The theme is looked up anew for each event, so a field moved to another window or a
        // theme changed since is taken into account. Fields outside any scope keep their palette.
        const ThemeScope* scope = ThemeScope::nearest(field);
        if (!scope)
            return false;
        const QColor hint = mutedColor(scope->theme());
        QPalette palette = field->palette();
        // All three groups are compared because a sheet may set them apart. The test also ends a
        // recursion: setPalette below sends another PaletteChange, the filter runs again inside
        // it, finds the hint in place in each group and returns.
        const auto taken = [&](QPalette::ColorGroup group) {
            return palette.color(group, QPalette::PlaceholderText) == hint;
        };
        if (taken(QPalette::Active) && taken(QPalette::Inactive) && taken(QPalette::Disabled))
            return false; // this change is ours, or left the hint alone
        // Without a group, this writes active, inactive and disabled at once, which is exactly
        // what the test above looks for. The rest of the palette is passed back as it was read.
        palette.setColor(QPalette::PlaceholderText, hint);
        field->setPalette(palette);
        return false;
    }
};

void installReadableHints()
{
    // A static local is initialised once per process, so further scopes do not add further
    // filters. The application object owns the filter, and it must exist by the time the first
    // scope is made.
    static const bool installed = [] {
        qApp->installEventFilter(new ReadableHints(qApp));
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

// The owner becomes the QObject parent: it deletes the scope with itself, and nearest finds the
// scope among its children. It must not be null, as _apply uses it at once. The hint filter is
// installed before _apply so that it already sees the palette changes of the first sheet. No
// signal is sent, since nobody can be connected yet.
ThemeScope::ThemeScope(const AppTheme& theme, QWidget* owner)
    : QObject(owner)
    , _theme(theme)
    , _owner(owner)
{
    // Every themed window shows icons from the icon font; readers hear their meaning, not their codes.
    installIconGlyphAccess();
    installReadableHints();
    _apply();
}

AppTheme themeDialogWindow(QWidget* dialog)
{
    // With a parent, the search starts there, so the dialog follows the window that opened it and
    // a scope directly on the dialog is not consulted. Without a parent, the dialog itself is the
    // starting point.
    const QObject* opener = dialog->parentWidget() ? static_cast<const QObject*>(dialog->parentWidget()) : dialog;
    const AppTheme theme = ThemeScope::themeOf(opener);
    // Only the palette is set here; a child dialog gets the rules from its parent's sheet. Filling
    // the background makes Qt paint the palette's Window colour behind the content. The theme is
    // returned so that the caller can colour its own parts without looking it up again.
    dialog->setPalette(themePalette(theme));
    dialog->setAutoFillBackground(true);
    return theme;
}

// The signal comes last, so a listener that calls theme() or themeOf already gets the new theme
// and finds the sheet and palette in place. An equal theme is not filtered out: it is applied and
// announced again.
void ThemeScope::setTheme(const AppTheme& theme)
{
    _theme = theme;
    _apply();
    emit themeChanged();
}

// Shared by the constructor and setTheme, and needs _theme to be up to date. Everything is set on
// the owner, and its descendants inherit it from there.
void ThemeScope::_apply()
{
    // The style sheet first: replacing it restores the palette and font the owner had before the old sheet.
    _owner->setStyleSheet(themeStyleSheet(_theme));
    _owner->setPalette(themePalette(_theme));
    _owner->setFont(interfaceFont(_theme));
}

// Begins with the object itself, then goes up parent by parent, so a scope on an inner widget
// takes precedence over the window's. The walk passes from a dialog to its opener, because that is
// its parent.
ThemeScope* ThemeScope::nearest(const QObject* object)
{
    for (; object; object = object->parent()) {
        // The empty name matches a child of any name. The search is limited to direct children: a
        // recursive one would also find a scope belonging to some widget further down, whose theme
        // does not apply to `object`.
        if (auto* scope = object->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

// Returns a copy, which stays valid when the scope goes but does not follow later changes. A null
// object or one outside any scope gets the light theme, so callers need no check of their own.
AppTheme ThemeScope::themeOf(const QObject* object)
{
    if (const ThemeScope* scope = nearest(object))
        return scope->theme();
    return buildLightTheme();
}

} // namespace korvane
