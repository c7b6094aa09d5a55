#pragma once

#include "bindings/NativeBindings.h"

#include <QByteArray>

#include <optional>

namespace vardel {

// Installs decodePng as the engine's PNG decoder, once per process: later calls do nothing. The engine
// calls it while a write completes a kitty graphics transmission in PNG form.
void installDefaultKittyPngDecoder();

// PNG bytes to 8-bit RGBA rows without gaps; none when the bytes are not a decodable PNG.
std::optional<libghostty::DecodedImage> decodePng(const QByteArray& png);

} // namespace vardel
