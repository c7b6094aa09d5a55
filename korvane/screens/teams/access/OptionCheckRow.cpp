/*
 * Shows a yes/no policy option as a check box with a help badge beside it. The check box holds the
 * value, and its toggled signal is passed on as the row's own. The help text reaches the user in
 * two ways: the event filter on the badge starts a timer that shows a tooltip, and a click opens a
 * modal popover. The full title is kept in _title because the check box may carry only a shortened
 * form.
 */
#include "screens/teams/access/OptionCheckRow.h"

#include "l10n/generated/AppLocalizations.h"
#include "screens/teams/access/PolicyFields.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"

#include <QCheckBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace korvane {

namespace {

// The help popover, built and not yet shown; it deletes itself when closed.
QDialog* buildHelpPopover(QWidget* context, const QString& title, const QString& help)
{
    const AppLocalizations& t = AppLocalizations::of(context);
    auto* popover = new QDialog(context);
    popover->setObjectName(QStringLiteral("option-help-popover"));
    popover->setAttribute(Qt::WA_DeleteOnClose);
    applyTheme(popover);
    popover->setWindowTitle(title);
    popover->setAccessibleName(title);
    auto* column = new QVBoxLayout(popover);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);
    column->addWidget(titleLabel(title, popover));
    auto* text = new QLabel(help, popover);
    text->setObjectName(QStringLiteral("option-help-text"));
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(popover);
    ok->setObjectName(QStringLiteral("option-help-ok"));
    setButtonText(ok, t.ok());
    ok->setProperty("variant", "text");
    buttons->addWidget(ok);
    column->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, popover, &QDialog::accept);
    // Sizing comes after every widget is in the layout, since the height is computed from the
    // wrapped text at this width.
    fitPolicyDialog(popover, 400);
    ok->setFocus();
    return popover;
}

} // namespace

OptionCheckRow::OptionCheckRow(const QString& title, const QString& help, bool value, bool enabled, QWidget* parent)
    : QFrame(parent)
    , _title(title)
    , _help(help)
{
    setObjectName(QStringLiteral("option-row"));
    setProperty("role", QStringLiteral("outlined"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 8, 4);
    row->setSpacing(6);
    _check = new QCheckBox(title, this);
    _check->setObjectName(QStringLiteral("option-check"));
    _check->setAccessibleName(title);
    // Set before toggled is connected further down, so the starting value is not reported as a
    // change.
    _check->setChecked(value);
    _check->setEnabled(enabled);
    _check->setToolTip(title);
    _badge = new QToolButton(this);
    _badge->setObjectName(QStringLiteral("option-help"));
    _badge->setText(QStringLiteral("?"));
    _badge->setAccessibleName(QStringLiteral("Help: ") + title);
    _badge->setAccessibleDescription(help);
    _badge->setFocusPolicy(Qt::StrongFocus);
    _badge->setFixedSize(18, 18);
    _badge->setCursor(Qt::PointingHandCursor);
    _badge->setProperty("role", QStringLiteral("helpBadge"));
    _badge->installEventFilter(this);
    row->addWidget(_check, 0);
    row->addWidget(_badge, 0, Qt::AlignVCenter);
    row->addStretch(1);

    _tipTimer = new QTimer(this);
    _tipTimer->setSingleShot(true);
    _tipTimer->setInterval(250);
    connect(_tipTimer, &QTimer::timeout, this, [this] {
        // The pointer may have left by the time the 250 ms are over, so the tooltip appears only
        // if it is still on the badge.
        if (_badge->underMouse())
            QToolTip::showText(_badge->mapToGlobal(QPoint(0, _badge->height())), _help, _badge);
    });
    connect(_check, &QCheckBox::toggled, this, &OptionCheckRow::toggled);
    connect(_badge, &QToolButton::clicked, this, [this] {
        // A click within the delay would otherwise let the tooltip come up over the popover; one
        // already showing is hidden as well.
        _tipTimer->stop();
        QToolTip::hideText();
        QDialog* popover = buildHelpPopover(this, _title, _help);
        popover->setWindowModality(Qt::WindowModal);
        popover->open();
    });
}

bool OptionCheckRow::value() const
{
    return _check->isChecked();
}

void OptionCheckRow::setValue(bool value)
{
    // Blocks the check box's signals for this call, so setting the value from code does not emit
    // the row's toggled.
    const QSignalBlocker quiet(_check);
    _check->setChecked(value);
}

void OptionCheckRow::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The title stays on one line, cut with an ellipsis when the row is too narrow for it.
    const int room = width() - _badge->width() - 40 - _check->iconSize().width();
    // Cut from the full title each time, so widening the row brings the text back. With a 16-pixel
    // indicator, a 300-pixel row leaves 300 - 18 - 40 - 16 = 226 for the title; a 100-pixel row
    // leaves 26, which is raised to 40.
    _check->setText(_check->fontMetrics().elidedText(_title, Qt::ElideRight, std::max(room, 40)));
}

bool OptionCheckRow::eventFilter(QObject* watched, QEvent* event)
{
    // Enter and Leave are only observed and still reach the badge, so its hover look keeps
    // working.
    if (watched == _badge) {
        if (event->type() == QEvent::Enter)
            _tipTimer->start();
        else if (event->type() == QEvent::Leave)
            _tipTimer->stop();
        else if (event->type() == QEvent::ToolTip)
            return true; // the badge's own delay, not Qt's
    }
    return QFrame::eventFilter(watched, event);
}

} // namespace korvane
