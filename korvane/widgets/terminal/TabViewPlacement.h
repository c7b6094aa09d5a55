#pragma once

namespace korvane {

// Told by the home screen's tab surfaces where a tab's live view is shown: a view in the host grid shows its
// own close control (the tab bar closes the tabs shown elsewhere).
class TabViewPlacement {
public:
    virtual ~TabViewPlacement() = default;
    virtual void setInHostGrid(bool inGrid) = 0;
};

} // namespace korvane
