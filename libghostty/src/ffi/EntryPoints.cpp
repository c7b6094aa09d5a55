/*
 * Holds the one table of function addresses that ENGINE_CALL fills lazily.
 */
#include "ffi/EntryPoints.h"

namespace libghostty::ffi {

EntryPointSlots& entryPointSlots()
{
    static EntryPointSlots slots;
    return slots;
}

} // namespace libghostty::ffi
