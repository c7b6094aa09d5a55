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
    // No focus (as when the focused control is being destroyed, possibly with the area around it): nothing to
    // show, and the area is not asked.
    if (!focused)
        return;
    QWidget* content = area->widget();
    if (!content || !content->isAncestorOf(focused))
        return;
    // All of the control, not only its text cursor (which is what ensureWidgetVisible shows of a text field).
    const QPoint centre = focused->mapTo(content, focused->rect().center());
    area->ensureVisible(centre.x(), centre.y(), focused->width() / 2 + kMargin, focused->height() / 2 + kMargin);
}

// Reveals the content's focused control once the area has been shown and laid out, and again whenever the
// content changes its size (texts wrapping anew move the controls under them).
//
// The filter also sees the events of the area's destruction (the content's children leaving it while the area is
// already past its own destructor): it compares the watched object with the two it was given and asks the area
// nothing, since calling into a scroll area that is being destroyed is undefined.
class LayoutWatcher : public QObject {
public:
    explicit LayoutWatcher(QScrollArea* area)
        : QObject(area)
        , _area(area)
        , _content(area->widget())
    {
        area->installEventFilter(this);
        if (_content)
            _content->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const bool shown = event->type() == QEvent::Show && watched == _area;
        const bool resized = event->type() == QEvent::Resize && _content && watched == _content;
        if (shown || resized)
            QTimer::singleShot(0, _area, [area = QPointer<QScrollArea>(_area)] {
                if (area && area->widget() && area->isVisible())
                    reveal(area, area->widget()->focusWidget());
            });
        return false;
    }

private:
    QScrollArea* _area;
    QObject* _content; // compared only, never called
};

} // namespace

void keepFocusInView(QScrollArea* area)
{
    new LayoutWatcher(area);
    QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) { reveal(area, now); });
}

} // namespace korvane
