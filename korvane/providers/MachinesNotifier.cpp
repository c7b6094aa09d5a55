/*
 * Holds the out-of-line destructor of the device list interface.
 */
#include "providers/MachinesNotifier.h"

namespace korvane {

MachinesNotifier::~MachinesNotifier() = default;

} // namespace korvane
