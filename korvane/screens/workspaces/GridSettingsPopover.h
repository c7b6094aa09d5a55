#pragma once
// The workspace grid's settings panel and the button of the workspace tab strip that opens it.
//
// GridSettingsPopover (320 wide, margin 18) shows the grid settings holder (WorkspaceGridSettingsNotifier) and
// calls its operations, top to bottom: the title "Grid Settings"; "Columns" with five segments "Auto", "1" to
// "4" (the values 0 to 4; the segment of the stored count is filled with the accent, none when the count is
// outside 0 to 4; a tap sets the count, also the one already chosen); three sliders, card height (180 to 520
// in steps of 10), column spacing and row spacing (4 to 28 in steps of 1), each with its label and the stored
// value rounded to a whole number followed by "pt" (unclamped: a stored 525 reads "525pt" while its slider
// stands at 520); and "Reset", right-aligned. Every slider step while dragging calls the setter (which
// publishes and writes); showing the stored values never does: nothing is written until the user changes
// something.
//
// GridSettingsButton (icon 15 in a 30 x 30 area, tooltip "Grid Settings") opens the panel in a pop-up directly
// under itself, with rounded corners of radius 12. Working the controls inside keeps the pop-up open; a click
// outside or Escape closes it. Readers meet the pop-up as a dialog under the button (PopupMenuAccess.h).
//
// Both read their texts from the nearest LocalizationScope and their colours from the nearest ThemeScope.
// UI thread only; the holder must outlive them (it lives for the process).

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <array>

class QLabel;
class QPushButton;
class QSlider;

namespace korvane {

class RenderScheduler;
class WorkspaceGridSettingsNotifier;

class GridSettingsPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    // The three sliders, top to bottom.
    enum class Slider { cardHeight, columnSpacing, rowSpacing };

    explicit GridSettingsPopover(WorkspaceGridSettingsNotifier& settings, QWidget* parent = nullptr);

    // The segment of a column value (0 = "Auto" to 4), the slider of a setting and the text beside its label.
    QPushButton* segment(int columns) const;
    QSlider* slider(Slider which) const;
    QLabel* valueLabel(Slider which) const;
    QPushButton* resetButton() const { return _reset; }

    // The value a slider position stands for, and the position a stored value shows at (clamped to the range).
    static double sliderValue(Slider which, int position);
    static int sliderPosition(Slider which, double value);

private:
    struct SliderRow {
        QLabel* label = nullptr;
        QLabel* value = nullptr;
        QSlider* slider = nullptr;
    };

    void _build();
    void _render();
    void _applyTheme();
    void _changed(Slider which, int position);

    WorkspaceGridSettingsNotifier& _settings;
    RenderScheduler* _renderer = nullptr;
    QLabel* _title = nullptr;
    QLabel* _columnsLabel = nullptr;
    QFrame* _segmentBar = nullptr;
    std::array<QPushButton*, 5> _segments{};
    std::array<SliderRow, 3> _sliders{};
    QPushButton* _reset = nullptr;
};

class GridSettingsButton : public QToolButton {
    Q_OBJECT
public:
    explicit GridSettingsButton(WorkspaceGridSettingsNotifier& settings, QWidget* parent = nullptr);

    // Opens the pop-up under the button (a second press while it is open leaves the one that is open).
    void openPopover();
    // The panel of the open pop-up, or null.
    GridSettingsPopover* popover() const { return _popover; }
    // The pop-up window itself (its rounded frame holds the panel), or null.
    QWidget* popup() const { return _popup; }

private:
    WorkspaceGridSettingsNotifier& _settings;
    QPointer<QWidget> _popup;
    QPointer<GridSettingsPopover> _popover;
};

} // namespace korvane
