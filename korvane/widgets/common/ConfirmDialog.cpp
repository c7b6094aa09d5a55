#include "widgets/common/ConfirmDialog.h"

#include "widgets/common/PlainText.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/AnswerRelay.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

bool isInside(const QObject* object, const QWidget* ancestor)
{
    for (; object; object = object->parent()) {
        if (object == ancestor)
            return true;
    }
    return false;
}

} // namespace

ConfirmDialog::ConfirmDialog(QWidget* window, const QString& message, const QString& confirmLabel, bool danger,
                             const QString& cancelLabel)
    : QWidget(window)
    , _window(window)
{
    setObjectName(QStringLiteral("confirm-barrier"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(message);
    setFocusPolicy(Qt::NoFocus);

    // A QDialog drawn inside the window: the accessibility tree sees a dialog, and it brings the dialog's
    // keys (Escape rejects, Enter presses the focused button).
    _card = new QDialog(this);
    _card->setWindowFlags(Qt::Widget); // QDialog makes itself a window unless told otherwise
    _card->setObjectName(QStringLiteral("confirm-dialog"));
    _card->setAttribute(Qt::WA_StyledBackground);
    _card->setAttribute(Qt::WA_NoMousePropagation); // a click on the dialog is not a click on the barrier
    _card->setAccessibleName(message);
    _card->setMinimumWidth(320);
    _card->setMaximumWidth(480);

    _message = new QLabel(message, _card);
    _message->setObjectName(QStringLiteral("confirm-message"));
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);

    _cancel = new QPushButton(literalButtonText(cancelLabel), _card);
    _cancel->setObjectName(QStringLiteral("confirm-cancel"));
    _cancel->setProperty("variant", QStringLiteral("text"));

    _confirm = new QPushButton(literalButtonText(confirmLabel), _card);
    _confirm->setObjectName(QStringLiteral("confirm-accept"));
    if (danger)
        _confirm->setProperty("variant", QStringLiteral("danger"));
    for (QPushButton* button : {_cancel, _confirm}) {
        button->setAutoDefault(true); // Enter presses the focused button
        button->setFocusPolicy(Qt::StrongFocus);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);

    _column = new QVBoxLayout(_card);
    _column->setContentsMargins(24, 24, 24, 16);
    _column->setSpacing(20);
    _column->addWidget(_message);
    _column->addLayout(buttons);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(24, 24, 24, 24);
    centre->addWidget(_card, 0, Qt::AlignCenter); // its own size, in the middle of the window

    connect(_cancel, &QPushButton::clicked, this, [this] { _answer(false); });
    connect(_confirm, &QPushButton::clicked, this, [this] { _answer(true); });
    connect(_card, &QDialog::rejected, this, [this] { _answer(false); }); // Escape

    setGeometry(window->rect());
    window->installEventFilter(this);
    qApp->installEventFilter(this);
    show();
    raise();
    _card->show();
    QPushButton* first = danger ? _cancel : _confirm;
    first->setDefault(true);
    first->setFocus(Qt::OtherFocusReason);
}

ConfirmDialog::~ConfirmDialog()
{
    qApp->removeEventFilter(this);
}

void ConfirmDialog::insertContent(QWidget* widget, bool aboveMessage)
{
    const int at = _column->indexOf(_message);
    _column->insertWidget(aboveMessage ? at : at + 1, widget);
    widget->show(); // the card is already shown: the layout alone would show it only on a later turn
}

void ConfirmDialog::_answer(bool confirmed)
{
    if (_answered)
        return;
    _answered = true;
    qApp->removeEventFilter(this);
    if (_window)
        _window->removeEventFilter(this);
    hide();
    emit answered(confirmed);
    deleteLater();
}

bool ConfirmDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        setGeometry(_window->rect());
    // Modal: every key goes to the dialog, and the window's shortcuts stay silent while the question is open.
    if (event->type() == QEvent::ShortcutOverride && isInside(watched, this)) {
        event->accept();
        return true;
    }
    if (event->type() == QEvent::Shortcut && !isInside(watched, this))
        return true;
    return QWidget::eventFilter(watched, event);
}

void ConfirmDialog::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    _answer(false); // the barrier dismisses
}

bool ConfirmDialog::focusNextPrevChild(bool next)
{
    // Tab and Backtab go round the dialog's own controls and never reach the window below.
    QList<QWidget*> chain;
    for (QWidget* w = _card->nextInFocusChain(); w && w != _card; w = w->nextInFocusChain()) {
        if (isInside(w, _card) && w->isVisibleTo(_card) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain << w;
    }
    if (chain.isEmpty())
        return false;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QCoro::Task<bool> showConfirmDialog(QWidget* context, QString message, QString confirmLabel, bool danger)
{
    QWidget* window = context->window();
    const QString cancelLabel = AppLocalizations::of(context).cancel();
    auto relay = std::make_unique<AnswerRelay>();
    auto* dialog = new ConfirmDialog(window, message, confirmLabel, danger, cancelLabel);
    QObject::connect(dialog, &ConfirmDialog::answered, relay.get(), &AnswerRelay::deliver);
    // The window closing under the question answers it with "no".
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(false); });
    const bool confirmed = co_await relay->answer();
    co_return confirmed;
}

} // namespace korvane
