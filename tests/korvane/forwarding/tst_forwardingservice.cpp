// The forwarding service against the fake account service and a real sshd: start and stop (idempotent, audited,
// one forward for two starts at once, never announced), the refusals that open nothing, a port in use, the
// faults that stop forwards (sign-out, revocation, another account, a vault reset, a rules-removed event, a
// listing without the rule, a killed SSH session), each told with the rule and why, and what a stop leaves
// behind.
#include "HostsFixture.h"
#include "LoopbackPeers.h"
#include "SshdFixture.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/auth/AuthProviders.h"
#include "providers/forwarding/ForwardStopNotices.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/forwarding/PortForwardingService.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/tabs/HostCredentials.h"
#include "providers/tabs/TabsProviders.h"
#include "providers/vault/VaultProviders.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/WebSocketService.h"
#include "services/ssh/HostKeyGate.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

using namespace korvane;
using namespace loopback;
using testwait::await;

namespace {

// The live channel as the service hears it; the test says what was pushed.
class LiveChannelDouble final : public WebSocketService {
public:
    LiveChannelDouble() = default;
};

// The loopback ports this program's rules listen on. A port that is free when the test picks it can be taken by
// another program before the service listens on it, so the program owns a block of ports while it runs: from below
// the range the kernel hands out (to outgoing connections and to listeners on port 0) and below the sshd fixtures'
// ports (20000 and up), claimed against a second run of this program (two copies of the suite at once) by an
// abstract socket named after the block, which one process at a time can hold and the kernel frees when it ends.
// Claimed once, before any row counts its open files.
class PortBlock {
public:
    static constexpr int size = 64;

    QString claim()
    {
        int handedOutFrom = 32768;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        if (range.open(QIODevice::ReadOnly))
            handedOutFrom = range.readAll().simplified().split(' ').value(0).toInt();
        const int lowest = 10000;
        const int blocks = (std::min(20000, handedOutFrom) - lowest) / size;
        if (blocks < 1)
            return QStringLiteral("no ports below the kernel's range (it starts at %1)").arg(handedOutFrom);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const int block = int(QRandomGenerator::global()->bounded(blocks));
            const QByteArray name = "korvane-tst-forwardingservice-ports-" + QByteArray::number(block);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path + 1, name.constData(), size_t(name.size())); // sun_path[0] = 0: abstract
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a),
                       socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0) {
                _claim = fd; // held until the program ends
                _first = quint16(lowest + block * size);
                return {};
            }
            ::close(fd);
        }
        return QStringLiteral("every block of ports is held by other runs");
    }

    // The block's next port that nothing listens on (a port an earlier row's forward left may still be held).
    quint16 next()
    {
        for (int tried = 0; tried < size; ++tried) {
            const quint16 port = quint16(_first + _next);
            _next = (_next + 1) % size;
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port);
            const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (bound)
                return port;
        }
        qFatal("every port of the block %d-%d is in use", _first, _first + size - 1);
    }

private:
    int _claim = -1;
    quint16 _first = 0;
    int _next = 0;
};

PortBlock ports;

quint16 freePort()
{
    return ports.next();
}

bool listening(quint16 port)
{
    RawClient probe(port);
    return probe.connected();
}

// This process's open descriptors other than its TCP connections to port `servicePort` (the account service):
// a sign-in opens and closes those (requests, the live channel) on its own schedule, not the forwards'.
int openFdCountBesides(quint16 servicePort)
{
    QSet<QByteArray> toService; // "socket:[<inode>]"
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column names
        while (!file.atEnd()) {
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10)
                continue;
            const QByteArray remote = fields[2];
            if (remote.mid(remote.lastIndexOf(':') + 1).toUInt(nullptr, 16) == servicePort)
                toService.insert("socket:[" + fields[9] + ']');
        }
    }
    int count = 0;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System)) {
        char target[128];
        const ssize_t n = ::readlink(qPrintable(QStringLiteral("/proc/self/fd/") + fd), target, sizeof target);
        if (n <= 0 || !toService.contains(QByteArray(target, int(n))))
            ++count;
    }
    return count;
}

// The notices of the forwards that stopped by themselves, in English, as the window shows them.
QStringList toldOf(const QList<ForwardStop>& stops)
{
    const std::unique_ptr<AppLocalizations> english = lookupAppLocalizations(AppLocale(QStringLiteral("en")));
    QStringList out;
    for (const ForwardStop& stop : stops)
        out << forwardStopText(stop, *english);
    out.sort();
    return out;
}

QString failureOf(QCoro::Task<> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("(no failure)");
}

} // namespace

class TestForwardingService : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    QTemporaryDir _dir;
    std::unique_ptr<SshdFixture> _sshd;
    std::unique_ptr<HostsCore> _core;
    std::unique_ptr<LiveChannelDouble> _live;
    std::unique_ptr<PortForwardingService> _service;
    QList<ForwardStop> _stops; // what the service told

    QJsonObject host(qint64 id, const QJsonObject& extra = {}, const SshdFixture* sshd = nullptr)
    {
        const SshdFixture& s = sshd ? *sshd : *_sshd;
        QJsonObject h{
            {"id", id}, {"label", "fixture"}, {"hostname", s.host()}, {"port", int(s.port())}, {"username", s.user()}};
        const QJsonObject sealed = _core->sealed(Json{{"password", s.password().toStdString()}});
        for (auto it = sealed.begin(); it != sealed.end(); ++it)
            h.insert(it.key(), it.value());
        for (auto it = extra.begin(); it != extra.end(); ++it)
            h.insert(it.key(), it.value());
        return h;
    }
    // A listed rule with its opened target.
    static PortForwardingRule rule(qint64 id, qint64 hostId, const char* type, quint16 localPort,
                                   quint16 remotePort = 0, const char* bind = "127.0.0.1")
    {
        Json listed{
            {"id", id}, {"label", "rule " + std::to_string(id)}, {"host_id", hostId}, {"local_port", localPort}};
        if (type)
            listed["type"] = type;
        PortForwardingRule r = PortForwardingRule::fromJson(listed);
        r.remoteHost = QStringLiteral("127.0.0.1");
        r.remotePort = remotePort;
        r.bindAddress = QString::fromLatin1(bind);
        return r;
    }
    // The audit events the fake received: "<event_type> <forward_type or policy>".
    QStringList auditEvents()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.requests()) {
            const QJsonObject r = v.toObject();
            if (!r.value("path").toString().endsWith(QLatin1String("/runtime-audit")))
                continue;
            const QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
            const QJsonObject meta = body.value("metadata").toObject();
            out << body.value("event_type").toString() + QLatin1Char(' ') +
                    (meta.contains("policy") ? meta.value("policy").toString() : meta.value("forward_type").toString());
        }
        return out;
    }
    int sshLogins() { return int(_sshd->logText().count(QLatin1String("Accepted password"))); }
    static const QJsonObject teamHostFlags(const char* flag)
    {
        QJsonObject o{{"is_team_host", true}, {"team_id", 7}, {"team_host_access_id", 77}};
        if (flag)
            o.insert(QLatin1String(flag), false);
        return o;
    }

    // The service over the core's holders, watching its sign-in state and the live channel double.
    void _makeService()
    {
        ProviderRegistry& r = *_core->registry;
        _service = std::make_unique<PortForwardingService>(PortForwardingService::Dependencies{
            .api = *_core->api,
            .credentials = r.read(hostCredentialsProvider),
            .hostKeys = r.read(hostKeyGateProvider),
            .audit = r.read(teamRuntimeAuditServiceProvider),
            .reporter = *_core->reporter,
            .auth = &r.read(authProvider),
            .liveChannel = _live.get(),
        });
        _stops.clear();
        connect(_service.get(), &PortForwardingService::forwardStopped, this,
                [this](const ForwardStop& stop) { _stops << stop; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
        const QString noPorts = ports.claim();
        QVERIFY2(noPorts.isEmpty(), qPrintable(noPorts));
        QString why;
        _sshd = SshdFixture::start(_dir.path(), &why);
        QVERIFY2(_sshd, qPrintable(QStringLiteral("no sshd (run scripts/install-deps.sh): ") + why));
    }
    void init()
    {
        QVERIFY(_fake.reset());
        _core = std::make_unique<HostsCore>(_fake);
        _live = std::make_unique<LiveChannelDouble>();
        _makeService();
    }
    void cleanup()
    {
        if (_sshd)
            _sshd->printLogIfFailed();
        if (_service)
            await(_service->stopAll());
        _service.reset();
        _live.reset();
        _core.reset();
    }

    void startAndStopAreIdempotentAndAudited()
    {
        Peer echo(Peer::Mode::Upper);
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(41, teamHostFlags(nullptr))}}});
        const int fdsBefore = openFdCount();
        const quint16 port = freePort();
        const PortForwardingRule r = rule(1, 41, "local", port, echo.port());
        QList<RunningForwards> published;
        _service->watch(this, [&published](const RunningForwards& s) { published << s; });

        QObject view;
        await(_service->start(r, &view));
        await(_service->start(r, &view)); // runs already: nothing
        QVERIFY(_service->isRunning(1));
        {
            RawClient client(port);
            client.send("through");
            QCOMPARE(client.read(7), QByteArray("THROUGH"));
        }
        await(_service->stop(1));
        await(_service->stop(1)); // stopped already: nothing, no second event
        QVERIFY(!_service->isRunning(1));
        QVERIFY(!listening(port));
        QCOMPARE(auditEvents(), (QStringList{"port_forward_started local", "port_forward_stopped local"}));
        QCOMPARE(_service->state().running, QList<qint64>{});
        // starting, running, stopping, stopped
        QCOMPARE(published.size(), 4);
        QCOMPARE(published[0].starting, QList<qint64>{1});
        QCOMPARE(published[1].running, QList<qint64>{1});
        QCOMPARE(published[2].stopping, QList<qint64>{1});
        QCOMPARE(published[3], RunningForwards{});
        QTRY_VERIFY_WITH_TIMEOUT(openFdCount() <= fdsBefore, 5000);
        QCOMPARE(toldOf(_stops), QStringList{}); // the user's own stop is not announced
    }

    void twoStartsAtOnceGiveOneForward()
    {
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(42)}}});
        const int loginsBefore = sshLogins();
        const quint16 port = freePort();
        const PortForwardingRule r = rule(2, 42, "dynamic", port);
        QObject view;
        auto first = _service->start(r, &view);
        auto second = _service->start(r, &view);
        QCOMPARE(_service->status(2), PortForwardingService::Status::Starting);
        await(std::move(second)); // returns at once: the rule is starting
        await(std::move(first));
        QVERIFY(_service->isRunning(2));
        QCOMPARE(_core->requestLines().filter(QStringLiteral("GET /hosts/42")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(sshLogins() - loginsBefore, 1, 5000);
    }

    void portInUseIsReportedOnceAndLeavesTheRuleStopped()
    {
        Peer busy(Peer::Mode::Sink);
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(43)}}});
        const int fdsBefore = openFdCount();
        QObject view;
        const QString failure = failureOf(_service->start(rule(3, 43, "local", busy.port(), 80), &view));
        QCOMPARE(failure, QStringLiteral("Cannot listen on 127.0.0.1:%1: Address already in use").arg(busy.port()));
        QCOMPARE(_core->reportsOf(QStringLiteral("portForwarding.start")).size(), 1);
        QCOMPARE(_service->status(3), PortForwardingService::Status::Stopped);
        QCOMPARE(_service->state(), RunningForwards{});
        QTRY_VERIFY_WITH_TIMEOUT(openFdCount() <= fdsBefore, 5000); // the SSH connection is closed too
    }

    void refusedRemoteForwardClosesTheConnection()
    {
        QTemporaryDir dir;
        QString why;
        auto strict = SshdFixture::start(dir.path(), &why, QStringLiteral("AllowTcpForwarding local"));
        QVERIFY2(strict, qPrintable(why));
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(50, {}, strict.get())}}});
        const int fdsBefore = openFdCount();
        QObject view;
        QCOMPARE(failureOf(_service->start(rule(10, 50, "remote", 9, freePort()), &view)),
                 QStringLiteral("Remote SSH server refused remote port forwarding."));
        QCOMPARE(_core->reportsOf(QStringLiteral("portForwarding.start")).size(), 1);
        QCOMPARE(_service->state(), RunningForwards{});
        QTRY_VERIFY_WITH_TIMEOUT(openFdCount() <= fdsBefore, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(strict->logText().contains(QLatin1String("Disconnected from user")) ||
                                     strict->logText().contains(QLatin1String("Connection closed by")),
                                 5000);
    }

    void failedLocalConnectionIsReportedAndTheForwardGoesOn()
    {
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(51)}}});
        const quint16 port = freePort();
        QObject view;
        await(_service->start(rule(11, 51, "local", port, 1), &view)); // nothing listens on the target port
        {
            RawClient client(port);
            QVERIFY(client.closedByPeer());
        }
        QTRY_COMPARE_WITH_TIMEOUT(_core->reportsOf(QStringLiteral("portForwarding.localConnection")).size(), 1, 5000);
        QVERIFY(_service->isRunning(11));
        QVERIFY(listening(port));
    }

    void refusalsOpenNothing_data()
    {
        QTest::addColumn<QJsonObject>("hostExtra");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("bind");
        QTest::addColumn<bool>("lockVault");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("audit");
        QTest::addColumn<int>("localPort"); // -1: a free one
        QTest::addRow("team host without remote forwards: policy_blocked")
            << teamHostFlags("allow_port_forward_remote") << QByteArray("remote") << QByteArray("127.0.0.1") << false
            << "Remote Forward is not allowed for this shared host."
            << QStringList{"policy_blocked port_forward_remote"} << -1;
        QTest::addRow("team host without SOCKS")
            << teamHostFlags("allow_port_forward_dynamic") << QByteArray("dynamic") << QByteArray("127.0.0.1") << false
            << "Dynamic SOCKS is not allowed for this shared host."
            << QStringList{"policy_blocked port_forward_dynamic"} << -1;
        QTest::addRow("an unknown type is a local forward (its flag follows the general one)")
            << teamHostFlags("allow_port_forwarding") << QByteArray("tunnel") << QByteArray("127.0.0.1") << false
            << "Local Forward is not allowed for this shared host." << QStringList{"policy_blocked port_forward_tunnel"}
            << -1;
        QTest::addRow("private network") << QJsonObject{{"network", "private"}} << QByteArray("local")
                                         << QByteArray("127.0.0.1") << false
                                         << "Private network is managed by Korvane Network on desktop." << QStringList{}
                                         << -1;
        QTest::addRow("sealed credentials and a locked vault")
            << QJsonObject{} << QByteArray("local") << QByteArray("127.0.0.1") << true << "Vault is locked."
            << QStringList{} << -1;
        QTest::addRow("SOCKS on every interface, not confirmed")
            << QJsonObject{} << QByteArray("dynamic") << QByteArray("0.0.0.0") << false
            << "This SOCKS proxy listens on 0.0.0.0, where other computers can reach it and use it without a "
               "password. Confirm the bind address before starting it."
            << QStringList{} << -1;
        QTest::addRow("a rule's local port 0 is no port")
            << QJsonObject{} << QByteArray("local") << QByteArray("127.0.0.1") << false << "Invalid local_port."
            << QStringList{} << 0;
    }
    void refusalsOpenNothing()
    {
        QFETCH(QJsonObject, hostExtra);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, bind);
        QFETCH(bool, lockVault);
        QFETCH(QString, failure);
        QFETCH(QStringList, audit);
        QFETCH(int, localPort);
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(44, hostExtra)}}});
        if (lockVault)
            _core->registry->read(vaultProvider).lock();
        const int loginsBefore = _sshd->logText().count(QLatin1String("Connection from"));
        QObject view;
        const quint16 port = localPort < 0 ? freePort() : quint16(localPort);
        QCOMPARE(failureOf(_service->start(rule(4, 44, type.constData(), port, 80, bind.constData()), &view)), failure);
        QCOMPARE(auditEvents(), audit);
        QCOMPARE(_service->state(), RunningForwards{});
        QTest::qWait(200);
        QCOMPARE(_sshd->logText().count(QLatin1String("Connection from")), loginsBefore);
        QVERIFY(_core->reportsOf(QStringLiteral("portForwarding.start")).isEmpty());
    }

    void confirmedExposureStarts()
    {
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(45)}}});
        const quint16 port = freePort();
        QObject view;
        const PortForwardingRule r = rule(5, 45, "dynamic", port, 0, "0.0.0.0");
        QCOMPARE(PortForwardingService::exposedBindAddress(r), std::optional<QString>(QStringLiteral("0.0.0.0")));
        await(_service->start(r, &view, true));
        QVERIFY(_service->isRunning(5));
    }

    void faultsStopWhatTheyMust_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<qint64>>("left");
        QTest::addColumn<QStringList>("told"); // sorted
        const auto both = [](const char* why) {
            return QStringList{QStringLiteral("Port forward \"rule 6\" stopped: %1").arg(QLatin1String(why)),
                               QStringLiteral("Port forward \"rule 7\" stopped: %1").arg(QLatin1String(why))};
        };
        const auto six = [](const char* why) {
            return QStringList{QStringLiteral("Port forward \"rule 6\" stopped: %1").arg(QLatin1String(why))};
        };
        QTest::addRow("sign-out stops every forward") << "sign-out" << QList<qint64>{} << both("you were signed out.");
        QTest::addRow("device revocation stops every forward")
            << "revoked" << QList<qint64>{} << both("this device was revoked.");
        QTest::addRow("another account signing in stops every forward")
            << "other-account" << QList<qint64>{} << both("another account signed in.");
        QTest::addRow("vault reset stops every forward")
            << "vault-reset" << QList<qint64>{} << both("the vault was reset.");
        QTest::addRow("rules of host 46 removed")
            << "rules-removed" << QList<qint64>{7} << six("its rule was removed.");
        QTest::addRow("access to host 46 revoked")
            << "host-access-revoked" << QList<qint64>{7} << six("access to its host was revoked.");
        QTest::addRow("a listing without rule 6") << "listing" << QList<qint64>{7} << six("its rule was removed.");
    }
    void faultsStopWhatTheyMust()
    {
        QFETCH(QString, fault);
        QFETCH(QList<qint64>, left);
        QFETCH(QStringList, told);
        Peer echo(Peer::Mode::Upper);
        AuthNotifier& auth = _core->registry->read(authProvider);
        if (fault == QLatin1String("vault-reset") || fault == QLatin1String("other-account")) {
            // Both need a signed-in session (which starts locked).
            await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
            _core->pair = _core->crypto.randomBoxKeyPair();
            _core->registry->read(vaultProvider).unlock(_core->pair);
        }
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(46, teamHostFlags(nullptr)), host(47)}}});
        const int fdsBefore = openFdCountBesides(_fake.port());
        const quint16 portA = freePort();
        const quint16 portB = freePort();
        QObject view;
        await(_service->start(rule(6, 46, "local", portA, echo.port()), &view));
        await(_service->start(rule(7, 47, "dynamic", portB), &view));
        QCOMPARE(_service->state().running, (QList<qint64>{6, 7}));
        if (fault == QLatin1String("sign-out")) {
            await(auth.logout());
        } else if (fault == QLatin1String("revoked")) {
            await(auth.handleDeviceRevoked());
        } else if (fault == QLatin1String("other-account")) {
            QVERIFY(_fake.seed(QJsonObject{
                {"users", QJsonArray{QJsonObject{{"email", "other@korvane.test"}, {"password", "Other-pass-1"}}}}}));
            await(auth.login(QStringLiteral("other@korvane.test"), QStringLiteral("Other-pass-1")));
        } else if (fault == QLatin1String("vault-reset")) {
            await(auth.resetVault());
        } else if (fault == QLatin1String("rules-removed")) {
            emit _live->portForwardingRulesRemoved(46, QStringLiteral("fixture"), 1);
        } else if (fault == QLatin1String("host-access-revoked")) {
            emit _live->hostAccessRevoked(46, QStringLiteral("fixture"));
        } else {
            _service->rulesListed({7});
        }
        QTRY_COMPARE_WITH_TIMEOUT(_service->state().running, left, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(_service->state().stopping.isEmpty(), 10000);
        QVERIFY(!listening(portA));
        QCOMPARE(listening(portB), left.contains(7));
        QTRY_VERIFY_WITH_TIMEOUT(auditEvents().contains(QStringLiteral("port_forward_stopped local")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(toldOf(_stops), told, 5000);
        await(_service->stopAll());
        QTRY_VERIFY_WITH_TIMEOUT(openFdCountBesides(_fake.port()) <= fdsBefore, 5000);
        QCOMPARE(toldOf(_stops), told); // the stops of the test's own clean-up are not told
    }

    // The service the application makes passes what it tells to the notices the whole window shows.
    void theApplicationsServiceTellsTheWindow()
    {
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(52)}}});
        PortForwardingService& service = _core->registry->read(portForwardingServiceProvider);
        QList<ForwardStop> shown;
        connect(&_core->registry->read(forwardStopNoticesProvider), &ForwardStopNotices::stopped, this,
                [&shown](const ForwardStop& stop) { shown << stop; });
        QObject view;
        await(service.start(rule(12, 52, "dynamic", freePort()), &view));
        await(_core->registry->read(authProvider).logout());
        QTRY_COMPARE_WITH_TIMEOUT(toldOf(shown), QStringList{"Port forward \"rule 12\" stopped: you were signed out."},
                                  10000);
        QCOMPARE(shown.first().ruleId, 12);
    }

    void killedSshSessionLeavesTheRunningSetWithANotice()
    {
        QTemporaryDir dir;
        QString why;
        auto own = SshdFixture::start(dir.path(), &why);
        QVERIFY2(own, qPrintable(why));
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(48, {}, own.get())}}});
        const quint16 port = freePort();
        QObject view;
        await(_service->start(rule(8, 48, "dynamic", port), &view));
        QVERIFY(listening(port));
        own.reset(); // sshd and its session killed
        QTRY_COMPARE_WITH_TIMEOUT(_stops.size(), 1, 15000);
        QCOMPARE(_stops.first().ruleId, 8);
        QCOMPARE(_stops.first().reason, ForwardStopReason::connectionLost);
        QVERIFY(!_stops.first().detail.isEmpty());
        QCOMPARE(toldOf(_stops),
                 QStringList{QStringLiteral("Port forward \"rule 8\" stopped: the SSH connection was lost (%1).")
                                 .arg(_stops.first().detail)});
        QVERIFY(!_service->isRunning(8));
        QVERIFY(!listening(port));
    }

    void stopDuringTheHostKeyQuestionCancelsTheStart()
    {
        // A host whose key is not known yet: the stop comes while the question is open, and the user answers
        // (yes) only after it. The start lets the rule go once the question has its answer.
        bool answer = false;
        bool asked = false;
        QTimer answerNow;
        answerNow.setSingleShot(true);
        _service.reset();
        _core.reset();
        _core = std::make_unique<HostsCore>(_fake, false,
                                            [&asked, &answer, &answerNow](HostKeyPrompt) -> QCoro::Task<bool> {
                                                asked = true;
                                                co_await qCoro(&answerNow, &QTimer::timeout);
                                                co_return answer = true;
                                            });
        _makeService();
        _core->seed(QJsonObject{{"hosts", QJsonArray{host(49)}}});
        const quint16 port = freePort();
        QObject view;
        auto starting = _service->start(rule(9, 49, "local", port, 80), &view);
        QTRY_VERIFY_WITH_TIMEOUT(asked, 10000);
        auto stopping = _service->stop(9);
        QVERIFY(!answer);
        answerNow.start(0);
        await(std::move(stopping));
        QVERIFY(answer);
        QCOMPARE(failureOf(std::move(starting)), QStringLiteral("The forward was stopped while it started."));
        QCOMPARE(_service->state(), RunningForwards{});
        QTest::qWait(500); // the question's yes came after the stop: nothing starts
        QVERIFY(!listening(port));
        QVERIFY(_core->reportsOf(QStringLiteral("portForwarding.start")).isEmpty());
    }
};

QTEST_MAIN(TestForwardingService)
#include "tst_forwardingservice.moc"
