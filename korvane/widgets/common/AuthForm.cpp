/*
 * Builds the common parts of the account screens: a scrolling frame with one centred card, a
 * header, and factories for labels and buttons. AuthFrame creates its layout once, then refits the
 * card on each resize, so callers fill the same content layout at any width. Looks are chosen
 * through the dynamic properties "role" and "variant", and a later change to one shows only after
 * repolish().
 */
#include "widgets/common/AuthForm.h"

#include "config/WindowWidths.h"
#include "services/ApiService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ProductLogo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace korvane {

AuthFrame::AuthFrame(int cardWidth, QWidget* parent)
    : QWidget(parent)
    , _cardWidth(cardWidth)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _scroll = new QScrollArea(this);
    // The area grows to fill the viewport; without this it would keep its own size and the
    // stretches would have no spare room in which to centre the card.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(_scroll);

    auto* area = new QWidget;
    auto* rows = new QVBoxLayout(area);
    rows->setContentsMargins(16, 24, 16, 24);
    rows->addStretch(1);
    auto* row = new QHBoxLayout;
    // _applyWidth() addresses this row by index: 0 is the left stretch, 1 the card, 2 the right
    // stretch. Adding or reordering items here means changing the indexes there.
    _row = row;
    row->addStretch(1);
    _card = new QFrame(area);
    _card->setObjectName(QStringLiteral("auth-card"));
    _content = new QVBoxLayout(_card);
    _content->setContentsMargins(32, 32, 32, 32);
    _content->setSpacing(12);
    row->addWidget(_card);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    _scroll->setWidget(area);
    // Has to come last, since it uses _row, _card and _content; it also gives the card its first
    // role before any resize arrives.
    _applyWidth();
}

void AuthFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _applyWidth();
}

void AuthFrame::_applyWidth()
{
    // Measures the frame itself, not the top-level window. A width exactly equal to the limit
    // counts as wide.
    const bool narrow = width() < kNarrowWindowWidth;
    // Narrow: the card takes the whole row; wide: it keeps its width between two equal stretches.
    _row->setStretch(0, narrow ? 0 : 1);
    _row->setStretch(2, narrow ? 0 : 1);
    _row->setStretch(1, narrow ? 1 : 0);
    if (narrow) {
        // setFixedWidth() below pins both minimum and maximum, so both must be released here or
        // the card would stay at _cardWidth after the window shrinks.
        _card->setMinimumWidth(0);
        _card->setMaximumWidth(QWIDGETSIZE_MAX);
        _card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        _content->setContentsMargins(8, 8, 8, 8);
    } else {
        _card->setFixedWidth(_cardWidth);
        _content->setContentsMargins(32, 32, 32, 32);
    }
    // Restyles only when the layout flips, not on every resize step. _narrow starts false, so a
    // first call in a wide frame sees no flip; the missing role is what lets "card" be set then.
    if (narrow != _narrow || !_card->property("role").isValid()) {
        _narrow = narrow;
        _card->setProperty("role", narrow ? QStringLiteral("plain") : QStringLiteral("card"));
        repolish(_card);
    }
}

AuthHeader::AuthHeader(QWidget* parent)
{
    widget = new QWidget(parent);
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(6);
    auto* logo = new QLabel(widget);
    logo->setObjectName(QStringLiteral("auth-logo"));
    // The pixel ratio is read once, here; with no parent it falls back to 1.0.
    logo->setPixmap(productLogo(48, parent ? parent->devicePixelRatioF() : 1.0));
    logo->setFixedSize(48, 48);
    name = new QLabel(widget);
    name->setObjectName(QStringLiteral("auth-app-name"));
    name->setProperty("role", QStringLiteral("title"));
    name->setAlignment(Qt::AlignCenter);
    subtitle = new QLabel(widget);
    subtitle->setObjectName(QStringLiteral("auth-subtitle"));
    subtitle->setProperty("role", QStringLiteral("subtitle"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addWidget(name);
    column->addWidget(subtitle);
}

QLabel* makeMessageLabel(const QString& objectName, const QString& role, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setProperty("role", role);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // QLabel's default is to detect rich text, which would render markup in a message instead of
    // showing it literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* makeWideButton(const QString& objectName, const QString& variant, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    if (!variant.isEmpty())
        button->setProperty("variant", variant);
    button->setAutoDefault(true); // Enter presses the focused button
    button->setFocusPolicy(Qt::StrongFocus);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

QPushButton* makeLinkButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("text"));
    button->setAutoDefault(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void repolish(QWidget* widget)
{
    // Property selectors are evaluated when a widget is polished, so setProperty() alone leaves
    // the old look in place.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

} // namespace korvane
