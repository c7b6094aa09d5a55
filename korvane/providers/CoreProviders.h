#pragma once

#include "providers/ProviderRegistry.h"

// The single instances of the application core, made on first read from the registry.
//
// The composition root (host/) may hand in the objects it builds itself with ProviderRegistry::overrideWith;
// tests override the platform facilities (preferences file, secure store, device-identity sources) with
// their fixtures before the first read.

class NetworkDeviceIdService;
class Preferences;
class SecureStore;
class StorageService;

// The user's preferences file of this program.
extern const Provider<Preferences> preferencesProvider;
// The platform's secure store (qtkeychain).
extern const Provider<SecureStore> secureStoreProvider;
// Local storage over the two above.
extern const Provider<StorageService> storageServiceProvider;
// This computer's device id, from the platform's sources; failures to look up a part go to the crash reporter.
extern const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider;
