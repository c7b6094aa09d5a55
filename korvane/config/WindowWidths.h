#pragma once

namespace korvane {

// The window width below which the views take their narrow form, in logical pixels: dialogs take the window's
// width, cards the window's width less 20, record panels their smallest margins and rows, the home screen its
// narrow header and the sign-in forms leave their card. The rules of the core that decide such a layout read it
// too.
inline constexpr int kNarrowWindowWidth = 500;

} // namespace korvane
