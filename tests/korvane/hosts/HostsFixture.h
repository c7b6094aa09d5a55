#pragma once

// The application core of one hosts test: the fake account service signed in, the real record stores, an
// unlocked vault with a real key pair, English texts above the holders, and recording stand-ins for the tab
// list and the workspaces state.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "FixedDeviceIds.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/hosts/HostActions.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/ApiService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QTemporaryDir>

#include <QCoroTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace korvane {

// Records every tab it is asked to open; `failWith` makes the next connect fail with that text.
class RecordingTabsOpener final : public HostTabsOpener {
public:
    QStringList log;
    QList<Json> credentials;
    QString failWith;
    int running = 0;               // connects not yet answered
    QStringList* events = nullptr; // a shared log of the flow, when set
    QCoro::Task<> connectHost(Host host, qint64 workspaceId, std::optional<Json> credentialsOverride) override
    {
        log << QStringLiteral("ssh %1 in %2%3")
                   .arg(host.id)
                   .arg(workspaceId)
                   .arg(credentialsOverride ? QStringLiteral(" with credentials") : QString());
        if (events)
            events->append(log.last());
        if (credentialsOverride)
            credentials << *credentialsOverride;
        // Like the tab list, answer on a later turn.
        ++running;
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --running;
        if (!failWith.isEmpty())
            throw std::runtime_error(failWith.toStdString());
        co_return;
    }
    QCoro::Task<> openSftp(Host host, qint64 workspaceId) override
    {
        log << QStringLiteral("sftp %1 in %2").arg(host.id).arg(workspaceId);
        if (events)
            events->append(log.last());
        co_return;
    }
};

// The workspaces state in memory: `afterRefresh` is what a reread finds; with `refreshFails` set a reread throws.
class FakeWorkspaces final : public HostWorkspaces {
public:
    QList<Workspace> list;
    QList<Workspace> afterRefresh;
    QString refreshFails;
    std::optional<qint64> selectedId;
    QStringList log;
    QStringList* events = nullptr; // a shared log of the flow, when set
    QList<Workspace> workspaces() const override { return list; }
    std::optional<Workspace> selectedWorkspace() const override
    {
        for (const Workspace& w : list)
            if (selectedId == w.id)
                return w;
        return list.isEmpty() ? std::nullopt : std::optional(list.first());
    }
    QCoro::Task<> refresh() override
    {
        log << QStringLiteral("refresh");
        if (events)
            events->append(log.last());
        if (!refreshFails.isEmpty())
            throw std::runtime_error(refreshFails.toStdString());
        list = afterRefresh;
        co_return;
    }
    void select(const Workspace& w) override
    {
        log << QStringLiteral("select %1").arg(w.id);
        if (events)
            events->append(log.last());
        selectedId = w.id;
    }
};

inline Workspace workspace(qint64 id, const QString& name)
{
    Workspace w;
    w.id = id;
    w.name = name;
    return w;
}

inline QCoro::Task<bool> acceptEveryHostKey(HostKeyPrompt)
{
    co_return true;
}

struct HostsCore {
    FakeAccountService& fake;
    QTemporaryDir dir;
    RecordingSentrySink* sink = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<Preferences> prefs;
    InMemorySecureStore secure;
    RecordingTabsOpener tabs;
    FakeWorkspaces workspaces;
    std::unique_ptr<ProviderRegistry> registry;
    QObject texts; // the English localization scope above the holders
    SodiumCryptoService crypto;
    std::shared_ptr<VaultKeyPair> pair;
    FixedDeviceIds deviceIdSources;

    // With `realTabs` the application's tab list and workspaces state open the tabs; otherwise the recorders.
    // `hostKeyAsk` is the program's host-key question; by default every key is accepted.
    explicit HostsCore(FakeAccountService& f, bool realTabs = false, HostKeyAsk hostKeyAsk = acceptEveryHostKey)
        : fake(f)
    {
        auto recording = std::make_unique<RecordingSentrySink>();
        sink = recording.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(recording));
        api = std::make_unique<ApiService>(fake.apiUrl());
        api->setToken(fake.signedInToken());
        prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = prefs.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &deviceIdSources,
                                   .hostKeyAsk = std::move(hostKeyAsk)});
        if (!realTabs) {
            registry->overrideWith(hostTabsOpenerProvider, static_cast<HostTabsOpener&>(tabs));
            registry->overrideWith(hostWorkspacesProvider, static_cast<HostWorkspaces&>(workspaces));
        }
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &texts);
        pair = crypto.randomBoxKeyPair();
        registry->read(vaultProvider).unlock(pair);
        QVERIFY(fake.clearRequests());
    }

    ~HostsCore()
    {
        // A connect started without waiting still answers before the stand-ins go.
        (void)QTest::qWaitFor([this] { return tabs.running == 0; }, testwait::kTryLimitMs);
        registry.reset();
    }

    // Seeds hosts (and groups) for the demo user and reads them into the store.
    void seed(const QJsonObject& state)
    {
        QVERIFY(fake.seed(state));
        testwait::await(registry->read(hostsProvider).fetch());
        QVERIFY(fake.clearRequests());
    }

    // The sealed triple of `item` for the vault of this core, as JSON members.
    QJsonObject sealed(const Json& item)
    {
        const SealedItem c = crypto.encryptHostCredentials(item, *registry->read(vaultProvider).state().publicKey());
        return QJsonObject{{"encrypted_blob", *c.blob}, {"nonce", *c.nonce}, {"encrypted_host_key", *c.key}};
    }

    // "METHOD path" of every request since the last clear, below /api.
    QStringList requestLines()
    {
        QStringList out;
        for (const QJsonValue& r : fake.requests()) {
            const QJsonObject o = r.toObject();
            out << o.value("method").toString() + QLatin1Char(' ') + o.value("path").toString().mid(4);
        }
        return out;
    }

    // The raw body text of the last request with that method.
    QString lastBody(const QString& method)
    {
        const QJsonArray all = fake.requests();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].toObject().value("method").toString() == method)
                return all[i].toObject().value("body").toString();
        return {};
    }

    QStringList reportsOf(const QString& operation) const
    {
        QStringList out;
        for (const SentryEvent& e : sink->events)
            if (e.operation == operation)
                out << e.exceptionValue;
        return out;
    }
};

} // namespace korvane
