/*
 * Queues notices and shows them one after another, driven by a single-shot timer. postFor appends
 * a notice and, when the timer is idle, starts the chain; each timeout then runs _next, which
 * takes the oldest waiting notice or hides the label when none is left. A running timer therefore
 * means that a notice is on display.
 */
#include "widgets/common/SnackBar.h"

#include "widgets/ThemeStyle.h"

#include <QEvent>
#include <QTimer>

namespace korvane {

SnackBar::SnackBar(QWidget* parent, bool floating)
    : QLabel(parent)
    , _timer(new QTimer(this))
    , _floating(floating)
{
    setObjectName(floating ? QStringLiteral("snack") : QStringLiteral("home-notice"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setContentsMargins(16, 12, 16, 12);
    setAccessibleName(QStringLiteral("Notice"));
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &SnackBar::_next);
    hide(); // the inverse of the window's colours, like a snack bar: the sheet's #snack and #home-notice
}

void SnackBar::setDisplayMs(int ms)
{
    // Applies to later calls of post; notices already queued keep their own time.
    _displayMs = ms;
}

void SnackBar::postFor(const QString& text, int displayMs)
{
    _waiting.append({text, displayMs});
    if (!_timer->isActive())
        _next();
}

QStringList SnackBar::waiting() const
{
    QStringList texts;
    for (const auto& notice : _waiting)
        texts << notice.first;
    return texts;
}

void SnackBar::_next()
{
    if (_waiting.isEmpty()) {
        hide();
        return;
    }
    const auto [text, ms] = _waiting.takeFirst();
    setText(text);
    setAccessibleDescription(text);
    show();
    _place();
    _timer->start(ms);
}

void SnackBar::_place()
{
    QWidget* window = parentWidget();
    if (!_floating || !window)
        return;
    // Between 120 and 560 pixels, otherwise 16 short of the window on each side: a 400-pixel
    // window gives 368.
    setMaximumWidth(qMax(120, qMin(560, window->width() - 32)));
    adjustSize();
    move((window->width() - width()) / 2, window->height() - height() - 24);
    raise();
}

void showSnack(QWidget* context, const QString& text, int displayMs)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window)
        return;
    // Found by name among the window's direct children, so later notices join the same bar's
    // queue.
    auto* bar = window->findChild<SnackBar*>(QStringLiteral("snack"), Qt::FindDirectChildrenOnly);
    if (!bar)
        bar = new SnackBar(window, true);
    bar->postFor(text, displayMs);
}

} // namespace korvane
