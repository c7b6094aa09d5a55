/*
 * Holds the out-of-line destructor of the state holder base.
 */
#include "providers/StateHolder.h"

namespace korvane {

StateHolderBase::~StateHolderBase() = default;

} // namespace korvane
