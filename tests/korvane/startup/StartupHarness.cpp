/*
 * Sets up the surroundings of an application start for tests: preferences in a directory of the
 * harness, a working or broken secure store, and a registry whose providers are overridden with
 * these objects. The report transport and the watchers on the state holders append short text
 * entries to the harness's log, so a test can compare the order of events across them. Stored
 * tokens, preferences and a broken preferences file are prepared first, then the holders are
 * watched. On destruction the harness waits for reports under way before it takes the registry
 * down.
 */
#include "StartupHarness.h"

#include "providers/AppProviders.h"
#include "providers/AuthNotifier.h"
#include "providers/RuntimeConfigNotifier.h"
#include "providers/SettingsNotifier.h"
#include "providers/ThemeNotifier.h"
#include "providers/VaultNotifier.h"
#include "services/NetworkDeviceIdService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <qcoro/qcorotimer.h>


QCoro::Task<QString> FixedDeviceIdSources::machineId()
{
    co_return QStringLiteral("test-machine");
}

QCoro::Task<QString> FixedDeviceIdSources::macAddress()
{
    co_return QStringLiteral("02:00:00:00:00:01");
}

QCoro::Task<QString> FixedDeviceIdSources::diskId()
{
    co_return QStringLiteral("test-disk");
}

// Takes the event by value, so it stays alive in the coroutine while the timer runs. The 20 ms
// wait makes a report land later than whatever is logged meanwhile, as a real sending would.
QCoro::Task<> LoggingTransport::send(SentryEvent event)
{
    // Raised before the first suspension and lowered as the last step, so the harness's destructor
    // can tell when no send is left.
    ++inFlight;
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(20);
    co_await timer;
    // A missing feature or operation becomes empty text, so an event with neither logs "report:/".
    // The fields are read before the event is moved away.
    _log << QStringLiteral("report:%1/%2").arg(event.feature.value_or(QString()), event.operation.value_or(QString()));
    events.append(std::move(event));
    --inFlight;
}

void RecordingLiveChannel::connect(const QString& token)
{
    // The log entry leaves the token out; a test finds the latest one here.
    lastToken = token;
    _log << QStringLiteral("live:connect");
}

void RecordingLiveChannel::disconnect()
{
    _log << QStringLiteral("live:disconnect");
}

QCoro::Task<> RecordingMachines::fetch()
{
    _log << QStringLiteral("machines:fetch");
    co_return;
}

StartupHarness::StartupHarness(const QString& apiUrl, Store store)
{
    preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("preferences.ini")));
    if (store == Store::Broken)
        secureStore = std::make_unique<BrokenSecureStore>();
    else
        secureStore = std::make_unique<InMemorySecureStore>();
    auto t = std::make_unique<LoggingTransport>(log);
    // The raw pointer is taken before ownership moves into the reporter, and is good only as long
    // as the reporter keeps the transport.
    transport = t.get();
    reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(t));
    api = std::make_unique<ApiService>(apiUrl);
    makeRegistry();
}

// Runs at construction and again from breakPreferences, so the services it names must exist by
// then.
void StartupHarness::makeRegistry()
{
    registry = std::make_unique<ProviderRegistry>();
    registry->overrideWith(sentryReporterProvider, *reporter);
    registry->overrideWith(preferencesProvider, *preferences);
    registry->overrideWith(secureStoreProvider, *secureStore);
    registry->overrideWith(apiServiceProvider, *api);
    registry->overrideWith(sessionSeamsProvider, seams);
    // The id service takes its preferences from the registry itself, so it works on the same
    // overridden object as the other readers.
    registry->override(networkDeviceIdServiceProvider, [](ProviderRegistry& r) {
        return std::make_unique<NetworkDeviceIdService>(r.read(preferencesProvider),
                                                        std::make_unique<FixedDeviceIdSources>());
    });
}

StartupHarness::~StartupHarness()
{
    // Reports still on their way refer to the transport: let them land first.
    QDeadlineTimer deadline(5000);
    // The sends wait on timers, which fire only while events are processed; sleeping here would
    // never bring the count down. After 5 s the wait is given up.
    while (transport->inFlight > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    registry.reset(); // the holders go before the services they keep
}

namespace {

// Signed in needs both token and user. A token alone reads as "auth:signedOut", even while
// loading; an error is added after a colon.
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

// The watches belong to the holders of the current registry, so call this after breakPreferences,
// which replaces the registry. The theme holder serves as context for all five watches.
void StartupHarness::watchHolders()
{
    ProviderRegistry& r = *registry;
    QObject* context = &r.read(themeProvider);
    r.read(themeProvider).watch(context, [this](ThemeMode m) {
        log << (m == ThemeMode::Light ? QStringLiteral("theme:light") : QStringLiteral("theme:dark"));
    });
    r.read(settingsProvider).watch(context, [this](const SettingsMap& map) {
        QStringList pairs;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs << it.key() + u'=' + it.value();
        // An empty map logs just "settings:".
        log << QStringLiteral("settings:") + pairs.join(u',');
    });
    r.read(runtimeConfigProvider).watch(context, [this](const RuntimeConfig&) { log << QStringLiteral("runtimeConfig"); });
    r.read(authProvider).watch(context, [this](const AuthState& s) { log << describe(s); });
    r.read(vaultProvider).watch(context, [this](const VaultState& v) {
        log << (v.isLocked() ? QStringLiteral("vault:locked") : QStringLiteral("vault:unlocked"));
    });
}

void StartupHarness::storeToken(const QString& token)
{
    // Waits for the write to finish, so the token is in place before the start under test.
    testwait::await(secureStore->write(QString::fromLatin1(StorageKeys::token), token));
}

void StartupHarness::storePreference(const char* key, const QString& value)
{
    preferences->setText(QString::fromLatin1(key), value);
}

void StartupHarness::breakPreferences()
{
    // The path is copied out first, because the next line destroys the object that knows it.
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
    // fillRange counts in quint32 values: 8 of 4 bytes fill the 32. Both halves are drawn
    // independently, so they have a key's size but do not belong together.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(pub.data()), 8);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(sec.data()), 8);
    return std::make_shared<VaultKeyPair>(pub, sec);
}

QJsonObject fakeVaultPayload()
{
    // Encodes n bytes of the letter k: valid Base64 of the wanted length, 44 characters for 32
    // bytes, with nothing really encrypted inside.
    const auto b64 = [](int n) { return QString::fromLatin1(QByteArray(n, 'k').toBase64()); };
    return QJsonObject{{QStringLiteral("public_key"), b64(32)},
                       {QStringLiteral("encrypted_private_key"), b64(48)},
                       {QStringLiteral("private_key_salt"), b64(16)},
                       {QStringLiteral("private_key_nonce"), b64(24)}};
}
