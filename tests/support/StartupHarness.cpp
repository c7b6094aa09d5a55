#include "StartupHarness.h"

#include "providers/tabs/TabsNotifier.h"

#include "providers/app/AppProviders.h"
#include "providers/app/RootStateNotifier.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "services/NetworkDeviceIdService.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace korvane {

void LoggingTransport::send(SentryEvent event) noexcept
{
    // Logged before the move below empties the event. A missing part becomes empty text: feature
    // "auth" without an operation gives "report:auth/".
    _log << QStringLiteral("report:%1/%2").arg(event.feature.value_or(QString()), event.operation.value_or(QString()));
    events.append(std::move(event));
}

// `other` is not owned and must outlive the registry. The present registry was given the earlier
// pointer, so a new one is built.
void StartupHarness::useBrowser(UrlOpener& other)
{
    browserInUse = &other;
    makeRegistry();
}

namespace {

// Suspends for about 30 ms, so the caller's event loop must run for a slow store's operation to
// finish.
QCoro::Task<> aKeyringRoundTrip()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(30);
    co_await timer;
}

} // namespace

// The key is taken by value: the coroutine keeps its own copy across the suspension, when a
// caller's reference could already be gone.
QCoro::Task<std::optional<QString>> SlowSecureStore::read(QString key)
{
    co_await aKeyringRoundTrip();
    co_return co_await _values.read(std::move(key));
}

QCoro::Task<> SlowSecureStore::write(QString key, QString value)
{
    co_await aKeyringRoundTrip();
    co_await _values.write(std::move(key), std::move(value));
}

QCoro::Task<> SlowSecureStore::remove(QString key)
{
    co_await aKeyringRoundTrip();
    co_await _values.remove(std::move(key));
}

// The token stays out of the log, where only the order counts; tests read it from lastToken, which
// disconnect() leaves as it is.
void RecordingLiveChannel::connect(const QString& token)
{
    lastToken = token;
    _log << QStringLiteral("live:connect");
}

void RecordingLiveChannel::disconnect()
{
    _log << QStringLiteral("live:disconnect");
}

QCoro::Task<> RecordingDevices::fetch()
{
    _log << QStringLiteral("machines:fetch");
    // Makes this a coroutine that ends at once; the device list is left as it was.
    co_return;
}

StartupHarness::StartupHarness(const QString& apiUrl, Store store)
{
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("preferences.ini")));
    switch (store) {
    case Store::InMemory:
        secureStore = std::make_unique<InMemorySecureStore>();
        break;
    case Store::Broken:
        secureStore = std::make_unique<BrokenSecureStore>();
        break;
    case Store::Slow:
        secureStore = std::make_unique<SlowSecureStore>();
        break;
    case Store::RefusesWrites:
        secureStore = std::make_unique<RefusingSecureStore>(RefusingSecureStore::Write);
        break;
    }
    auto t = std::make_unique<LoggingTransport>(log);
    // Taken before the move: the reporter owns the transport from the next line on, and this
    // pointer only looks into it.
    transport = t.get();
    reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(t));
    api = std::make_unique<ApiService>(apiUrl);
    makeRegistry();
}

// Holders start anew with each call, and watchers set on the previous registry do not carry over.
// `realKeyDerivation` is read here, and the constructor has already built one registry with it
// false, so a test that sets it must call this again.
void StartupHarness::makeRegistry()
{
    registry = std::make_unique<ProviderRegistry>();
    // The flows here are about screens and state, not about the derivation (tests/korvane/vault checks that).
    if (!realKeyDerivation)
        useCheapKeyDerivation(*registry);
    provideCore(*registry,
                CoreFacilities{
                    .reporter = reporter.get(),
                    .preferences = preferences.get(),
                    .secureStore = secureStore.get(),
                    .api = api.get(),
                    .deviceIdSources = &deviceIdSources,
                    .urlOpener = browserInUse,
                    .liveChannel = &live,
                    .devices = &devices,
                });
    // As the composition root does: the tab list's duties follow its signals from the first tab.
    makeTabListDuties(*registry);
}

StartupHarness::~StartupHarness()
{
    destroyCore();
}

// Resetting an empty pointer does nothing, so the destructor may run this again after a test has
// called it. `transport` is cleared before its owner, the reporter, goes.
void StartupHarness::destroyCore()
{
    registry.reset(); // the holders go before the services they keep
    api.reset();
    secureStore.reset();
    preferences.reset();
    transport = nullptr;
    reporter.reset();
}

// The old reporter takes its LoggingTransport with it, hence the null pointer. Until
// makeRegistry() runs, the present registry still refers to the destroyed reporter, so nothing may
// use it in between.
void StartupHarness::useReporter(std::unique_ptr<SentryReporter> next)
{
    transport = nullptr;
    reporter = std::move(next);
    makeRegistry();
}

namespace {

// Being signed in takes both a token and a user. A token alone gives "auth:signedOut", even while
// loading; with the error "offline" it becomes "auth:signedOut:offline".
QString describe(const AuthState& s)
{
    QString text;
    if (s.loading && !s.token && !s.user)
        text = QStringLiteral("auth:starting");
    else if (s.token && s.user)
        text = QStringLiteral("auth:signedIn");
    else
        text = QStringLiteral("auth:signedOut");
    if (s.error)
        text += u':' + *s.error;
    return text;
}

} // namespace

void StartupHarness::watchHolders()
{
    ProviderRegistry& r = *registry;
    // One holder serves as the context of all the watches below; it belongs to the same registry
    // as the holders watched.
    QObject* context = &r.read(themeProvider);
    r.read(themeProvider).watch(context, [this](ThemeMode m) {
        log << (m == ThemeMode::Light ? QStringLiteral("theme:light") : QStringLiteral("theme:dark"));
    });
    r.read(settingsProvider).watch(context, [this](const SettingsMap& map) {
        QStringList pairs;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs << it.key() + u'=' + it.value();
        log << QStringLiteral("settings:") + pairs.join(u',');
    });
    r.read(runtimeConfigProvider).watch(context, [this](const RuntimeConfig&) {
        log << QStringLiteral("runtimeConfig");
    });
    r.read(authProvider).watch(context, [this](const AuthState& s) { log << describe(s); });
    r.read(vaultProvider).watch(context, [this](const VaultState& v) {
        log << (v.isLocked() ? QStringLiteral("vault:locked") : QStringLiteral("vault:unlocked"));
    });
    r.read(tabsProvider).watch(context, [this](const TabsState& t) {
        // Other tab changes are left out, so opening a tab adds nothing to the log.
        if (t == TabsState{})
            log << QStringLiteral("tabs:clear");
    });
}

void StartupHarness::watchScreens()
{
    RootStateNotifier& root = registry->read(rootStateProvider);
    // Shared so that the value lives on between calls of the watcher. It starts as the present
    // screen, which is therefore not recorded: from A, publishing A, B, B, A records B, A.
    auto last = std::make_shared<RootScreen>(root.state().screen);
    root.watch(&root, [this, last](const RootState& state) {
        if (state.screen != *last)
            screens << rootScreenKey(state.screen);
        *last = state.screen;
    });
}

bool waitForStartup(ProviderRegistry& registry)
{
    RootStateNotifier& root = registry.read(rootStateProvider);
    // Checked first because the spy below sees only later changes; a start-up already over might
    // never signal again.
    if (root.state().startupCheckEnded)
        return true;
    QSignalSpy changed(&root, &StateHolderBase::changed);
    while (changed.wait(120000)) { // between two changes; only catches a hang
        if (root.state().startupCheckEnded)
            return true;
    }
    return false;
}

void StartupHarness::storeToken(const QString& token)
{
    testwait::await(secureStore->write(QString::fromLatin1(StorageKeys::token), token));
}

void StartupHarness::storePreference(const char* key, const QString& value)
{
    preferences->setText(QString::fromLatin1(key), value);
}

void StartupHarness::breakPreferences()
{
    // Copied out because the object that knows the path is destroyed before the file is
    // overwritten.
    const QString path = preferences->filePath();
    preferences.reset();
    prefsfixture::writeMalformed(path);
    preferences = std::make_unique<Preferences>(path);
    // A fresh registry hands out the new file; only valid before anything was read.
    makeRegistry();
}

std::shared_ptr<VaultKeyPair> randomKeyPair()
{
    QByteArray pub(32, '\0');
    QByteArray sec(32, '\0');
    // Eight 32-bit words fill the 32 bytes exactly. The halves are drawn separately, so the public
    // key does not belong to the secret one.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(pub.data()), 8);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(sec.data()), 8);
    return std::make_shared<VaultKeyPair>(pub, sec);
}

// The content is a repeated letter, so the payload is the same on each call; only the lengths are
// meant to fit. For example, 32 bytes become 44 base64 characters.
QJsonObject fakeVaultPayload()
{
    const auto b64 = [](int n) { return QString::fromLatin1(QByteArray(n, 'k').toBase64()); };
    return QJsonObject{{QStringLiteral("public_key"), b64(32)},
                       {QStringLiteral("encrypted_private_key"), b64(48)},
                       {QStringLiteral("private_key_salt"), b64(16)},
                       {QStringLiteral("private_key_nonce"), b64(24)}};
}

} // namespace korvane
