/*
 * Lays out the tab widgets it is handed in a scroll area without visible bars and moves them
 * sideways with two buttons. The hidden horizontal bar holds the only scroll position: a press
 * animates its value, and a view that gets the focus is brought into sight through it too. The
 * bar's change signals lead back to updateScrollButtons, which keeps two flags that both gate the
 * presses and decide how the buttons look.
 */
#include "screens/workspaces/ScrollableTabRow.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "screens/workspaces/WorkspaceStripLook.h"

#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>

#include <algorithm>

namespace korvane {

ScrollableTabRow::ScrollableTabRow(int endSpace, bool dark, QWidget* parent)
    : QWidget(parent)
    , _endSpace(endSpace)
    , _dark(dark)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto makeButton = [this](char16_t glyph, const QString& tip, const char* name) {
        QToolButton* b = strip::glyphButton(glyph, tip, 18, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedWidth(24);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        return b;
    };
    _left = makeButton(strip::Glyph::chevronLeft, QString(), "tab-scroll-left");
    _right = makeButton(strip::Glyph::chevronRight, QString(), "tab-scroll-right");
    _applyTexts();

    _area = new QScrollArea(this);
    _area->setObjectName(QStringLiteral("tab-scroll-area"));
    _area->setFrameShape(QFrame::NoFrame);
    _area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list is stretched to the viewport while the tabs are few. The minimum-size constraint
    // set on its layout below keeps it from shrinking under their total width, and the excess
    // becomes the scroll range.
    _area->setWidgetResizable(true);
    _area->setFocusPolicy(Qt::NoFocus);
    _area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    _area->viewport()->setAutoFillBackground(false);
    _list = new QWidget();
    _list->setObjectName(QStringLiteral("tab-scroll-list"));
    _list->setAutoFillBackground(false);
    _listLayout = new QHBoxLayout(_list);
    _listLayout->setContentsMargins(_endSpace, 0, _endSpace, 0);
    _listLayout->setSpacing(0);
    _listLayout->setSizeConstraint(QLayout::SetMinimumSize);
    _listLayout->addStretch(1);
    _area->setWidget(_list);

    layout->addWidget(_left);
    layout->addWidget(_area, 1);
    layout->addWidget(_right);

    _animation = new QVariantAnimation(this);
    _animation->setDuration(kTabScrollMillis);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { _area->horizontalScrollBar()->setValue(v.toInt()); });

    QScrollBar* bar = _area->horizontalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &ScrollableTabRow::updateScrollButtons);
    connect(bar, &QScrollBar::rangeChanged, this, &ScrollableTabRow::updateScrollButtons);
    connect(_left, &QAbstractButton::clicked, this, [this] {
        if (_canScrollLeft)
            scrollBy(-kTabScrollStep);
    });
    connect(_right, &QAbstractButton::clicked, this, [this] {
        if (_canScrollRight)
            scrollBy(kTabScrollStep);
    });
    // Both flags start false and updateScrollButtons returns early while nothing changes, so the
    // disabled look has to be applied once here.
    _applyButtonState();
}

void ScrollableTabRow::setViews(const QList<QWidget*>& views)
{
    // Empties the layout, the trailing stretch included. Deleting an item frees the layout's entry
    // and not the widget: a dropped view stays a hidden child of the list until its owner deletes
    // or moves it.
    while (QLayoutItem* item = _listLayout->takeAt(0)) {
        if (QWidget* w = item->widget(); w && !views.contains(w)) {
            w->removeEventFilter(this);
            w->hide();
        }
        delete item;
    }
    _views.clear();
    for (QWidget* view : views) {
        if (view->parentWidget() != _list)
            view->setParent(_list);
        // Installing the filter again only moves it, so a view kept across calls is still filtered
        // once.
        view->installEventFilter(this);
        _listLayout->addWidget(view);
        view->show();
        _views << view;
    }
    _listLayout->addStretch(1);
    // After the layout settled (a rebuild with new inputs).
    QTimer::singleShot(0, this, &ScrollableTabRow::updateScrollButtons);
}

void ScrollableTabRow::setDark(bool dark)
{
    _dark = dark;
}

int ScrollableTabRow::offset() const
{
    return _area->horizontalScrollBar()->value();
}

int ScrollableTabRow::maxExtent() const
{
    return _area->horizontalScrollBar()->maximum();
}

// Measures from where the list stands now, not from the end of a running move: a 220 px press that
// arrives at 100 on the way from 0 to 220 aims at 320. From 150, a step of -220 gives -70 and is
// clamped to 0. A running animation is stopped even when the target is the present position, so
// that it cannot go on moving the bar.
void ScrollableTabRow::scrollBy(int distance)
{
    QScrollBar* bar = _area->horizontalScrollBar();
    const int from = bar->value();
    const int target = std::clamp(from + distance, bar->minimum(), bar->maximum());
    _animation->stop();
    if (target == from)
        return;
    _animation->setStartValue(from);
    _animation->setEndValue(target);
    _animation->start();
}

void ScrollableTabRow::updateScrollButtons()
{
    QScrollBar* bar = _area->horizontalScrollBar();
    // With a range of 0 to 300 the right button works up to 298 and is off at 299 and 300; an
    // empty range, 0 to 0, turns both off.
    const bool left = bar->value() > bar->minimum() + 1;
    const bool right = bar->value() < bar->maximum() - 1;
    if (left == _canScrollLeft && right == _canScrollRight)
        return;
    _canScrollLeft = left;
    _canScrollRight = right;
    _applyButtonState();
}

void ScrollableTabRow::_applyButtonState()
{
    _left->setEnabled(_canScrollLeft);
    _right->setEnabled(_canScrollRight);
    strip::setDimmed(_left, !_canScrollLeft);
    strip::setDimmed(_right, !_canScrollRight);
}

bool ScrollableTabRow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::ChildAdded) {
        // Jumps there without the animation; the event is passed on, so the view still handles its
        // focus.
        if (auto* w = qobject_cast<QWidget*>(watched); w && event->type() == QEvent::FocusIn)
            _area->ensureWidgetVisible(w, 0, 0);
    }
    return QWidget::eventFilter(watched, event);
}

void ScrollableTabRow::_applyTexts()
{
    const AppLocalizations& t = localizationsOrEnglish(this);
    for (const auto& [button, name] : {std::pair{_left, t.scrollTabsLeft()}, std::pair{_right, t.scrollTabsRight()}}) {
        button->setToolTip(name);
        button->setAccessibleName(name);
    }
}

void ScrollableTabRow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        _applyTexts();
}

} // namespace korvane
