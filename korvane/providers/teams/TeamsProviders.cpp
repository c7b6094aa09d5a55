/*
 * Defines the two counters, both starting at 0, whose changes drive the teams section.
 */
#include "providers/teams/TeamsProviders.h"

namespace korvane {

const Provider<ValueHolder<int>> teamsRefreshProvider{"teamsRefreshProvider", valueHolder(0)};
const Provider<ValueHolder<int>> teamsRebuildProvider{"teamsRebuildProvider", valueHolder(0)};

} // namespace korvane
