#pragma once

#include <QtGlobal>

namespace korvane {

// What the host store needs of the tab list: closing every open tab of a host before the host is gone.
// The tab list (TabsNotifier) implements it.
class HostTabsCloser {
public:
    virtual ~HostTabsCloser() = default;
    // Synchronous; never fails, also for an id without tabs.
    virtual void closeTabsForHost(qint64 hostId) = 0;
};

} // namespace korvane
