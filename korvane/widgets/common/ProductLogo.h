#pragma once

#include <QPixmap>

namespace korvane {

// The product logo drawn `side` by `side` (device-independent pixels) at the device pixel ratio `ratio`.
// Drawn by the SVG renderer itself rather than through QIcon, which looks up and loads the SVG icon-engine plugin
// the first time it meets an SVG file: on the home screen's first frame that lookup cost more than the drawing.
QPixmap productLogo(int side, qreal ratio);

} // namespace korvane
