// The SSH tab's two connection types against the real sshd, with the real Linux build of korvane-agent
// among the assets and real tmux on the host: "openssh" opens a plain shell; "tmux" installs the agent,
// creates and attaches the persistent session of the tab's backend session, so its output survives a
// reconnect; closing the tab while the agent client destroys the session hands the connection over.
#include "MuxTestBed.h"

using namespace korvane;
using testwait::await;

class TstAgentPath : public QObject, MuxTestBed {
    Q_OBJECT

    TerminalTab tab(std::optional<QString> sessionId)
    {
        TerminalTab t = sshTab(9);
        t.sessionId = std::move(sessionId);
        return t;
    }

    std::unique_ptr<SshTerminalSession> session(std::optional<QString> sessionId, bool tmux, AgentService* agent)
    {
        SshTerminalSession::Services services = tabServices(tmux);
        services.agent = agent;
        return std::make_unique<SshTerminalSession>(tab(std::move(sessionId)),
                                                    Host(9, QStringLiteral("fixture"), sshd().host()), services);
    }

private slots:
    void initTestCase()
    {
        const QString why = startHost(true);
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void init()
    {
        onHost(QStringLiteral("tmux kill-server; rm -rf ~/.korvane"));
        resetServices();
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
        QCOMPARE(this->muxSessionList(), muxSessions);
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
        QCOMPARE(muxSessionList(), QStringLiteral("korv-s-7\n"));

        auto again = session(id, true, _agent.get());
        QByteArray screen;
        connect(again.get(), &SshTerminalSession::terminalOutput, this, [&](const QByteArray& b) { screen += b; });
        again->start();
        QTRY_COMPARE_WITH_TIMEOUT(again->status(), QStringLiteral("connected"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("kept-42"), 10000); // the earlier output, replayed
        again->writeTerminalInput("echo still-$KEPT in $PWD\r");
        QTRY_VERIFY_WITH_TIMEOUT(screen.contains("still-42 in /tmp"), 10000); // and the shell's own state
        QCOMPARE(muxSessionList(), QStringLiteral("korv-s-7\n"));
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
        QCOMPARE(muxSessionList(), QString());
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
        QCOMPARE(muxSessionList(), QString());
        QVERIFY(_sink->events.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstAgentPath)
#include "tst_agentpath.moc"
