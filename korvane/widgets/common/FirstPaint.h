#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace korvane {

// Tells a view when its first frame is out, so that the work it starts then (its loads) never holds that frame up.
//
// A view makes one as a child of a widget of its own that is painted whenever the view shows (a page with its own
// background, the view itself) and connects due to the work. due comes once, on the event-loop turn after that
// widget's first paint. A widget that is shown but not painted (covered, or given no room) gets due
// kUnpaintedDelayMs after it was first shown instead. Destroyed with the widget: nothing comes after that.
// UI thread only.
class FirstPaint : public QObject {
    Q_OBJECT
public:
    static constexpr int kUnpaintedDelayMs = 250;

    explicit FirstPaint(QWidget* watched);

    bool done() const { return _done; }

signals:
    void due();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _finish();

    QTimer _next;      // the turn after the first paint
    QTimer _unpainted; // shown, not painted
    bool _done = false;
};

} // namespace korvane
