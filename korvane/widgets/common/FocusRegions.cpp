#include "widgets/common/FocusRegions.h"

#include <QApplication>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace korvane {

namespace {

constexpr const char* kRegionProperty = "korvaneFocusRegion";

bool isRegion(const QWidget* widget)
{
    return widget->property(kRegionProperty).toBool();
}

// The innermost region of `window` that holds `widget` (`window` itself when none does).
QWidget* regionOf(QWidget* widget, QWidget* window)
{
    for (QWidget* at = widget; at && at != window; at = at->parentWidget()) {
        if (isRegion(at))
            return at;
    }
    return window;
}

// The shown regions inside `parent`, in the order of the widget tree (a region before the regions it holds).
void collectRegions(QWidget* parent, QList<QWidget*>& into)
{
    for (QObject* child : parent->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow() || !widget->isVisible())
            continue;
        if (isRegion(widget))
            into << widget;
        collectRegions(widget, into);
    }
}

bool takesFocusHere(QWidget* widget, QWidget* region, QWidget* window)
{
    return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
        !widget->focusProxy() && regionOf(widget, window) == region;
}

} // namespace

FocusRegions::FocusRegions(QWidget* window)
    : QObject(window)
    , _window(window)
{
    for (const bool forward : {true, false}) {
        auto* shortcut = new QShortcut(QKeySequence(forward ? Qt::Key_F6 : (Qt::SHIFT | Qt::Key_F6)), window);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, forward] { move(forward); });
    }
    // Where the focus was in each region, for the way back.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && _window->isAncestorOf(now))
            _lastFocus.insert(regionOf(now, _window), now);
    });
}

void FocusRegions::markFocusRegion(QWidget* region)
{
    region->setProperty(kRegionProperty, true);
}

QWidget* FocusRegions::_target(QWidget* region) const
{
    const QPointer<QWidget> last = _lastFocus.value(region);
    if (last && takesFocusHere(last, region, _window) && region->isAncestorOf(last))
        return last;
    // The focus chain follows the tab order: the region's first widget in it that belongs to the region.
    for (QWidget* at = region->nextInFocusChain(); at && at != region; at = at->nextInFocusChain()) {
        if (region->isAncestorOf(at) && takesFocusHere(at, region, _window))
            return at;
    }
    return nullptr;
}

bool FocusRegions::move(bool forward)
{
    QList<QWidget*> regions;
    collectRegions(_window, regions);
    if (regions.isEmpty())
        return false;
    QWidget* focus = QApplication::focusWidget();
    const QWidget* current = focus && _window->isAncestorOf(focus) ? regionOf(focus, _window) : nullptr;
    const qsizetype count = regions.size();
    qsizetype from = regions.indexOf(current);
    if (from < 0) // outside every region: start before the first (or after the last) one
        from = forward ? count - 1 : 0;
    for (qsizetype step = 1; step <= count; ++step) {
        QWidget* region = regions.at(((from + (forward ? step : -step)) % count + count) % count);
        if (region == current)
            continue;
        if (QWidget* target = _target(region)) {
            target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
    return false;
}

} // namespace korvane
