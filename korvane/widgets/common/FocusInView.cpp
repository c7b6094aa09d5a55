#include "widgets/common/FocusInView.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

namespace korvane {

namespace {

// The margin left around a control scrolled into view, so that its focus frame shows too.
constexpr int kMargin = 8;

void reveal(QScrollArea* area, QWidget* focused)
{
    QWidget* content = area->widget();
    if (!focused || !content || !content->isAncestorOf(focused))
        return;
    // All of the control, not only its text cursor (which is what ensureWidgetVisible shows of a text field).
    const QPoint centre = focused->mapTo(content, focused->rect().center());
    area->ensureVisible(centre.x(), centre.y(), focused->width() / 2 + kMargin, focused->height() / 2 + kMargin);
}

// Reveals the content's focused control once the area has been shown and laid out, and again whenever the
// content changes its size (texts wrapping anew move the controls under them).
class LayoutWatcher : public QObject {
public:
    explicit LayoutWatcher(QScrollArea* area)
        : QObject(area)
        , _area(area)
    {
        area->installEventFilter(this);
        if (area->widget())
            area->widget()->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = watched == _area && event->type() == QEvent::Show;
        const bool resized = watched == _area->widget() && event->type() == QEvent::Resize;
        if (shown || resized)
            QTimer::singleShot(0, _area, [area = QPointer<QScrollArea>(_area)] {
                if (area && area->widget() && area->isVisible())
                    reveal(area, area->widget()->focusWidget());
            });
        return false;
    }

private:
    QScrollArea* _area;
};

} // namespace

void keepFocusInView(QScrollArea* area)
{
    new LayoutWatcher(area);
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) { reveal(area, now); });
}

} // namespace korvane
