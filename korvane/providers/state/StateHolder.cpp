/*
 * Anchors the non-template base of the state holders with its destructor.
 */
#include "providers/state/StateHolder.h"

namespace korvane {

StateHolderBase::~StateHolderBase() = default;

} // namespace korvane
