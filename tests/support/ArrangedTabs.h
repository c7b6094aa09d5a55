#pragma once

#include "models/TabsState.h"
#include "providers/tabs/TabsNotifier.h"

namespace korvane {

// A tab list whose state the test arranges directly, published as the real one publishes its own.
class ArrangedTabs final : public TabsNotifier {
public:
    using TabsNotifier::TabsNotifier;
    void arrange(TabsState s) { publish(std::move(s)); }
};

} // namespace korvane
