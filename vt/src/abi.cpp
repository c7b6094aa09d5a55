// The engine's exported C entry points live in this library; see include/vt_abi.h.
