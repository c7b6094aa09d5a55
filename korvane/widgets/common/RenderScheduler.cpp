/*
 * A zero-interval single-shot timer turns repeated requests into one renderDue, emitted once
 * control is back in the event loop.
 */
#include "widgets/common/RenderScheduler.h"

#include <QEvent>

namespace korvane {

RenderScheduler::RenderScheduler(QObject* view)
    : QObject(view)
{
    _timer.setSingleShot(true);
    _timer.setInterval(0);
    connect(&_timer, &QTimer::timeout, this, &RenderScheduler::renderDue);
}

void RenderScheduler::request()
{
    if (!_timer.isActive())
        _timer.start();
}

bool RenderScheduler::event(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        request();
    return QObject::event(event);
}

void RenderScheduler::renderNow()
{
    // Stopped before emitting, so a request made during the render starts the timer afresh and is
    // kept.
    _timer.stop();
    emit renderDue();
}

} // namespace korvane
