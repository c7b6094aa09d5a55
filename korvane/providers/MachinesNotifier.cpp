#include "providers/MachinesNotifier.h"

MachinesNotifier::~MachinesNotifier() = default;
