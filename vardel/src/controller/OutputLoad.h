#pragma once

// The time a thread spends on terminal output: parsing and the listeners' bookkeeping in write() of every
// controller that shares the load, and the host's own work on the output it hands to write() (an SSH tab
// records every read in the tab's transcript first). Views pace their frames by it. Copies share one count:
// the terminals of one thread share one load, so that several flooding at once load the thread together and
// each view sees the whole load. One thread only.

#include <chrono>
#include <memory>

namespace vardel {

class OutputLoad {
public:
    // Counted since the load was made.
    std::chrono::nanoseconds total() const { return *_total; }
    void add(std::chrono::nanoseconds work) { *_total += work; }

private:
    std::shared_ptr<std::chrono::nanoseconds> _total = std::make_shared<std::chrono::nanoseconds>(0);
};

} // namespace vardel
