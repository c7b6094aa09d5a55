// The provisioning engine's records, its script texts and checks of what the account service sent, the
// managed key, and the remote command runner against the real sshd fixture.
#include "models/ConnectionDetails.h"
#include "models/VaultKeyPair.h"
#include "services/ApiService.h"
#include "services/KnownHostsService.h"
#include "services/SentryReporter.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "services/provisioning/LimitedSudo.h"
#include "services/provisioning/LinuxPolicy.h"
#include "services/provisioning/ManagedKeys.h"
#include "services/provisioning/ProvisionRecords.h"
#include "services/provisioning/RemoteHostUserService.h"
#include "services/provisioning/RemoteRunner.h"
#include "services/provisioning/WindowsPolicy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "SshdFixture.h"

using namespace korvane;
using namespace korvane::linuxpolicy;
using testwait::await;

namespace {

// A scratch home folder as the key-folder scripts accept an account's home: the account's own, in a folder only root
// can change (never the system's temporary folder, which every account can write). The scripts run as root.
std::unique_ptr<QTemporaryDir> scratchHome(const QString& user)
{
    auto home = std::make_unique<QTemporaryDir>(QStringLiteral("/run/tst_provisioning-XXXXXX"));
    const passwd* account = ::getpwnam(user.toLocal8Bit().constData());
    if (!home->isValid() || !account ||
        ::chown(QFile::encodeName(home->path()).constData(), account->pw_uid, account->pw_gid) != 0)
        return {};
    return home;
}

struct ScriptRun {
    bool finished = false;
    int exitCode = -1;
    QString err;
};

// Runs a provisioning script for real, as root, on a scratch home: the scratch folder's stand-ins (getent, sshd)
// come first on PATH, and the script takes a provisioning lock of this run's own instead of the machine's, which
// every other test (and a real setup) on this machine may be holding.
ScriptRun runOnScratchHome(const QTemporaryDir& home, QString script)
{
    script.replace(QLatin1String(kLockFolder), home.filePath(QStringLiteral("provisioning-lock")));
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), home.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    // The script's trace goes to a file of its own (its standard error stays what the script says), read back
    // when it does not finish, with what it was running then.
    QTemporaryDir traceDir;
    const QString trace = traceDir.filePath(QStringLiteral("trace"));
    env.insert(QStringLiteral("KORVANE_TEST_TRACE"), trace);
    bash.setProcessEnvironment(env);
    bash.start(
        QStringLiteral("bash"),
        {QStringLiteral("-c"), QStringLiteral("exec 7>>\"$KORVANE_TEST_TRACE\"; BASH_XTRACEFD=7; set -x\n") + script});
    bash.closeWriteChannel();
    ScriptRun run;
    run.finished = bash.waitForFinished(120'000);
    run.exitCode = run.finished && bash.exitStatus() == QProcess::NormalExit ? bash.exitCode() : -1;
    run.err = QString::fromUtf8(bash.readAllStandardError());
    if (!run.finished) {
        QProcess ps;
        ps.start(QStringLiteral("ps"),
                 {QStringLiteral("-o"), QStringLiteral("pid,stat,etime,wchan:24,args"), QStringLiteral("--ppid"),
                  QString::number(bash.processId())});
        ps.waitForFinished(30'000);
        QFile f(trace);
        const QStringList lines = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n')
                                                              : QStringList{QStringLiteral("(no trace)")};
        qWarning().noquote() << "the script did not finish; running under it:\n" + QString::fromUtf8(ps.readAll()) +
                "its trace ends with:\n" + lines.mid(std::max<qsizetype>(0, lines.size() - 25)).join(u'\n');
    }
    return run;
}

// bash's own verdict on a script's syntax: empty when it parses.
QString bashSyntaxError(const QString& script)
{
    QProcess bash;
    bash.start(QStringLiteral("bash"), {QStringLiteral("-n")});
    bash.write(script.toUtf8());
    bash.closeWriteChannel();
    if (!bash.waitForFinished(120'000))
        return QStringLiteral("bash -n did not finish");
    return bash.exitCode() == 0 ? QString()
                                : QString::fromUtf8(bash.readAllStandardError()) + QStringLiteral("(exit ") +
            QString::number(bash.exitCode()) + QLatin1Char(')');
}

// What bash makes of a command text: its standard output.
QString bashOutput(const QString& command)
{
    QProcess bash;
    bash.start(QStringLiteral("bash"), {QStringLiteral("-c"), command});
    bash.waitForFinished(120'000);
    return QString::fromUtf8(bash.readAllStandardOutput());
}

RemoteHostAccessCapabilities allowingAll()
{
    RemoteHostAccessCapabilities c;
    c.allowTerminal = c.allowSftp = c.allowPortForwarding = true;
    c.allowPortForwardLocal = c.allowPortForwardRemote = c.allowPortForwardDynamic = true;
    c.allowAuthorizedKeysModification = c.allowSshKeyChange = c.allowPasswordChange = true;
    return c;
}

const QString kKey = QStringLiteral("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh0bF9rZXlfZm9yX3Rlc3RzX29ubHlfMTIzNDU2Nzg5 "
                                    "korvane-4-23-9");

// Collects the debug console's lines while alive.
struct LogCapture {
    static inline QStringList* lines = nullptr;
    QStringList captured;
    QtMessageHandler previous;
    LogCapture()
    {
        lines = &captured;
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            if (lines)
                lines->append(text);
        });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        lines = nullptr;
    }
};

} // namespace

class TestProvisioning : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    // records and texts
    void remoteUsernames_data();
    void remoteUsernames();
    void markerForms_data();
    void markerForms();
    void capabilitiesAndStepsSerializeInOrder();
    void shellQuoteSurvivesBash_data();
    void shellQuoteSurvivesBash();
    void keyLines_data();
    void keyLines();
    void hostEnforcementReport_data();
    void hostEnforcementReport();
    void resourceLimits_data();
    void resourceLimits();
    void sudoRules_data();
    void sudoRules();
    void sudoLevelDecisions_data();
    void sudoLevelDecisions();
    void hostileValuesAreRefused_data();
    void hostileValuesAreRefused();
    void everyScriptParses_data();
    void everyScriptParses();
    void keyBlockEditsKeepOtherLinesAndOwnership();
    void busyProvisioningLockIsReported();
    void forwardLimitsNeedOpenSsh78_data();
    void forwardLimitsNeedOpenSsh78();
    void friendlyTexts_data();
    void friendlyTexts();

    // the managed key
    void managedKeyIsGeneratedAndItsFolderRemoved();
    void managedKeyToolFailures_data();
    void managedKeyToolFailures();

    // the runner against sshd
    void hostKeyMustBeTrusted_data();
    void hostKeyMustBeTrusted();
    void detectsLinux();
    void labelledStepRecordsAndFails_data();
    void labelledStepRecordsAndFails();
    void oneTimePasswordStaysOffTheHost();
    void closedTransportIsRecognised();
    void slowCommandTimesOut();

    // the engine against sshd and the fake account service
    void hostileRequestsAreRefusedBeforeConnecting_data();
    void hostileRequestsAreRefusedBeforeConnecting();
    void hostileSudoCommandsAreRefusedBeforeConnecting_data();
    void hostileSudoCommandsAreRefusedBeforeConnecting();
    void failedSetupRollsBackAndPostsTheGrant();
    void operationsOnOneHostRunOneAfterAnother();

private:
    std::unique_ptr<RemoteHostUserService> makeEngine(ApiService& api);
    Host fixtureHost() const;
    // The administrator's login to the fixture (its key), as the flows hand it over.
    SshLogin fixtureLogin() const;
    RemoteHostProvisionRequest provisionRequest() const;

    QCoro::Task<std::unique_ptr<SshConnection>> connectAsFixture(RemoteRunnerLimits limits = {});
    QString hostFingerprint() const;

    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<Preferences> _prefs;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<KnownHostsService> _knownHosts;
};

void TestProvisioning::initTestCase()
{
    auto sink = std::make_unique<RecordingSentrySink>();
    _sink = sink.get();
    _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
    _prefs = std::make_unique<Preferences>(_tmp.filePath(QStringLiteral("prefs.json")));
    _knownHosts = std::make_unique<KnownHostsService>(*_prefs, *_reporter);
    QString why;
    _sshd = SshdFixture::start(_tmp.path(), &why);
    QVERIFY2(_sshd, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
    await(_knownHosts->add(KnownHost{_sshd->host(), _sshd->port(), QStringLiteral("ssh-ed25519"), hostFingerprint(),
                                     _knownHosts->nowText()}));
}

void TestProvisioning::cleanupTestCase()
{
    _sshd.reset();
}

void TestProvisioning::cleanup()
{
    if (_sshd)
        _sshd->printLogIfFailed();
}

QString TestProvisioning::hostFingerprint() const
{
    const QStringList parts = _sshd->knownHostsLine().split(QLatin1Char(' '));
    const QByteArray blob = QByteArray::fromBase64(parts.value(2).toLatin1());
    return fingerprintText(QCryptographicHash::hash(blob, QCryptographicHash::Md5));
}

QCoro::Task<std::unique_ptr<SshConnection>> TestProvisioning::connectAsFixture(RemoteRunnerLimits limits)
{
    co_return co_await connectWithLogin(fixtureLogin(), *_knownHosts, limits);
}

// ---- records and texts

void TestProvisioning::remoteUsernames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    const QString pattern = QStringLiteral(
        "Use 1-32 lowercase letters, numbers, underscore, or hyphen. Start with a letter or underscore.");
    QTest::addRow("blanks around alice are trimmed") << " alice " << QString();
    QTest::addRow("empty") << "  "
                           << "Remote username is required.";
    QTest::addRow("upper case") << "Alice" << pattern;
    QTest::addRow("leading digit") << "1abc" << pattern;
    QTest::addRow("leading hyphen") << "-abc" << pattern;
    QTest::addRow("33 characters") << QString(33, QLatin1Char('a')) << pattern;
    QTest::addRow("32 characters") << QString(32, QLatin1Char('a')) << QString();
    QTest::addRow("underscore start") << "_svc" << QString();
    QTest::addRow("shell syntax") << "a;rm" << pattern;
    QTest::addRow("www-data reserved") << "www-data"
                                       << "This remote username is reserved.";
    QTest::addRow("nobody reserved") << "nobody"
                                     << "This remote username is reserved.";
}

void TestProvisioning::remoteUsernames()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QCOMPARE(validateRemoteUsername(name).value_or(QString()), message);
}

void TestProvisioning::markerForms_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("built") << grantMarker(4, 17, 9, 23) << true;
    QTest::addRow("with a command after it") << "team:4 member:17 host:9 user:23; rm -rf /" << false;
    QTest::addRow("id as text") << "team:four member:17 host:9 user:23" << false;
    QTest::addRow("line feed inside") << "team:4 member:17\nhost:9 user:23" << false;
    QTest::addRow("quote inside") << "team:4 member:17 host:9 user:23\"" << false;
}

void TestProvisioning::markerForms()
{
    QFETCH(QString, marker);
    QFETCH(bool, accepted);
    QCOMPARE(grantMarker(4, 17, 9, 23), QStringLiteral("team:4 member:17 host:9 user:23"));
    QCOMPARE(managedKeyComment(4, 23, 9), QStringLiteral("korvane-4-23-9"));
    QCOMPARE(isGrantMarker(marker), accepted);
}

void TestProvisioning::capabilitiesAndStepsSerializeInOrder()
{
    RemoteHostAccessCapabilities caps;
    caps.allowPortForwarding = false;
    caps.allowPortForwardLocal = true;
    const Json json = caps.toJson();
    QCOMPARE(
        QString::fromStdString(json.dump()),
        QStringLiteral("{\"allow_terminal\":true,\"allow_sftp\":true,\"allow_port_forwarding\":true,"
                       "\"allow_port_forward_local\":true,\"allow_port_forward_remote\":false,"
                       "\"allow_port_forward_dynamic\":false,\"allow_password_change\":false,"
                       "\"allow_ssh_key_change\":false,\"allow_shell_change\":false,"
                       "\"allow_authorized_keys_modification\":false,\"allow_snippets\":true,"
                       "\"allow_file_upload\":false,\"allow_file_download\":true,\"allow_clipboard_paste\":true}"));
    QVERIFY(caps.portForwardingAllowed());
    // Only local forwarding allowed: no no-forwarding options, and the check does not ask for them.
    QVERIFY(!authorizedKeyLine(QStringLiteral("u"), kKey, caps, {}).contains(QLatin1String("no-port-forwarding")));
    QVERIFY(!verifyRemoteAccessScript(QStringLiteral("u"), grantMarker(1, 2, 3, 4), caps)
                 .contains(QLatin1String("no-port-forwarding is missing")));

    const RemoteProvisionStep step{QStringLiteral("l"), QStringLiteral("c"), 3,
                                   QStringLiteral("o"), QStringLiteral("e"), false};
    QCOMPARE(QString::fromStdString(step.toJson().dump()),
             QStringLiteral("{\"label\":\"l\",\"command\":\"c\",\"exit_code\":3,\"stdout\":\"o\",\"stderr\":\"e\","
                            "\"ok\":false}"));
    GeneratedSshKeyPair pair;
    pair.publicKey = kKey;
    pair.fingerprint = QStringLiteral("256 SHA256:x korvane-4-23-9 (ED25519)");
    const Json payload = managedKeyPayload(
        pair, SealedItem{QStringLiteral("YmxvYg=="), QStringLiteral("bm9uY2U="), QStringLiteral("a2V5")});
    QStringList keys;
    for (auto it = payload.begin(); it != payload.end(); ++it)
        keys << QString::fromStdString(it.key());
    QCOMPARE(
        keys,
        (QStringList{"key_algorithm", "public_key", "fingerprint", "encrypted_private_key", "nonce", "encrypted_key"}));
    QCOMPARE(QString::fromStdString(payload["encrypted_key"].get<std::string>()), QStringLiteral("a2V5"));
}

void TestProvisioning::shellQuoteSurvivesBash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("plain") << "alice";
    QTest::addRow("single quotes") << "it's 'quoted'";
    QTest::addRow("command substitution")
        << QStringLiteral("$(touch %1) `id`").arg(_tmp.filePath(QStringLiteral("pwned")));
    QTest::addRow("line feed and semicolon") << "a\nb; echo c";
    QTest::addRow("backslashes and globs") << "\\ * ? [a] ~ !";
    QTest::addRow("curly quotes") << QString::fromUtf8("\xe2\x80\x98x\xe2\x80\x99");
}

void TestProvisioning::shellQuoteSurvivesBash()
{
    QFETCH(QString, text);
    QCOMPARE(bashOutput(QStringLiteral("printf %s ") + shellQuote(text)), text);
    // Twice: a quoted script inside a quoted command, as "sudo bash -lc" takes it.
    QCOMPARE(bashOutput(QStringLiteral("bash -c ") + shellQuote(QStringLiteral("printf %s ") + shellQuote(text))),
             text);
    QVERIFY(!QFileInfo::exists(_tmp.filePath(QStringLiteral("pwned"))));
}

// Forwarding as a row gives it: "combined", "local", "remote", "dynamic" (the flags set), none for none.
void TestProvisioning::keyLines_data()
{
    QTest::addColumn<QStringList>("ips");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<QStringList>("forwarding");
    QTest::addColumn<QString>("options");
    const QStringList all = {"local", "remote", "dynamic"};
    QTest::addRow("addresses trimmed, blank, repeated and spaced dropped")
        << QStringList{" 10.0.0.1 ", "", "10.0.0.1", "10.0 .0.2", "10.0.0.0/8"} << true << true << all
        << "from=\"10.0.0.1,10.0.0.0/8\"";
    QTest::addRow("everything refused")
        << QStringList{"10.0.0.1"} << false << false << QStringList{}
        << "from=\"10.0.0.1\",command=\"/usr/local/bin/korvane-managed-session-alice\",no-pty,no-port-forwarding,"
           "no-X11-forwarding,no-agent-forwarding";
    QTest::addRow("terminal off, SFTP on: SFTP only, restricted, forwarding given back")
        << QStringList{} << false << true << all << "restrict,port-forwarding,command=\"internal-sftp\",no-pty";
    QTest::addRow("SFTP only without forwarding: restricted")
        << QStringList{} << false << true << QStringList{}
        << "restrict,command=\"internal-sftp\",no-pty,no-port-forwarding,no-X11-forwarding,no-agent-forwarding";
    QTest::addRow("everything allowed") << QStringList{} << true << true << all << QString();
    QTest::addRow("local only: remote forwards get nothing to listen on")
        << QStringList{} << true << true << QStringList{"local"} << "permitlisten=\"NO-REMOTE-FORWARDS:1\"";
    QTest::addRow("dynamic only: the same")
        << QStringList{} << true << true << QStringList{"dynamic"} << "permitlisten=\"NO-REMOTE-FORWARDS:1\"";
    QTest::addRow("local and dynamic") << QStringList{} << true << true << QStringList{"local", "dynamic"}
                                       << "permitlisten=\"NO-REMOTE-FORWARDS:1\"";
    QTest::addRow("remote only: local and dynamic forwards get nothing to open")
        << QStringList{} << true << true << QStringList{"remote"} << "permitopen=\"127.0.0.1:1\"";
    QTest::addRow("remote and local: nothing limited")
        << QStringList{} << true << true << QStringList{"remote", "local"} << QString();
    QTest::addRow("the older combined flag alone is local forwarding")
        << QStringList{} << true << true << QStringList{"combined"} << "permitlisten=\"NO-REMOTE-FORWARDS:1\"";
    QTest::addRow("combined flag and remote, as a created grant reads back: remote only")
        << QStringList{} << true << true << QStringList{"combined", "remote"} << "permitopen=\"127.0.0.1:1\"";
    QTest::addRow("remote only after addresses and the SFTP-only command")
        << QStringList{"10.0.0.1"} << false << true << QStringList{"remote"}
        << "from=\"10.0.0.1\",restrict,port-forwarding,command=\"internal-sftp\",no-pty,permitopen=\"127.0.0.1:1\"";
}

void TestProvisioning::keyLines()
{
    QFETCH(QStringList, ips);
    QFETCH(bool, terminal);
    QFETCH(bool, sftp);
    QFETCH(QStringList, forwarding);
    QFETCH(QString, options);
    RemoteHostAccessCapabilities caps = allowingAll();
    caps.allowTerminal = terminal;
    caps.allowSftp = sftp;
    caps.allowPortForwarding = forwarding.contains(QLatin1String("combined"));
    caps.allowPortForwardLocal = forwarding.contains(QLatin1String("local"));
    caps.allowPortForwardRemote = forwarding.contains(QLatin1String("remote"));
    caps.allowPortForwardDynamic = forwarding.contains(QLatin1String("dynamic"));
    const QString line =
        authorizedKeyLine(QStringLiteral("alice"), QStringLiteral("  ") + kKey + QStringLiteral(" "), caps, ips);
    QCOMPARE(line, options.isEmpty() ? kKey : options + QLatin1Char(' ') + kKey);

    // The check after installing asks for each limit the line carries, and for no other.
    const QString verify = verifyRemoteAccessScript(QStringLiteral("alice"), grantMarker(4, 17, 9, 23), caps);
    QCOMPARE(verify.contains(QLatin1String("permitlisten is missing")),
             options.contains(QLatin1String("permitlisten")));
    QCOMPARE(verify.contains(QLatin1String("permitopen is missing")), options.contains(QLatin1String("permitopen")));
}

// What the editors are told the host cannot enforce. Groups are written "local+dynamic".
void TestProvisioning::hostEnforcementReport_data()
{
    QTest::addColumn<QString>("remoteOs");
    QTest::addColumn<QStringList>("forwarding");
    QTest::addColumn<bool>("keyChanges");
    QTest::addColumn<bool>("sftp");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("allowedAnyway");
    QTest::addColumn<bool>("unixSockets");
    QTest::addColumn<bool>("keysAdvisory");
    QTest::addColumn<bool>("sftpNotEnforced");
    const QStringList posix = {"local+dynamic"};
    const QStringList windows = {"local+remote+dynamic"};
    QTest::addRow("Linux, local only: dynamic comes with it")
        << "Linux" << QStringList{"local"} << false << true << posix << QStringList{"dynamic"} << true << true << false;
    QTest::addRow("Linux, dynamic only: local comes with it") << "ubuntu" << QStringList{"dynamic"} << false << true
                                                              << posix << QStringList{"local"} << true << true << false;
    QTest::addRow("Linux, the older combined flag is local")
        << "" << QStringList{"combined"} << false << true << posix << QStringList{"dynamic"} << true << true << false;
    QTest::addRow("Linux, remote only: enforced, Unix sockets aside")
        << "Linux" << QStringList{"remote"} << true << true << posix << QStringList{} << true << false << false;
    QTest::addRow("Linux, no forwarding: nothing comes along")
        << "Linux" << QStringList{} << true << false << posix << QStringList{} << false << false << false;
    QTest::addRow("macOS as Linux") << "Darwin" << QStringList{"local"} << false << true << posix
                                    << QStringList{"dynamic"} << true << true << false;
    QTest::addRow("Windows, local only: the other two come with it")
        << "Microsoft Windows Server 2022" << QStringList{"local"} << false << true << windows
        << QStringList{"remote", "dynamic"} << false << true << false;
    QTest::addRow("Windows, SFTP refused: not enforced")
        << "windows" << QStringList{} << true << false << windows << QStringList{} << false << false << true;
}

void TestProvisioning::hostEnforcementReport()
{
    QFETCH(QString, remoteOs);
    QFETCH(QStringList, forwarding);
    QFETCH(bool, keyChanges);
    QFETCH(bool, sftp);
    RemoteHostAccessCapabilities caps;
    caps.allowSftp = sftp;
    caps.allowPortForwarding = forwarding.contains(QLatin1String("combined"));
    caps.allowPortForwardLocal = forwarding.contains(QLatin1String("local"));
    caps.allowPortForwardRemote = forwarding.contains(QLatin1String("remote"));
    caps.allowPortForwardDynamic = forwarding.contains(QLatin1String("dynamic"));
    caps.allowSshKeyChange = keyChanges;
    const HostEnforcement got = hostEnforcement(remoteOs, caps);
    QStringList groups;
    for (const QStringList& group : got.forwardKindGroups)
        groups << group.join(QLatin1Char('+'));
    QTEST(groups, "groups");
    QTEST(got.forwardKindsAllowedAnyway, "allowedAnyway");
    QTEST(got.unixSocketRemoteForwards, "unixSockets");
    QTEST(got.keyChangesAdvisory, "keysAdvisory");
    QTEST(got.sftpNotEnforced, "sftpNotEnforced");
}

void TestProvisioning::resourceLimits_data()
{
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QStringList>("lines");
    QTest::addRow("none") << QByteArray("{}") << QStringList{};
    QTest::addRow("memory 512 MB in kilobytes")
        << QByteArray(R"({"memory_mb": 512})") << QStringList{"bob hard as 524288", "bob soft as 524288"};
    QTest::addRow("fallback keys, texts and rounding")
        << QByteArray(
               R"({"max_processes": 0, "nproc": " 40 ", "max_cpu_minutes": 2.6, "sessions": "x", "max_logins": 3})")
        << QStringList{"bob hard nproc 40", "bob soft nproc 40", "bob hard cpu 3", "bob soft cpu 3",
                       "bob hard maxlogins 3"};
    QTest::addRow("hexadecimal text, as the check takes it")
        << QByteArray(R"({"max_processes": "0x20"})") << QStringList{"bob hard nproc 32", "bob soft nproc 32"};
    QTest::addRow("memory past what kilobytes hold: no line")
        << QByteArray(R"({"memory_mb": 9007199254740992})") << QStringList{};
    QTest::addRow("unsigned past the signed range: the older key")
        << QByteArray(R"({"max_logins": 18446744073709551615, "sessions": 2})") << QStringList{"bob hard maxlogins 2"};
}

void TestProvisioning::resourceLimits()
{
    QFETCH(QByteArray, limits);
    QFETCH(QStringList, lines);
    const QStringList made = resourceLimitLines(QStringLiteral("bob"), Json::parse(limits.toStdString()));
    QCOMPARE(made, lines);
    const QString script = applyResourceLimitsScript(QStringLiteral("bob"), made);
    QCOMPARE(script.startsWith(QLatin1String("rm -f ")), lines.isEmpty());
}

void TestProvisioning::sudoRules_data()
{
    QTest::addColumn<SudoLevel>("level");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("rule");
    QTest::addRow("limited with two commands")
        << SudoLevel::limitedPasswordless << QStringList{"/usr/bin/systemctl", "/usr/bin/journalctl"}
        << "alice ALL=(ALL:ALL) NOPASSWD: /usr/bin/systemctl, /usr/bin/journalctl";
    QTest::addRow("limited without commands")
        << SudoLevel::limitedPasswordless << QStringList{} << "alice ALL=(ALL:ALL) NOPASSWD: ALL";
    QTest::addRow("full") << SudoLevel::passwordless << QStringList{"/bin/x"} << "alice ALL=(ALL:ALL) NOPASSWD: ALL";
}

void TestProvisioning::sudoRules()
{
    QFETCH(SudoLevel, level);
    QFETCH(QStringList, commands);
    QFETCH(QString, rule);
    QCOMPARE(sudoRule(QStringLiteral("alice"), level, commands), rule);
}

// What each level and the passwordless flag decide: a sudo rule written (Linux, macOS), passwordless sudo checked
// afterwards, and the administrators' key file (Windows).
void TestProvisioning::sudoLevelDecisions_data()
{
    QTest::addColumn<SudoLevel>("level");
    QTest::addColumn<bool>("passwordless");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<bool>("adminKeys");
    QTest::addRow("none") << SudoLevel::none << false << false << false << false;
    QTest::addRow("none with the flag: checked, never written") << SudoLevel::none << true << false << true << true;
    QTest::addRow("passwordless without the flag") << SudoLevel::passwordless << false << false << false << true;
    QTest::addRow("passwordless with the flag") << SudoLevel::passwordless << true << true << true << true;
    QTest::addRow("limited without the flag") << SudoLevel::limitedPasswordless << false << true << true << true;
    QTest::addRow("limited with the flag") << SudoLevel::limitedPasswordless << true << true << true << true;
}

void TestProvisioning::sudoLevelDecisions()
{
    QFETCH(SudoLevel, level);
    QFETCH(bool, passwordless);
    QFETCH(bool, granted);
    QFETCH(bool, verified);
    QFETCH(bool, adminKeys);
    QCOMPARE(sudoGranted(level, passwordless), granted);
    QCOMPARE(sudoVerified(level, passwordless), verified);
    QCOMPARE(windowspolicy::shouldUseAdminAuthorizedKeys(level, passwordless), adminKeys);
}

void TestProvisioning::hostileValuesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("refused");
    QTest::addRow("key: ours") << "key" << kKey << false;
    QTest::addRow("key: line feed and a second key")
        << "key" << kKey + QStringLiteral("\nssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAAA evil") << true;
    QTest::addRow("key: options in front") << "key" << QStringLiteral("command=\"sh\" ") + kKey << true;
    QTest::addRow("key: rsa") << "key"
                              << "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ x" << true;
    QTest::addRow("key: wrong blob") << "key"
                                     << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 x" << true;
    QTest::addRow("address: IPv4") << "ip"
                                   << "192.168.1.4" << false;
    QTest::addRow("address: IPv6 CIDR") << "ip"
                                        << "fd00::/8" << false;
    QTest::addRow("address: star") << "ip"
                                   << "*" << true;
    QTest::addRow("address: comma list") << "ip"
                                         << "10.0.0.1,0.0.0.0/0" << true;
    QTest::addRow("address: quote") << "ip"
                                    << "10.0.0.1\" command=\"sh" << true;
    QTest::addRow("address: host name") << "ip"
                                        << "evil.example" << true;
    QTest::addRow("sudo: path") << "sudo"
                                << "/usr/bin/systemctl restart nginx" << false;
    QTest::addRow("sudo: command substitution") << "sudo"
                                                << "/usr/bin/id $(reboot)" << true;
    QTest::addRow("sudo: second rule after comma") << "sudo"
                                                   << "/usr/bin/id, ALL" << true;
    QTest::addRow("sudo: relative") << "sudo"
                                    << "systemctl" << true;
    QTest::addRow("sudo: line feed") << "sudo"
                                     << "/usr/bin/id\nalice ALL=(ALL) ALL" << true;
    QTest::addRow("sudo: parent folder") << "sudo"
                                         << "/usr/bin/../../bin/sh" << true;
}

void TestProvisioning::hostileValuesAreRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(bool, refused);
    const std::optional<QString> why = kind == QLatin1String("key") ? checkPublicKey(value)
        : kind == QLatin1String("ip")                               ? checkAllowedIps({value})
                                                                    : checkLimitedSudoCommands({value});
    QCOMPARE(why.has_value(), refused);
}

void TestProvisioning::everyScriptParses_data()
{
    QTest::addColumn<QString>("script");
    const QString user = QStringLiteral("alice");
    const QString marker = grantMarker(4, 17, 9, 23);
    RemoteHostAccessCapabilities locked;
    locked.allowTerminal = locked.allowSftp = false;
    const RemoteHostAccessCapabilities open = allowingAll();
    RemoteHostAccessCapabilities localOnly;
    localOnly.allowPortForwardLocal = true;
    RemoteHostAccessCapabilities remoteOnly;
    remoteOnly.allowPortForwardRemote = true;
    const QString rule = sudoRule(user, SudoLevel::limitedPasswordless, {QStringLiteral("/usr/bin/id")});
    const QList<std::pair<const char*, QString>> scripts = {
        {"install key", installAuthorizedKeyScript(user, authorizedKeyLine(user, kKey, locked, {}), marker)},
        {"account policy locked", accountPolicyScript(user, locked)},
        {"account policy open", accountPolicyScript(user, open)},
        {"limits", applyResourceLimitsScript(user, {QStringLiteral("alice hard nproc 4")})},
        {"no limits", applyResourceLimitsScript(user, {})},
        {"include dir", ensureSudoersIncludeDirScript()},
        {"sudo file", applySudoPolicyScript(user, rule, {QStringLiteral("/usr/bin/id")})},
        {"sudo main", applySudoersMainPolicyScript(user, rule, {QStringLiteral("/usr/bin/id")})},
        {"remove sudo", removeSudoersScript(user)},
        {"verify locked", verifyRemoteAccessScript(user, marker, locked)},
        {"verify open", verifyRemoteAccessScript(user, marker, open)},
        {"remove key", removeAuthorizedKeyScript(user, marker)},
        {"return key folder", releaseKeyFolderScript(user)},
        {"verify local forwarding only", verifyRemoteAccessScript(user, marker, localOnly)},
        {"verify remote forwarding only", verifyRemoteAccessScript(user, marker, remoteOnly)},
        {"login check block", addExtraBlockScript(user, ExtraBlock::loginCheck, kKey, marker)},
        {"rotation block", addExtraBlockScript(user, ExtraBlock::rotationNext, kKey, marker)},
        {"remove rotation block", removeExtraBlockScript(user, ExtraBlock::rotationNext, marker)},
        {"verify sudo limited",
         verifySudoScript(user, SudoLevel::limitedPasswordless, {QStringLiteral("/usr/bin/systemctl restart x")})},
        {"verify sudo full", verifySudoScript(user, SudoLevel::passwordless, {})},
        {"end sessions", endSessionsScript(user)},
        {"user probe", userProbeScript(user, QStringLiteral("root"))},
        {"session wrapper", sessionWrapperText()},
    };
    for (const auto& [name, script] : scripts) {
        QTest::addRow("%s", name) << script;
        QTest::addRow("%s as root", name) << asRoot(script);
        QTest::addRow("%s with the sudo function", name) << withSudoFunction(asRoot(script));
        QTest::addRow("%s with the one-time password", name) << sudoPasswordCommand(asRoot(script));
    }
}

void TestProvisioning::everyScriptParses()
{
    QFETCH(QString, script);
    QCOMPARE(bashSyntaxError(script), QString());
    // The text inside "bash -lc '...'" too.
    static const QRegularExpression nested(QStringLiteral("bash -lc ('(?:[^']|'\\\\'')*')"));
    const QRegularExpressionMatch m = nested.match(script);
    if (m.hasMatch()) {
        const QString inner = bashOutput(QStringLiteral("printf %s ") + m.captured(1));
        QCOMPARE(bashSyntaxError(inner), QString());
    }
}

void TestProvisioning::keyBlockEditsKeepOtherLinesAndOwnership()
{
    // The key-file scripts run for real here, on a scratch home folder of the account's that a stand-in getent names
    // as its home.
    const QString user = _sshd->user();
    const std::unique_ptr<QTemporaryDir> scratch = scratchHome(user);
    QVERIFY2(scratch, "no scratch home (the scripts run as root)");
    QTemporaryDir& home = *scratch;
    const QString marker = grantMarker(4, 17, 9, 23);
    const QString other = grantMarker(4, 18, 9, 24);
    const QString shim = home.filePath(QStringLiteral("getent"));
    {
        QFile f(shim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"%1:x:1000:1000::%2:/bin/bash\"\n").arg(user, home.path()).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }
    auto run = [&](const QString& script) {
        const ScriptRun r = runOnScratchHome(home, script);
        return std::pair{r.finished ? r.exitCode : -2, r.finished ? r.err : QStringLiteral("the script hung")};
    };
    const QString keys = home.filePath(QStringLiteral(".ssh/authorized_keys"));
    QDir(home.path()).mkpath(QStringLiteral(".ssh"));
    {
        QFile f(keys);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("ssh-ed25519 AAAAown her-own-key\n");
    }
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("640"), keys}) == 0);
    const QString line = authorizedKeyLine(user, kKey, allowingAll(), {});
    auto [code, err] = run(installAuthorizedKeyScript(user, line, marker));
    QVERIFY2(code == 0, qPrintable(err));
    std::tie(code, err) = run(installAuthorizedKeyScript(user, line, marker)); // twice: still one block
    QVERIFY2(code == 0, qPrintable(err));
    std::tie(code, err) = run(installAuthorizedKeyScript(user, line, other));
    QVERIFY2(code == 0, qPrintable(err));
    std::tie(code, err) = run(addExtraBlockScript(user, ExtraBlock::loginCheck, line, marker));
    QVERIFY2(code == 0, qPrintable(err));
    QFile f(keys);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    QVERIFY2(text.startsWith(QLatin1String("# Korvane managed login check start ")), qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("# Korvane managed access start ") + marker + QLatin1Char('\n')), 1);
    QCOMPARE(text.count(kKey), 3); // two grants' blocks and the login check

    // Removal: every block of this grant goes, the other grant's and her own key stay, the mode is restored.
    QVERIFY(QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("604"), keys}) == 0);
    std::tie(code, err) = run(removeAuthorizedKeyScript(user, marker));
    QVERIFY2(code == 0, qPrintable(err));
    QVERIFY(f.open(QIODevice::ReadOnly));
    text = QString::fromUtf8(f.readAll());
    f.close();
    QVERIFY2(!text.contains(marker), qPrintable(text));
    QVERIFY(text.contains(other));
    QVERIFY(text.startsWith(QLatin1String("ssh-ed25519 AAAAown her-own-key\n")));
    QCOMPARE(bashOutput(QStringLiteral("stat -c %a ") + shellQuote(keys)).trimmed(), QStringLiteral("604"));

    // A symbolic link where the keys should be is refused, not written through.
    const QString target = home.filePath(QStringLiteral("elsewhere"));
    QFile::remove(keys);
    QVERIFY(QFile::link(target, keys));
    std::tie(code, err) = run(installAuthorizedKeyScript(user, line, marker));
    QCOMPARE(code, 1);
    QVERIFY2(err.contains(QLatin1String("symbolic link")), qPrintable(err));
    QVERIFY(!QFileInfo::exists(target));
}

// A script that cannot take the host's provisioning lock (another setup holds it past the wait) ends with a reason
// the user can read, and changes nothing. A stand-in flock answers as flock does when its wait runs out.
void TestProvisioning::busyProvisioningLockIsReported()
{
    const QString user = _sshd->user();
    const std::unique_ptr<QTemporaryDir> scratch = scratchHome(user);
    QVERIFY2(scratch, "no scratch home (the scripts run as root)");
    QTemporaryDir& home = *scratch;
    for (const auto& [name, body] :
         {std::pair{QStringLiteral("getent"),
                    QStringLiteral("#!/bin/sh\necho \"%1:x:1000:1000::%2:/bin/bash\"\n").arg(user, home.path())},
          std::pair{QStringLiteral("flock"), QStringLiteral("#!/bin/sh\nexit 1\n")}}) {
        QFile f(home.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    }
    const ScriptRun run = runOnScratchHome(
        home,
        installAuthorizedKeyScript(user, authorizedKeyLine(user, kKey, allowingAll(), {}), grantMarker(4, 17, 9, 23)));
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QLatin1String("the provisioning lock stayed busy")), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".ssh/authorized_keys"))));
}

void TestProvisioning::forwardLimitsNeedOpenSsh78_data()
{
    QTest::addColumn<QString>("sshdSays");
    QTest::addColumn<QStringList>("forwarding");
    QTest::addColumn<QString>("refusal");
    QTest::addRow("OpenSSH 7.4 cannot take a limited key line")
        << "OpenSSH_7.4p1, OpenSSL 1.0.2k-fips  26 Jan 2017" << QStringList{"local"} << "(OpenSSH 7.4) cannot limit";
    QTest::addRow("OpenSSH 6.6 neither") << "OpenSSH_6.6.1p1 Ubuntu-2ubuntu2, OpenSSL 1.0.1f" << QStringList{"remote"}
                                         << "(OpenSSH 6.6) cannot limit";
    QTest::addRow("OpenSSH 7.8 can") << "OpenSSH_7.8p1, OpenSSL 1.1.1" << QStringList{"local"} << QString();
    QTest::addRow("OpenSSH 10.0 can") << "OpenSSH_10.0p2, OpenSSL 3.5.0" << QStringList{"remote"} << QString();
    QTest::addRow("OpenSSH 7.4 with every kind allowed: nothing to limit")
        << "OpenSSH_7.4p1, OpenSSL 1.0.2k-fips" << QStringList{"local", "remote", "dynamic"} << QString();
}

// The key step runs for real on a scratch home, with stand-ins for getent and for sshd's version line.
void TestProvisioning::forwardLimitsNeedOpenSsh78()
{
    QFETCH(QString, sshdSays);
    QFETCH(QStringList, forwarding);
    QFETCH(QString, refusal);
    const QString user = _sshd->user();
    const std::unique_ptr<QTemporaryDir> scratch = scratchHome(user);
    QVERIFY2(scratch, "no scratch home (the scripts run as root)");
    QTemporaryDir& home = *scratch;
    auto shim = [&](const QString& name, const QString& body) {
        QFile f(home.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(body.toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    };
    shim(QStringLiteral("getent"),
         QStringLiteral("#!/bin/sh\necho \"%1:x:1000:1000::%2:/bin/bash\"\n").arg(user, home.path()));
    shim(QStringLiteral("sshd"),
         QStringLiteral("#!/bin/sh\necho '%1' >&2\necho 'usage: sshd [-46DdeiqTt]' >&2\nexit 1\n").arg(sshdSays));
    RemoteHostAccessCapabilities caps;
    caps.allowPortForwardLocal = forwarding.contains(QLatin1String("local"));
    caps.allowPortForwardRemote = forwarding.contains(QLatin1String("remote"));
    caps.allowPortForwardDynamic = forwarding.contains(QLatin1String("dynamic"));
    const ScriptRun run = runOnScratchHome(
        home, installAuthorizedKeyScript(user, authorizedKeyLine(user, kKey, caps, {}), grantMarker(4, 17, 9, 23)));
    QVERIFY(run.finished);
    const QString& err = run.err;
    QCOMPARE(run.exitCode == 0, refusal.isEmpty());
    QVERIFY2(err.contains(refusal), qPrintable(err));
    // A refused line is never written.
    QCOMPARE(QFileInfo::exists(home.filePath(QStringLiteral(".ssh/authorized_keys"))), refusal.isEmpty());
}

void TestProvisioning::friendlyTexts_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("friendly");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("stepDropped"); // a failed step with this friendly text is dropped before a retry
    const QString closedText = QStringLiteral(
        "SSH connection closed during setup. The remote host may have closed the session while creating the account. "
        "Retry setup; if it repeats, verify the host SSH service and admin credential.");
    QTest::addRow("transport closed") << "SSH transport is closed: gone" << closedText << true << true;
    QTest::addRow("closed before authentication")
        << "SSHAuthAbortError: connection closed before authentication (x)"
        << "Managed SSH key login failed before authentication completed. Make sure the managed account can log in "
           "over OpenSSH and the authorized_keys permissions are accepted by the host."
        << true << false;
    QTest::addRow("the friendly text itself counts as closed") << closedText << closedText << true << true;
    QTest::addRow("other") << "Bad state: x failed: y"
                           << "Bad state: x failed: y" << false << false;
}

void TestProvisioning::friendlyTexts()
{
    QFETCH(QString, error);
    QFETCH(QString, friendly);
    QFETCH(bool, closed);
    QFETCH(bool, stepDropped);
    const std::runtime_error e(error.toStdString());
    QCOMPARE(friendlyRemoteError(e), friendly);
    QCOMPARE(isTransportClosedError(e), closed);
    ProvisionSteps steps;
    steps.record(RemoteProvisionStep::failed(QStringLiteral("x"), friendly));
    removeLastRecoverableTransportClosedStep(steps);
    QCOMPARE(steps.steps.isEmpty(), stepDropped);
}

// ---- the managed key

namespace {
QStringList keyFolders(const QString& tmp)
{
    return QDir(tmp).entryList({QStringLiteral("korvane-key-*")}, QDir::Dirs | QDir::Hidden);
}
} // namespace

void TestProvisioning::managedKeyIsGeneratedAndItsFolderRemoved()
{
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toUtf8());
    const GeneratedSshKeyPair pair = await(generateManagedKeyPair(managedKeyComment(4, 23, 9), *_reporter));
    qunsetenv("TMPDIR");
    QVERIFY(pair.privateKey.startsWith(QLatin1String("-----BEGIN OPENSSH PRIVATE KEY-----")));
    QVERIFY2(pair.publicKey.startsWith(QLatin1String("ssh-ed25519 ")), qPrintable(pair.publicKey));
    QVERIFY(pair.publicKey.endsWith(QLatin1String(" korvane-4-23-9")));
    QVERIFY2(!checkPublicKey(pair.publicKey), qPrintable(pair.publicKey));
    QVERIFY2(pair.fingerprint.contains(QLatin1String("SHA256:")), qPrintable(pair.fingerprint));
    QCOMPARE(keyFolders(tmp.path()), QStringList());
}

void TestProvisioning::managedKeyToolFailures_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("message");
    QTest::addRow("tool missing") << "/nonexistent/ssh-keygen"
                                  << "OpenSSH ssh-keygen is required on this computer: ";
    QTest::addRow("tool fails") << "false"
                                << "ssh-keygen failed: ";
}

void TestProvisioning::managedKeyToolFailures()
{
    QFETCH(QString, program);
    QFETCH(QString, message);
    QTemporaryDir tmp;
    qputenv("TMPDIR", tmp.path().toUtf8());
    QString error;
    try {
        await(generateManagedKeyPair(QStringLiteral("c"), *_reporter, program));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    qunsetenv("TMPDIR");
    QVERIFY2(error.startsWith(message), qPrintable(error));
    QCOMPARE(keyFolders(tmp.path()), QStringList());
}

// ---- the runner against sshd

void TestProvisioning::hostKeyMustBeTrusted_data()
{
    QTest::addColumn<QString>("stored"); // "trusted", "other fingerprint", "other type", "none"
    QTest::addColumn<bool>("connects");
    QTest::addRow("trusted") << "trusted" << true;
    QTest::addRow("another fingerprint") << "other fingerprint" << false;
    QTest::addRow("another key type") << "other type" << false;
    QTest::addRow("unknown") << "none" << false;
}

void TestProvisioning::hostKeyMustBeTrusted()
{
    QFETCH(QString, stored);
    QFETCH(bool, connects);
    QTemporaryDir dir;
    Preferences prefs(dir.filePath(QStringLiteral("prefs.json")));
    KnownHostsService store(prefs, *_reporter);
    const QString fp = hostFingerprint();
    if (stored != QLatin1String("none"))
        await(store.add(KnownHost{
            _sshd->host(), _sshd->port(),
            stored == QLatin1String("other type") ? QStringLiteral("ssh-rsa") : QStringLiteral("ssh-ed25519"),
            stored == QLatin1String("other fingerprint") ? QString(fp).replace(0, 2, QStringLiteral("00")) : fp,
            store.nowText()}));
    const qsizetype logBefore = _sshd->logText().size();
    QFile key(_sshd->privateKeyPath());
    QVERIFY(key.open(QIODevice::ReadOnly));
    SshCredentials credentials{
        _sshd->host(), _sshd->port(), _sshd->user(), _sshd->password(), QString::fromUtf8(key.readAll()), std::nullopt};
    QString error;
    try {
        auto client = await(connectWithLogin(SshLogin::from(credentials), store, {}));
        await(client->close());
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    const QString after = _sshd->logText().mid(logBefore);
    if (connects) {
        QCOMPARE(error, QString());
        return;
    }
    QVERIFY2(error.contains(QStringLiteral("%1:%2").arg(_sshd->host()).arg(_sshd->port())), qPrintable(error));
    // Refused before any credential: sshd saw no login attempt.
    QVERIFY2(!after.contains(QLatin1String("Accepted")) && !after.contains(QLatin1String("Failed")), qPrintable(after));
}

void TestProvisioning::detectsLinux()
{
    auto client = await(connectAsFixture());
    RemoteRunner runner(*client, *_reporter);
    QList<RemoteProvisionStep> told;
    ProvisionSteps steps{{}, [&](const RemoteProvisionStep& s) { told << s; }};
    QCOMPARE(await(runner.detectRemoteOs(steps)), HostOs::linux);
    const RemoteProvisionStep expected{QStringLiteral("detect remote OS"),
                                       QStringLiteral("uname -s"),
                                       0,
                                       QStringLiteral("Linux detected"),
                                       QString(),
                                       true};
    QCOMPARE(steps.steps, QList{expected});
    QCOMPARE(told, QList{expected});
    await(client->close());
}

void TestProvisioning::labelledStepRecordsAndFails_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addRow("exit 3 without output") << "exit 3" << 3 << "Bad state: t failed: exit code 3 with no output";
    QTest::addRow("stdout only") << "echo out; exit 2" << 2 << "Bad state: t failed: out\n";
    QTest::addRow("stderr wins") << "echo out; echo err >&2; exit 1" << 1 << "Bad state: t failed: err\n";
    QTest::addRow("success") << "echo fine" << 0 << QString();
}

void TestProvisioning::labelledStepRecordsAndFails()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    auto client = await(connectAsFixture());
    RemoteRunner runner(*client, *_reporter);
    ProvisionSteps steps;
    QString error;
    try {
        await(runner.runRequired(QStringLiteral("t"), script, steps, QString()));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, message);
    QCOMPARE(steps.steps.size(), 1);
    QCOMPARE(steps.steps[0].exitCode, exitCode);
    QCOMPARE(steps.steps[0].ok, exitCode == 0);
    QCOMPARE(steps.steps[0].command, script);
    await(client->close());
}

void TestProvisioning::oneTimePasswordStaysOffTheHost()
{
    // The askpass helper must hand sudo exactly the typed password, from a private folder that is gone
    // afterwards; meanwhile no process argument or environment on this machine (the host) shows it.
    const QString password = QStringLiteral("Pw-'$(id)`x` \"sp ace\"-7f3a9c");
    auto client = await(connectAsFixture());
    RemoteRunner runner(*client, *_reporter);
    const QString script = QStringLiteral("\"$SUDO_ASKPASS\" | sha256sum | cut -c1-64\n"
                                          "d=$(dirname \"$SUDO_ASKPASS\")\n"
                                          "echo \"$d\"\n"
                                          "stat -c '%a' \"$d\" \"$d/pw\" | tr '\\n' ' '\n"
                                          "echo\n"
                                          "sleep 1\n");
    QStringList seen;
    const QByteArray secret = password.toUtf8();
    // The part after the quotes, which quoting for a shell leaves whole.
    const QByteArray needle = QByteArray("\"sp ace\"-7f3a9c");
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QString dir = it.next();
            for (const char* name : {"/cmdline", "/environ"}) {
                QFile f(dir + QLatin1String(name));
                if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
                    seen << dir + QLatin1String(name);
            }
        }
    });
    sampler.start(20);
    ProvisionSteps steps;
    RemoteCommandResult result;
    {
        LogCapture log;
        result = await(runner.runRequired(QStringLiteral("askpass"), script, steps, password));
        sampler.stop();
        for (const QString& line : log.captured)
            QVERIFY2(!line.contains(password), qPrintable(line));
        QVERIFY(log.captured.contains(QStringLiteral("[RemoteHostUserService] START sudo command")));
    }
    QCOMPARE(seen, QStringList());
    const QStringList lines = result.stdoutText.split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0),
             QString::fromLatin1(QCryptographicHash::hash(secret + '\n', QCryptographicHash::Sha256).toHex()));
    const QString folder = lines.value(1);
    QVERIFY2(folder.contains(QLatin1String("korvane-askpass.")), qPrintable(result.stdoutText));
    QCOMPARE(lines.value(2).trimmed(), QStringLiteral("700 600"));
    QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    QCOMPARE(steps.steps.size(), 1);
    QCOMPARE(steps.steps[0].command, script);
    QVERIFY(!QString::fromStdString(steps.toJson().dump()).contains(password));
    await(client->close());
}

void TestProvisioning::closedTransportIsRecognised()
{
    auto client = await(connectAsFixture());
    RemoteRunner runner(*client, *_reporter);
    await(client->close());
    ProvisionSteps steps;
    bool closed = false;
    try {
        await(runner.runRequired(QStringLiteral("create remote user"), QStringLiteral("true"), steps, QString(), true));
    } catch (const std::exception& e) {
        closed = isTransportClosedError(e);
    }
    QVERIFY(closed);
    QVERIFY(steps.steps.isEmpty()); // suppressed
    try {
        await(runner.runRequired(QStringLiteral("create remote user"), QStringLiteral("true"), steps, QString()));
    } catch (const std::exception&) {}
    QCOMPARE(steps.steps.size(), 1);
    QCOMPARE(steps.steps[0].exitCode, -1);
    QVERIFY(isTransportClosedText(steps.steps[0].stderrText));
    QVERIFY(steps.steps[0].stderrText.startsWith(QLatin1String("SSH connection closed during setup.")));
}

void TestProvisioning::slowCommandTimesOut()
{
    RemoteRunnerLimits limits;
    limits.finish = std::chrono::seconds(1);
    auto client = await(connectAsFixture(limits));
    RemoteRunner runner(*client, *_reporter, limits);
    std::optional<SshError::Kind> kind;
    try {
        await(runner.runRaw(QStringLiteral("sleep 30")));
    } catch (const SshError& e) {
        kind = e.kind();
    }
    QCOMPARE(kind, std::optional(SshError::Kind::Timeout));
    await(client->close());
}

// ---- the engine

Host TestProvisioning::fixtureHost() const
{
    Host host(9, QStringLiteral("fixture"), _sshd->host());
    host.port = _sshd->port();
    host.username = _sshd->user();
    return host;
}

SshLogin TestProvisioning::fixtureLogin() const
{
    QFile key(_sshd->privateKeyPath());
    key.open(QIODevice::ReadOnly);
    return SshLogin::from(SshCredentials{_sshd->host(), _sshd->port(), _sshd->user(), std::nullopt,
                                         QString::fromUtf8(key.readAll()), std::nullopt});
}

std::unique_ptr<RemoteHostUserService> TestProvisioning::makeEngine(ApiService& api)
{
    auto crypto = std::make_shared<const SodiumCryptoService>();
    return std::make_unique<RemoteHostUserService>(RemoteHostUserService::Dependencies{
        *_reporter, api, *_knownHosts,
        [crypto]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> { co_return crypto; }});
}

RemoteHostProvisionRequest TestProvisioning::provisionRequest() const
{
    RemoteHostProvisionRequest r;
    r.teamId = 4;
    r.memberId = 17;
    r.memberUserId = 23;
    r.host = fixtureHost();
    r.login = fixtureLogin();
    r.remoteUsername = QStringLiteral("kv-member-test");
    r.role = StoredGrantRole::fromWord(QStringLiteral("member"));
    return r;
}

void TestProvisioning::hostileRequestsAreRefusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");
    QTest::addRow("star as address") << "provision"
                                     << "ip"
                                     << "*"
                                     << "\"*\" admits every address";
    QTest::addRow("commas in an address") << "provision"
                                          << "ip"
                                          << "10.0.0.1,0.0.0.0/0"
                                          << "Invalid IP/host pattern: 10.0.0.1,0.0.0.0/0";
    QTest::addRow("sudo path with shell syntax") << "provision"
                                                 << "sudo"
                                                 << "/usr/bin/id; reboot"
                                                 << "Command contains unsafe shell syntax: /usr/bin/id; reboot";
    QTest::addRow("marker with a command") << "revoke"
                                           << "marker"
                                           << "team:4 member:17 host:9 user:23' ; reboot"
                                           << "The grant's marker is malformed.";
    QTest::addRow("key with a line feed")
        << "enable"
        << "key" << kKey + QStringLiteral("\nssh-ed25519 AAAA evil") << "contains control characters";
    QTest::addRow("reserved user name") << "revoke"
                                        << "user"
                                        << "root"
                                        << "This remote username is reserved.";
}

void TestProvisioning::hostileRequestsAreRefusedBeforeConnecting()
{
    QFETCH(QString, operation);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(QString, message);
    ApiService api(QStringLiteral("http://127.0.0.1:9/api")); // never reached
    auto engine = makeEngine(api);
    RemoteHostProvisionRequest provision = provisionRequest();
    provision.sudoLevel = SudoLevel::limitedPasswordless;
    provision.passwordlessSudo = true;
    provision.limitedSudoCommands = {QStringLiteral("/usr/bin/id")};
    RemoteHostLifecycleRequest lifecycle;
    lifecycle.host = fixtureHost();
    lifecycle.login = fixtureLogin();
    lifecycle.remoteUsername = provision.remoteUsername;
    lifecycle.marker = provision.marker();
    lifecycle.publicKey = kKey;
    if (field == QLatin1String("ip"))
        provision.allowedIps = lifecycle.allowedIps = {value};
    else if (field == QLatin1String("sudo"))
        provision.limitedSudoCommands = {value};
    else if (field == QLatin1String("marker"))
        lifecycle.marker = value;
    else if (field == QLatin1String("key"))
        lifecycle.publicKey = value;
    else
        provision.remoteUsername = lifecycle.remoteUsername = value;
    const qsizetype logBefore = _sshd->logText().size();
    QString error;
    try {
        if (operation == QLatin1String("provision"))
            await(engine->provisionLinuxAccess(provision, {}));
        else if (operation == QLatin1String("enable"))
            await(engine->enableAccess(lifecycle));
        else
            await(engine->revokeAccess(lifecycle));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.startsWith(QLatin1String("Bad state: ")) && error.contains(message), qPrintable(error));
    QTest::qWait(100);
    const QString after = _sshd->logText().mid(logBefore);
    QVERIFY2(!after.contains(QLatin1String("Connection from")), qPrintable(after));
}

// The limited sudo commands as the account service would send them ("sudo_commands"), through every entry point
// that writes or checks a sudo rule: each is refused before any connection, with the grant editor's own text.
void TestProvisioning::hostileSudoCommandsAreRefusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("message");
    const QString strict = QStringLiteral("Command may only hold a plain absolute path and plain arguments (letters, "
                                          "digits and . _ + - / @): ");
    const QString powerful = QStringLiteral("Command is too powerful for limited sudo: ");
    const QList<std::tuple<const char*, QStringList, QString>> table{
        {"a second rule after a colon",
         {"/usr/bin/id : ALL = NOPASSWD: ALL"},
         strict + "/usr/bin/id : ALL = NOPASSWD: ALL"},
        {"a second command after a comma", {"/usr/bin/id, /bin/sh"}, strict + "/usr/bin/id, /bin/sh"},
        {"ALL alone", {"ALL"}, "Command must start with an absolute path: ALL"},
        {"ALL as argument", {"/usr/bin/id ALL"}, "Command may not use the sudoers word ALL: /usr/bin/id ALL"},
        {"negation", {"/usr/bin/id !root"}, strict + "/usr/bin/id !root"},
        {"a group", {"/usr/bin/id %sudo"}, strict + "/usr/bin/id %sudo"},
        {"a wildcard in the path", {"/usr/bin/ca?"}, strict + "/usr/bin/ca?"},
        {"a star", {"/usr/bin/cat /var/log/*"}, "Command contains unsafe shell syntax: /usr/bin/cat /var/log/*"},
        {"a bracket pattern", {"/usr/bin/[a-z]ash"}, strict + "/usr/bin/[a-z]ash"},
        {"an escape", {"/usr/bin/id \\,"}, strict + "/usr/bin/id \\,"},
        {"sh", {"/bin/sh"}, powerful + "sh"},
        {"bash", {"/bin/bash -c id"}, powerful + "bash"},
        {"zsh", {"/usr/bin/zsh"}, powerful + "zsh"},
        {"su", {"/bin/su root"}, powerful + "su"},
        {"sudo", {"/usr/bin/sudo -i"}, powerful + "sudo"},
        {"env", {"/usr/bin/env /bin/sh"}, powerful + "env"},
        {"vi", {"/usr/bin/vi /etc/motd"}, powerful + "vi"},
        {"vim with a suffix", {"/usr/bin/vim.basic /etc/motd"}, powerful + "vim.basic"},
        {"less", {"/usr/bin/less /var/log/syslog"}, powerful + "less"},
        {"more", {"/bin/more /var/log/syslog"}, powerful + "more"},
        {"find -exec", {"/usr/bin/find /tmp -exec id"}, powerful + "find -exec"},
        {"find with any argument", {"/usr/bin/find"}, powerful + "find -exec"},
        {"python with a version", {"/usr/bin/python3.11"}, powerful + "python3.11"},
        {"a good command, then a shell", {"/usr/bin/id", "/usr/bin/dash"}, powerful + "dash"},
        // Programs whose job is to run another program or to write the files they are told to.
        {"setarch", {"/usr/bin/setarch x86_64 /bin/sh"}, powerful + "setarch"},
        {"setarch under its architecture's name", {"/usr/bin/x86_64"}, powerful + "x86_64"},
        {"prlimit", {"/usr/bin/prlimit --nproc=10 /bin/sh"}, powerful + "prlimit"},
        {"the pager alternative", {"/usr/bin/pager /etc/motd"}, powerful + "pager"},
        {"the editor alternative", {"/usr/bin/editor /etc/motd"}, powerful + "editor"},
        {"sed", {"/bin/sed -n 1p /etc/shadow"}, powerful + "sed"},
        {"cp", {"/bin/cp /tmp/x /etc/sudoers"}, powerful + "cp"},
        {"tee", {"/usr/bin/tee -a /etc/sudoers"}, powerful + "tee"},
        {"dd", {"/bin/dd of=/etc/sudoers"}, powerful + "dd"},
        {"logsave", {"/sbin/logsave /etc/sudoers /bin/sh"}, powerful + "logsave"},
        {"the dynamic loader", {"/lib64/ld-linux-x86-64.so.2 /bin/sh"}, powerful + "ld-linux-x86-64.so.2"},
        {"the loader by its short name", {"/lib/ld.so"}, powerful + "ld.so"},
        {"a shell in capitals, as a macOS disk finds it", {"/bin/BASH"}, powerful + "BASH"},
        {"an interpreter in mixed case", {"/usr/bin/Python3 -V"}, powerful + "Python3"},
        {"the engine's session wrapper",
         {"/usr/local/bin/korvane-managed-session-alice"},
         "Command is one of Korvane's own files: /usr/local/bin/korvane-managed-session-alice"},
        {"the engine's wrapper in capitals",
         {"/usr/local/bin/KORVANE-managed-session-bob"},
         "Command is one of Korvane's own files: /usr/local/bin/KORVANE-managed-session-bob"},
        {"a file in the grants' mark folder",
         {"/var/lib/korvane-provisioning/accounts/alice"},
         "Command is one of Korvane's own files: /var/lib/korvane-provisioning/accounts/alice"},
        {"a line break inside one command",
         {"/usr/bin/id\n/usr/bin/whoami"},
         "Command must be one line: /usr/bin/id /usr/bin/whoami"},
        {"no command at all", {}, "Add at least one allowed sudo command."},
    };
    for (const char* operation : {"provision", "rotate", "enable", "verify"})
        for (const auto& [name, commands, message] : table)
            QTest::addRow("%s: %s", operation, name) << QString::fromLatin1(operation) << commands << message;
}

void TestProvisioning::hostileSudoCommandsAreRefusedBeforeConnecting()
{
    QFETCH(QString, operation);
    QFETCH(QStringList, commands);
    QFETCH(QString, message);
    // The editor says the same about the same lines.
    if (!commands.isEmpty() && !commands.join(QString()).contains(u'\n'))
        QCOMPARE(parseLimitedSudoCommands(commands.join(u'\n')).error.value_or(QString()), message);
    ApiService api(QStringLiteral("http://127.0.0.1:9/api")); // never reached
    auto engine = makeEngine(api);
    RemoteHostProvisionRequest provision = provisionRequest();
    provision.sudoLevel = SudoLevel::limitedPasswordless;
    provision.passwordlessSudo = true;
    provision.limitedSudoCommands = commands;
    RemoteHostLifecycleRequest lifecycle;
    lifecycle.host = fixtureHost();
    lifecycle.login = fixtureLogin();
    lifecycle.remoteUsername = provision.remoteUsername;
    lifecycle.marker = provision.marker();
    lifecycle.publicKey = kKey;
    lifecycle.sudoLevel = provision.sudoLevel;
    lifecycle.passwordlessSudo = true;
    lifecycle.limitedSudoCommands = commands;
    const qsizetype logBefore = _sshd->logText().size();
    QString error;
    try {
        if (operation == QLatin1String("provision"))
            await(engine->provisionLinuxAccess(provision, {}));
        else if (operation == QLatin1String("rotate"))
            await(engine->rotateManagedKey(provision, {}));
        else if (operation == QLatin1String("enable"))
            await(engine->enableAccess(lifecycle));
        else
            await(engine->verifyAccess(lifecycle, {}));
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    QCOMPARE(error, QStringLiteral("Bad state: ") + message);
    QTest::qWait(100);
    const QString after = _sshd->logText().mid(logBefore);
    QVERIFY2(!after.contains(QLatin1String("Connection from")), qPrintable(after));
}

void TestProvisioning::failedSetupRollsBackAndPostsTheGrant()
{
    // The fixture's account may not use sudo: creating the account fails, the rollback's privileged steps
    // fail as warnings, and the grant is posted all the same, with its steps and the sealed managed key.
    FakeAccountService fake;
    QVERIFY2(fake.start(), qPrintable(fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
    ApiService api(fake.apiUrl());
    api.setToken(fake.signedInToken());
    auto engine = makeEngine(api);
    SodiumCryptoService crypto;
    const std::shared_ptr<VaultKeyPair> member = crypto.randomBoxKeyPair();
    RemoteHostProvisionRequest request = provisionRequest();
    request.memberPublicKey = member->publicKeyBase64();
    QStringList told;
    const Json payload = await(engine->createAccess(request, [&](const RemoteProvisionStep& s) { told << s.label; }),
                               std::chrono::seconds(120));

    const QStringList labels = {"detect remote OS",
                                "create remote user",
                                "remove authorized key",
                                "rollback managed SSH key warning",
                                "remove sudo policy",
                                "rollback sudo policy warning",
                                "rollback remote user",
                                "remove account files",
                                "rollback account files warning"};
    QStringList recorded;
    for (const Json& step : payload["provisioning_steps"])
        recorded << QString::fromStdString(step["label"].get<std::string>());
    QCOMPARE(recorded, labels);
    QCOMPARE(told, labels);
    QCOMPARE(QString::fromStdString(payload["status"].get<std::string>()), QStringLiteral("failed_needs_cleanup"));
    QCOMPARE(payload["created_remote_user"].get<bool>(), false);
    const QString error = QString::fromStdString(payload["provisioning_error"].get<std::string>());
    QVERIFY2(error.startsWith(QLatin1String("Bad state: create remote user failed: ")), qPrintable(error));

    // The key: only the member's vault opens its private half.
    const Json& key = payload["managed_key"];
    const Json opened =
        crypto.decryptHostCredentials(QString::fromStdString(key["encrypted_private_key"].get<std::string>()),
                                      QString::fromStdString(key["encrypted_key"].get<std::string>()),
                                      QString::fromStdString(key["nonce"].get<std::string>()), *member);
    QVERIFY(QString::fromStdString(opened["privateKey"].get<std::string>())
                .startsWith(QLatin1String("-----BEGIN OPENSSH PRIVATE KEY-----")));
    QVERIFY(QString::fromStdString(key["public_key"].get<std::string>()).endsWith(QLatin1String(" korvane-4-23-9")));

    // What the fake recorded is the payload, posted for team 4 and member record 17.
    const QJsonArray grants = fake.state().value(QStringLiteral("host_access_grants")).toArray();
    QCOMPARE(grants.size(), 1);
    const QJsonObject grant = grants.first().toObject();
    QCOMPARE(grant.value(QStringLiteral("team_id")).toInt(), 4);
    QCOMPARE(grant.value(QStringLiteral("member_id")).toInt(), 17);
    QCOMPARE(
        QString::fromStdString(Json::parse(grant.value(QStringLiteral("raw_body")).toString().toStdString()).dump()),
        QString::fromStdString(payload.dump()));
}

void TestProvisioning::operationsOnOneHostRunOneAfterAnother()
{
    // Two revokes of one host started together: the second connects only after the first has closed.
    ApiService api(QStringLiteral("http://127.0.0.1:9/api"));
    auto engine = makeEngine(api);
    RemoteHostLifecycleRequest request;
    request.host = fixtureHost();
    request.login = fixtureLogin();
    request.remoteUsername = QStringLiteral("kv-member-test");
    request.marker = grantMarker(4, 17, 9, 23);
    const qsizetype logBefore = _sshd->logText().size();
    QList<LifecycleStatus> statuses;
    auto both = [&]() -> QCoro::Task<> {
        QCoro::Task<RemoteHostLifecycleResult> first = engine->revokeAccess(request);
        QCoro::Task<RemoteHostLifecycleResult> second = engine->revokeAccess(request);
        statuses << (co_await std::move(first)).status << (co_await std::move(second)).status;
    };
    await(both(), std::chrono::seconds(120));
    QCOMPARE(
        statuses,
        (QList{LifecycleStatus::failedNeedsCleanup, LifecycleStatus::failedNeedsCleanup})); // no sudo for the account
    // sshd writes the second session's last line after the client has gone, on its own time.
    const auto order = [&] {
        QStringList out;
        for (const QString& line : _sshd->logText().mid(logBefore).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Accepted publickey")))
                out << QStringLiteral("in");
            else if (line.contains(QLatin1String("Disconnected from user")) ||
                     line.contains(QLatin1String("Connection closed by")))
                out << QStringLiteral("out");
        }
        return out;
    };
    QTRY_VERIFY2(order().size() >= 4, qPrintable(order().join(u' ')));
    QCOMPARE(order(), (QStringList{"in", "out", "in", "out"}));
}

QTEST_GUILESS_MAIN(TestProvisioning)
#include "tst_provisioning.moc"
