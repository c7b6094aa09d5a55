/*
 * Shows queued notices one after another in a single label, paced by a one-shot timer. post queues
 * a text and starts the chain if it is idle; _next shows the oldest text and restarts the timer,
 * whose timeout calls _next again until the queue is empty and the label hides.
 */
#include "screens/home/SnackBar.h"

#include "widgets/ThemeStyle.h"

#include <QEvent>
#include <QTimer>

namespace korvane {

SnackBar::SnackBar(QWidget* parent)
    : QLabel(parent)
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("home-notice"));
    setWordWrap(true);
    setContentsMargins(16, 12, 16, 12);
    setAccessibleName(QStringLiteral("Notice"));
    _timer->setSingleShot(true);
    _timer->setInterval(kDisplayMs);
    connect(_timer, &QTimer::timeout, this, &SnackBar::_next);
    _style();
    hide();
}

void SnackBar::setDisplayMs(int ms)
{
    _timer->setInterval(ms);
}

void SnackBar::post(const QString& text)
{
    _waiting << text;
    // An active timer means a notice is on display and its timeout will fetch this text; when
    // idle, nothing else would.
    if (!_timer->isActive())
        _next();
}

void SnackBar::_next()
{
    if (_waiting.isEmpty()) {
        hide();
        return;
    }
    // Styled again for each notice, so a theme change since the last one is picked up before the
    // label shows.
    _style();
    setText(_waiting.takeFirst());
    show();
    _timer->start();
}

void SnackBar::_style()
{
    // The inverse of the window's colours, like a snack bar: dark on a light window, light on a dark one.
    const bool dark = ThemeScope::themeOf(this).dark;
    setStyleSheet(QStringLiteral("QLabel#home-notice { background: %1; color: %2; border-radius: 4px;"
                                 " font-size: 14px; }")
                      .arg(dark ? QStringLiteral("#E4E4E7") : QStringLiteral("#323232"),
                           dark ? QStringLiteral("#18181B") : QStringLiteral("#FFFFFF")));
}

} // namespace korvane
