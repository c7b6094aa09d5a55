#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QScrollArea;
class QVariantAnimation;

namespace korvane {

// The scroll buttons' step and its animation.
inline constexpr int kTabScrollStep = 220;
inline constexpr int kTabScrollMillis = 180;

// A row of tab views that scrolls horizontally between two scroll buttons ("Scroll tabs left", "Scroll tabs
// right", 24 px wide), keeping `endSpace` free at both ends of the list. A button is enabled only while the list
// can move that way by more than 1 px (both are disabled until the row was laid out); a disabled one is drawn at
// 35 % opacity. A press scrolls by 220 px, clamped to the list's extent, over 180 ms (ease-out cubic).
class ScrollableTabRow : public QWidget {
    Q_OBJECT
public:
    ScrollableTabRow(int endSpace, bool dark, QWidget* parent = nullptr);

    // Shows `views` in this order; the row takes them as children. Views it showed before and that are not in
    // the list are only taken out of the row (their owner deletes them).
    void setViews(const QList<QWidget*>& views);
    void setDark(bool dark);

    // Scrolls by `distance` logical pixels (negative: to the left), animated.
    void scrollBy(int distance);
    // Recomputes the two flags from the scroll position; runs on every change of position or extent.
    void updateScrollButtons();

    bool canScrollLeft() const { return _canScrollLeft; }
    bool canScrollRight() const { return _canScrollRight; }
    int offset() const;
    int maxExtent() const;
    QAbstractButton* leftButton() const { return _left; }
    QAbstractButton* rightButton() const { return _right; }
    QScrollArea* scrollArea() const { return _area; }

    // Keeps a focused tab in view.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void _applyButtonState();
    // The scroll buttons' names, in the interface language.
    void _applyTexts();

    QAbstractButton* _left = nullptr;
    QAbstractButton* _right = nullptr;
    QScrollArea* _area = nullptr;
    QWidget* _list = nullptr;
    QHBoxLayout* _listLayout = nullptr;
    QVariantAnimation* _animation = nullptr;
    QList<QPointer<QWidget>> _views;
    int _endSpace = 0;
    bool _dark = false;
    bool _canScrollLeft = false;
    bool _canScrollRight = false;
};

} // namespace korvane
