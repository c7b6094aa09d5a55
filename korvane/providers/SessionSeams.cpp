/*
 * Holds the out-of-line destructors of the three seam interfaces.
 */
#include "providers/SessionSeams.h"

LiveChannel::~LiveChannel() = default;
TabList::~TabList() = default;
MachinesRefresher::~MachinesRefresher() = default;
