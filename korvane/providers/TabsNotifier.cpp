#include "providers/TabsNotifier.h"

namespace korvane {

TabsNotifier::~TabsNotifier() = default;

} // namespace korvane
