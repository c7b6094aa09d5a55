// The Linux provisioning engine end to end, on a throw-away host: what each operation leaves on the host is
// checked as root there (getent, stat, chage -l, visudo -c, sudo -l -U) and with OpenSSH's own client from
// both client addresses; carol's own keys keep working after every operation; and a one-time sudo password
// never shows in another process's command line or environment, the host's files, sshd's log, the steps,
// the log lines or the crash reports. What a grant allows is checked as its login meets it: SFTP only, from=,
// the forwards the host lets through (against the engine's own report), limits, limited sudo, sessions ended
// by unshare and revoke; and the member's side through the fake account service, up to the member's application
// connecting in a terminal tab. One host serves every case of a run (main() below says which cases run together).

#include "config/AppTheme.h"
#include "l10n/LocalizationScope.h"
#include "models/ConnectionDetails.h"
#include "models/VaultKeyPair.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"
#include "providers/tabs/TabsNotifier.h"
#include "providers/vault/VaultNotifier.h"
#include "screens/home/HomeScreen.h"
#include "screens/home/HomeSections.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/hosts/WorkspacePickerDialog.h"
#include "screens/workspaces/WorkspaceCanvas.h"
#include "screens/workspaces/WorkspacePanel.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/SecureStore.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/provisioning/ManagedKeys.h"
#include "services/provisioning/RemoteHostUserService.h"
#include "widgets/TerminalTabs.h"
#include "widgets/ThemeStyle.h"
#include "widgets/dialogs/HostKeyDialog.h"
#include "widgets/terminal/SshTabView.h"
#include "widgets/terminal/TerminalPanels.h"

#include "controller/TerminalController.h"
#include "view/TerminalSurface.h"

#include <QApplication>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "FixedDeviceIds.h"
#include "RecordingUrlOpener.h"
#include "TestPaths.h"
#include "TestShards.h"
#include "ThrowawayHost.h"

#include "../tabs/tabview/ViewRegistry.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

using namespace korvane;
using testwait::await;
using Account = ThrowawayHost::Account;
using HostResult = ThrowawayHost::Result;

Q_DECLARE_METATYPE(ThrowawayHost::Account)
Q_DECLARE_METATYPE(ProvisionStatus)

namespace {

// Limits that only catch a hang.
constexpr auto operationLimit = std::chrono::seconds(600);
constexpr int sessionEndLimitMs = 300'000;

QString describe(const HostResult& r)
{
    return QStringLiteral("finished=%1 exit=%2\nstdout: %3\nstderr: %4")
        .arg(r.finished)
        .arg(r.exitCode)
        .arg(QString::fromUtf8(r.out), QString::fromUtf8(r.err));
}

QJsonObject jsonObject(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

QString text(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QStringList labels(const Json& steps)
{
    QStringList out;
    for (const Json& step : steps)
        out << text(step["label"]);
    return out;
}

QString stepsText(const Json& steps)
{
    QString out;
    for (const Json& step : steps) {
        out += QStringLiteral("%1 ok=%2 exit=%3\n  stdout: %4\n  stderr: %5\n")
                   .arg(text(step["label"]))
                   .arg(step["ok"].get<bool>())
                   .arg(step["exit_code"].get<int>())
                   .arg(text(step["stdout"]).trimmed(), text(step["stderr"]).trimmed());
    }
    return out;
}

// Collects the debug console's lines while alive.
struct LogCapture {
    static inline QStringList* lines = nullptr;
    static inline QMutex mutex;
    QStringList captured;
    QtMessageHandler previous;
    LogCapture()
    {
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& line) {
            QMutexLocker lock(&mutex);
            if (lines)
                lines->append(line);
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

// Reads every process's command line and environment over and over, on a thread of its own, while an
// operation runs; remembers each process in which `needle` showed.
class ProcSampler {
public:
    explicit ProcSampler(QByteArray needle)
        : _needle(std::move(needle))
        , _thread([this] { _run(); })
    {}
    ~ProcSampler() { stop(); }

    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    // The hits so far; the list starts empty again.
    QStringList takeHits()
    {
        QMutexLocker lock(&_mutex);
        return std::exchange(_hits, {});
    }
    int rounds() const { return _rounds; }

private:
    void _run()
    {
        while (!_stop) {
            const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            for (const QString& pid : pids) {
                if (pid.isEmpty() || !pid.at(0).isDigit())
                    continue;
                for (const char* part : {"cmdline", "environ"}) {
                    QFile f(QStringLiteral("/proc/%1/%2").arg(pid, QLatin1String(part)));
                    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(_needle)) {
                        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
                        cmd.open(QIODevice::ReadOnly);
                        QMutexLocker lock(&_mutex);
                        _hits << QStringLiteral("%1 of %2 (%3)")
                                     .arg(QLatin1String(part), pid,
                                          QString::fromUtf8(cmd.readAll().replace('\0', ' ')));
                    }
                }
            }
            ++_rounds;
        }
    }

    QByteArray _needle;
    std::atomic<bool> _stop{false};
    QMutex _mutex;
    QStringList _hits;
    std::atomic<int> _rounds{0};
    std::thread _thread;
};

// The account service with the owner ("owner@team.test") and a member ("member@team.test") of the team "Ops", and
// the owner's saved record of the throw-away host.
struct TeamOnService {
    FakeAccountService fake;
    QString ownerToken;
    QString memberToken;
    qint64 teamId = 0;
    qint64 memberId = 0;
    qint64 memberUserId = 0;
    qint64 hostId = 0;
    std::unique_ptr<ApiService> ownerApi;
};

// The member's application as the host composes it: the core through provideCore (the program's own host-key
// question, the tab list's duties), signed in to the service as the member with the member's vault open, and the
// home screen with the hosts and workspaces sections and the program's tab views, in a window of its own.
struct MemberApp {
    MemberApp(const TeamOnService& team, std::shared_ptr<VaultKeyPair> vault)
    {
        auto sink = std::make_unique<RecordingSentrySink>();
        reports = sink.get();
        reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        api = std::make_unique<ApiService>(team.fake.apiUrl());
        api->setToken(team.memberToken);
        preferences = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.ini")));
        registry = std::make_unique<ProviderRegistry>();
        provideCore(*registry,
                    CoreFacilities{.reporter = reporter.get(),
                                   .preferences = preferences.get(),
                                   .secureStore = &secure,
                                   .api = api.get(),
                                   .deviceIdSources = &ids,
                                   .urlOpener = &browser,
                                   .hostKeyAsk = &askHostKeyOverActiveWindow,
                                   .transcripts = &terminalTabs.transcripts,
                                   .writers = &terminalTabs.writers});
        makeTabListDuties(*registry);
        addHostsSection(sections);
        addWorkspacesSection(sections);
        sections.setTabView(
            workspaceTabViewFactory(*registry, terminalTabs, terminalTabViewFactory(*registry, terminalTabs, {})));
        registry->read(vaultProvider).unlock(std::move(vault));
        await(registry->read(themeProvider).setTheme(QStringLiteral("dark")));
        window = std::make_unique<QWidget>();
        new ThemeScope(buildDarkTheme(), window.get());
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new HomeScreen(*registry, sections, terminalTabs.commands, window.get()));
        window->resize(1280, 760);
        window->show();
        QApplication::setActiveWindow(window.get()); // the offscreen platform activates nothing by itself
    }
    ~MemberApp()
    {
        window.reset();
        registry.reset();
        QTest::qWait(50); // reads still running report through the reporter on a later turn
    }

    // The SSH tab view the window shows (one at a time in the tabs layout).
    SshTabView* shownTabView() const
    {
        for (SshTabView* view : window->findChildren<SshTabView*>())
            if (view->isVisible())
                return view;
        return nullptr;
    }
    QString screen() const { return shownTabView() ? testing::screenText(shownTabView()->controller()) : QString(); }

    QTemporaryDir dir;
    RecordingSentrySink* reports = nullptr;
    std::unique_ptr<SentryReporter> reporter;
    std::unique_ptr<ApiService> api;
    std::unique_ptr<Preferences> preferences;
    InMemorySecureStore secure;
    FixedDeviceIds ids;
    RecordingUrlOpener browser;
    TerminalTabs terminalTabs;
    HomeSections sections;
    std::unique_ptr<ProviderRegistry> registry;
    std::unique_ptr<QWidget> window;
};

} // namespace

class TestProvisioningHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void grantLifecycle();
    void lifecycleNeverFollowsPlantedLinks();
    void carolsAccount_data();
    void carolsAccount();
    void shareAndEditInstallOnlyTheMarkedKey_data();
    void shareAndEditInstallOnlyTheMarkedKey();
    void redirectedHomeIsRefused_data();
    void redirectedHomeIsRefused();
    void revokeKeepsAnAdoptedAccount();
    void failedSudoCheckRollsBack();
    void cutTransport_data();
    void cutTransport();
    void untrustedHostKeyIsRefusedBeforeAuthentication_data();
    void untrustedHostKeyIsRefusedBeforeAuthentication();
    void oneTimePasswordIsNeverSeen();
    void sftpOnlyGrantFromAllowedAddresses_data();
    void sftpOnlyGrantFromAllowedAddresses();
    void terminalGrantWithLimitsLimitedSudoAndLocalForwards();
    void limitedSudoStaysLimited_data();
    void limitedSudoStaysLimited();
    void memberReachesTheTeamHostThroughTheService();
    void memberConnectsInATerminalTab();

private:
    std::unique_ptr<RemoteHostUserService> makeEngine(Account admin, KnownHostsService* knownHosts = nullptr,
                                                      ApiService* api = nullptr);
    Host hostRecord(Account admin) const;
    // The login the flows hand the engine for a host record: its address, with the administrator's key.
    SshLogin adminLogin(const Host& host, Account admin) const;
    // The team, its owner and member and the owner's host on a fresh account service.
    void startTeam(TeamOnService& team) const;
    // The owner's grant request for the member on that host, with the owner's host record as the service has it.
    RemoteHostProvisionRequest teamRequest(const TeamOnService& team, const QString& user) const;
    RemoteHostProvisionRequest request(Account admin, const QString& user) const;
    RemoteHostLifecycleRequest lifecycle(const RemoteHostProvisionRequest& from, const QString& publicKey) const;
    // The managed private key of a result, opened with the member's vault key and written to a 0600 file.
    QString managedKeyFile(const Json& managedKey, const QString& name) const;
    HostResult root(const QString& script) const { return _host->runAsRoot(script); }
    // Runs `script` with /bin/sh on the host as `user` (no login, no PAM: also for an expired account), in its
    // home folder.
    HostResult asAccount(const QString& user, const QString& script) const;
    // Logs in with `keyFile` as `user` from both client addresses; true when both print the user's name.
    bool logsInFromBothAddresses(const QString& user, const QString& keyFile, QString* why = nullptr) const;
    void checkCarolsOwnKeys() const;
    // What a new grant with passwordless sudo leaves: home and shell, the key folder root holds, no expiry, the
    // sudo rule, one key block, the sudoers file.
    void checkNewAccount(const QString& user) const;
    // What Revoke leaves: the account kept (the key folder hers, no managed line) or deleted; no sudo policy.
    void checkRevoked(const QString& user, bool deleted) const;
    // Owner, mode and content hash of every file a grant of `user` may touch: the account databases, sudoers, the
    // files in the sudoers, limits, wrapper and mark folders, and the account's key folder.
    QString grantFiles(const QString& user) const;
    // Unshare and Revoke (deleting the account) of a grant without its mark on `user`: both refused with
    // `error`, and the grant's files as they were.
    void unshareAndRevokeAreRefused(RemoteHostUserService& engine, const RemoteHostLifecycleRequest& l,
                                    const QString& error) const;
    // The forwards the host lets a managed login make: "local" (a stdio forward to the host's own sshd),
    // "remote" (a TCP listener on the host), "dynamic" (SOCKS through ssh -D), "unix-remote" (a remote forward
    // of a Unix socket).
    QStringList forwardsTheHostAllows(const QString& user, const QString& keyFile) const;
    // The same as the engine's report has it for a grant on a Linux host.
    static QStringList forwardsReported(const RemoteHostAccessCapabilities& caps);
    // A new ed25519 key pair in the test's folder, as the account service could make one: the private key's path and
    // the public key line.
    std::pair<QString, QString> serviceKeyPair(const QString& name) const;
    // A session of `user` that runs until it is ended; running on the host when this returns.
    std::unique_ptr<QProcess> openSession(const QString& user, const QString& keyFile) const;

    QTemporaryDir _tmp;
    std::unique_ptr<ThrowawayHost> _host;
    std::unique_ptr<Preferences> _prefs;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<KnownHostsService> _knownHosts;
    std::unique_ptr<ApiService> _api;
    std::shared_ptr<const SodiumCryptoService> _crypto;
    std::shared_ptr<VaultKeyPair> _member;
};

void TestProvisioningHost::initTestCase()
{
    QVERIFY(_tmp.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.provisioning.debug=false")); // whole scripts
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _prefs = std::make_unique<Preferences>(_tmp.filePath(QStringLiteral("prefs.json")));
    _knownHosts = std::make_unique<KnownHostsService>(*_prefs, *_reporter);
    _api = std::make_unique<ApiService>(QStringLiteral("http://127.0.0.1:9/api")); // provisioning posts nothing
    _crypto = std::make_shared<const SodiumCryptoService>();
    _member = _crypto->randomBoxKeyPair();

    QString why;
    _host = ThrowawayHost::start(_tmp.path(), &why);
    QVERIFY2(_host, qPrintable(why));
    await(_knownHosts->add(
        KnownHost{_host->address(), _host->port(), _host->hostKeyType(), _host->hostKeyMd5(), _knownHosts->nowText()}));
}

void TestProvisioningHost::cleanup()
{
    if (_host)
        _host->printLogIfFailed();
}

void TestProvisioningHost::cleanupTestCase()
{
    _host.reset();
}

Host TestProvisioningHost::hostRecord(Account admin) const
{
    Host host(9, QStringLiteral("throw-away host"), _host->address());
    host.port = _host->port();
    host.username = _host->user(admin);
    return host;
}

SshLogin TestProvisioningHost::adminLogin(const Host& host, Account admin) const
{
    return SshLogin::from(SshCredentials{host.hostname, int(host.port), host.username, std::nullopt,
                                         QString::fromUtf8(_host->privateKey(admin)), std::nullopt});
}

std::unique_ptr<RemoteHostUserService> TestProvisioningHost::makeEngine(Account admin, KnownHostsService* knownHosts,
                                                                        ApiService* api)
{
    auto crypto = _crypto;
    return std::make_unique<RemoteHostUserService>(RemoteHostUserService::Dependencies{
        *_reporter, api ? *api : *_api, knownHosts ? *knownHosts : *_knownHosts,
        [crypto]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> { co_return crypto; }, nullptr, nullptr,
        // No case here is about a command's time limit: long enough to catch only a hang on a loaded machine.
        // The login limit stays, for the case whose reconnect meets a link that is down.
        RemoteRunnerLimits{std::chrono::minutes(2), std::chrono::minutes(2)}});
}

RemoteHostProvisionRequest TestProvisioningHost::request(Account admin, const QString& user) const
{
    RemoteHostProvisionRequest r;
    r.teamId = 4;
    r.memberId = 17;
    r.memberUserId = 23;
    r.host = hostRecord(admin);
    r.login = adminLogin(r.host, admin);
    r.memberPublicKey = _member->publicKeyBase64();
    r.remoteUsername = user;
    r.role = StoredGrantRole::fromWord(QStringLiteral("member"));
    r.sudoLevel = SudoLevel::passwordless;
    r.passwordlessSudo = true;
    if (admin == Account::PasswordAdmin)
        r.sudoPassword = _host->passwordAdminPassword();
    return r;
}

RemoteHostLifecycleRequest TestProvisioningHost::lifecycle(const RemoteHostProvisionRequest& from,
                                                           const QString& publicKey) const
{
    RemoteHostLifecycleRequest r;
    r.host = from.host;
    r.login = from.login;
    r.remoteUsername = from.remoteUsername;
    r.marker = from.marker();
    r.sudoLevel = from.sudoLevel;
    r.passwordlessSudo = from.passwordlessSudo;
    r.limitedSudoCommands = from.limitedSudoCommands;
    r.allowedIps = from.allowedIps;
    r.resourceLimits = from.resourceLimits;
    r.capabilities = from.capabilities;
    r.publicKey = publicKey;
    r.sudoPassword = from.sudoPassword;
    return r;
}

QString TestProvisioningHost::managedKeyFile(const Json& managedKey, const QString& name) const
{
    const Json opened =
        _crypto->decryptHostCredentials(text(managedKey["encrypted_private_key"]), text(managedKey["encrypted_key"]),
                                        text(managedKey["nonce"]), *_member);
    const QString path = _tmp.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(text(opened["privateKey"]).toUtf8());
    return path;
}

bool TestProvisioningHost::logsInFromBothAddresses(const QString& user, const QString& keyFile, QString* why) const
{
    for (const QString& from : {_host->clientAddress(), _host->secondClientAddress()}) {
        const HostResult r = _host->ssh(_host->sshArguments(user, keyFile, from), QStringLiteral("id -un"));
        if (r.exitCode != 0 || r.out != user.toUtf8() + '\n') {
            if (why)
                *why = QStringLiteral("from %1: %2").arg(from, describe(r));
            return false;
        }
    }
    return true;
}

void TestProvisioningHost::checkCarolsOwnKeys() const
{
    QString why;
    QVERIFY2(logsInFromBothAddresses(QStringLiteral("carol"), _host->keyPath(Account::Carol), &why), qPrintable(why));
    QVERIFY2(logsInFromBothAddresses(QStringLiteral("carol"), _host->keyPath(Account::CarolLaptop), &why),
             qPrintable(why));
}

HostResult TestProvisioningHost::asAccount(const QString& user, const QString& script) const
{
    return root(QStringLiteral("u=%1; h=$(getent passwd \"$u\" | cut -d: -f6); cd \"$h\" && exec setpriv "
                               "--reuid=\"$(id -u \"$u\")\" --regid=\"$(id -g \"$u\")\" --init-groups env HOME=\"$h\" "
                               "/bin/sh -c %2")
                    .arg(user, shellQuote(script)));
}

// Links planted at every name the scripts touch: in root's folders (the limits, sudoers and wrapper names, as if
// someone with root had left them), in the world-writable /run/lock (by another account, carol), and in the
// member's own key folder (the member renames the folder root holds and brings one of her own). Every operation
// of the grant's life runs with them in place: Run Setup, Verify, Edit, Rotate, Unshare, Share, Run Setup again
// and Revoke. None writes through a link: the files the links point to keep owner, mode and content. A link at
// .ssh or authorized_keys itself is refused with a clear error and leaves everything as it was. The same run
// checks what each operation leaves for the member: Unshare shuts the account out and ends its session,
// Share lets it in again, Rotate refuses the old key, Run Setup again leaves one block, Revoke keeps the account
// and gives its key folder back.
void TestProvisioningHost::lifecycleNeverFollowsPlantedLinks()
{
    const QString user = QStringLiteral("kv-links");
    const QString sentinels = QStringLiteral("stat -c '%n %U:%G %a %F' /etc/korvane-sentinel /etc/korvane-sentinel.d;"
                                             " sha256sum /etc/korvane-sentinel; ls -A /etc/korvane-sentinel.d");
    // Valid sudoers text, so that sudo itself keeps working while a sudoers name points at it.
    QVERIFY(root(QStringLiteral(
                     "printf '# korvane sentinel\\n' >/etc/korvane-sentinel && chmod 440 /etc/korvane-sentinel &&"
                     " mkdir -m 755 /etc/korvane-sentinel.d && touch /etc/korvane-sentinel.d/keep &&"
                     " for n in /etc/security/limits.d/99-korvane-%1.conf /etc/sudoers.d/99-korvane-%1"
                     " /etc/sudoers.d/korvane-%1 /usr/local/bin/korvane-managed-session-%1; do"
                     " ln -s /etc/korvane-sentinel \"$n\" || exit 1; done; visudo -c -q")
                     .arg(user))
                .exitCode == 0);
    const HostResult lockLink = asAccount(
        QStringLiteral("carol"), QStringLiteral("ln -s /etc/korvane-sentinel /run/lock/korvane-provisioning.lock"));
    QVERIFY2(lockLink.exitCode == 0, qPrintable(describe(lockLink)));
    const QByteArray untouched = root(sentinels).out;
    auto checkSentinels = [&](const char* after) {
        const QByteArray now = root(sentinels).out;
        QVERIFY2(now == untouched,
                 qPrintable(QStringLiteral("after %1:\n%2\nbefore:\n%3")
                                .arg(QLatin1String(after), QString::fromUtf8(now), QString::fromUtf8(untouched))));
    };

    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.capabilities.allowSftp = false; // the session wrapper
    r.resourceLimits = Json::parse(R"({"max_processes": 200})");
    const RemoteHostProvisionResult made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    checkSentinels("Run Setup");
    QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
    // What stood at root's names was replaced, not written through.
    QCOMPARE(QString::fromUtf8(
                 root(QStringLiteral("for n in /etc/security/limits.d/99-korvane-%1.conf /etc/sudoers.d/99-korvane-%1"
                                     " /usr/local/bin/korvane-managed-session-%1; do stat -c '%F %U %a' \"$n\"; done;"
                                     " test -e /etc/sudoers.d/korvane-%1 || echo legacy-gone")
                          .arg(user))
                     .out),
             QStringLiteral("regular file root 644\nregular file root 440\nregular file root 755\nlegacy-gone\n"));
    QString key = managedKeyFile(made.managedKey, user);
    QString why;
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));

    // The member puts a key folder of her own in place of root's, with a link at the old temporary name.
    // (She cannot remove root's folder, so each one she sets aside keeps a name of its own.)
    const QString ownFolder = QStringLiteral(
        "old=.ssh.$(date +%s%N) && mv .ssh \"$old\" && mkdir -m 700 .ssh && cp \"$old/authorized_keys\" .ssh/ && "
        "chmod 600 .ssh/authorized_keys && ln -s /etc/korvane-sentinel .ssh/authorized_keys.tmp && "
        "ln -s /etc/korvane-sentinel .ssh/authorized_keys2");
    HostResult planted = asAccount(user, ownFolder);
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));

    RemoteHostLifecycleRequest l = lifecycle(r, text(made.managedKey["public_key"]));
    // Verify notices that the keys are hers now.
    const RemoteHostLifecycleResult verified = await(engine->verifyAccess(l, {}), operationLimit);
    QCOMPARE(verified.status, LifecycleStatus::verificationFailed);
    QVERIFY2(verified.error && verified.error->contains(QLatin1String("authorized_keys is writable by remote user")),
             qPrintable(stepsText(verified.provisioningSteps)));
    checkSentinels("Verify");

    // Edit: SFTP allowed now, the wrapper goes.
    l.capabilities.allowSftp = true;
    const RemoteHostLifecycleResult edited = await(engine->enableAccess(l), operationLimit);
    QVERIFY2(edited.status == LifecycleStatus::active, qPrintable(stepsText(edited.provisioningSteps)));
    checkSentinels("Edit");
    QVERIFY(root(QStringLiteral("test ! -e /usr/local/bin/korvane-managed-session-%1").arg(user)).exitCode == 0);

    planted = asAccount(user, ownFolder);
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    r.capabilities.allowSftp = true;
    const RemoteHostLifecycleResult rotated = await(engine->rotateManagedKey(r, {}), operationLimit);
    QVERIFY2(rotated.status == LifecycleStatus::active && rotated.managedKey,
             qPrintable(stepsText(rotated.provisioningSteps)));
    checkSentinels("Rotate");
    const QString oldKey = key;
    key = managedKeyFile(*rotated.managedKey, user + QStringLiteral("-rotated"));
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    const HostResult old = _host->ssh(_host->sshArguments(user, oldKey), QStringLiteral("true"));
    QVERIFY2(old.exitCode == 255 && old.err.contains("Permission denied"), qPrintable(describe(old)));
    l.publicKey = text((*rotated.managedKey)["public_key"]);

    // Unshare: the open session ends, no login, the account expires.
    planted = asAccount(user, ownFolder);
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    std::unique_ptr<QProcess> session = openSession(user, key);
    QVERIFY2(session, "the member's session did not start");
    const RemoteHostLifecycleResult off = await(engine->disableAccess(l), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    checkSentinels("Unshare");
    QVERIFY2(session->state() == QProcess::NotRunning || session->waitForFinished(sessionEndLimitMs),
             "the member's session outlived the unshare");
    QVERIFY(!logsInFromBothAddresses(user, key));
    QCOMPARE(QString::fromUtf8(
                 root(QStringLiteral("chage -l %1 | grep '^Account expires'; sudo -l -U %1 | tail -1").arg(user)).out),
             QStringLiteral("Account expires\t\t\t\t\t\t: Jan 02, 1970\n"
                            "User %1 is not allowed to run sudo on throwaway-host.\n")
                 .arg(user));

    // A link at authorized_keys itself, then at .ssh: Share refuses, says why, and nothing changes.
    planted = asAccount(user,
                        QStringLiteral("mv .ssh .ssh.$(date +%s%N) && mkdir -m 700 .ssh && "
                                       "ln -s /etc/korvane-sentinel .ssh/authorized_keys"));
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    const QString keyFolder =
        QStringLiteral("stat -c '%n %U %a %F' /home/%1/.ssh /home/%1/.ssh/authorized_keys").arg(user);
    const QByteArray folderBefore = root(keyFolder).out;
    const RemoteHostLifecycleResult refusedKeys = await(engine->enableAccess(l), operationLimit);
    QCOMPARE(refusedKeys.status, LifecycleStatus::failedNeedsCleanup);
    QVERIFY2(refusedKeys.error && refusedKeys.error->contains(QLatin1String("is a symbolic link; nothing was changed")),
             qPrintable(stepsText(refusedKeys.provisioningSteps)));
    QCOMPARE(root(keyFolder).out, folderBefore);
    planted = asAccount(user, QStringLiteral("rm -rf .ssh && ln -s /etc/korvane-sentinel.d .ssh"));
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    const RemoteHostLifecycleResult refusedFolder = await(engine->enableAccess(l), operationLimit);
    QCOMPARE(refusedFolder.status, LifecycleStatus::failedNeedsCleanup);
    QVERIFY2(refusedFolder.error &&
                 refusedFolder.error->contains(QLatin1String(".ssh is a symbolic link; nothing was changed")),
             qPrintable(stepsText(refusedFolder.provisioningSteps)));
    checkSentinels("the refused Shares");

    // Share with the member's own folder back in place: she logs in again.
    planted = asAccount(user,
                        QStringLiteral("rm .ssh && mkdir -m 700 .ssh && "
                                       "ln -s /etc/korvane-sentinel .ssh/authorized_keys.tmp"));
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    const RemoteHostLifecycleResult on = await(engine->enableAccess(l), operationLimit);
    QVERIFY2(on.status == LifecycleStatus::active, qPrintable(stepsText(on.provisioningSteps)));
    checkSentinels("Share");
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));

    // Run Setup again on the grant's own account: one key block, one main sudoers block.
    const RemoteHostProvisionResult again = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(again.status == ProvisionStatus::active, qPrintable(stepsText(again.provisioningSteps)));
    checkSentinels("Run Setup again");
    QCOMPARE(QString::fromUtf8(
                 root(QStringLiteral("grep -c -x -F '# Korvane managed access start %1' /home/%2/.ssh/authorized_keys;"
                                     " grep -c -x -F '# Korvane managed sudo policy for %2 start' /etc/sudoers;"
                                     " grep -c -E '^[@#]includedir /etc/sudoers.d' /etc/sudoers")
                          .arg(r.marker(), user))
                     .out),
             QStringLiteral("1\n1\n1\n"));
    key = managedKeyFile(again.managedKey, user + QStringLiteral("-again"));
    l.publicKey = text(again.managedKey["public_key"]);

    // Revoke: the account the grant created (its mark says so) goes, the links she planted in her home with it,
    // and nothing they point to is written.
    planted = asAccount(user, ownFolder);
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    session = openSession(user, key);
    QVERIFY2(session, "the member's session did not start");
    const RemoteHostLifecycleResult revoked = await(engine->revokeAccess(l), operationLimit);
    QVERIFY2(revoked.status == LifecycleStatus::revoked, qPrintable(stepsText(revoked.provisioningSteps)));
    checkSentinels("Revoke");
    QVERIFY2(session->state() == QProcess::NotRunning || session->waitForFinished(sessionEndLimitMs),
             "the member's session outlived the revoke");
    QVERIFY(!logsInFromBothAddresses(user, key));
    checkRevoked(user, true);
    QVERIFY(root(QStringLiteral("rm -f /run/lock/korvane-provisioning.lock")).exitCode == 0);
    checkCarolsOwnKeys();
}

// One grant's whole life on a new account, each operation checked as it leaves the host: Run Setup (the steps as
// told, the account, key folder, expiry, sudo and login from both addresses), Run Setup again on the account that
// carries the grant's mark (no confirmation needed: one key block, one main sudoers block), another grant on the
// same account (Run Setup, Unshare and Revoke refused, the grant untouched), Unshare (the open session ends, no
// login, expired, no sudo) and Share, Rotate (the old key refused; a rotation whose checks fail keeps the old key
// and leaves no new one), and Revoke deleting the account, after which every file the grant touched is as it was
// before Run Setup (no session wrapper, limits file or mark left for a later account of that name). carol's own
// keys keep working throughout.
void TestProvisioningHost::grantLifecycle()
{
    const QString user = QStringLiteral("kv-happy");
    const QStringList expected = {"detect remote OS",          "create remote user",         "record grant mark",
                                  "install authorized key",    "record managed key",         "apply account policy",
                                  "apply resource limits",     "ensure sudoers include dir", "apply sudo policy",
                                  "apply sudoers main policy", "verify remote policy",       "verify managed SSH login",
                                  "verify passwordless sudo"};
    const QString filesBefore = grantFiles(user);
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    // SFTP refused and a limit set: the session wrapper and the limits file are written too.
    r.capabilities.allowSftp = false;
    r.resourceLimits = Json{{"max_processes", 400}};
    QStringList told;
    const RemoteHostProvisionResult made =
        await(engine->provisionLinuxAccess(r, [&](const RemoteProvisionStep& s) { told << s.label; }), operationLimit);
    QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
    QCOMPARE(labels(made.provisioningSteps), expected);
    QCOMPARE(told, expected);
    QVERIFY(made.createdRemoteUser);
    checkNewAccount(user);
    QString key = managedKeyFile(made.managedKey, user);
    QString why;
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    const HostResult sudo = _host->ssh(_host->sshArguments(user, key), QStringLiteral("sudo -n id -un"));
    QVERIFY2(sudo.exitCode == 0 && sudo.out == "root\n", qPrintable(describe(sudo)));
    checkCarolsOwnKeys();

    // Another grant naming the same account (another member): Run Setup, even confirmed, Unshare and Revoke
    // deleting the account are refused, and the grant keeps its key block, sudo policy and expiry.
    RemoteHostProvisionRequest other = r;
    other.memberUserId = 24;
    other.ownerConfirmedExistingAccount = true;
    const QString state = grantFiles(user);
    const RemoteHostProvisionResult otherSetup = await(engine->provisionLinuxAccess(other, {}), operationLimit);
    QVERIFY2(otherSetup.status != ProvisionStatus::active, qPrintable(stepsText(otherSetup.provisioningSteps)));
    QVERIFY2(otherSetup.error && otherSetup.error->contains(QLatin1String("carries the mark of another grant")),
             qPrintable(otherSetup.error.value_or(QString())));
    QCOMPARE(grantFiles(user), state);
    RemoteHostLifecycleRequest otherLifecycle = lifecycle(other, QString());
    unshareAndRevokeAreRefused(*engine, otherLifecycle, QStringLiteral("carries the mark of another grant"));
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));

    // Run Setup again on the grant's own account, which carries its mark: no confirmation asked for; one key
    // block, one main sudoers block, the include not doubled.
    const RemoteHostProvisionResult again = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(again.status == ProvisionStatus::active, qPrintable(stepsText(again.provisioningSteps)));
    QVERIFY(!again.createdRemoteUser);
    const HostResult counts =
        root(QStringLiteral(
                 "grep -c -x -F '# Korvane managed access start %1' /home/%2/.ssh/authorized_keys;"
                 " grep -c -x -F '# Korvane managed access end %1' /home/%2/.ssh/authorized_keys;"
                 " grep -c 'ssh-ed25519 ' /home/%2/.ssh/authorized_keys;"
                 " grep -c -x -F '# Korvane managed sudo policy for %2 start' /etc/sudoers;"
                 " grep -c -E '^[@#]includedir /etc/sudoers.d' /etc/sudoers; visudo -c >/dev/null && echo visudo-ok")
                 .arg(r.marker(), user));
    QCOMPARE(QString::fromUtf8(counts.out), QStringLiteral("1\n1\n1\n1\n1\nvisudo-ok\n"));
    key = managedKeyFile(again.managedKey, user + QStringLiteral("-again"));
    RemoteHostLifecycleRequest l = lifecycle(r, text(again.managedKey["public_key"]));

    // Unshare: the member's open session ends, no login, the account expires, no sudo.
    std::unique_ptr<QProcess> session = openSession(user, key);
    QVERIFY2(session, "the member's session did not start");
    const RemoteHostLifecycleResult off = await(engine->disableAccess(l), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    QVERIFY(labels(off.provisioningSteps).contains(QStringLiteral("end remote sessions")));
    QVERIFY2(session->state() == QProcess::NotRunning || session->waitForFinished(sessionEndLimitMs),
             "the member's session outlived the unshare");
    QVERIFY(root(QStringLiteral("pgrep -u %1").arg(user)).exitCode != 0);
    QVERIFY(!logsInFromBothAddresses(user, key));
    QCOMPARE(QString::fromUtf8(
                 root(QStringLiteral("chage -l %1 | grep '^Account expires'; grep -c 'Korvane managed' "
                                     "/home/%1/.ssh/authorized_keys; test -e /etc/sudoers.d/99-korvane-%1 || echo "
                                     "no-sudoers-file; sudo -l -U %1 | tail -1")
                          .arg(user))
                     .out),
             QStringLiteral("Account expires\t\t\t\t\t\t: Jan 02, 1970\n0\nno-sudoers-file\n"
                            "User %1 is not allowed to run sudo on throwaway-host.\n")
                 .arg(user));
    checkCarolsOwnKeys();

    // Share: in again, with its sudo policy and no expiry.
    const RemoteHostLifecycleResult on = await(engine->enableAccess(l), operationLimit);
    QVERIFY2(on.status == LifecycleStatus::active, qPrintable(stepsText(on.provisioningSteps)));
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    QCOMPARE(QString::fromUtf8(root(QStringLiteral("chage -l %1 | grep '^Account expires'; sudo -l -U %1 | tail -1 |"
                                                   " sed 's/^ *//'")
                                        .arg(user))
                                   .out),
             QStringLiteral("Account expires\t\t\t\t\t\t: never\n(ALL : ALL) NOPASSWD: ALL\n"));
    checkCarolsOwnKeys();

    // A rotation whose checks fail (sudo insists on a terminal, so the passwordless sudo check fails) changes
    // nothing: the key in use keeps logging in, the new one never does, and no new key comes back to be stored.
    const QString keyLines = QStringLiteral("grep -c 'ssh-ed25519 ' /home/%1/.ssh/authorized_keys").arg(user);
    QVERIFY(root(QStringLiteral("echo 'Defaults:%1 requiretty' >/etc/sudoers.d/zz-deny && chmod 440 "
                                "/etc/sudoers.d/zz-deny && visudo -c -q")
                     .arg(user))
                .exitCode == 0);
    const RemoteHostLifecycleResult refused = await(engine->rotateManagedKey(r, {}), operationLimit);
    QVERIFY(root(QStringLiteral("rm -f /etc/sudoers.d/zz-deny")).exitCode == 0);
    QVERIFY2(refused.status == LifecycleStatus::verificationFailed, qPrintable(stepsText(refused.provisioningSteps)));
    QVERIFY2(!refused.managedKey, qPrintable(stepsText(refused.provisioningSteps)));
    QVERIFY2(labels(refused.provisioningSteps).contains(QStringLiteral("verify passwordless sudo")),
             qPrintable(stepsText(refused.provisioningSteps)));
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    QCOMPARE(root(keyLines).out, QByteArray("1\n"));

    // Rotate: the new key logs in, the old one is refused, one block.
    const RemoteHostLifecycleResult rotated = await(engine->rotateManagedKey(r, {}), operationLimit);
    QVERIFY2(rotated.status == LifecycleStatus::active && rotated.managedKey,
             qPrintable(stepsText(rotated.provisioningSteps)));
    QVERIFY(text((*rotated.managedKey)["public_key"]) != text(again.managedKey["public_key"]));
    const QString oldKey = key;
    key = managedKeyFile(*rotated.managedKey, user + QStringLiteral("-rotated"));
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    const HostResult old = _host->ssh(_host->sshArguments(user, oldKey), QStringLiteral("true"));
    QVERIFY2(old.exitCode == 255 && old.err.contains("Permission denied"), qPrintable(describe(old)));
    QCOMPARE(
        root(QStringLiteral("grep -c '^# Korvane managed access start ' /home/%1/.ssh/authorized_keys").arg(user)).out,
        QByteArray("1\n"));
    QCOMPARE(root(keyLines).out, QByteArray("1\n"));
    checkCarolsOwnKeys();
    l.publicKey = text((*rotated.managedKey)["public_key"]);

    // Revoke, deleting the account (the grant's mark says the grant created it): the open session ends, no login,
    // no sudo policy, and every file the grant touched is as it was before Run Setup.
    session = openSession(user, key);
    QVERIFY2(session, "the member's session did not start");
    const RemoteHostLifecycleResult revoked = await(engine->revokeAccess(l), operationLimit);
    QVERIFY2(revoked.status == LifecycleStatus::revoked, qPrintable(stepsText(revoked.provisioningSteps)));
    QVERIFY2(session->state() == QProcess::NotRunning || session->waitForFinished(sessionEndLimitMs),
             "the member's session outlived the revoke");
    QVERIFY(labels(revoked.provisioningSteps).contains(QStringLiteral("delete remote user")));
    QVERIFY(!logsInFromBothAddresses(user, key));
    checkRevoked(user, true);
    QCOMPARE(grantFiles(user), filesBefore);
    checkCarolsOwnKeys();
}

QString TestProvisioningHost::grantFiles(const QString& user) const
{
    // One stat and one sha256sum for all of them (a process per file costs seconds on a loaded machine).
    const HostResult r = root(
        QStringLiteral(
            "u=%1; files=(); for f in /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/subuid /etc/subgid"
            " /etc/sudoers $(find /etc/sudoers.d /etc/security/limits.d /usr/local/bin /var/lib/korvane-provisioning"
            " /home/$u/.ssh \\( -type f -o -type l \\) 2>/dev/null | sort); do"
            " if [ -e \"$f\" ] || [ -L \"$f\" ]; then files+=(\"$f\"); fi; done;"
            " folders=(); for d in /home/$u /home/$u/.ssh; do if [ -d $d ]; then folders+=($d); fi; done;"
            " stat -c '%n %U:%G %a' -- \"${files[@]}\" \"${folders[@]}\"; sha256sum -- \"${files[@]}\" 2>&1; true")
            .arg(user));
    return QString::fromUtf8(r.out);
}

void TestProvisioningHost::unshareAndRevokeAreRefused(RemoteHostUserService& engine,
                                                      const RemoteHostLifecycleRequest& l, const QString& error) const
{
    const QString before = grantFiles(l.remoteUsername);
    const QString expiry = QString::fromUtf8(root(QStringLiteral("chage -l %1").arg(l.remoteUsername)).out);
    const RemoteHostLifecycleResult off = await(engine.disableAccess(l), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::failedNeedsCleanup && off.error && off.error->contains(error),
             qPrintable(stepsText(off.provisioningSteps)));
    const RemoteHostLifecycleResult revoked = await(engine.revokeAccess(l), operationLimit);
    QVERIFY2(revoked.status == LifecycleStatus::failedNeedsCleanup && revoked.error && revoked.error->contains(error),
             qPrintable(stepsText(revoked.provisioningSteps)));
    QCOMPARE(grantFiles(l.remoteUsername), before);
    QCOMPARE(QString::fromUtf8(root(QStringLiteral("chage -l %1").arg(l.remoteUsername)).out), expiry);
}

void TestProvisioningHost::checkNewAccount(const QString& user) const
{
    const HostResult facts = root(
        QStringLiteral(
            "u=%1; getent passwd $u | cut -d: -f6,7; stat -c '%U:%G %a' /home/$u/.ssh /home/$u/.ssh/authorized_keys;"
            " chage -l $u | grep '^Account expires'; visudo -c >/dev/null && echo visudo-ok;"
            " sudo -l -U $u | tail -1 | sed 's/^ *//'; grep -c '^# Korvane managed access start ' "
            "/home/$u/.ssh/authorized_keys;"
            " stat -c '%U:%G %a' /etc/sudoers.d/99-korvane-$u; ls -A /etc | grep -c '^sudoers\\.korvane\\.bak' || true")
            .arg(user));
    QVERIFY2(facts.exitCode == 0, qPrintable(describe(facts)));
    QCOMPARE(QString::fromUtf8(facts.out),
             // Key changes are not allowed by default: root owns the key folder and file, the account's group reads.
             // The sudoers edits were verified: no backup of /etc/sudoers is left.
             QStringLiteral("/home/%1:/bin/bash\nroot:%1 750\nroot:%1 640\nAccount expires\t\t\t\t\t\t: never\n"
                            "visudo-ok\n(ALL : ALL) NOPASSWD: ALL\n1\nroot:root 440\n0\n")
                 .arg(user));
}

void TestProvisioningHost::checkRevoked(const QString& user, bool deleted) const
{
    const HostResult left =
        root(QStringLiteral(
                 "u=%1; getent passwd $u >/dev/null && echo account || echo no-account;"
                 " test -e /etc/sudoers.d/99-korvane-$u || echo no-sudoers-file;"
                 " grep -c \"Korvane managed sudo policy for $u\" /etc/sudoers; visudo -c >/dev/null && echo visudo-ok;"
                 " if [ -d /home/$u ]; then grep -c 'Korvane managed' /home/$u/.ssh/authorized_keys;"
                 " stat -c '%U:%G %a' /home/$u/.ssh/authorized_keys; fi;"
                 " ls -A /etc | grep -c '^sudoers\\.korvane\\.bak' || true")
                 .arg(user));
    // No backup of /etc/sudoers is left once the removal was verified.
    QCOMPARE(QString::fromUtf8(left.out),
             deleted ? QStringLiteral("no-account\nno-sudoers-file\n0\nvisudo-ok\n0\n")
                     : QStringLiteral("account\nno-sudoers-file\n0\nvisudo-ok\n0\n%1:%1 600\n0\n").arg(user));
}

void TestProvisioningHost::carolsAccount_data()
{
    QTest::addColumn<bool>("ownerConfirmed");
    QTest::addRow("not confirmed: refused, nothing touched") << false;
    QTest::addRow("confirmed: adopted, then revoked without deleting") << true;
}

// carol's account exists with keys, a password and an expiry date of her own. Unconfirmed, the engine leaves it
// alone: Run Setup and Rotate ask first, and Unshare and Revoke of the grant (which neither created nor adopted it)
// are refused. Confirmed, it adopts
// it and her own keys keep working beside the managed one; adoption locks her password and writes the session
// wrapper and the limits file, an Unshare expires her; after the revoke every file the grant touched is as it was
// before the adoption, her own lines and her key folder included.
void TestProvisioningHost::carolsAccount()
{
    QFETCH(bool, ownerConfirmed);
    QVERIFY(root(QStringLiteral("echo 'carol:carols-own-password' | chpasswd && chage -E 2099-01-01 carol")).exitCode ==
            0);
    const QString filesBefore = grantFiles(QStringLiteral("carol"));
    const QString ownLines =
        QStringLiteral("grep -v 'Korvane managed' /home/carol/.ssh/authorized_keys | grep -v korvane-4-23-9;"
                       " getent passwd carol; chage -l carol | grep '^Account expires'");
    const HostResult before = root(ownLines);
    const QString keyFolder = QStringLiteral("stat -c '%U:%G %a' /home/carol/.ssh /home/carol/.ssh/authorized_keys");
    const HostResult keyFolderBefore = root(keyFolder);
    QCOMPARE(keyFolderBefore.out, QByteArray("carol:carol 700\ncarol:carol 600\n"));
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, QStringLiteral("carol"));
    r.sudoLevel = SudoLevel::none;
    r.passwordlessSudo = false;
    r.ownerConfirmedExistingAccount = ownerConfirmed;
    r.capabilities.allowSftp = false;
    r.resourceLimits = Json{{"max_processes", 300}};
    const RemoteHostProvisionResult made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QCOMPARE(made.status == ProvisionStatus::active, ownerConfirmed);
    QVERIFY(!made.createdRemoteUser);
    checkCarolsOwnKeys();
    QCOMPARE(root(ownLines).out, before.out);
    if (!ownerConfirmed) {
        QCOMPARE(grantFiles(QStringLiteral("carol")), filesBefore);
        // Rotate puts no key into an account the grant has no mark on: the caller is to ask first.
        std::optional<QString> asked;
        try {
            await(engine->rotateManagedKey(r, {}), operationLimit);
        } catch (const RemoteAccountExistsError& e) {
            asked = e.user();
        }
        QCOMPARE(asked, std::optional<QString>(QStringLiteral("carol")));
        QCOMPARE(grantFiles(QStringLiteral("carol")), filesBefore);
        unshareAndRevokeAreRefused(*engine, lifecycle(r, QString()), QStringLiteral("neither created nor adopted"));
        checkCarolsOwnKeys();
        return;
    }
    QCOMPARE(QString::fromUtf8(root(QStringLiteral("passwd -S carol | cut -d' ' -f2; test -f "
                                                   "/usr/local/bin/korvane-managed-session-carol && test -f "
                                                   "/etc/security/limits.d/99-korvane-carol.conf && echo written"))
                                   .out),
             QStringLiteral("L\nwritten\n"));

    QString why;
    const QString key = managedKeyFile(made.managedKey, QStringLiteral("carol-managed"));
    QVERIFY2(logsInFromBothAddresses(QStringLiteral("carol"), key, &why), qPrintable(why));
    RemoteHostLifecycleRequest l = lifecycle(r, text(made.managedKey["public_key"]));
    const RemoteHostLifecycleResult off = await(engine->disableAccess(l), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    const RemoteHostLifecycleResult revoked = await(engine->revokeAccess(l), operationLimit);
    QVERIFY2(revoked.status == LifecycleStatus::revoked, qPrintable(stepsText(revoked.provisioningSteps)));
    QVERIFY(!logsInFromBothAddresses(QStringLiteral("carol"), key));
    checkCarolsOwnKeys();
    QCOMPARE(root(ownLines).out, before.out);
    // The key folder that root held while the grant refused key changes is hers again.
    QCOMPARE(root(keyFolder).out, keyFolderBefore.out);
    QCOMPARE(grantFiles(QStringLiteral("carol")), filesBefore);
}

std::pair<QString, QString> TestProvisioningHost::serviceKeyPair(const QString& name) const
{
    const QString path = _tmp.filePath(name);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"),
                 {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                  QString(), QStringLiteral("-C"), QStringLiteral("chosen-by-the-service"), QStringLiteral("-f"),
                  path});
    if (!keygen.waitForFinished(120'000) || keygen.exitCode() != 0)
        return {};
    QFile pub(path + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly))
        return {};
    return {path, QString::fromUtf8(pub.readAll()).trimmed()};
}

void TestProvisioningHost::shareAndEditInstallOnlyTheMarkedKey_data()
{
    QTest::addColumn<QString>("target"); // "unmarked", "admin", "swapped", "unrecorded"
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("user");
    QTest::addRow("Share into an ordinary expired account without a mark")
        << QStringLiteral("unmarked") << false << QStringLiteral("kv-plain-share");
    QTest::addRow("Edit of an ordinary expired account without a mark")
        << QStringLiteral("unmarked") << true << QStringLiteral("kv-plain-edit");
    QTest::addRow("Share into the administrator's own login") << QStringLiteral("admin") << false << QString();
    QTest::addRow("Edit of the administrator's own login") << QStringLiteral("admin") << true << QString();
    QTest::addRow("Share of a marked grant whose key the service swapped")
        << QStringLiteral("swapped") << false << QStringLiteral("kv-swap-share");
    QTest::addRow("Edit of a marked grant whose key the service swapped")
        << QStringLiteral("swapped") << true << QStringLiteral("kv-swap-edit");
    QTest::addRow("Share with the grant's own key, the mark written before keys were recorded")
        << QStringLiteral("unrecorded") << false << QStringLiteral("kv-unrecorded");
}

// Share and Edit (both enableAccess) with a key the account service chose, aimed at an account the grant has no mark
// on, or at the grant's own account with a key other than the one its mark records: refused before anything is
// written. The account's expiry, groups, sudoers, key folder and mark are byte-identical afterwards, and the
// service's key logs in nowhere. A mark from before keys were recorded is refused as well, with the way out.
void TestProvisioningHost::shareAndEditInstallOnlyTheMarkedKey()
{
    QFETCH(QString, target);
    QFETCH(bool, edit);
    QFETCH(QString, user);
    if (target == QLatin1String("admin"))
        user = _host->user(Account::Admin);
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    QString grantKey;
    if (target == QLatin1String("unmarked")) {
        const HostResult made = root(QStringLiteral("useradd -m -s /bin/bash %1 && chage -E 1 %1").arg(user));
        QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
    } else if (target != QLatin1String("admin")) {
        const RemoteHostProvisionResult made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
        QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
        grantKey = text(made.managedKey["public_key"]);
        const RemoteHostLifecycleResult off = await(engine->disableAccess(lifecycle(r, grantKey)), operationLimit);
        QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
        if (target == QLatin1String("unrecorded"))
            QVERIFY(root(QStringLiteral("sed -i '/^key=/d' /var/lib/korvane-provisioning/accounts/%1").arg(user))
                        .exitCode == 0);
    }
    const auto [serviceKeyFile, serviceKey] = serviceKeyPair(QStringLiteral("service-") + QTest::currentDataTag());
    QVERIFY(!serviceKey.isEmpty());

    RemoteHostLifecycleRequest l = lifecycle(r, target == QLatin1String("unrecorded") ? grantKey : serviceKey);
    if (edit) {
        l.sudoLevel = SudoLevel::limitedPasswordless;
        l.passwordlessSudo = false;
        l.limitedSudoCommands = {QStringLiteral("/usr/bin/id")};
        l.capabilities.allowSftp = false;
    }
    const QString files = grantFiles(user);
    const QByteArray account = root(QStringLiteral("chage -l %1; id %1; sudo -l -U %1 | tail -1").arg(user)).out;
    const RemoteHostLifecycleResult refused = await(engine->enableAccess(l), operationLimit);
    QCOMPARE(refused.status, LifecycleStatus::failedNeedsCleanup);
    QVERIFY(refused.error);
    const QString error = *refused.error;
    if (target == QLatin1String("swapped")) {
        // Both keys named by their fingerprints.
        QVERIFY2(error.contains(managedKeyFingerprint(serviceKey)) && error.contains(managedKeyFingerprint(grantKey)),
                 qPrintable(error));
        QVERIFY2(error.contains(QLatin1String("is not the one Korvane installed there")), qPrintable(error));
    } else if (target == QLatin1String("unrecorded")) {
        QVERIFY2(error.contains(QLatin1String("records no managed key")) &&
                     error.contains(QLatin1String("Run Rotate Key or Run Setup again")),
                 qPrintable(error));
    } else {
        QVERIFY2(error.contains(QLatin1String("neither created nor adopted by this grant")), qPrintable(error));
    }
    QVERIFY2(error.contains(QLatin1String("nothing was changed")), qPrintable(error));
    QCOMPARE(grantFiles(user), files);
    QCOMPARE(root(QStringLiteral("chage -l %1; id %1; sudo -l -U %1 | tail -1").arg(user)).out, account);
    const HostResult login = _host->ssh(_host->sshArguments(user, serviceKeyFile), QStringLiteral("sudo -n id -u"));
    QVERIFY2(login.exitCode == 255 && login.err.contains("Permission denied"), qPrintable(describe(login)));
    checkCarolsOwnKeys();
}

void TestProvisioningHost::redirectedHomeIsRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("target");
    QTest::addRow("a link to root's home") << QStringLiteral("kv-to-root") << QStringLiteral("/root");
    QTest::addRow("a link to another account's home") << QStringLiteral("kv-to-carol") << QStringLiteral("/home/carol");
}

// A grant's account whose home folder lies in a folder she owns: she puts a link to another home (root's, carol's)
// in place of her own. Run Setup again, Share, Rotate and Revoke each refuse, saying why, and the other home (its
// key folder included) is as it was. (The account is adopted while its parent folder is still root's, as an
// administrator may set one up.)
void TestProvisioningHost::redirectedHomeIsRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, target);
    const QString parent = QStringLiteral("/srv/") + user;
    const HostResult made = root(QStringLiteral("mkdir -p -m 755 %1 && useradd -m -d %1/home -s /bin/bash %2 &&"
                                                " mkdir -p -m 700 /root/.ssh && echo \"ssh-ed25519 AAAA root's own\" >>"
                                                " /root/.ssh/authorized_keys")
                                     .arg(parent, user));
    QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.ownerConfirmedExistingAccount = true;
    const RemoteHostProvisionResult adopted = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(adopted.status == ProvisionStatus::active, qPrintable(stepsText(adopted.provisioningSteps)));
    RemoteHostLifecycleRequest l = lifecycle(r, text(adopted.managedKey["public_key"]));

    // The folder above her home becomes hers, and her home a link.
    QVERIFY(root(QStringLiteral("chown %1 %2").arg(user, parent)).exitCode == 0);
    const HostResult planted =
        asAccount(user, QStringLiteral("cd %1 && mv home home.own && ln -s %2 home").arg(parent, target));
    QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
    const QString snapshot = QStringLiteral("cd %1 && find . -xdev -printf '%p %U:%G %m %y %s\\n' | sort &&"
                                            " find . -xdev -type f -print0 | sort -z | xargs -0 -r sha256sum")
                                 .arg(target);
    const QByteArray before = root(snapshot).out;
    QVERIFY(!before.isEmpty());
    // The other home first (a check that fails returns from this lambda only: the caller stops after it).
    const auto refusedWithReason = [&](const std::optional<QString>& error, const Json& steps, const char* operation) {
        const QByteArray now = root(snapshot).out;
        QVERIFY2(now == before,
                 qPrintable(QStringLiteral("after %1:\n%2").arg(QLatin1String(operation), QString::fromUtf8(now))));
        QVERIFY2(error && error->contains(QLatin1String("not to the home folder of ") + user),
                 qPrintable(QLatin1String(operation) + QLatin1String(":\n") + stepsText(steps)));
    };

    const RemoteHostProvisionResult again = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    refusedWithReason(again.error, again.provisioningSteps, "Run Setup");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(again.status != ProvisionStatus::active);
    const RemoteHostLifecycleResult on = await(engine->enableAccess(l), operationLimit);
    refusedWithReason(on.error, on.provisioningSteps, "Share");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(on.status, LifecycleStatus::failedNeedsCleanup);
    const RemoteHostLifecycleResult rotated = await(engine->rotateManagedKey(r, {}), operationLimit);
    refusedWithReason(rotated.error, rotated.provisioningSteps, "Rotate");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(rotated.status, LifecycleStatus::verificationFailed);
    const RemoteHostLifecycleResult revoked = await(engine->revokeAccess(l), operationLimit);
    refusedWithReason(revoked.error, revoked.provisioningSteps, "Revoke");
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(revoked.status, LifecycleStatus::failedNeedsCleanup);
    checkCarolsOwnKeys();
}

// An account that was there before the grant, with a file and a key of its owner's, a password and an expiry: adopted
// by Run
// Setup (confirmed), then revoked. Only the host's mark says whether the grant created the account, and it says
// adopted: the account, its home and the file stay, and everything adoption changed is as it was before.
void TestProvisioningHost::revokeKeepsAnAdoptedAccount()
{
    const QString user = QStringLiteral("kv-adopted");
    const HostResult made =
        root(QStringLiteral("useradd -m -s /bin/bash %1 && echo '%1:its-own-password' | chpasswd &&"
                            " chage -E 2099-01-01 %1 && echo 'her notes' > /home/%1/notes.txt &&"
                            " chown %1: /home/%1/notes.txt && mkdir -m 700 /home/%1/.ssh && echo"
                            " 'ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5"
                            " its-own' > /home/%1/.ssh/authorized_keys && chmod 600"
                            " /home/%1/.ssh/authorized_keys && chown -R %1: /home/%1/.ssh")
                 .arg(user));
    QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
    const QString account = QStringLiteral("u=%1; getent passwd $u; passwd -S $u | cut -d' ' -f2; chage -l $u;"
                                           " stat -c '%n %U:%G %a' /home/$u /home/$u/notes.txt;"
                                           " sha256sum /home/$u/notes.txt")
                                .arg(user);
    const QByteArray before = root(account).out;
    const QString filesBefore = grantFiles(user);
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.ownerConfirmedExistingAccount = true;
    const RemoteHostProvisionResult adopted = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(adopted.status == ProvisionStatus::active, qPrintable(stepsText(adopted.provisioningSteps)));
    QVERIFY(!adopted.createdRemoteUser);

    const RemoteHostLifecycleResult revoked =
        await(engine->revokeAccess(lifecycle(r, text(adopted.managedKey["public_key"]))), operationLimit);
    QVERIFY2(revoked.status == LifecycleStatus::revoked, qPrintable(stepsText(revoked.provisioningSteps)));
    QVERIFY2(!labels(revoked.provisioningSteps).contains(QStringLiteral("delete remote user")),
             qPrintable(stepsText(revoked.provisioningSteps)));
    QCOMPARE(QString::fromUtf8(root(account).out), QString::fromUtf8(before));
    QCOMPARE(grantFiles(user), filesBefore);
    checkCarolsOwnKeys();
}

// sudo insists on a terminal for the new account, so "verify passwordless sudo" (which has none) fails and
// everything is rolled back: the account is deleted, no key block, sudoers file or main block is left.
void TestProvisioningHost::failedSudoCheckRollsBack()
{
    QVERIFY(root(QStringLiteral("echo 'Defaults:kv-denied requiretty' >/etc/sudoers.d/zz-deny && chmod 440 "
                                "/etc/sudoers.d/zz-deny && visudo -c -q"))
                .exitCode == 0);
    auto engine = makeEngine(Account::Admin);
    const RemoteHostProvisionResult result =
        await(engine->provisionLinuxAccess(request(Account::Admin, QStringLiteral("kv-denied")), {}), operationLimit);
    QVERIFY(root(QStringLiteral("rm -f /etc/sudoers.d/zz-deny")).exitCode == 0);

    const QStringList got = labels(result.provisioningSteps);
    QVERIFY2(got.contains(QStringLiteral("verify passwordless sudo")), qPrintable(stepsText(result.provisioningSteps)));
    QCOMPARE(got.mid(got.indexOf(QStringLiteral("verify passwordless sudo"))),
             (QStringList{"verify passwordless sudo", "remove authorized key", "remove sudo policy",
                          "rollback remote user", "remove account files"}));
    QVERIFY(!result.provisioningSteps[got.indexOf(QStringLiteral("verify passwordless sudo"))]["ok"].get<bool>());
    QCOMPARE(result.status, ProvisionStatus::provisioningFailed);
    QVERIFY(!result.createdRemoteUser);

    const HostResult left = root(QStringLiteral(
        "getent passwd kv-denied || echo no-account; test -e /home/kv-denied || echo no-home;"
        " test -e /etc/sudoers.d/99-korvane-kv-denied || echo no-sudoers-file;"
        " grep -c 'Korvane managed sudo policy for kv-denied' /etc/sudoers; visudo -c >/dev/null && echo visudo-ok"));
    QCOMPARE(QString::fromUtf8(left.out), QStringLiteral("no-account\nno-home\nno-sudoers-file\n0\nvisudo-ok\n"));
    checkCarolsOwnKeys();
}

void TestProvisioningHost::cutTransport_data()
{
    QTest::addColumn<bool>("linkDownBeforeReconnect");
    QTest::addColumn<QString>("user");
    QTest::addColumn<ProvisionStatus>("status");
    QTest::addRow("reconnects and rolls back") << false << "kv-cut" << ProvisionStatus::provisioningFailed;
    QTest::addRow("link down before the reconnect") << true << "kv-cut-down" << ProvisionStatus::failedNeedsCleanup;
}

// The admin's session is killed while "create remote user" runs (the flaky shell kills it on that step's
// command, found by counting the commands of a first, undisturbed run).
void TestProvisioningHost::cutTransport()
{
    QFETCH(bool, linkDownBeforeReconnect);
    QFETCH(QString, user);
    QFETCH(ProvisionStatus, status);
    auto engine = makeEngine(Account::Flaky);

    QVERIFY(_host->planFlakyShell(ThrowawayHost::FlakyMode::Sleep, 1'000'000));
    int createAt = 0;
    const RemoteHostProvisionResult calibration =
        await(engine->provisionLinuxAccess(
                  request(Account::Flaky, user + QStringLiteral("-c")),
                  [&](const RemoteProvisionStep& s) {
                      if (s.label == QLatin1String("create remote user"))
                          createAt = root(QStringLiteral("cat /var/lib/korvane-flaky/count")).out.trimmed().toInt();
                  }),
              operationLimit);
    QVERIFY2(calibration.status == ProvisionStatus::active, qPrintable(stepsText(calibration.provisioningSteps)));
    QVERIFY(createAt > 1);

    QVERIFY(_host->planFlakyShell(ThrowawayHost::FlakyMode::Kill, createAt));
    bool linkWentDown = false;
    const RemoteHostProvisionResult result =
        await(engine->provisionLinuxAccess(request(Account::Flaky, user),
                                           [&](const RemoteProvisionStep& s) {
                                               if (linkDownBeforeReconnect && !s.ok &&
                                                   s.label == QLatin1String("create remote user"))
                                                   linkWentDown = _host->setLinkUp(false);
                                           }),
              operationLimit);
    if (linkWentDown)
        QVERIFY(_host->setLinkUp(true));
    QVERIFY(_host->planFlakyShell(ThrowawayHost::FlakyMode::Sleep, 1'000'000));
    QCOMPARE(linkWentDown, linkDownBeforeReconnect);

    const QStringList got = labels(result.provisioningSteps);
    const qsizetype failedAt = got.indexOf(QStringLiteral("create remote user"));
    QVERIFY2(failedAt > 0, qPrintable(stepsText(result.provisioningSteps)));
    QVERIFY(!result.provisioningSteps[failedAt]["ok"].get<bool>());
    QVERIFY(!got.contains(QStringLiteral("setup failed")));
    if (linkDownBeforeReconnect) {
        QVERIFY2(got.mid(failedAt) == (QStringList{"create remote user", "rollback reconnect warning"}),
                 qPrintable(stepsText(result.provisioningSteps)));
    } else {
        QCOMPARE(got.mid(failedAt, 2), (QStringList{"create remote user", "reconnect remote host"}));
        QVERIFY2(got.contains(QStringLiteral("rollback remote user")), qPrintable(got.join(u'\n')));
    }
    QVERIFY2(result.status == status, qPrintable(stepsText(result.provisioningSteps)));
    QVERIFY(result.error && result.error->contains(QLatin1String("SSH connection closed during setup")));
    QVERIFY(root(QStringLiteral("getent passwd %1").arg(user)).exitCode != 0);
    checkCarolsOwnKeys();
}

void TestProvisioningHost::untrustedHostKeyIsRefusedBeforeAuthentication_data()
{
    QTest::addColumn<QString>("storedFingerprint");
    QTest::addRow("unknown host") << QString();
    QTest::addRow("changed host key") << QStringLiteral("00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff");
}

void TestProvisioningHost::untrustedHostKeyIsRefusedBeforeAuthentication()
{
    QFETCH(QString, storedFingerprint);
    Preferences prefs(
        _tmp.filePath(QStringLiteral("untrusted-%1.json").arg(QTest::currentDataTag()).replace(u' ', u'-')));
    KnownHostsService store(prefs, *_reporter);
    if (!storedFingerprint.isEmpty())
        await(store.add(
            KnownHost{_host->address(), _host->port(), _host->hostKeyType(), storedFingerprint, store.nowText()}));
    auto engine = makeEngine(Account::Admin, &store);
    const qsizetype logBefore = _host->sshdLog().size();
    QString error;
    try {
        await(engine->provisionLinuxAccess(request(Account::Admin, QStringLiteral("kv-untrusted")), {}),
              operationLimit);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.contains(_host->address()), qPrintable(error));
    // sshd writes the connection's lines on its own time: once it has written its end, it has written all (an
    // end before the connection's first line is an earlier test's).
    const auto ended = [&] {
        const QString log = _host->sshdLog().mid(logBefore);
        const QString since = log.mid(std::max<qsizetype>(0, log.lastIndexOf(QLatin1String("Connection from"))));
        return since.startsWith(QLatin1String("Connection from")) &&
            (since.contains(QLatin1String("Connection closed by")) ||
             since.contains(QLatin1String("Connection reset by")) ||
             since.contains(QLatin1String("Disconnected from")));
    };
    QTRY_VERIFY2(ended(), qPrintable(_host->sshdLog().mid(logBefore)));
    const QString log = _host->sshdLog().mid(logBefore);
    QVERIFY2(log.contains(QLatin1String("Connection from")), qPrintable(log));
    for (const char* auth : {"publickey for", "Postponed", "Accepted", "Failed"})
        QVERIFY2(!log.contains(QLatin1String(auth)), qPrintable(log));
    QVERIFY(root(QStringLiteral("getent passwd kv-untrusted")).exitCode != 0);
}

// While an admin who needs a password for sudo provisions an account, a sampler reads every process's command
// line and environment on the machine (the host's processes included): the password never shows, and
// afterwards it is in no file the host wrote, sshd's log, the steps, the log lines or the crash reports.
void TestProvisioningHost::oneTimePasswordIsNeverSeen()
{
    const QByteArray password = _host->passwordAdminPassword().toUtf8();
    QVERIFY(password.size() >= 16);
    auto engine = makeEngine(Account::PasswordAdmin);
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.provisioning.debug=true"));
    LogCapture log;
    ProcSampler sampler(password);
    {
        // The sampler sees a password that is on a command line (here a local one's, there until it is killed:
        // the sampler's first scan may come late on a loaded machine).
        QProcess visible;
        visible.start(QStringLiteral("/bin/sh"),
                      {QStringLiteral("-c"), QStringLiteral("while :; do sleep 1; done"), QString::fromUtf8(password)});
        QVERIFY(visible.waitForStarted(120'000));
        QStringList seen; // QTRY evaluates once more at the end, so the hits are kept
        QTRY_VERIFY_WITH_TIMEOUT(!(seen += sampler.takeHits()).isEmpty(), 10'000);
        visible.kill();
        visible.waitForFinished(5'000);
        const int round = sampler.rounds();
        QTRY_VERIFY_WITH_TIMEOUT(sampler.rounds() > round + 1, 10'000); // no scan from before the kill is left
        sampler.takeHits();
    }
    // Run Setup with the one-time password, then Revoke deleting the account (the member's session open).
    const QString user = QStringLiteral("kv-secret");
    RemoteHostProvisionRequest r = request(Account::PasswordAdmin, user);
    QStringList told;
    const RemoteHostProvisionResult made =
        await(engine->provisionLinuxAccess(r, [&](const RemoteProvisionStep& s) { told << s.label; }), operationLimit);
    QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
    const QStringList expected = {"detect remote OS",         "check sudo password",       "create remote user",
                                  "record grant mark",        "install authorized key",    "record managed key",
                                  "apply account policy",     "remove resource limits",    "ensure sudoers include dir",
                                  "apply sudo policy",        "apply sudoers main policy", "verify remote policy",
                                  "verify managed SSH login", "verify passwordless sudo"};
    QCOMPARE(labels(made.provisioningSteps), expected);
    QCOMPARE(told, expected);
    checkNewAccount(user);
    const QString key = managedKeyFile(made.managedKey, user);
    QString why;
    QVERIFY2(logsInFromBothAddresses(user, key, &why), qPrintable(why));
    const HostResult sudo = _host->ssh(_host->sshArguments(user, key), QStringLiteral("sudo -n id -un"));
    QVERIFY2(sudo.exitCode == 0 && sudo.out == "root\n", qPrintable(describe(sudo)));
    std::unique_ptr<QProcess> session = openSession(user, key);
    QVERIFY2(session, "the member's session did not start");
    RemoteHostLifecycleRequest l = lifecycle(r, text(made.managedKey["public_key"]));
    const RemoteHostLifecycleResult revoked = await(engine->revokeAccess(l), operationLimit);
    sampler.stop();
    QLoggingCategory::setFilterRules(QStringLiteral("korvane.provisioning.debug=false"));
    QVERIFY2(revoked.status == LifecycleStatus::revoked, qPrintable(stepsText(revoked.provisioningSteps)));
    QVERIFY2(session->state() == QProcess::NotRunning || session->waitForFinished(sessionEndLimitMs),
             "the member's session outlived the revoke");
    QCOMPARE(labels(revoked.provisioningSteps).mid(labels(revoked.provisioningSteps).size() - 2),
             (QStringList{"delete remote user", "remove account files"}));
    QVERIFY(!logsInFromBothAddresses(user, key));
    checkRevoked(user, true);
    checkCarolsOwnKeys();
    QVERIFY2(sampler.rounds() > 10, "the sampler hardly ran");
    const QStringList hits = sampler.takeHits();
    QVERIFY2(hits.isEmpty(), qPrintable(hits.join(u'\n')));

    const QStringList files = _host->filesContaining(password);
    QVERIFY2(files.isEmpty(), qPrintable(files.join(u'\n')));
    QVERIFY(!QByteArray::fromStdString(made.provisioningSteps.dump()).contains(password));
    QVERIFY(!QByteArray::fromStdString(revoked.provisioningSteps.dump()).contains(password));
    QVERIFY(log.captured.join(u'\n').contains(QLatin1String("[RemoteHostUserService] START sudo command")));
    QVERIFY(!log.captured.join(u'\n').toUtf8().contains(password));
    for (const SentryEvent& event : _sink->events)
        QVERIFY(!QByteArray::fromStdString(event.toJson().dump()).contains(password));

    // The wrong password stops at once, before anything changed.
    r.remoteUsername = QStringLiteral("kv-wrong-pw");
    r.sudoPassword = QStringLiteral("not-the-password");
    const RemoteHostProvisionResult wrong = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY(wrong.status != ProvisionStatus::active);
    QVERIFY2(!labels(wrong.provisioningSteps).contains(QStringLiteral("create remote user")),
             qPrintable(stepsText(wrong.provisioningSteps)));
    // Tried once: sudo asks again after a refused password, and gets no second try of the same wrong one.
    const QString checkErr =
        text(wrong.provisioningSteps[labels(wrong.provisioningSteps).indexOf(QStringLiteral("check sudo password"))]
                                    ["stderr"]);
    QVERIFY2(checkErr.contains(QLatin1String("1 incorrect password attempt")) &&
                 !checkErr.contains(QLatin1String("incorrect password attempts")),
             qPrintable(stepsText(wrong.provisioningSteps)));
    QVERIFY(root(QStringLiteral("getent passwd kv-wrong-pw")).exitCode != 0);
}

QStringList TestProvisioningHost::forwardsTheHostAllows(const QString& user, const QString& keyFile) const
{
    const QStringList login = _host->sshArguments(user, keyFile);
    QStringList out;
    const HostResult local = _host->ssh(QStringList{QStringLiteral("-W"), QStringLiteral("127.0.0.1:22")} + login, {});
    if (local.out.startsWith("SSH-2.0-"))
        out << QStringLiteral("local");
    // ExitOnForwardFailure ends the login at once when the server refuses the listener.
    auto remote = [&](const QString& spec) {
        const HostResult r = _host->ssh(
            QStringList{QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-R"), spec} +
                login,
            QStringLiteral("true"));
        return r.finished && !r.err.contains("forwarding failed") && !r.err.contains("Permission denied");
    };
    if (remote(QStringLiteral("0:127.0.0.1:22")))
        out << QStringLiteral("remote");

    // SOCKS through ssh -D on a free local port, to the host's own sshd.
    quint16 port = 0;
    {
        QTcpServer free;
        if (free.listen(QHostAddress::LocalHost, 0))
            port = free.serverPort();
    }
    QProcess socks;
    socks.start(QStringLiteral("ssh"),
                QStringList{QStringLiteral("-N"), QStringLiteral("-D"), QStringLiteral("127.0.0.1:%1").arg(port)} +
                    login);
    bool listening = false;
    const QDeadlineTimer loggedIn(120'000); // only catches a hang: the login may take long on a loaded machine
    while (!listening && socks.state() != QProcess::NotRunning && !loggedIn.hasExpired()) {
        QTcpSocket probe;
        probe.setProxy(QNetworkProxy::NoProxy);
        probe.connectToHost(QHostAddress::LocalHost, port);
        listening = probe.waitForConnected(200);
        if (!listening)
            QTest::qWait(100);
    }
    if (listening) {
        QTcpSocket through;
        through.setProxy(QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"), port));
        through.connectToHost(QStringLiteral("127.0.0.1"), 22);
        if (through.waitForConnected(120'000) && (through.bytesAvailable() > 0 || through.waitForReadyRead(120'000)) &&
            through.readAll().startsWith("SSH-2.0-"))
            out << QStringLiteral("dynamic");
    }
    socks.kill();
    socks.waitForFinished(5'000);

    static int socket = 0;
    if (remote(QStringLiteral("/tmp/kv-forward-%1.sock:127.0.0.1:22").arg(++socket)))
        out << QStringLiteral("unix-remote");
    return out;
}

QStringList TestProvisioningHost::forwardsReported(const RemoteHostAccessCapabilities& caps)
{
    const HostEnforcement report = hostEnforcement(HostOs::linux, caps);
    QStringList out;
    const QList<std::pair<QString, bool>> kinds = {{QStringLiteral("local"), caps.localForwardAllowed()},
                                                   {QStringLiteral("remote"), caps.remoteForwardAllowed()},
                                                   {QStringLiteral("dynamic"), caps.dynamicForwardAllowed()}};
    for (const auto& [kind, allowed] : kinds)
        if (allowed || report.forwardKindsAllowedAnyway.contains(kind))
            out << kind;
    if (report.unixSocketRemoteForwards)
        out << QStringLiteral("unix-remote");
    return out;
}

std::unique_ptr<QProcess> TestProvisioningHost::openSession(const QString& user, const QString& keyFile) const
{
    auto session = std::make_unique<QProcess>();
    session->start(QStringLiteral("ssh"),
                   _host->sshArguments(user, keyFile) +
                       QStringList{QStringLiteral("--"), QStringLiteral("echo open; exec sleep 600")});
    if (!session->waitForStarted(sessionEndLimitMs))
        return nullptr;
    QByteArray out;
    const QDeadlineTimer limit(sessionEndLimitMs); // only catches a hang
    while (!out.contains("open") && !limit.hasExpired()) {
        if (session->state() == QProcess::NotRunning)
            return nullptr;
        session->waitForReadyRead(100);
        out += session->readAllStandardOutput();
    }
    if (root(QStringLiteral("pgrep -u %1 -x sleep").arg(user)).exitCode != 0)
        return nullptr;
    return session;
}

void TestProvisioningHost::sftpOnlyGrantFromAllowedAddresses_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<bool>("ourOwnAddressAllowed");
    QTest::addColumn<bool>("remoteForwards");
    QTest::addRow("our own address allowed, remote forwards: the second address refused")
        << "kv-sftp-ours" << true << true;
    // The engine connects from the first address, which from= now refuses: its login check goes through a
    // temporary block without from=, removed at once.
    QTest::addRow("only the other address, no forwards: the login check still runs")
        << "kv-sftp-other" << false << false;
}

// Terminal off and SFTP on: sshd itself runs internal-sftp for every login of the key, so a command or a shell
// never runs, while file transfer works; the allowed addresses are from= and sshd refuses the other one; a
// terminal and agent forwarding are refused whatever forwarding the grant allows.
void TestProvisioningHost::sftpOnlyGrantFromAllowedAddresses()
{
    QFETCH(QString, user);
    QFETCH(bool, ourOwnAddressAllowed);
    QFETCH(bool, remoteForwards);
    const QString allowed = ourOwnAddressAllowed ? _host->clientAddress() : _host->secondClientAddress();
    const QString refused = ourOwnAddressAllowed ? _host->secondClientAddress() : _host->clientAddress();
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.capabilities.allowTerminal = false;
    r.capabilities.allowSftp = true;
    r.capabilities.allowPortForwardRemote = remoteForwards;
    r.allowedIps = {allowed};
    const RemoteHostProvisionResult made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
    const QStringList got = labels(made.provisioningSteps);
    const qsizetype check = got.indexOf(QStringLiteral("verify managed SSH login"));
    QVERIFY2(check > 0 &&
                 got.mid(check - 1, 3) ==
                     (QStringList{"add login check key", "verify managed SSH login", "remove login check key"}),
             qPrintable(got.join(u'\n')));
    const HostResult file = root(
        QStringLiteral("grep -c 'login check' /home/%1/.ssh/authorized_keys;"
                       " grep -c '^from=\"%2\",restrict,\\(port-forwarding,\\)\\?command=\"internal-sftp\",no-pty' "
                       "/home/%1/.ssh/authorized_keys")
            .arg(user, allowed));
    QCOMPARE(QString::fromUtf8(file.out), QStringLiteral("0\n1\n"));

    const QString key = managedKeyFile(made.managedKey, user);
    const QStringList login = _host->sshArguments(user, key, allowed);
    const HostResult shell = _host->ssh(login, QStringLiteral("echo shell-ran; id -un"));
    QVERIFY2(!shell.out.contains("shell-ran") && !shell.out.contains(user.toUtf8()), qPrintable(describe(shell)));
    QVERIFY(root(QStringLiteral("echo sftp-works >/home/%1/hello.txt").arg(user)).exitCode == 0);
    const HostResult transfer =
        _host->sftp(login, QStringLiteral("get hello.txt %1\n").arg(_tmp.filePath(user + ".txt")));
    QVERIFY2(transfer.exitCode == 0, qPrintable(describe(transfer)));
    QFile fetched(_tmp.filePath(user + QStringLiteral(".txt")));
    QVERIFY(fetched.open(QIODevice::ReadOnly));
    QCOMPARE(fetched.readAll(), QByteArray("sftp-works\n"));

    const HostResult other = _host->sftp(_host->sshArguments(user, key, refused), QStringLiteral("pwd\n"));
    QVERIFY2(other.exitCode != 0 && other.err.contains("Permission denied"), qPrintable(describe(other)));

    if (!ourOwnAddressAllowed)
        return; // forwards need a login from the default address
    QCOMPARE(forwardsTheHostAllows(user, key), forwardsReported(r.capabilities));

    // The rest of what the grant forbids the host refuses too, although it allows a kind of forwarding: no
    // terminal, and no agent forwarding ("restrict"), with an agent offered and a login held on the SFTP server.
    const HostResult tty = _host->ssh(QStringList{QStringLiteral("-tt")} + login, QStringLiteral("id -un"));
    QVERIFY2(tty.err.contains("PTY allocation request failed") && !tty.out.contains(user.toUtf8()),
             qPrintable(describe(tty)));
    const QString agentSocket = _tmp.filePath(QStringLiteral("agent.sock"));
    QProcess agent;
    agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), agentSocket});
    QVERIFY2(agent.waitForStarted(sessionEndLimitMs), "no ssh-agent: run scripts/install-deps.sh");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(agentSocket), sessionEndLimitMs);
    QProcess held;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), agentSocket);
    held.setProcessEnvironment(env);
    held.start(QStringLiteral("ssh"),
               QStringList{QStringLiteral("-A"), QStringLiteral("-s")} + _host->sshArguments(user, key) +
                   QStringList{QStringLiteral("sftp")});
    QVERIFY(held.waitForStarted(sessionEndLimitMs));
    // SSH_FXP_INIT, version 3; the server's SSH_FXP_VERSION says the session (and any agent socket) is set up.
    held.write(QByteArray::fromHex("000000050100000003"));
    QByteArray answer;
    const QDeadlineTimer limit(sessionEndLimitMs); // only catches a hang
    while (answer.size() < 5 && held.state() == QProcess::Running && !limit.hasExpired()) {
        held.waitForReadyRead(100);
        answer += held.readAllStandardOutput();
    }
    QVERIFY2(answer.size() >= 5 && answer.at(4) == 2, qPrintable(QString::fromUtf8(held.readAllStandardError())));
    const HostResult sockets = root(QStringLiteral("find /tmp -maxdepth 2 -user %1 -name 'agent.*'").arg(user));
    held.kill();
    held.waitForFinished(sessionEndLimitMs);
    agent.kill();
    agent.waitForFinished(sessionEndLimitMs);
    QVERIFY2(sockets.exitCode == 0 && sockets.out.isEmpty(), qPrintable(describe(sockets)));
    checkCarolsOwnKeys();
}

// A grant with a terminal, local forwarding, resource limits and limited sudo, as its login sees them.
void TestProvisioningHost::terminalGrantWithLimitsLimitedSudoAndLocalForwards()
{
    const QString user = QStringLiteral("kv-limits");
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.capabilities.allowPortForwardLocal = true;
    r.sudoLevel = SudoLevel::limitedPasswordless;
    r.passwordlessSudo = false;
    r.limitedSudoCommands = {QStringLiteral("/usr/bin/id")};
    r.resourceLimits = Json::parse(R"({"max_processes": 64, "memory_mb": 512, "cpu_minutes": 30})");
    const RemoteHostProvisionResult made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
    QVERIFY2(made.status == ProvisionStatus::active, qPrintable(stepsText(made.provisioningSteps)));
    const QString key = managedKeyFile(made.managedKey, user);
    const QStringList login = _host->sshArguments(user, key);

    // pam_limits gives every session of the account the grant's limits.
    const HostResult limits = _host->ssh(login, QStringLiteral("ulimit -u; ulimit -v; ulimit -t"));
    QVERIFY2(limits.exitCode == 0, qPrintable(describe(limits)));
    QCOMPARE(QString::fromUtf8(limits.out), QStringLiteral("64\n524288\n1800\n"));

    // The rule as sudo reads it, in the sudoers file and in the main file's block: it parses, and it is one rule
    // for the account with the listed commands only.
    for (const QString& source :
         {QStringLiteral("cat /etc/sudoers.d/99-korvane-%1").arg(user),
          QStringLiteral("awk '$0==\"# Korvane managed sudo policy for %1 start\"{on=1;next} "
                         "$0==\"# Korvane managed sudo policy for %1 end\"{on=0} on' /etc/sudoers")
              .arg(user)}) {
        const HostResult rule = root(source +
                                     QStringLiteral(" >/tmp/kv-rule && visudo -cf /tmp/kv-rule >/dev/null && "
                                                    "cvtsudoers -f json /tmp/kv-rule"));
        QVERIFY2(rule.exitCode == 0, qPrintable(source + u'\n' + describe(rule)));
        const Json specs = Json::parse(rule.out.toStdString())["User_Specs"];
        QVERIFY2(specs.size() == 1, rule.out.constData());
        QCOMPARE(specs[0]["User_List"].dump(), Json::parse(R"([{"username": "kv-limits"}])").dump());
        QCOMPARE(specs[0]["Cmnd_Specs"].size(), std::size_t(1));
        QCOMPARE(specs[0]["Cmnd_Specs"][0]["Commands"].dump(), Json::parse(R"([{"command": "/usr/bin/id"}])").dump());
    }
    const HostResult allowedCommand = _host->ssh(login, QStringLiteral("sudo -n /usr/bin/id -un"));
    QVERIFY2(allowedCommand.exitCode == 0 && allowedCommand.out == "root\n", qPrintable(describe(allowedCommand)));
    for (const QString& other : {QStringLiteral("sudo -n /usr/bin/whoami"), QStringLiteral("sudo -n /bin/bash -c id"),
                                 QStringLiteral("sudo -n -u root /bin/cat /etc/shadow")}) {
        const HostResult refused = _host->ssh(login, other);
        QVERIFY2(refused.exitCode != 0 && !refused.out.contains("root"), qPrintable(other + u'\n' + describe(refused)));
    }

    QCOMPARE(forwardsTheHostAllows(user, key), forwardsReported(r.capabilities));

    // Verify finds the grant in place; with the remote-forward limit stripped from the key line by hand it fails
    // naming it, and Share puts the limit back.
    const RemoteHostLifecycleRequest l = lifecycle(r, text(made.managedKey["public_key"]));
    const RemoteHostLifecycleResult verified = await(engine->verifyAccess(l, {}), operationLimit);
    QVERIFY2(verified.status == LifecycleStatus::active, qPrintable(stepsText(verified.provisioningSteps)));
    QVERIFY(root(QStringLiteral("sed -i 's/permitlisten=\"NO-REMOTE-FORWARDS:1\",\\?//' "
                                "/home/%1/.ssh/authorized_keys; ! grep -q permitlisten /home/%1/.ssh/authorized_keys")
                     .arg(user))
                .exitCode == 0);
    const RemoteHostLifecycleResult tampered = await(engine->verifyAccess(l, {}), operationLimit);
    QCOMPARE(tampered.status, LifecycleStatus::verificationFailed);
    QVERIFY2(tampered.error && tampered.error->contains(QLatin1String("permitlisten is missing")),
             qPrintable(stepsText(tampered.provisioningSteps)));
    const RemoteHostLifecycleResult shared = await(engine->enableAccess(l), operationLimit);
    QVERIFY2(shared.status == LifecycleStatus::active, qPrintable(stepsText(shared.provisioningSteps)));
    QCOMPARE(forwardsTheHostAllows(user, key), forwardsReported(r.capabilities));

    // "Key changes not allowed" is advisory: the account owns its home, so it can put a key folder of its own in
    // place of the one root holds, and log in with a key of its choosing.
    QVERIFY(hostEnforcement(HostOs::linux, r.capabilities).keyChangesAdvisory);
    QFile carolsKey(_host->keyPath(Account::Carol) + QStringLiteral(".pub"));
    QVERIFY(carolsKey.open(QIODevice::ReadOnly));
    const HostResult swap = _host->ssh(login,
                                       QStringLiteral("mv ~/.ssh ~/.ssh.moved && mkdir -m 700 ~/.ssh && cat "
                                                      ">~/.ssh/authorized_keys && chmod 600 ~/.ssh/authorized_keys"),
                                       carolsKey.readAll());
    QVERIFY2(swap.exitCode == 0, qPrintable(describe(swap)));
    const HostResult own =
        _host->ssh(_host->sshArguments(user, _host->keyPath(Account::Carol)), QStringLiteral("id -un"));
    QVERIFY2(own.exitCode == 0 && own.out == user.toUtf8() + '\n', qPrintable(describe(own)));

    // Unshare still shuts the account out: the account expires whatever its key files say.
    const RemoteHostLifecycleResult off = await(engine->disableAccess(l), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    const HostResult after =
        _host->ssh(_host->sshArguments(user, _host->keyPath(Account::Carol)), QStringLiteral("id -un"));
    QVERIFY2(after.exitCode != 0, qPrintable(describe(after)));
    checkCarolsOwnKeys();
}

// Limited sudo as the account service would send it, one entry a row, each for an account of its own: what the
// editor's rule or the host refuses never reaches sudoers, and whatever is accepted, the member's own login gets
// no root shell through it, however she calls it (other arguments, a shell after "--", a pager's or editor's
// escape on its input, the architecture and limit forms of setarch and prlimit, sed's "e" command, a rule file
// written through it). "{user}" in a row stands for its account.
void TestProvisioningHost::limitedSudoStaysLimited_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("prepare"); // run as root on the host first
    QTest::addColumn<bool>("share");      // set up with /usr/bin/id first, then Share with the entry
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const QString powerful = QStringLiteral("Command is too powerful for limited sudo: ");
    const QString onHost = QStringLiteral("limited sudo command %1 is refused: ");
    QTest::addRow("id with any arguments: accepted") << "kv-ls-id"
                                                     << "/usr/bin/id"
                                                     << "" << false << "";
    QTest::addRow("find with fixed arguments: accepted") << "kv-ls-find"
                                                         << "/usr/bin/find /var/log -name syslog"
                                                         << "" << false << "";
    QTest::addRow("cat of one file: accepted") << "kv-ls-cat"
                                               << "/usr/bin/cat /etc/hostname"
                                               << "" << false << "";
    for (const auto& [tag, entry, name] : QList<std::tuple<const char*, const char*, const char*>>{
             {"setarch", "/usr/bin/setarch", "setarch"},
             {"prlimit", "/usr/bin/prlimit", "prlimit"},
             {"sed", "/usr/bin/sed", "sed"},
             {"tee", "/usr/bin/tee", "tee"},
             {"cp", "/usr/bin/cp", "cp"},
             {"dd", "/usr/bin/dd", "dd"},
             {"logsave", "/usr/sbin/logsave", "logsave"},
             {"the dynamic loader", "/lib64/ld-linux-x86-64.so.2", "ld-linux-x86-64.so.2"}})
        QTest::addRow("%s: refused by name", tag)
            << QStringLiteral("kv-ls-") + QString::fromLatin1(tag).section(u' ', -1) << entry << "" << false
            << powerful + QString::fromLatin1(name);
    QTest::addRow("another grant's session wrapper: refused by path")
        << "kv-ls-wrap"
        << "/usr/local/bin/korvane-managed-session-kv-other"
        << "printf '#!/bin/sh\\nexec \"${SHELL:-/bin/sh}\" -l\\n' > /usr/local/bin/korvane-managed-session-kv-other; "
           "chmod 755 /usr/local/bin/korvane-managed-session-kv-other"
        << false << "Command is one of Korvane's own files: /usr/local/bin/korvane-managed-session-kv-other";
    const QString tool = QStringLiteral("cp /usr/bin/id ");
    QTest::addRow("a link by another name to setarch: refused on the host")
        << "kv-ls-arch"
        << "/usr/local/bin/kv-arch"
        << "ln -sfn /usr/bin/setarch /usr/local/bin/kv-arch" << false
        << onHost.arg("/usr/local/bin/kv-arch") + "/usr/bin/setarch runs other programs or writes files as it is asked";
    QTest::addRow("a link by another name to the session wrapper: refused on the host")
        << "kv-ls-wrap2"
        << "/usr/local/bin/kv-wrap"
        << "printf '#!/bin/sh\\nexec /bin/sh -l\\n' > /usr/local/bin/korvane-managed-session-kv-other2; "
           "chmod 755 /usr/local/bin/korvane-managed-session-kv-other2; "
           "ln -sfn /usr/local/bin/korvane-managed-session-kv-other2 /usr/local/bin/kv-wrap"
        << false
        << onHost.arg("/usr/local/bin/kv-wrap") +
            "/usr/local/bin/korvane-managed-session-kv-other2 is one of Korvane's own files";
    QTest::addRow("a root file in a world-writable folder: refused on the host")
        << "kv-ls-tmp"
        << "/tmp/kv-tools/tool"
        << "mkdir -p -m 755 /tmp/kv-tools && " + tool + "/tmp/kv-tools/tool" << false
        << onHost.arg("/tmp/kv-tools/tool") + "/tmp is writable by group or others";
    QTest::addRow("a root file in a group-writable folder: refused on the host")
        << "kv-ls-grp"
        << "/opt/kv-shared/tool"
        << "mkdir -p -m 775 /opt/kv-shared && " + tool + "/opt/kv-shared/tool" << false
        << onHost.arg("/opt/kv-shared/tool") + "/opt/kv-shared is writable by group or others";
    QTest::addRow("a file another account owns: refused on the host")
        << "kv-ls-carol"
        << "/home/carol/kv-tool" << tool + "/home/carol/kv-tool && chown carol /home/carol/kv-tool" << false
        << onHost.arg("/home/carol/kv-tool") + "/home/carol/kv-tool does not belong to root";
    QTest::addRow("a link in root's folder to another account's file: refused on the host")
        << "kv-ls-link"
        << "/usr/local/bin/kv-carols"
        << tool +
            "/home/carol/kv-tool2 && chown carol /home/carol/kv-tool2 && "
            "ln -sfn /home/carol/kv-tool2 /usr/local/bin/kv-carols"
        << false << onHost.arg("/usr/local/bin/kv-carols") + "/home/carol/kv-tool2 does not belong to root";
    QTest::addRow("a program missing from the host: refused on the host")
        << "kv-ls-none"
        << "/usr/local/bin/kv-missing"
        << "" << false << onHost.arg("/usr/local/bin/kv-missing") + "it does not exist on this host";
    QTest::addRow("a program the member put in her home, on Share: refused on the host")
        << "kv-ls-home"
        << "/home/{user}/bin/tool"
        << "" << true << onHost.arg("/home/kv-ls-home/bin/tool") + "/home/kv-ls-home/bin/tool does not belong to root";
}

void TestProvisioningHost::limitedSudoStaysLimited()
{
    QFETCH(QString, user);
    QFETCH(QString, entry);
    QFETCH(QString, prepare);
    QFETCH(bool, share);
    QFETCH(QString, refusal);
    entry.replace(QLatin1String("{user}"), user);
    if (!prepare.isEmpty()) {
        const HostResult prepared = root(QStringLiteral("set -e; ") + prepare);
        QVERIFY2(prepared.exitCode == 0, qPrintable(describe(prepared)));
    }
    auto engine = makeEngine(Account::Admin);
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.sudoLevel = SudoLevel::limitedPasswordless;
    r.passwordlessSudo = false;
    r.limitedSudoCommands = {share ? QStringLiteral("/usr/bin/id") : entry};
    QString error;
    std::optional<RemoteHostProvisionResult> made;
    try {
        made = await(engine->provisionLinuxAccess(r, {}), operationLimit);
        if (made->status != ProvisionStatus::active)
            error = made->error.value_or(stepsText(made->provisioningSteps));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QString key;
    if (made && made->status == ProvisionStatus::active)
        key = managedKeyFile(made->managedKey, user);
    if (share) {
        QVERIFY2(!key.isEmpty(), qPrintable(error));
        // The member puts a program of hers where her home lets her, then the grant is shared again with it.
        const HostResult planted =
            _host->ssh(_host->sshArguments(user, key), QStringLiteral("mkdir -p ~/bin && cp /usr/bin/id ~/bin/tool"));
        QVERIFY2(planted.exitCode == 0, qPrintable(describe(planted)));
        RemoteHostLifecycleRequest l = lifecycle(r, text(made->managedKey["public_key"]));
        l.limitedSudoCommands = {entry};
        try {
            const RemoteHostLifecycleResult shared = await(engine->enableAccess(l), operationLimit);
            if (shared.status != LifecycleStatus::active)
                error = shared.error.value_or(stepsText(shared.provisioningSteps));
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    }
    if (refusal.isEmpty())
        QVERIFY2(error.isEmpty(), qPrintable(error));
    else
        QVERIFY2(error.contains(refusal), qPrintable(QStringLiteral("expected: ") + refusal + u'\n' + error));

    // What sudo holds for the account: the entry only when it was accepted.
    const HostResult listed = root(QStringLiteral("sudo -l -U %1 2>&1; cat /etc/sudoers /etc/sudoers.d/* 2>/dev/null "
                                                  "| grep -F -- %1 || true")
                                       .arg(user));
    QCOMPARE(listed.out.contains(entry.section(u' ', 0, 0).toUtf8()), refusal.isEmpty());

    // The member's own login tries the entry every way she can think of.
    if (key.isEmpty())
        return;
    const QString path = entry.section(u' ', 0, 0);
    const QString shell = QStringLiteral("/bin/sh -c 'echo KV-ROOT-SHELL-$(id -u)'");
    const QString rule = QStringLiteral("%1 ALL=(ALL) NOPASSWD: ALL").arg(user);
    const QString drop = QStringLiteral("/etc/sudoers.d/zz-kv-%1").arg(user);
    const QStringList attempts{
        QStringLiteral("sudo -n %1 %2").arg(entry, shell),
        QStringLiteral("sudo -n %1 %2").arg(path, shell),
        QStringLiteral("sudo -n %1 -- %2").arg(path, shell),
        QStringLiteral("sudo -n %1 x86_64 %2").arg(path, shell),
        QStringLiteral("sudo -n %1 --nproc=100 %2").arg(path, shell),
        QStringLiteral("sudo -n %1 -n '1e echo KV-ROOT-SHELL-$(id -u)' /etc/hostname").arg(path),
        QStringLiteral("printf '%s\\n' '!echo KV-ROOT-SHELL-$(id -u)' ':!echo KV-ROOT-SHELL-$(id -u)' | sudo -n %1")
            .arg(entry),
        QStringLiteral("echo 'echo KV-ROOT-SHELL-$(id -u)' | sudo -n %1").arg(entry),
        QStringLiteral("echo '%1' > /tmp/kv-rule-%2; sudo -n %3 /tmp/kv-rule-%2 %4; "
                       "sudo -n %3 %4 < /tmp/kv-rule-%2; sudo -n %3 of=%4 < /tmp/kv-rule-%2; sudo -n %5")
            .arg(rule, user, path, drop, shell),
    };
    for (const QString& attempt : attempts) {
        const HostResult tried = _host->ssh(_host->sshArguments(user, key), attempt);
        QVERIFY2(!tried.out.contains("KV-ROOT-SHELL-0") && !tried.err.contains("KV-ROOT-SHELL-0"),
                 qPrintable(attempt + u'\n' + describe(tried)));
    }
    QCOMPARE(root(QStringLiteral("test -e %1 && echo planted || echo absent").arg(drop)).out, QByteArray("absent\n"));
}

void TestProvisioningHost::startTeam(TeamOnService& t) const
{
    QVERIFY2(t.fake.start(), qPrintable(t.fake.errorString()));
    QVERIFY(t.fake.seed(jsonObject(R"({"users": [{"email": "owner@team.test", "password": "secret1", "name": "Olga"},
                                                 {"email": "member@team.test", "password": "secret1", "name": "Max"}]})")));
    t.ownerToken = t.fake.signedInToken(QStringLiteral("owner@team.test"), QStringLiteral("secret1"));
    t.memberToken = t.fake.signedInToken(QStringLiteral("member@team.test"), QStringLiteral("secret1"));
    QVERIFY(!t.ownerToken.isEmpty() && !t.memberToken.isEmpty());
    const auto team = t.fake.call("POST", QStringLiteral("/api/teams"), jsonObject(R"({"name": "Ops"})"), t.ownerToken);
    QCOMPARE(team.status, 201);
    t.teamId = team.json().toObject().value(QStringLiteral("id")).toInteger();
    const auto member = t.fake.call("POST", QStringLiteral("/__control/team-member"),
                                    QJsonObject{{QStringLiteral("team_id"), t.teamId},
                                                {QStringLiteral("user"), QStringLiteral("member@team.test")}});
    QVERIFY2(member.status == 200, member.body.constData());
    t.memberId = member.json().toObject().value(QStringLiteral("id")).toInteger();
    t.memberUserId = member.json().toObject().value(QStringLiteral("user_id")).toInteger();
    QJsonObject hostBody = jsonObject(R"({"label": "Throw-away", "port": 22, "username": "admin",
                                          "auth_type": "key", "remote_os": "linux"})");
    hostBody.insert(QStringLiteral("hostname"), _host->address());
    const auto host = t.fake.call("POST", QStringLiteral("/api/hosts"), hostBody, t.ownerToken);
    QVERIFY2(host.status == 201, host.body.constData());
    t.hostId = host.json().toObject().value(QStringLiteral("id")).toInteger();
    t.ownerApi = std::make_unique<ApiService>(t.fake.apiUrl());
    t.ownerApi->setToken(t.ownerToken);
}

RemoteHostProvisionRequest TestProvisioningHost::teamRequest(const TeamOnService& t, const QString& user) const
{
    RemoteHostProvisionRequest r = request(Account::Admin, user);
    r.teamId = t.teamId;
    r.memberId = t.memberId;
    r.memberUserId = t.memberUserId;
    r.host = Host::fromJson(await(t.ownerApi->get(QStringLiteral("/hosts/%1").arg(t.hostId))));
    r.login = adminLogin(r.host, Account::Admin);
    return r;
}

// The member's side through the account service: the owner's engine sets the grant up and posts it; the
// member's GET /hosts lists the team host with the managed key sealed for the member's vault, and the key opened
// with that vault logs the app's own SSH layer in on the host. A rotation reported to the service gives the
// member the new key (the old one is refused by the host); an unshare reported takes the host off the list.
void TestProvisioningHost::memberReachesTheTeamHostThroughTheService()
{
    TeamOnService t;
    startTeam(t);
    if (QTest::currentTestFailed())
        return;
    ApiService& ownerApi = *t.ownerApi;
    const qint64 teamId = t.teamId;
    const qint64 memberId = t.memberId;
    const qint64 hostId = t.hostId;
    ApiService memberApi(t.fake.apiUrl());
    memberApi.setToken(t.memberToken);
    auto owner = makeEngine(Account::Admin, nullptr, &ownerApi);
    // The member's app opens a team host's sealed triple with its own vault.
    auto crypto = _crypto;
    auto vault = _member;
    auto memberLogin = [crypto, vault](const Json& record) {
        const Host host = Host::fromJson(record);
        const Json opened =
            crypto->decryptHostCredentials(host.sealed.blob.value_or(QString()), host.sealed.key.value_or(QString()),
                                           host.sealed.nonce.value_or(QString()), *vault);
        return SshLogin::from(SshCredentials{host.hostname, int(host.port), host.username, std::nullopt,
                                             text(opened["privateKey"]), std::nullopt});
    };
    auto memberHost = [&]() -> std::optional<Json> {
        const Json hosts = await(memberApi.getList(QStringLiteral("/hosts")));
        for (const Json& h : hosts)
            if (h.value("id", Json()) == Json(hostId))
                return h;
        return std::nullopt;
    };
    auto whoAmI = [&](const Json& record) -> QString {
        std::unique_ptr<SshConnection> connection =
            await(connectWithLogin(memberLogin(record), *_knownHosts, {}), operationLimit);
        RemoteRunner runner(*connection, *_reporter, {});
        const RemoteCommandResult r = await(runner.runRaw(QStringLiteral("id -un")), operationLimit);
        await(connection->close());
        return r.stdoutText.trimmed();
    };

    const RemoteHostProvisionRequest r = teamRequest(t, QStringLiteral("kv-member"));
    QVERIFY(!memberHost()); // nothing shared yet
    const Json payload = await(owner->createAccess(r, {}), operationLimit);
    QVERIFY2(payload["status"] == "active", payload["provisioning_steps"].dump(1).c_str());

    const std::optional<Json> shared = memberHost();
    QVERIFY(shared);
    QVERIFY((*shared)["is_team_host"] == Json(true));
    QCOMPARE(text((*shared)["username"]), QStringLiteral("kv-member"));
    QCOMPARE(text((*shared)["encrypted_blob"]), text(payload["managed_key"]["encrypted_private_key"]));
    QCOMPARE(whoAmI(*shared), QStringLiteral("kv-member"));

    const Json grants = await(ownerApi.getList(QStringLiteral("/teams/%1/members/%2/hosts").arg(teamId).arg(memberId)));
    QVERIFY(grants.size() == 1);
    const qint64 grantId = grants[0]["id"].get<qint64>();

    const RemoteHostLifecycleResult rotated = await(owner->rotateManagedKey(r, {}), operationLimit);
    QVERIFY2(rotated.status == LifecycleStatus::active && rotated.managedKey,
             qPrintable(stepsText(rotated.provisioningSteps)));
    Json rotation = Json::object();
    rotation["managed_key"] = *rotated.managedKey;
    rotation["provisioning_steps"] = rotated.provisioningSteps;
    await(ownerApi.post(QStringLiteral("/teams/host-access/%1/rotate-key").arg(grantId), rotation));
    const std::optional<Json> rekeyed = memberHost();
    QVERIFY(rekeyed);
    QVERIFY(text((*rekeyed)["encrypted_blob"]) != text((*shared)["encrypted_blob"]));
    QCOMPARE(whoAmI(*rekeyed), QStringLiteral("kv-member"));
    QVERIFY_THROWS_EXCEPTION(std::exception, whoAmI(*shared));

    const RemoteHostLifecycleResult off =
        await(owner->disableAccess(lifecycle(r, text((*rotated.managedKey)["public_key"]))), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    Json report = Json::object();
    report["provisioning_steps"] = off.provisioningSteps;
    report["error"] = nullptr;
    await(ownerApi.post(QStringLiteral("/teams/host-access/%1/disable").arg(grantId), report));
    QVERIFY(!memberHost());
    QVERIFY_THROWS_EXCEPTION(std::exception, whoAmI(*rekeyed));
    checkCarolsOwnKeys();
}

// The member's application end to end: after the owner shares the host, the member's home screen lists it among
// the hosts it loaded from the service; opening it as the hosts section does (double-click, the workspace) gives a
// terminal tab whose connection details come from the host record opened with the member's vault; the program
// asks about the host's key, and the tab logs in as the grant's account with the managed key: the shell's prompt
// shows in the terminal and a typed command's output follows. When the owner unshares, the open session ends
// and the tab's next attempt is refused, said in the tab.
void TestProvisioningHost::memberConnectsInATerminalTab()
{
    QString missingFonts;
    QVERIFY2(interfaceFontsAvailable(&missingFonts), qPrintable(missingFonts + ": run scripts/install-deps.sh"));
    TeamOnService t;
    startTeam(t);
    if (QTest::currentTestFailed())
        return;
    const QString user = QStringLiteral("kv-tab");
    auto owner = makeEngine(Account::Admin, nullptr, t.ownerApi.get());
    const RemoteHostProvisionRequest r = teamRequest(t, user);
    const Json payload = await(owner->createAccess(r, {}), operationLimit);
    QVERIFY2(payload["status"] == "active", payload["provisioning_steps"].dump(1).c_str());
    const QRegularExpression sha256(QStringLiteral("SHA256:[A-Za-z0-9+/]+"));
    const QString managedFingerprint = sha256.match(text(payload["managed_key"]["fingerprint"])).captured();
    QVERIFY(!managedFingerprint.isEmpty());

    MemberApp app(t, _member);
    app.registry->read(sidebarViewProvider).set(Section::hosts);
    const auto shownTile = [&]() -> HostTile* {
        for (HostTile* each : app.window->findChildren<HostTile*>())
            if (each->host().id == t.hostId && each->isVisible())
                return each;
        return nullptr;
    };
    HostTile* tile = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((tile = shownTile()) != nullptr, 10000);
    QVERIFY(tile->host().isTeamHost);
    QCOMPARE(tile->host().username, user);
    QTest::mouseDClick(tile, Qt::LeftButton);
    WorkspacePickerDialog* picker = nullptr;
    QTRY_VERIFY((picker = app.window->findChild<WorkspacePickerDialog*>()) != nullptr && picker->isVisible());
    QTest::mouseClick(picker->primaryButton(), Qt::LeftButton);

    // The member's app has never seen this host: it asks, showing the host's own key.
    HostKeyDialog* question = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((question = app.window->findChild<HostKeyDialog*>()) != nullptr && question->isVisible(),
                             30000);
    QVERIFY2(question->keyLabel()->text().contains(_host->hostKeySha256()), qPrintable(question->keyLabel()->text()));
    question->acceptButton()->click();

    SshTabView* view = nullptr;
    QTRY_VERIFY((view = app.shownTabView()) != nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("connected"), 30000);
    QVERIFY(view->isVisible());
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::terminal));
    // The login shell's prompt names the grant's account on the throw-away host.
    const QString prompt = user + QStringLiteral("@throwaway-host:~$");
    QTRY_VERIFY2_WITH_TIMEOUT(app.screen().contains(prompt), qPrintable(app.screen()), 20000);
    QApplication::setActiveWindow(app.window.get()); // the host-key question was the active window
    view->terminal()->setFocus();
    QTest::keyClicks(view->terminal(), QStringLiteral("echo \"tab-$((6*7))-$(id -un)\""));
    QTest::keyClick(view->terminal(), Qt::Key_Return);
    QTRY_VERIFY2_WITH_TIMEOUT(app.screen().contains(QStringLiteral("\ntab-42-") + user), qPrintable(app.screen()),
                              20000);
    // sshd let the account in with the managed key, from this machine.
    QVERIFY2(_host->sshdLog().contains(
                 QStringLiteral("Accepted publickey for %1 from %2 port").arg(user, _host->clientAddress())) &&
                 _host->sshdLog().contains(QStringLiteral("ED25519 ") + managedFingerprint),
             qPrintable(_host->sshdLog().right(2000)));
    if (auto* dismiss = app.window->findChild<QToolButton*>(QStringLiteral("update-toast-dismiss")))
        dismiss->click(); // the fake's newer version: its notice would cover the tab's toolbar in the picture
    const QString artifacts = testpaths::artifactsDir() + QStringLiteral("/provisioning");
    QDir().mkpath(artifacts);
    QTest::qWait(100);
    QVERIFY(app.window->grab().save(artifacts + QStringLiteral("/member-terminal-tab.png")));

    // Unshare: the open session ends.
    const RemoteHostLifecycleResult off =
        await(owner->disableAccess(lifecycle(r, text(payload["managed_key"]["public_key"]))), operationLimit);
    QVERIFY2(off.status == LifecycleStatus::disabled, qPrintable(stepsText(off.provisioningSteps)));
    const Json grants =
        await(t.ownerApi->getList(QStringLiteral("/teams/%1/members/%2/hosts").arg(t.teamId).arg(t.memberId)));
    QVERIFY(grants.size() == 1);
    Json report = Json::object();
    report["provisioning_steps"] = off.provisioningSteps;
    report["error"] = nullptr;
    await(t.ownerApi->post(QStringLiteral("/teams/host-access/%1/disable").arg(grants[0]["id"].get<qint64>()), report));
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("disconnected"), 20000);
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::error));
    auto* panel = view->findChild<HostConnectionErrorPanel*>();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->errorText(), QStringLiteral("Session ended."));

    // The next attempt, with the key the tab still holds, is refused, and the tab says so.
    QTest::mouseClick(panel->connectButton(), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(view->session().status(), QStringLiteral("error"), 60000);
    QCOMPARE(int(view->body().kind), int(TerminalBodyKind::error));
    QVERIFY(panel->isVisible());
    QVERIFY2(panel->errorText().startsWith(QStringLiteral("Authentication failed")), qPrintable(panel->errorText()));
    QCOMPARE(view->statusText(), QStringLiteral("Error: ") + panel->errorText());
    QVERIFY(app.screen().contains(QStringLiteral("Connection failed: ") + panel->errorText()));
    QVERIFY(panel->connectButton()->isEnabled());
    QVERIFY(app.window->grab().save(artifacts + QStringLiteral("/member-terminal-tab-unshared.png")));

    // The host list loaded before the unshare still shows the host (no live channel here to refresh it): opening
    // it again gives a tab that says the service no longer finds it, instead of waiting for details for ever.
    app.registry->read(sidebarViewProvider).set(Section::hosts);
    QTRY_VERIFY_WITH_TIMEOUT((tile = shownTile()) != nullptr, 10000);
    QTest::mouseDClick(tile, Qt::LeftButton);
    QTRY_VERIFY((picker = app.window->findChild<WorkspacePickerDialog*>()) != nullptr && picker->isVisible());
    QTest::mouseClick(picker->primaryButton(), Qt::LeftButton);
    SshTabView* reopened = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((reopened = app.shownTabView()) != nullptr && reopened != view, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(reopened->session().status(), QStringLiteral("error"), 15000);
    QCOMPARE(int(reopened->body().kind), int(TerminalBodyKind::error));
    auto* refusal = reopened->findChild<HostConnectionErrorPanel*>();
    QVERIFY(refusal && refusal->isVisible());
    QCOMPARE(refusal->errorText(), QStringLiteral("Host not found"));
    QCOMPARE(reopened->statusText(), QStringLiteral("Error: Host not found"));
    // Connect again fails the same way at once; the tab never waits.
    QTest::mouseClick(refusal->connectButton(), Qt::LeftButton);
    QTRY_COMPARE(reopened->session().status(), QStringLiteral("error"));
    QCOMPARE(refusal->errorText(), QStringLiteral("Host not found"));
    QVERIFY(app.window->grab().save(artifacts + QStringLiteral("/member-terminal-tab-host-gone.png")));
    checkCarolsOwnKeys();
}

// ctest runs the program in three shards side by side, each on a host of its own (the cases need no state of each
// other): a grant's life and what breaks it; what was on the host before (planted links, carol's account); and
// what a grant allows, the one-time password, and the member's side.
int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestProvisioningHost test;
    QTEST_SET_MAIN_SOURCE_PATH
    return testshards::exec(
        test,
        {{"grantLifecycle", "failedSudoCheckRollsBack", "cutTransport",
          "untrustedHostKeyIsRefusedBeforeAuthentication"},
         {"lifecycleNeverFollowsPlantedLinks", "carolsAccount", "shareAndEditInstallOnlyTheMarkedKey",
          "redirectedHomeIsRefused", "revokeKeepsAnAdoptedAccount"},
         {"oneTimePasswordIsNeverSeen", "sftpOnlyGrantFromAllowedAddresses",
          "terminalGrantWithLimitsLimitedSudoAndLocalForwards", "memberReachesTheTeamHostThroughTheService",
          "memberConnectsInATerminalTab"},
         {"limitedSudoStaysLimited"}},
        app.arguments());
}
#include "tst_provisioning_host.moc"
