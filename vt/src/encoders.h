// Input encoders, the selection formatter and the inline-image access of the C interface.
#pragma once

#include "engine.h"

namespace vt {

GhosttyKittyGraphicsImpl* kittyStore(Terminal& t);
GhosttyDecodePngFn pngDecoder();

}  // namespace vt
