/*
 * Watches a widget's events and emits due once, through whichever of two single-shot timers fires
 * first; both end in _finish.
 */
#include "widgets/common/FirstPaint.h"

#include <QEvent>
#include <QWidget>

namespace korvane {

FirstPaint::FirstPaint(QWidget* watched)
    : QObject(watched)
{
    _next.setSingleShot(true);
    _next.setInterval(0);
    _unpainted.setSingleShot(true);
    _unpainted.setInterval(kUnpaintedDelayMs);
    connect(&_next, &QTimer::timeout, this, &FirstPaint::_finish);
    connect(&_unpainted, &QTimer::timeout, this, &FirstPaint::_finish);
    watched->installEventFilter(this);
}

bool FirstPaint::eventFilter(QObject* watched, QEvent* event)
{
    if (_done || _next.isActive())
        return false;
    if (event->type() == QEvent::Paint) {
        // The rest of the frame is painted in this same pass; the work waits for the next turn.
        _unpainted.stop();
        _next.start();
    } else if (event->type() == QEvent::Show && !_unpainted.isActive()) {
        // A repeated Show does not restart a running wait.
        _unpainted.start();
    }
    return QObject::eventFilter(watched, event);
}

void FirstPaint::_finish()
{
    if (_done)
        return;
    // Set before the signal, so done() is already true in the slots.
    _done = true;
    _next.stop();
    _unpainted.stop();
    // The parent is the watched widget, as the constructor passes it on.
    parent()->removeEventFilter(this);
    emit due();
}

} // namespace korvane
