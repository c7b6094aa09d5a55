/*
 * Supplies the factories for local storage and the device id. Reading the storage service also
 * makes the preferences and the secure store it is built on, if they do not exist yet; the device
 * id service works with the same preferences object.
 */
#include "providers/CoreProviders.h"

#include "providers/AppProviders.h"
#include "services/NetworkDeviceIdService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

const Provider<Preferences> preferencesProvider{
    "preferencesProvider", [](ProviderRegistry&) { return std::make_unique<Preferences>(); }};

const Provider<SecureStore> secureStoreProvider{
    "secureStoreProvider",
    [](ProviderRegistry&) -> std::unique_ptr<SecureStore> { return std::make_unique<KeychainSecureStore>(); }};

const Provider<StorageService> storageServiceProvider{
    "storageServiceProvider", [](ProviderRegistry& r) {
        return std::make_unique<StorageService>(r.read(preferencesProvider), r.read(secureStoreProvider));
    }};

const Provider<NetworkDeviceIdService> networkDeviceIdServiceProvider{
    "networkDeviceIdServiceProvider", [](ProviderRegistry& r) {
        // The callback holds this pointer for as long as the service lives, so the reporter must
        // last at least that long.
        SentryReporter* reporter = &r.read(sentryReporterProvider);
        return std::make_unique<NetworkDeviceIdService>(
            r.read(preferencesProvider), makePlatformDeviceIdSources(),
            [reporter](std::exception_ptr error, const QString& feature, const QString& operation) {
                reporter->captureCaught(std::move(error), feature, operation);
            });
    }};
