#pragma once

#include "models/VaultKeyPair.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/tabs/TabsNotifier.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"
#include "services/WebSocketService.h"

#include "AwaitTask.h"
#include "StoreFixtures.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "FixedDeviceIds.h"
#include "RecordingUrlOpener.h"

#include <memory>
#include <optional>

namespace korvane {

// The application core of one test case, wired through the same provideCore as the host: a preferences file
// in a temporary folder, a secure store in memory (or broken, or slow like a keyring, on purpose), the REST
// client pointed at the fake account service, the real tab list, a recording live channel and device list, and a
// reporter whose reports land in the same event log, all handed to a fresh provider registry. No widgets.
//
// Event log entries, in the order they happen:
//   "theme:light|dark"                   the theme holder published
//   "settings:k=v,k=v"                    the settings holder published (sorted keys)
//   "runtimeConfig"                       the runtime configuration holder published
//   "auth:starting|signedIn|signedOut[:error]"
//   "vault:locked|unlocked"
//   "live:connect" / "live:disconnect" / "machines:fetch"
//   "tabs:clear"                          the tab list published its initial state (watchHolders)
//   "report:<feature>/<operation>"        the crash reporter took a report
// and, separately, `screens`: the key of every screen the root state holder published, when it differs from
// the one before.

class LoggingTransport final : public SentryTransport {
public:
    explicit LoggingTransport(QStringList& log)
        : _log(log)
    {}
    void send(SentryEvent event) noexcept override;
    QList<SentryEvent> events;

private:
    QStringList& _log;
};

// A secure store in memory whose every operation takes a few event-loop turns, like a keyring's round trip.
class SlowSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    InMemorySecureStore _values;
};

class RecordingLiveChannel final : public WebSocketService {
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

class RecordingDevices final : public DevicesNotifier {
public:
    explicit RecordingDevices(QStringList& log)
        : _log(log)
    {}
    QCoro::Task<> fetch() override;

private:
    QStringList& _log;
};

struct StartupHarness {
    enum class Store { InMemory, Broken, Slow, RefusesWrites };

    StartupHarness(const QString& apiUrl, Store store = Store::InMemory);
    ~StartupHarness();

    // Starts logging every publication of the shell's holders (makes them).
    void watchHolders();
    // Starts recording the screens the root state holder publishes (makes it and everything it reads).
    void watchScreens();
    // Seeds the stores before anything read them.
    void storeToken(const QString& token);
    void storePreference(const char* key, const QString& value);
    // Makes the preferences file unreadable (malformed). Only before anything was read.
    void breakPreferences();
    // Replaces the crash reporter. Only before anything was read.
    void useReporter(std::unique_ptr<SentryReporter> next);
    // Replaces the browser (`browser` records by default). Only before anything was read.
    void useBrowser(UrlOpener& other);
    // The composition root goes, as when the window closes: the registry first, then the services.
    void destroyCore();
    // A fresh registry over the harness's services. Its vault derives keys at the library's least cost
    // (useCheapKeyDerivation) unless `realKeyDerivation` is set: a test about the derivation's own time sets it.
    void makeRegistry();
    bool realKeyDerivation = false;

    QTemporaryDir dir;
    QStringList log;
    QStringList screens;
    std::unique_ptr<Preferences> preferences;
    std::unique_ptr<SecureStore> secureStore;
    LoggingTransport* transport = nullptr; // owned by the reporter; null once another reporter is used
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    FixedDeviceIds deviceIdSources;
    RecordingLiveChannel live{log};
    RecordingDevices devices{log};
    RecordingUrlOpener browser; // the pages the application opened
    UrlOpener* browserInUse = &browser;
    std::unique_ptr<ProviderRegistry> registry;
};

// Waits until the root state holder says the start-up task has ended (at most 15 s).
bool waitForStartup(ProviderRegistry& registry);

// A vault key pair of random bytes.
std::shared_ptr<VaultKeyPair> randomKeyPair();

// The four vault fields the fake accepts (base64 of 32, 48, 16 and 24 bytes).
QJsonObject fakeVaultPayload();

} // namespace korvane
