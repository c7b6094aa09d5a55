#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QWidget;

namespace korvane {

// F6 and Shift+F6 move the keyboard focus from one region of a window to the next or previous one (the sidebar,
// the tab strip, a terminal's toolbar, the terminal, the footer), as desktop applications do; Tab and Shift+Tab
// stay inside a region, and inside a terminal they stay the shell's. A region is any widget marked with
// `markFocusRegion`; regions follow each other in the order of the widget tree and may hold regions of their
// own, whose widgets then belong to the inner region only. A region without a shown, enabled widget that takes
// the keyboard focus is passed over. Coming back to a region puts the focus where it was when it left.
class FocusRegions : public QObject {
public:
    // Takes F6 and Shift+F6 for `window` and everything inside it.
    explicit FocusRegions(QWidget* window);

    static void markFocusRegion(QWidget* region);

    // Moves the focus to the next (or previous) region that can take it; false when none can.
    bool move(bool forward);

private:
    QWidget* _target(QWidget* region) const;

    QWidget* _window;
    QHash<QWidget*, QPointer<QWidget>> _lastFocus;
};

} // namespace korvane
