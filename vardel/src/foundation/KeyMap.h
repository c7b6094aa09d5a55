#pragma once

// Physical keys of the toolkit's key events to the engine's keys, and each engine key's character on a
// US layout without Shift.
//
// On Linux the physical key of a QKeyEvent is its native scan code, the X keycode (the kernel's key code
// plus 8). Events without a scan code (0: synthesised events, some platforms) fall back to the Qt key.

#include "bindings/Enums.h"

#include <QtGlobal>

namespace vardel {

using libghostty::Key;

// The engine key at a native scan code; Key.unidentified for keys outside the table.
Key keyFromScanCode(quint32 nativeScanCode);
// The engine key of a Qt key (Qt::Key), for events without a scan code; `keypad` for Qt::KeypadModifier.
Key keyFromQtKey(int qtKey, bool keypad);
// The scan code when there is one, else the Qt key.
Key keyFromPhysical(quint32 nativeScanCode, int qtKey, bool keypad);

// The main-block key's character on a US layout without Shift; 0 for every other key.
uint32_t unshiftedCodepointForKey(Key key);

// The character the key gives without modifiers on the active layout, as Qt reports it: the lower case of
// a letter key, the key's own character when Shift is not held, else the US position's character.
uint32_t unshiftedCodepointFor(int qtKey, bool shiftHeld, Key physical);

} // namespace vardel
