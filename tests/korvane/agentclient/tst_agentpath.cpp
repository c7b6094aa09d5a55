// The SSH tab's two connection types against the real sshd, with the real Linux build of korvane-agent
// among the assets and real tmux on the host: "openssh" opens a plain shell; "tmux" installs the agent,
// creates and attaches the persistent session of the tab's backend session, so its output survives a
// reconnect; closing the tab while the agent client destroys the session hands the connection over.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "MuxHostFixture.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/AgentService.h"
#include "services/terminal/SshTerminalSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace korvane;
using testwait::await;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstAgentPath : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QTemporaryDir _assets;
    std::unique_ptr<MuxHostFixture> _host;
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<AppLocalizations> _texts;
    std::unique_ptr<AgentService> _agent;

    SshdFixture& sshd() { return _host->sshd(); }

    TerminalTab tab(std::optional<QString> sessionId) const
    {
        TerminalTab t;
        t.id = QStringLiteral("tab-9-0");
        t.host.id = 9;
        t.host.label = QStringLiteral("fixture");
        t.type = QStringLiteral("ssh");
        t.group = QStringLiteral("hosts");
        t.sessionId = std::move(sessionId);
        t.credentials = Json{{"host", _host->sshd().host().toStdString()},
                             {"port", int(_host->sshd().port())},
                             {"username", _host->sshd().user().toStdString()},
                             {"privateKey", readFile(_host->sshd().privateKeyPath()).toStdString()}};
        return t;
    }

    std::unique_ptr<SshTerminalSession> session(std::optional<QString> sessionId, bool tmux, AgentService* agent)
    {
        SshTerminalSession::Services services{*_reporter, *_texts,
                                              [](QString, int, SshHostKey) -> QCoro::Task<bool> { co_return true; }};
        services.agent = agent;
        services.tmuxConnection = tmux;
        return std::make_unique<SshTerminalSession>(tab(std::move(sessionId)),
                                                    Host(9, QStringLiteral("fixture"), sshd().host()), services);
    }

    // A command on the host as the test account, over a connection of its own.
    SshExecResult onHost(const QString& command)
    {
        SshConnection c;
        await(c.connectToHost({sshd().host(), sshd().port(), sshd().user()},
                              {SshIdentity{readFile(sshd().privateKeyPath()), {}}},
                              [](SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
        return await(c.exec(command, std::chrono::seconds(20)));
    }
    QString muxSessions()
    {
        return QString::fromUtf8(onHost(QStringLiteral("tmux ls -F '#{session_name}'")).stdoutBytes);
    }

private slots:
    void initTestCase()
    {
        const QString agentBin = qEnvironmentVariable("KORVANE_AGENT_BIN");
        QVERIFY2(QFile::exists(agentBin), "KORVANE_AGENT_BIN names no built korvane-agent");
        QDir(_assets.path()).mkpath(QStringLiteral("assets/agent-bins"));
        for (const char* arch : {"amd64", "arm64"})
            QVERIFY(QFile::copy(
                agentBin, _assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-linux-%1").arg(arch))));
        QString why;
        _host = MuxHostFixture::start(_tmp.path(), &why);
        QVERIFY2(_host, qPrintable(why + QStringLiteral(" (run scripts/install-deps.sh)")));
        QVERIFY2(onHost(QStringLiteral("command -v tmux")).exitCode == 0, "no tmux: run scripts/install-deps.sh");
        _texts = lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    }
    void init()
    {
        onHost(QStringLiteral("tmux kill-server; rm -rf ~/.korvane"));
        auto sink = std::make_unique<RecordingSentrySink>();
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        _agent = std::make_unique<AgentService>(*_reporter, _assets.path());
    }
    void cleanup()
    {
        _agent.reset();
        sshd().printLogIfFailed();
    }
    void cleanupTestCase() { _host.reset(); }

    void connectionTypes_data()
    {
        QTest::addColumn<bool>("tmux");
        QTest::addColumn<QString>("sessionId");
        QTest::addColumn<bool>("agentBuilds");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("agentInstalled");
        QTest::addColumn<QString>("muxSessions");
        const QString connecting = QStringLiteral("Connecting to 127.0.0.1:%1...");
        QTest::addRow("openssh: a plain shell, the agent is never asked")
            << false << "s42" << true << QStringList{connecting, "Connected to fixture"} << false << "";
        QTest::addRow("tmux with a session id: the agent's session korv-<id>")
            << true << "s42" << true
            << QStringList{connecting, "Setting up session...", "Starting terminal...", "Connected to fixture"} << true
            << "korv-s42\n";
        QTest::addRow("tmux without a session id: agent ready, plain shell")
            << true << "" << true << QStringList{connecting, "Setting up session...", "Connected to fixture"} << true
            << "";
        QTest::addRow("tmux, no agent build fits: plain shell")
            << true << "s42" << false << QStringList{connecting, "Setting up session...", "Connected to fixture"}
            << false << "";
    }
    void connectionTypes()
    {
        QFETCH(bool, tmux);
        QFETCH(QString, sessionId);
        QFETCH(bool, agentBuilds);
        QFETCH(QStringList, messages);
        QFETCH(bool, agentInstalled);
        QFETCH(QString, muxSessions);
        QTemporaryDir noBuilds;
        AgentService agent(*_reporter, agentBuilds ? _assets.path() : noBuilds.path());
        auto s = session(sessionId.isEmpty() ? std::nullopt : std::optional(sessionId), tmux, &agent);
        QStringList seen;
        connect(s.get(), &SshTerminalSession::stateChanged, this, [&] {
            if (seen.isEmpty() || seen.last() != s->statusMessage())
                seen << s->statusMessage();
        });
        QByteArray screen;
        connect(s.get(), &SshTerminalSession::terminalOutput, this, [&](const QByteArray& b) { screen += b; });
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 30000);
        for (QString& m : messages)
            m = m.arg(sshd().port());
        QCOMPARE(seen, messages);
        s->writeTerminalInput("echo shell-$((6*7))\r");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("shell-42"), 10000);
        QCOMPARE(QFile::exists(_host->home() + QStringLiteral("/.korvane/agent")), agentInstalled);
        QCOMPARE(this->muxSessions(), muxSessions);
    }

    void persistentSessionSurvivesReconnect()
    {
        const QString id = QStringLiteral("s-7");
        {
            auto s = session(id, true, _agent.get());
            QByteArray screen;
            connect(s.get(), &SshTerminalSession::terminalOutput, this, [&](const QByteArray& b) { screen += b; });
            s->start();
            QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 30000);
            s->writeTerminalInput("cd /tmp; KEPT=$((6*7)); echo kept-$KEPT\r");
            QTRY_VERIFY_WITH_TIMEOUT(screen.contains("kept-42"), 10000);
        } // the tab view goes away without a destroy: the persistent session stays
        QCOMPARE(muxSessions(), QStringLiteral("korv-s-7\n"));

        auto again = session(id, true, _agent.get());
        QByteArray screen;
        connect(again.get(), &SshTerminalSession::terminalOutput, this, [&](const QByteArray& b) { screen += b; });
        again->start();
        QTRY_COMPARE_WITH_TIMEOUT(again->status(), QStringLiteral("connected"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("kept-42"), 10000); // the earlier output, replayed
        again->writeTerminalInput("echo still-$KEPT in $PWD\r");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("still-42 in /tmp"), 10000); // and the shell's own state
        QCOMPARE(muxSessions(), QStringLiteral("korv-s-7\n"));
        QVERIFY(_sink->events.isEmpty());
    }

    void closingWhileTheAgentDestroysHandsTheConnectionOver()
    {
        const QString id = QStringLiteral("s-8");
        auto s = session(id, true, _agent.get());
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 30000);
        QPointer<SshConnection> connection(s->connection());
        QVERIFY(connection);
        // The tab list starts the destroy, then disposes the view at once.
        auto destroying = _agent->destroyIfLive(id);
        s.reset();
        QVERIFY(connection); // still open: the destroy runs over it
        await(std::move(destroying));
        QVERIFY(!connection); // closed and freed once the destroy has run
        QCOMPARE(muxSessions(), QString());
        QVERIFY(_sink->events.isEmpty());
    }

    void retryAttachesAgainWithTheNewClient()
    {
        const QString id = QStringLiteral("s-9");
        auto s = session(id, true, _agent.get());
        s->start();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 30000);
        s->retry();
        QTRY_COMPARE_WITH_TIMEOUT(s->status(), QStringLiteral("connected"), 30000);
        // Registered again with the new client: a destroy runs over it.
        auto destroying = _agent->destroyIfLive(id);
        s.reset();
        await(std::move(destroying));
        QCOMPARE(muxSessions(), QString());
        QVERIFY(_sink->events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstAgentPath)
#include "tst_agentpath.moc"
