/*
 * Lays out a terminal and an assistant panel in one area, side by side or with the panel in a
 * sheet over the terminal's lower part. Two shares are the state behind it: the terminal's part of
 * the width and the sheet's part of the height. Setters, drags, key presses, resizes and animation
 * steps change their own piece of state and then call _relayout, which asks geometryNow for the
 * mode and places every part anew. The panel moves between this widget and the sheet as the mode
 * changes. terminalAreaChanged goes out at the end, when the terminal's size differs from the last
 * one reported.
 */
#include "widgets/terminal/AiPanelArea.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace korvane {

AiPanelArea::AiPanelArea(QWidget* parent)
    : QWidget(parent)
{
    // The style sheet paints the backdrop, the divider, the sheet and its handle, by their object names.
    _backdrop = new QWidget(this);
    _backdrop->setObjectName(QStringLiteral("ai-panel-backdrop"));
    _backdrop->setAttribute(Qt::WA_StyledBackground);
    _backdrop->hide();

    _divider = new QWidget(this);
    _divider->setObjectName(QStringLiteral("ai-panel-divider"));
    _divider->setAccessibleName(QStringLiteral("Resize AI Agent panel"));
    _divider->setCursor(Qt::SplitHCursor);
    _divider->setFocusPolicy(Qt::StrongFocus);
    _divider->setAttribute(Qt::WA_StyledBackground);
    auto* grip = new QWidget(_divider);
    grip->setObjectName(QStringLiteral("ai-panel-divider-grip"));
    grip->setAttribute(Qt::WA_StyledBackground);
    // Presses on the grip fall through to the divider, whose event filter does the dragging.
    grip->setAttribute(Qt::WA_TransparentForMouseEvents);
    grip->setProperty("role", QStringLiteral("grip"));
    grip->setFixedSize(2, 42);
    _divider->installEventFilter(this);
    _divider->hide();

    _sheet = new QWidget(this);
    _sheet->setObjectName(QStringLiteral("ai-panel-sheet"));
    _sheet->setAttribute(Qt::WA_StyledBackground);
    auto* sheetColumn = new QVBoxLayout(_sheet);
    sheetColumn->setContentsMargins(0, 8, 0, 0);
    sheetColumn->setSpacing(6);
    _handle = new QWidget(_sheet);
    _handle->setObjectName(QStringLiteral("ai-panel-sheet-handle"));
    _handle->setAccessibleName(QStringLiteral("Resize AI Agent sheet"));
    _handle->setFixedSize(44, 4);
    _handle->setAttribute(Qt::WA_StyledBackground);
    _handle->setFocusPolicy(Qt::StrongFocus);
    _handle->setCursor(Qt::SizeVerCursor);
    _handle->installEventFilter(this);
    sheetColumn->addWidget(_handle, 0, Qt::AlignHCenter);
    _sheet->hide();

    _snap = new QVariantAnimation(this);
    _snap->setDuration(AiSheetGeometry::snapAnimationMs);
    _snap->setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step stores its value as the current share, so a drag that interrupts the
    // snap goes on from where the sheet is seen.
    connect(_snap, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _sheetShare = v.toDouble();
        _relayout();
    });
}

void AiPanelArea::setTerminal(QWidget* terminal)
{
    _terminal = terminal;
    if (terminal)
        terminal->setParent(this);
    _relayout();
}

void AiPanelArea::setPanel(QWidget* panel)
{
    _panel = panel;
    if (panel)
        panel->setParent(this);
    _relayout();
}

void AiPanelArea::setPanelShown(bool shown)
{
    _panelShown = shown;
    _relayout();
}

void AiPanelArea::setSideBySideOnly(bool sideBySideOnly)
{
    _sideBySideOnly = sideBySideOnly;
    _relayout();
}

AiPanelGeometry AiPanelArea::geometryNow() const
{
    // _panel is a QPointer: a panel deleted elsewhere reads as null and counts as not shown,
    // whatever the flag says.
    const bool shown = _panelShown && _panel;
    if (_sideBySideOnly && shown)
        return AiPanelGeometry::sideBySide(width(), _terminalShare);
    return AiPanelGeometry::compute(width(), height(), shown, _terminalShare);
}

void AiPanelArea::dragDivider(double dx)
{
    _terminalShare = AiPanelGeometry::dragDivider(_terminalShare, dx, width());
    _relayout();
}

void AiPanelArea::dragSheet(double dy, bool release)
{
    // A snap still running would overwrite the dragged share with its next step, so it stops
    // before the share is read.
    _snap->stop();
    _sheetShare = AiSheetGeometry::drag(_sheetShare, dy, height());
    _relayout();
    if (release)
        _snapSheet();
}

void AiPanelArea::_snapSheet()
{
    // The target is fixed from the share at release; the animation then covers the way from there,
    // and the share reaches the target with its last step.
    const double target = AiSheetGeometry::snap(_sheetShare);
    _snap->stop();
    _snap->setStartValue(_sheetShare);
    _snap->setEndValue(target);
    _snap->start();
}

void AiPanelArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

void AiPanelArea::_relayout()
{
    const AiPanelGeometry g = geometryNow();
    const int h = height();
    // Rounded once, and the divider and panel are placed from this whole number, so the three
    // parts meet without gap or overlap. With a width of 1000 and a terminal width of 599.6, the
    // terminal takes 0 to 599, the divider starts at 600 and the panel gets what is left. In the
    // other modes the terminal keeps the full width and the sheet merely covers it.
    const int terminalWidth = g.mode == AiPanelGeometry::Mode::sideBySide ? int(std::lround(g.terminalWidth)) : width();
    if (_terminal)
        _terminal->setGeometry(0, 0, terminalWidth, h);
    _divider->setVisible(g.mode == AiPanelGeometry::Mode::sideBySide);
    _backdrop->setVisible(g.mode == AiPanelGeometry::Mode::sideBySide);
    _sheet->setVisible(g.mode == AiPanelGeometry::Mode::bottomSheet);
    if (g.mode == AiPanelGeometry::Mode::sideBySide) {
        _divider->setGeometry(terminalWidth, 0, int(AiPanelGeometry::dividerWidth), h);
        // The grip is the divider's only child and sits in no layout, so it is centred by hand: at
        // a height of 400 its top is (400 - 42) / 2 = 179.
        if (QWidget* grip = _divider->findChild<QWidget*>())
            grip->move((_divider->width() - grip->width()) / 2, (h - grip->height()) / 2);
        const QRect panelRect(terminalWidth + int(AiPanelGeometry::dividerWidth), 0,
                              width() - terminalWidth - int(AiPanelGeometry::dividerWidth), h);
        _backdrop->setGeometry(panelRect);
        if (_panel) {
            // After the sheet mode the panel is still a child of the sheet and would be hidden
            // with it. Reparenting also hides a widget, which is why show() follows below.
            if (_panel->parent() != this)
                _panel->setParent(this);
            _panel->setGeometry(panelRect);
            // The backdrop is a sibling with the same rectangle, so the panel has to be above it.
            _panel->raise();
            _panel->show();
        }
    } else if (g.mode == AiPanelGeometry::Mode::bottomSheet) {
        // At a share of 0.62 and a height of 800 the sheet is 496 high and starts at 304, its
        // lower edge on the area's.
        const int sheetHeight = int(std::lround(_sheetShare * h));
        _sheet->setGeometry(0, h - sheetHeight, width(), sheetHeight);
        _sheet->raise();
        // Done only on entering this mode; from then on the sheet's column sizes the panel, which
        // takes the height left under the handle.
        if (_panel && _panel->parent() != _sheet) {
            _panel->setParent(_sheet);
            static_cast<QVBoxLayout*>(_sheet->layout())->addWidget(_panel, 1);
        }
        if (_panel)
            _panel->show();
    } else if (_panel) {
        _panel->hide();
    }
    const QSize terminalSize(terminalWidth, h);
    // Dragging the sheet leaves the terminal's size alone and so reports nothing. The new size is
    // stored before the signal, so a slot that causes another layout at the same size does not set
    // it off again.
    if (terminalSize != _lastTerminalSize) {
        _lastTerminalSize = terminalSize;
        emit terminalAreaChanged(terminalSize);
    }
}

bool AiPanelArea::eventFilter(QObject* watched, QEvent* event)
{
    const bool divider = watched == _divider;
    if (!divider && watched != _handle)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Global coordinates, because the divider and the handle move under the pointer during the
        // drag and local ones would shift with them.
        _dragFrom = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        return true;
    case QEvent::MouseMove: {
        const QPoint now = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        const QPoint delta = now - _dragFrom;
        // Each move passes on only the step since the previous one, as the drag methods add to the
        // current share. Moves to x 100, 104 and 109 give 4 and then 5, not 9.
        _dragFrom = now;
        if (divider)
            dragDivider(delta.x());
        else
            dragSheet(delta.y(), false);
        return true;
    }
    case QEvent::MouseButtonRelease:
        // Only the sheet has resting positions; the divider stays where it was left.
        if (!divider)
            _snapSheet();
        return true;
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (divider && (key == Qt::Key_Left || key == Qt::Key_Right)) {
            dragDivider(key == Qt::Key_Left ? -keyStep : keyStep);
            return true;
        }
        if (!divider && (key == Qt::Key_Up || key == Qt::Key_Down)) {
            // Up is a negative step, like a pointer moving up. A key press has no later release to
            // settle the sheet, so it snaps at once.
            dragSheet(key == Qt::Key_Up ? -keyStep : keyStep, true);
            return true;
        }
        // Keys not used here go on to the widget itself, so Tab still moves the focus.
        return false;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace korvane
