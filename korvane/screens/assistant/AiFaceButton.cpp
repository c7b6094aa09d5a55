/*
 * Paints a tool button's whole face from stored values and leaves clicks, focus and the menu to
 * QToolButton. The setters store their value and ask for a repaint, a new layout or both,
 * depending on whether the width can change. The text's width is worked out in one place,
 * _textWidth, which sizeHint, shownText and paintEvent all go through, so the size asked for
 * matches what is drawn. The glyph and the progress circle share one slot, and the circle wins
 * while its angle is not negative.
 */
#include "screens/assistant/AiFaceButton.h"

#include "screens/assistant/AiGlyphIcons.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/MaterialIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace korvane {

namespace {

constexpr int kGlyph = 16;
constexpr int kChevron = 16;
constexpr int kPad = 10;
constexpr int kGap = 6;
constexpr int kHeight = 30;

} // namespace

AiFaceButton::AiFaceButton(Look look, QWidget* parent)
    : QToolButton(parent)
    , _look(look)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The face is painted here; a menu opens at once on a click or on Space. A button without a menu (send) keeps
    // the plain mode, in which assistive technology is offered its press action.
    if (look != Look::round)
        setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The font size set here is the one fontMetrics() measures in, so the face's width depends on
    // it. The style's own menu arrow is removed because paintEvent draws the chevron itself.
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; font-size: 13px; }"
                                 "QToolButton::menu-indicator { image: none; width: 0px; }"));
}

void AiFaceButton::setTheme(const AppTheme& theme)
{
    _theme = theme;
    update();
}

void AiFaceButton::setGlyph(char16_t glyph)
{
    _glyph = glyph;
    update();
}

void AiFaceButton::setFaceText(const QString& text)
{
    if (text == _text)
        return;
    _text = text;
    setAccessibleDescription(text);
    updateGeometry();
    update();
}

void AiFaceButton::setMaxFaceWidth(int width)
{
    if (width == _maxWidth)
        return;
    _maxWidth = width;
    updateGeometry();
    update();
}

void AiFaceButton::setChevron(bool chevron)
{
    _chevron = chevron;
    updateGeometry();
    update();
}

void AiFaceButton::setProgress(int angle)
{
    // Turning the circle, say from 30 to 60 degrees, only repaints. Going from -1 to 0 or back can
    // add or remove the slot, so the layout has to ask for the size again.
    const bool slotChanged = (angle >= 0) != (_progress >= 0);
    _progress = angle;
    if (slotChanged)
        updateGeometry();
    update();
}

int AiFaceButton::_fixedWidth() const
{
    const bool glyphSlot = _glyph || _progress >= 0;
    // A glyph and a chevron give 20 + 22 + 18 = 60 pixels, a chevron alone 38. The 2 is the gap
    // between text and chevron that paintEvent leaves as well.
    return kPad * 2 + (glyphSlot ? kGlyph + kGap : 0) + (_chevron ? kChevron + 2 : 0);
}

int AiFaceButton::_textWidth(int outer) const
{
    if (_text.isEmpty())
        return 0;
    const int natural = fontMetrics().horizontalAdvance(_text) + 1;
    // With fixed parts of 38, a maximum of 160 and an outer width of 200, the text gets at most
    // 122 pixels. In an outer width of 30 it gets 0 instead of a negative width.
    return std::max(0, std::min(natural, std::min(_maxWidth, outer) - _fixedWidth()));
}

void AiFaceButton::setShrinkable(bool shrinkable)
{
    _shrinkable = shrinkable;
    setSizePolicy(shrinkable ? QSizePolicy::Preferred : QSizePolicy::Fixed, QSizePolicy::Fixed);
    updateGeometry();
}

QString AiFaceButton::shownText() const
{
    // Depends on the current width, so the result can change with the layout while the text stays
    // the same.
    return fontMetrics().elidedText(_text, Qt::ElideRight, _textWidth(width()));
}

QSize AiFaceButton::sizeHint() const
{
    if (_look == Look::round)
        return {38, 38};
    // The outer limit matters when the maximum is smaller than the fixed parts: the text is then 0
    // wide, and the hint still keeps to the maximum.
    return {std::min(_fixedWidth() + _textWidth(_maxWidth), _maxWidth), kHeight};
}

QSize AiFaceButton::minimumSizeHint() const
{
    // A shrinkable face gives way down to its glyph and chevron (without the right padding), its text elided;
    // the others show all of it.
    if (_shrinkable)
        return {std::min(_fixedWidth() - kPad, sizeHint().width()), kHeight};
    return sizeHint();
}

void AiFaceButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inside the widget, so that antialiased edges are not clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = isEnabled();
    const bool hot = enabled && (underMouse() || isDown());
    const QColor accent = _theme.colors.accent;
    const QColor muted = _theme.assistant.muted;
    const QColor text = _theme.colors.text;

    if (_look == Look::round) {
        QColor fill = _progress >= 0 || !enabled ? muted : accent;
        if (hot)
            fill = fill.lighter(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(r);
        if (hasFocus()) {
            p.setPen(QPen(text, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        }
        const int icon = 18;
        const QRect iconRect(QPoint(int(r.center().x()) - icon / 2 + 1, int(r.center().y()) - icon / 2 + 1),
                             QSize(icon, icon));
        if (_progress >= 0)
            aiProgressIcon(_theme.assistant.onAccent, icon, _progress).paint(&p, iconRect);
        else
            aiGlyphIcon(_glyph, _theme.assistant.onAccent, icon).paint(&p, iconRect);
        return;
    }

    // A plain face uses the normal text colour; the muted one marks a disabled button here.
    const QColor ink = !enabled ? muted : (_look == Look::pill ? accent : text);
    const qreal radius = r.height() / 2;
    if (_look == Look::pill) {
        QColor tint = accent;
        tint.setAlphaF(hot ? 0.24f : 0.14f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(r, radius, radius);
    } else if (hot) {
        QColor tint = text;
        tint.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(r, radius, radius);
    }
    if (hasFocus()) {
        p.setPen(QPen(accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

    int x = kPad;
    const int mid = height() / 2;
    if (_progress >= 0) {
        // The circle is 14 pixels wide and set in by 1, and x then moves on as far as for a glyph,
        // so the text stays put when one replaces the other.
        aiProgressIcon(ink, kGlyph - 2, _progress)
            .paint(&p, QRect(x + 1, mid - (kGlyph - 2) / 2, kGlyph - 2, kGlyph - 2));
        x += kGlyph + kGap;
    } else if (_glyph) {
        aiGlyphIcon(_glyph, ink, kGlyph).paint(&p, QRect(x, mid - kGlyph / 2, kGlyph, kGlyph));
        x += kGlyph + kGap;
    }
    p.setPen(ink);
    p.setFont(font());
    // The same width shownText elides to, so the text fits its rectangle and the chevron follows
    // directly after it.
    const int textWidth = _textWidth(width());
    p.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
    x += textWidth;
    if (_chevron)
        aiGlyphIcon(MaterialIcon::expandMore, ink, kChevron)
            .paint(&p, QRect(x + 2, mid - kChevron / 2, kChevron, kChevron));
}

} // namespace korvane
