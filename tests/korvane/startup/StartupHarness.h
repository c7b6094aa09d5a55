#pragma once

#include "models/VaultKeyPair.h"
#include "providers/ProviderRegistry.h"
#include "providers/SessionSeams.h"
#include "services/ApiService.h"
#include "services/DeviceIdSources.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/StorageService.h"

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// Waits for a task in a test and passes its failure on (QCoro::waitFor hangs on a task that fails after
// having waited).
namespace await_detail {
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::exception_ptr* failure, std::optional<T>* result)
{
    try {
        T value = co_await std::move(task);
        result->emplace(std::move(value));
    } catch (...) {
        *failure = std::current_exception();
    }
}
inline QCoro::Task<> capture(QCoro::Task<> task, std::exception_ptr* failure)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
}
} // namespace await_detail

inline void awaitTask(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QCoro::waitFor(await_detail::capture(std::move(task), &failure));
    if (failure)
        std::rethrow_exception(failure);
}

template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    std::optional<T> result;
    QCoro::waitFor(await_detail::capture(std::move(task), &failure, &result));
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// The application core of one test case: a preferences file in a temporary folder, a secure store in memory
// (or one of the fault fixtures below), the REST client pointed at the fake account service, recording seams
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

// A secure store that breaks with a fault of ours (not the platform's "unavailable"), which local storage
// passes on.
class BrokenSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
};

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
