#include "providers/TabsNotifier.h"

TabsNotifier::~TabsNotifier() = default;
