#pragma once

#include <QObject>
#include <QTimer>

namespace korvane {

// Coalesces a view's re-render requests into at most one render per event-loop turn.
//
// A view makes one as its child and connects renderDue to its render; the signals it listens to call request().
// However many requests arrive in one turn, renderDue comes once, on the next turn. A request made while the
// view renders (a holder publishing again under it) gives one more render on the turn after. renderNow()
// renders at once and drops the pending request it covers. Destroyed with its view, so a request still pending
// then renders nothing. A new interface language (QEvent::LanguageChange, which a widget hands on to its
// children) is a request too: the view renders its texts again. UI thread only.
class RenderScheduler : public QObject {
    Q_OBJECT
public:
    explicit RenderScheduler(QObject* view);

    bool event(QEvent* event) override;

    // One render on the next turn; more requests before it runs add nothing.
    void request();
    // Renders now; a pending request is dropped.
    void renderNow();
    bool pending() const { return _timer.isActive(); }

signals:
    void renderDue();

private:
    QTimer _timer;
};

} // namespace korvane
