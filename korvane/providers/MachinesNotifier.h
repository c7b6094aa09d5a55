#pragma once

#include <QCoroTask>

namespace korvane {

// The private-network device list. Only the part that the sign-in state drives exists in this build; the
// composition root hands in the holder once it is built, and until then the steps that would use it are left
// out (and say so in the log).
class MachinesNotifier {
public:
    virtual ~MachinesNotifier();
    // GET "/machines" and replace the list; a failure reaches the caller.
    virtual QCoro::Task<> fetch() = 0;
};

} // namespace korvane
