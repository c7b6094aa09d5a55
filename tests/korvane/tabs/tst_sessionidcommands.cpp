// Session ids from the account service on their way to the host's command lines: a hostile id arriving
// through the live channel, the session list or the answer to this device's own session becomes an SSH tab,
// and the tab's agent path (POSIX and PowerShell hosts, both played by the real sshd) refuses it before
// anything is sent. The host records what reaches it: the fake agent build its arguments, the fake
// PowerShell the decoded script of every command line.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "MuxTestBed.h"
#include "TabsRig.h"

#include "services/WebSocketService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace korvane;
using namespace tabs_rig;

namespace {

const QString kToken = QStringLiteral("ids-test-token");
constexpr qint64 kHostId = 11;
constexpr qint64 kWorkspace = 501;

// The agent build on a POSIX host: logs its arguments (fields split by 0x1f) to calls.log beside itself.
constexpr char kFakeAgent[] = R"SH(#!/bin/bash
here=$(cd "$(dirname "$0")" && pwd)
{ printf '%s' "$1"; for a in "${@:2}"; do printf '\037%s' "$a"; done; echo; } >>"$here/calls.log"
case "$1" in
ping) echo '{"status":"ok"}' ;;
attach) echo "attached"; exec cat ;;
esac
)SH";

// A Windows host as the agent client sees one: no uname, and a PowerShell that logs each decoded script to
// ~/powershell.log and plays the probe, the agent's ping and an attached session.
constexpr char kWindowsShell[] = R"SH(
uname() { echo 'uname: not recognized' >&2; return 127; }
powershell() {
  local script
  script=$(printf '%s' "${@: -1}" | base64 -d | iconv -f UTF-16LE -t UTF-8)
  printf '%s\n' "$script" >>"$HOME/powershell.log"
  case "$script" in
  *PROCESSOR_ARCHITECTURE*) echo AMD64 ;;
  *'" ping '*) echo '{"status":"ok"}' ;;
  *'" attach '*) echo attached; cat ;;
  esac
}
)SH";

} // namespace

class TestSessionIdCommands : public QObject, MuxTestBed {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void hostileIdsReachNoCommandLine_data();
    void hostileIdsReachNoCommandLine();

private:
    // The tab the route makes of a session with this id.
    std::optional<TerminalTab> _tabThrough(Rig& rig, const QString& route, const QString& id);
    // Everything the host was asked: the agent's calls, then the PowerShell scripts.
    QString _hostLog();

    FakeAccountService _fake;
};

void TestSessionIdCommands::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    const QString why = startHost(false);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QDir(_assets.path()).mkpath(QStringLiteral("assets/agent-bins"));
    for (const char* build : {"linux-amd64", "linux-arm64", "windows-amd64.exe"}) {
        QFile f(_assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-%1").arg(build)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kFakeAgent);
    }
}

void TestSessionIdCommands::init()
{
    QVERIFY(_fake.reset());
    QVERIFY(_fake.seed(QJsonObject{
        {"tokens", QJsonObject{{kToken, QJsonObject{{"email", "demo@korvane.test"}, {"deviceId", kDevice}}}}},
        {"workspaces", QJsonArray{QJsonObject{{"id", kWorkspace}, {"name", "Ops"}}}},
        {"hosts",
         QJsonArray{QJsonObject{{"id", kHostId},
                                {"label", "fixture"},
                                {"hostname", sshd().host()},
                                {"port", int(sshd().port())},
                                {"username", sshd().user()}}}}}));
    QDir(_host->home() + QStringLiteral("/.korvane")).removeRecursively();
    for (const QString& file : {_host->bashEnv(), _host->home() + QStringLiteral("/powershell.log"),
                                _host->home() + QStringLiteral("/pwned")})
        QFile::remove(file);
    resetServices();
}

void TestSessionIdCommands::cleanup()
{
    _agent.reset();
    sshd().printLogIfFailed();
}

void TestSessionIdCommands::cleanupTestCase()
{
    _host.reset();
}

std::optional<TerminalTab> TestSessionIdCommands::_tabThrough(Rig& rig, const QString& route, const QString& id)
{
    if (route == QLatin1String("live channel")) {
        WebSocketService channel(WebSocketSources{
                                     .address = [this] { return _fake.wsUrl(); },
                                     .pingIntervalSeconds = [] { return 25; },
                                     .oneTimeToken = [&rig] { return rig.api->websocketToken(); },
                                     .deviceId = []() -> QCoro::Task<QString> { co_return kDevice; },
                                 },
                                 *rig.reporter);
        std::optional<QCoro::Task<>> mirror;
        connect(&channel, &WebSocketService::sessionCreated, this,
                [&](const QString& sessionId, qint64 hostId, const QString& label, std::optional<qint64> workspaceId) {
                    mirror = rig.sessions->addRemoteTab(sessionId, hostId, label, workspaceId);
                });
        channel.connect(kToken);
        if (!QTest::qWaitFor([&] { return channel.status() == QLatin1String("connected"); }, 120000))
            return std::nullopt;
        _fake.push(QJsonObject{{"type", "session-created"},
                               {"sessionId", id},
                               {"hostId", kHostId},
                               {"hostLabel", "fixture"},
                               {"workspaceId", kWorkspace}});
        if (!QTest::qWaitFor([&] { return mirror.has_value(); }, 120000))
            return std::nullopt;
        testwait::await(*mirror);
        channel.disconnect();
    } else if (route == QLatin1String("session list")) {
        _fake.override(QJsonObject{
            {"method", "GET"},
            {"path", "/api/sessions"},
            {"json", QJsonArray{QJsonObject{{"session_id", id}, {"host_id", kHostId}, {"workspace_id", kWorkspace}}}}});
        testwait::await(rig.sessions->rehydrateFromBackend());
    } else { // the answer to this device's own session
        _fake.override(
            QJsonObject{{"method", "POST"}, {"path", "/api/sessions"}, {"json", QJsonObject{{"session_id", id}}}});
        const FakeAccountService::Reply record =
            _fake.call("GET", QStringLiteral("/api/hosts/%1").arg(kHostId), QJsonValue(QJsonValue::Undefined), kToken);
        testwait::await(rig.sessions->connectHost(Host::fromJson(Json::parse(record.body.toStdString())), kWorkspace));
    }
    if (rig.tabs->state().tabs.size() != 1)
        return std::nullopt;
    return rig.tabs->state().tabs[0];
}

QString TestSessionIdCommands::_hostLog()
{
    return QString::fromUtf8(readFile(_host->home() + QStringLiteral("/.korvane/calls.log")) +
                             readFile(_host->home() + QStringLiteral("/powershell.log")));
}

void TestSessionIdCommands::hostileIdsReachNoCommandLine_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("refused");

    const QList<std::pair<const char*, QString>> ids{
        {"typographic quotes end a PowerShell literal", QStringLiteral(u"abc\u2019; Start-Process calc; \u2018")},
        {"low-9 and reversed quotes", QStringLiteral(u"x\u201a; touch pwned; \u201b")},
        {"plain quote", QStringLiteral("a'; touch pwned; '")},
        {"command substitution", QStringLiteral("$(touch pwned)")},
        {"line break", QStringLiteral("s-1\ntouch pwned")},
        {"path", QStringLiteral("../../tmp/x")},
        {"129 characters", QString(129, QLatin1Char('a'))},
    };
    for (const char* route : {"live channel", "session list", "own session answer"}) {
        for (const bool windows : {false, true}) {
            const char* host = windows ? "PowerShell host" : "POSIX host";
            for (const auto& [name, id] : ids)
                QTest::addRow("%s, %s: %s", route, host, name) << route << windows << id << true;
            // The rule's edges still reach the agent.
            QTest::addRow("%s, %s: 128 of the allowed characters pass", route, host)
                << route << windows << QStringLiteral("Az09_-").leftJustified(128, QLatin1Char('x')) << false;
        }
    }
}

void TestSessionIdCommands::hostileIdsReachNoCommandLine()
{
    QFETCH(QString, route);
    QFETCH(bool, windows);
    QFETCH(QString, id);
    QFETCH(bool, refused);
    if (windows) {
        QFile shell(_host->bashEnv());
        QVERIFY(shell.open(QIODevice::WriteOnly));
        shell.write(kWindowsShell);
    }
    Rig rig(_fake.apiUrl(), kToken);
    const std::optional<TerminalTab> arrived = _tabThrough(rig, route, id);
    QVERIFY(arrived);
    QCOMPARE(arrived->sessionId, std::optional<QString>(id));

    TerminalTab tab = *arrived;
    tab.credentials = sshTab(int(kHostId)).credentials; // the fixture's key instead of the record's none
    SshTerminalSession::Services services = tabServices(true);
    services.agent = _agent.get();
    SshTerminalSession session(tab, tab.host, services);
    QByteArray screen;
    connect(&session, &SshTerminalSession::terminalOutput, this, [&](const QByteArray& b) { screen += b; });
    session.start();
    QTRY_VERIFY_WITH_TIMEOUT(
        session.status() == QLatin1String("error") || session.status() == QLatin1String("connected"), 30000);

    if (!refused) { // on the kind of host the row names
        QCOMPARE(session.status(), QStringLiteral("connected"));
        // The row's last command is the attach. The host may start it late, after the row's connection closed (a
        // command whose process has no terminal yet misses the hang-up), and it would write into the log of a later
        // row. It logs before it answers: once its answer is on the screen, nothing of this row is on its way.
        QTRY_VERIFY2_WITH_TIMEOUT(screen.contains("attached"), screen.constData(), 120000);
        const QString sent = windows ? QStringLiteral("create '%1'; exit").arg(id) : QStringLiteral("create\x1f") + id;
        QVERIFY2(_hostLog().contains(sent), qPrintable(_hostLog()));
        QCOMPARE(QFile::exists(_host->home() + QStringLiteral("/powershell.log")), windows);
        return;
    }
    // The user sees why; the id itself is never echoed into the terminal.
    const QString why = QString::fromUtf8(InvalidSessionId().what());
    QCOMPARE(session.status(), QStringLiteral("error"));
    QCOMPARE(session.errorText(), std::optional<QString>(why));
    QVERIFY2(screen.contains(("Connection failed: " + why).toUtf8()), screen.constData());
    // Nothing of it reached the host, and closing the tab sends nothing there either.
    rig.tabs->removeTab(tab.id);
    const QString log = _hostLog();
    for (const char* verb : {"create", "attach", "destroy"})
        QVERIFY2(!log.contains(QLatin1String(verb)), qPrintable(log));
    QVERIFY2(!log.contains(id), qPrintable(log));
    QVERIFY(!QFile::exists(_host->home() + QStringLiteral("/pwned")));
}

QTEST_GUILESS_MAIN(TestSessionIdCommands)
#include "tst_sessionidcommands.moc"
