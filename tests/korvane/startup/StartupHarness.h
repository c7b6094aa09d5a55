#pragma once

#include "models/VaultKeyPair.h"
#include "providers/ProviderRegistry.h"
#include "providers/SessionSeams.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include "AwaitTask.h"
#include "StoreFixtures.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

// The application core of one test case: a preferences file in a temporary folder, a secure store in memory
// (or the broken store of tests/support/StoreFixtures.h), the REST client pointed at the fake account service, recording seams
// and a reporter whose deliveries land in the same event log, all handed to a fresh provider registry.
//
// Event log entries, in the order they happen:
//   "theme:light|dark"                   the theme holder published
//   "settings:k=v,k=v"                    the settings holder published (sorted keys)
//   "runtimeConfig"                       the runtime configuration holder published
//   "auth:starting|signedIn|signedOut[:error]"
//   "vault:locked|unlocked"
//   "live:connect" / "live:disconnect" / "tabs:clear" / "machines:fetch"
//   "report:<feature>/<operation>"        the crash reporter delivered a report (after a short delay, so an
//                                         awaited report shows before what follows it)

class FixedDeviceIdSources final : public DeviceIdSources {
public:
    QCoro::Task<QString> machineId() override;
    QCoro::Task<QString> macAddress() override;
    QCoro::Task<QString> diskId() override;
};

class LoggingTransport final : public SentryTransport {
public:
    explicit LoggingTransport(QStringList& log)
        : _log(log)
    {}
    QCoro::Task<> send(SentryEvent event) override;
    QList<SentryEvent> events;
    int inFlight = 0;

private:
    QStringList& _log;
};

class RecordingLiveChannel final : public LiveChannel {
public:
    explicit RecordingLiveChannel(QStringList& log)
        : _log(log)
    {}
    void connect(const QString& token) override;
    void disconnect() override;
    QString lastToken;

private:
    QStringList& _log;
};

class RecordingTabs final : public TabList {
public:
    explicit RecordingTabs(QStringList& log)
        : _log(log)
    {}
    void clear() override { _log << QStringLiteral("tabs:clear"); }

private:
    QStringList& _log;
};

class RecordingMachines final : public MachinesRefresher {
public:
    explicit RecordingMachines(QStringList& log)
        : _log(log)
    {}
    QCoro::Task<> fetch() override;

private:
    QStringList& _log;
};

struct StartupHarness {
    enum class Store { InMemory, Broken };

    StartupHarness(const QString& apiUrl, Store store = Store::InMemory);
    ~StartupHarness();

    // Starts logging every publication of the shell's holders (makes them).
    void watchHolders();
    // Seeds the stores before anything read them.
    void storeToken(const QString& token);
    void storePreference(const char* key, const QString& value);
    // Makes the preferences file unreadable (malformed).
    void breakPreferences();
    void makeRegistry();

    QTemporaryDir dir;
    QStringList log;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<SecureStore> secureStore;
    LoggingTransport* transport = nullptr;  // owned by the reporter
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    RecordingLiveChannel live{log};
    RecordingTabs tabs{log};
    RecordingMachines machines{log};
    SessionSeams seams{&live, &tabs, &machines};
    std::unique_ptr<ProviderRegistry> registry;
};

// A vault key pair of random bytes.
std::shared_ptr<VaultKeyPair> randomKeyPair();

// The four vault fields the fake accepts (base64 of 32, 48, 16 and 24 bytes).
QJsonObject fakeVaultPayload();
