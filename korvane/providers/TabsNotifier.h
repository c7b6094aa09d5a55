#pragma once

namespace korvane {

// The open tabs of both sections. Only the part that the sign-in state drives exists in this build; the
// composition root hands in the holder once it is built, and until then the steps that would use it are left
// out (and say so in the log).
class TabsNotifier {
public:
    virtual ~TabsNotifier();
    // Empties the tab list; backend sessions are not deleted. Never fails.
    virtual void clear() = 0;
};

} // namespace korvane
