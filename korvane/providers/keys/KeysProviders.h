#pragma once

#include "providers/platform/PlatformProviders.h"

namespace korvane {

class KeysNotifier;

// The account's key records, opened one at a time through the vault.
extern const Provider<KeysNotifier> keysProvider;

} // namespace korvane
