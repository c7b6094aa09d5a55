#include "widgets/ThemeStyle.h"

#include "utils/ColorUtils.h"
#include "widgets/common/IconGlyphAccess.h"

#include <QApplication>
#include <QFontDatabase>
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

const QString kIconFamily = QStringLiteral("Material Icons");

// A colour as the style sheet writes it.
QString css(const QColor& c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QString px(qreal value)
{
    return QString::number(value, 'g', 4) + QStringLiteral("px");
}

// "top right bottom left" paddings from the theme's margins.
QString padding(const QMarginsF& m)
{
    return QStringLiteral("%1 %2 %3 %4").arg(px(m.top()), px(m.right()), px(m.bottom()), px(m.left()));
}

QString font(const ThemeTextStyle& style)
{
    return QStringLiteral("font-size: %1; font-weight: %2;").arg(px(style.pointSize)).arg(style.weight);
}

// Replaces every "@name" in `text` with its value; longer names first, so "@text" never eats "@textMuted".
QString fill(QString text, QList<std::pair<QString, QString>> values)
{
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, value] : values)
        text.replace(QLatin1Char('@') + name, value);
    return text;
}

} // namespace

QList<QColor> textSurfaces(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    return {c.background, c.surface, c.inputFill, compositeOver(withAlpha(c.accent, 0.14), c.surface),
            compositeOver(withAlpha(c.error, 0.14), c.surface)};
}

QColor readableText(const AppTheme& theme, const QColor& color)
{
    QColor ink = color;
    // Each step moves toward the text colour, away from every surface: one pass reads on all of them.
    for (const QColor& surface : textSurfaces(theme))
        ink = readableOn(ink, surface, theme.colors.text, kTextContrast);
    return ink;
}

QColor readableFill(const QColor& color, const QColor& ink)
{
    // The contrast of two colours is symmetric: a fill that reads against the ink is one the ink reads on.
    const QColor away = relativeLuminance(ink) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    return readableOn(color, ink, away, kTextContrast);
}

QColor mutedColor(const AppTheme& theme)
{
    return readableText(theme, theme.colors.inputHint);
}

QColor successColor(const AppTheme& theme)
{
    // The theme data has no colour for good news; a green that reads on either background.
    return readableText(theme, theme.dark ? QColor(0x66, 0xBB, 0x6A) : QColor(0x2E, 0x7D, 0x32));
}

QColor textRoleColor(const AppTheme& theme, TextRole role)
{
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
        // The theme data has no colour for a caution; an amber, readable on the theme's surfaces.
        return readableText(theme, QColor(0xF5, 0x9E, 0x0B));
    }
    return theme.colors.text;
}

namespace {

struct ToneName {
    Tone tone;
    const char* name;
};
constexpr ToneName kToneNames[] = {
    {Tone::Plain, "plain"},       {Tone::Neutral, "neutral"}, {Tone::Accent, "accent"},
    {Tone::Positive, "positive"}, {Tone::Caution, "caution"}, {Tone::Error, "error"},
};

// A wash of `c` as the sheet writes it, its alpha out of 255.
QString wash(const QColor& c, int alpha)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

// The rules of the tones: the text colour of tinted labels and icon buttons, and the wash under a pill.
// The tinted button's label keeps a little more than kTextContrast on its wash, as the status texts on theirs.
constexpr double kTintedTextContrast = 4.8;

QString toneRules(const AppTheme& theme)
{
    QString rules;
    for (const ToneName& t : kToneNames) {
        const QColor c = toneColor(theme, t.tone);
        rules += QStringLiteral(
                     "QLabel[tone=\"%1\"], QToolButton[tone=\"%1\"] { color: %2; }\n"
                     "QLabel[role=\"pill\"][tone=\"%1\"], QFrame[role=\"pill\"][tone=\"%1\"] { background: %3; }\n")
                     .arg(QLatin1String(t.name), c.name(), wash(c, 38));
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
        QColor tint = base;
        tint.setAlpha(alpha);
        return readableOn(base, compositeOver(tint, c.surface), c.text, kTintedTextContrast).name();
    };
    QString rules;
    const std::pair<const char*, TextRole> states[] = {
        {"positive", TextRole::Success}, {"error", TextRole::Error}, {"accent", TextRole::Accent}};
    for (const auto& [name, role] : states) {
        const QColor base = textRoleColor(theme, role);
        rules +=
            QStringLiteral("QLabel[role=\"statusPill\"][tone=\"%1\"], QLabel[role=\"statusTile\"][tone=\"%1\"]"
                           " { color: %2; background: %3; }\n"
                           "QFrame[role=\"statusBox\"][tone=\"%1\"] { background: %4; border: 1px solid %5; }\n"
                           "QLabel[role=\"statusTitle\"][tone=\"%1\"] { color: %6; }\n")
                .arg(QLatin1String(name), ink(base, 38), wash(base, 38), wash(base, 22), wash(base, 70), ink(base, 22));
    }
    const std::pair<const char*, QColor> buttons[] = {{"accent", c.accent}, {"error", c.error}};
    for (const auto& [name, color] : buttons) {
        const QColor fill = readableFill(color, Qt::white);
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
    case Tone::Caution:
        return QColor(0xF5, 0x9E, 0x0B);
    case Tone::Error:
        return theme.colors.error;
    }
    return theme.colors.text;
}

void setTone(QWidget* widget, Tone tone)
{
    for (const ToneName& t : kToneNames) {
        if (t.tone != tone || widget->property("tone").toString() == QLatin1String(t.name))
            continue;
        widget->setProperty("tone", QLatin1String(t.name));
        // A sheet reads properties when it polishes: a widget already shown is polished again.
        if (widget->testAttribute(Qt::WA_WState_Polished)) {
            widget->style()->unpolish(widget);
            widget->style()->polish(widget);
        }
    }
}

void setStyleSheetOnce(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme)
{
    setStyleSheetOnce(widget,
                      role == TextRole::Plain ? QString()
                                              : QStringLiteral("color:%1;").arg(textRoleColor(theme, role).name()));
}

void setTextRole(QWidget* widget, TextRole role)
{
    setTextRole(widget, role, ThemeScope::themeOf(widget));
}

void setTextRole(QWidget* widget, TextRole role, const AppTheme& theme, const QString& look)
{
    setStyleSheetOnce(widget, look + QStringLiteral(" color:%1;").arg(textRoleColor(theme, role).name()));
}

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
    const ThemeColors& c = theme.colors;
    return fill(kTemplate,
                {
                    {QStringLiteral("family"), theme.fontFamily},
                    {QStringLiteral("surface"), css(c.surface)},
                    {QStringLiteral("border"), css(c.border)},
                    {QStringLiteral("accentWash"), css(withAlpha(c.accent, 0.14))},
                });
}

QString themeStyleSheet(const AppTheme& theme)
{
    const ThemeColors& c = theme.colors;
    // The dialog barrier darkens the window the way a modal sheet does in either theme.
    const QColor barrier = withAlpha(QColor(Qt::black), theme.dark ? 0.6 : 0.45);
    // Filled buttons (accent or error) carry white text in both themes, on fills dark enough for it; a hovered
    // or pressed button darkens further.
    const QColor onFilled(Qt::white);
    const QColor accentFill = readableFill(c.accent, onFilled);
    const QColor errorFill = readableFill(c.error, onFilled);
    const QString menuRules = contextMenuStyleSheet(theme);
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

QLabel[role="pill"] { border-radius: 8px; padding: 2px 8px; font-size: 11px; font-weight: 500; }
QFrame[role="pill"] { border-radius: 8px; }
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
)");

    // The 2-pixel focus ring takes its width from the padding, so a button keeps its size when it gets focus.
    auto inset = [](const QMarginsF& m) { return padding(m - QMarginsF(2, 2, 2, 2)); };

    return fill(
        kTemplate,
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
            {QStringLiteral("outlinedPaddingFocus"), inset(theme.outlinedButton.padding + QMarginsF(1, 1, 1, 1))},
            {QStringLiteral("outlinedRadius"), px(theme.outlinedButton.cornerRadius)},
        });
}

QFont interfaceFont(const AppTheme& theme)
{
    QFont f(theme.fontFamily);
    f.setPixelSize(14);
    return f;
}

QFont iconFont(int pixelSize)
{
    QFont f(kIconFamily);
    f.setPixelSize(pixelSize);
    f.setStyleStrategy(QFont::NoFontMerging); // a missing glyph shows as missing, not as a letter of another font
    return f;
}

QString iconFontLook(int pixelSize)
{
    return QStringLiteral("font-family: \"%1\"; font-size: %2px;").arg(iconFont(pixelSize).family()).arg(pixelSize);
}

bool interfaceFontsAvailable(QString* missing)
{
    QStringList absent;
    for (const QString& family : {buildLightTheme().fontFamily, kIconFamily}) {
        if (!QFontDatabase::hasFamily(family))
            absent << family;
    }
    if (missing)
        *missing = absent.join(QStringLiteral(", "));
    return absent.isEmpty();
}

bool leaveOutWebFontCopies()
{
    FcConfig* config = FcInitLoadConfig(); // the configuration files, no fonts yet
    if (!config)
        return false;
    static const char kRule[] = "<?xml version=\"1.0\"?><fontconfig><selectfont><rejectfont>"
                                "<glob>*.woff</glob><glob>*.woff2</glob></rejectfont></selectfont></fontconfig>";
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
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PaletteChange ||
            !(qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched) ||
              qobject_cast<QTextEdit*>(watched)))
            return false;
        auto* field = static_cast<QWidget*>(watched);
        const ThemeScope* scope = ThemeScope::nearest(field);
        if (!scope)
            return false;
        const QColor hint = mutedColor(scope->theme());
        QPalette palette = field->palette();
        const auto taken = [&](QPalette::ColorGroup group) {
            return palette.color(group, QPalette::PlaceholderText) == hint;
        };
        if (taken(QPalette::Active) && taken(QPalette::Inactive) && taken(QPalette::Disabled))
            return false; // this change is ours, or left the hint alone
        palette.setColor(QPalette::PlaceholderText, hint);
        field->setPalette(palette);
        return false;
    }
};

void installReadableHints()
{
    static const bool installed = [] {
        qApp->installEventFilter(new ReadableHints(qApp));
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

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
    const QObject* opener = dialog->parentWidget() ? static_cast<const QObject*>(dialog->parentWidget()) : dialog;
    const AppTheme theme = ThemeScope::themeOf(opener);
    dialog->setPalette(themePalette(theme));
    dialog->setAutoFillBackground(true);
    return theme;
}

void ThemeScope::setTheme(const AppTheme& theme)
{
    _theme = theme;
    _apply();
    emit themeChanged();
}

void ThemeScope::_apply()
{
    // The style sheet first: replacing it restores the palette and font the owner had before the old sheet.
    _owner->setStyleSheet(themeStyleSheet(_theme));
    _owner->setPalette(themePalette(_theme));
    _owner->setFont(interfaceFont(_theme));
}

ThemeScope* ThemeScope::nearest(const QObject* object)
{
    for (; object; object = object->parent()) {
        if (auto* scope = object->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

AppTheme ThemeScope::themeOf(const QObject* object)
{
    if (const ThemeScope* scope = nearest(object))
        return scope->theme();
    return buildLightTheme();
}

} // namespace korvane
