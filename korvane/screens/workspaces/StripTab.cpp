/*
 * Draws one tab and turns mouse, keyboard and screen-reader input into signals. A tap does not
 * select the tab by itself: the look changes only when setActive is called from outside. setLabel
 * keeps the full text and fixes the tab's width from it, while _elide puts the shortened form into
 * the label widget. _restyle sets text colours and weight, paintEvent adds fill, underline and
 * focus frame, and the accessible interface reads its answers from the tab whenever it is asked.
 */
#include "screens/workspaces/StripTab.h"

#include "screens/workspaces/WorkspaceStripLook.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/ButtonAccess.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace korvane {

namespace {

// A tab as readers meet it: a page tab named by its label, selected while active, pressed to select it, with its
// menu as a second action; its close button is its one part (the icon and label are drawn, not parts).
class StripTabAccess : public QAccessibleWidget {
public:
    explicit StripTabAccess(StripTab* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab)
    {}

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isActive();
        return s;
    }
    int childCount() const override { return close() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 && close() ? QAccessible::queryAccessibleInterface(close()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child && close() && child->object() == close() ? 0 : -1;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), showMenuAction()} + QAccessibleWidget::actionNames();
    }
    // As Enter and the Menu key do, on the next event-loop turn (the reader that asked gets its answer first).
    void doAction(const QString& name) override
    {
        StripTab* t = tab();
        if (name == pressAction()) {
            // The tab is the context object of the queued call, so the call is dropped if the tab
            // is destroyed first.
            QMetaObject::invokeMethod(
                t, [t] { emit t->tapped(); }, Qt::QueuedConnection);
        } else if (name == showMenuAction()) {
            // The bottom centre of the tab, the same point the Menu key uses, taken now and not
            // when the queued call runs.
            const QPoint below = t->mapToGlobal(QPoint(t->width() / 2, t->height()));
            QMetaObject::invokeMethod(
                t, [t, below] { emit t->menuRequested(below); }, Qt::QueuedConnection);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }

private:
    StripTab* tab() const { return static_cast<StripTab*>(widget()); }
    QToolButton* close() const
    {
        QToolButton* button = tab()->closeButton();
        // isHidden rather than isVisible: a close button whose tab is not on screen yet still
        // counts as a part.
        return button && !button->isHidden() ? button : nullptr;
    }
};

} // namespace

StripTab::StripTab(char16_t icon, int minWidth, int maxWidth, QWidget* parent)
    : QWidget(parent)
    , _minWidth(minWidth)
    , _maxWidth(maxWidth)
{
    setFocusPolicy(Qt::StrongFocus);
    // Keeps context menu events from being handled here or by the parent, so that the right button
    // arrives as plain mouse events and mouseReleaseEvent can answer it.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 6, 2);
    layout->setSpacing(8);
    _icon = new QLabel(QString(QChar(icon)), this);
    _icon->setProperty("role", "icon");
    _icon->setStyleSheet(QStringLiteral("font-size: 16px;"));
    // Clicks on the icon, and on the label below, have to reach the tab itself.
    _icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The label's own text does not count in the layout; it gets the width that is left over,
    // whatever _elide writes into it.
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_icon);
    layout->addWidget(_label, 1);
    replaceAccessibleInterface(new StripTabAccess(this));
    _restyle();
}

void StripTab::setLabel(const QString& label)
{
    // Before the first call the minimum and maximum width differ, so even an empty first label
    // goes through and gets the tab its fixed width.
    if (label == _labelText && width() > 0 && minimumWidth() == maximumWidth())
        return;
    _labelText = label;
    setAccessibleName(label);
    // Measured in the active tab's weight, so that selecting a tab never cuts its label.
    QFont bold = _label->font();
    bold.setWeight(QFont::DemiBold);
    const QFontMetrics metrics(bold);
    const int closeWidth = _close ? _close->sizeHint().width() + 8 : 6;
    // Left margin, icon, spacing, text, 4 px more and the right-hand part. Without a close button,
    // a text 80 px wide gives 12 + 16 + 8 + 80 + 4 + 6 = 126, which is then held between the two
    // limits.
    const int wanted = 12 + 16 + 8 + metrics.horizontalAdvance(label) + 4 + closeWidth;
    setFixedWidth(std::clamp(wanted, _minWidth, _maxWidth));
    // When the width comes out unchanged no resize follows, and this call is what puts the new
    // text into the label.
    _elide();
}

void StripTab::setActive(bool active)
{
    if (active == _active)
        return;
    _active = active;
    _restyle();
    QAccessible::State changed;
    // Marks which state changed, not its new value; a reader asks the interface's state() for
    // that, so _active must be set before the event goes out.
    changed.selected = true;
    QAccessibleStateChangeEvent selected(this, changed);
    QAccessible::updateAccessibility(&selected);
}

void StripTab::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    _restyle();
}

void StripTab::setCloseButton(const QString& accessibleName, const QString& toolTip, bool enabled)
{
    const bool added = !_close;
    if (added) {
        _close = strip::glyphButton(strip::Glyph::close, accessibleName, 14, this);
        _close->setObjectName(QStringLiteral("strip-tab-close"));
        _close->setFixedSize(22, 22);
        layout()->addWidget(_close);
        // The flag is read at each click, so later calls can switch the button on or off without
        // connecting again.
        connect(_close, &QToolButton::clicked, this, [this] {
            if (_closeEnabled)
                emit closeClicked();
        });
    }
    _close->setAccessibleName(accessibleName);
    _close->setToolTip(toolTip);
    _closeEnabled = enabled;
    strip::setDimmed(_close, !enabled);
    if (added)
        setLabel(_labelText);
}

void StripTab::_restyle()
{
    const AppTheme theme = strip::themeFor(_dark);
    setTextRole(_icon, _active ? TextRole::Accent : TextRole::Muted, theme);
    setTextRole(_label, _active ? TextRole::Plain : TextRole::Muted, theme);
    QFont f = _label->font();
    f.setWeight(_active ? QFont::DemiBold : QFont::Normal);
    _label->setFont(f);
    update();
}

void StripTab::_elide()
{
    const int available = std::max(0, _label->width());
    _label->setText(QFontMetrics(_label->font()).elidedText(_labelText, Qt::ElideRight, available));
    // The tool tip gives the full label only while the shown text is cut.
    _label->setToolTip(_label->text() == _labelText ? QString() : _labelText);
}

void StripTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Runs on the next event-loop turn, so that the label's width is read after the resize is
    // over; the call is dropped if the tab is destroyed before.
    QTimer::singleShot(0, this, &StripTab::_elide);
}

void StripTab::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const AppTheme theme = strip::themeFor(_dark);
    if (_active) {
        p.fillRect(rect(), strip::activeFill(theme));
        p.fillRect(QRect(0, height() - 2, width(), 2), theme.colors.accent);
    }
    if (hasFocus()) {
        QPen pen(theme.colors.accent);
        pen.setWidth(2);
        // The frame's lower edge stays clear of the underline: in a tab 40 px high it is drawn at
        // row 37, and the underline fills rows 38 and 39.
        p.setPen(pen);
        p.drawRect(rect().adjusted(1, 1, -1, -3));
    }
}

void StripTab::mouseReleaseEvent(QMouseEvent* event)
{
    // A release is delivered here even after the pointer left the tab with the button held;
    // dragging off the tab thus cancels the click.
    if (!rect().contains(event->position().toPoint()))
        return QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton)
        emit tapped();
    else if (event->button() == Qt::RightButton)
        emit menuRequested(event->globalPosition().toPoint());
    else
        QWidget::mouseReleaseEvent(event);
}

void StripTab::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        emit tapped();
        return;
    case Qt::Key_Menu:
        emit menuRequested(mapToGlobal(QPoint(width() / 2, height())));
        return;
    case Qt::Key_F10:
        if (event->modifiers() & Qt::ShiftModifier) {
            emit menuRequested(mapToGlobal(QPoint(width() / 2, height())));
            return;
        }
        // F10 without Shift goes on to the base class like any other key, which lets the parent
        // have it.
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

} // namespace korvane
