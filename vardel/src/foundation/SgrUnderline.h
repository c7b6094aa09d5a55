#pragma once

#include "bindings/Enums.h"

namespace vardel {

// Underline kinds of a cell's style: the engine's own enumeration.
using libghostty::SgrUnderline;

} // namespace vardel
