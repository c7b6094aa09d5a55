#pragma once

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "MuxHostFixture.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/AgentService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// What the tests of tabs against the tmux host share: the host fixture, a folder of agent builds, the
// reporter with its recording sink, the English texts, the agent service, SSH tabs of the test account and
// commands run on the host. A test class derives from it next to QObject and uses the members directly.
class MuxTestBed {
protected:
    // Starts the host and checks that tmux is there; with `agentBuilds`, first copies the built korvane-agent
    // ($KORVANE_AGENT_BIN) into the assets folder as the Linux builds. Returns why it failed, else nothing.
    QString startHost(bool agentBuilds)
    {
        if (agentBuilds) {
            const QString agentBin = qEnvironmentVariable("KORVANE_AGENT_BIN");
            if (!QFile::exists(agentBin))
                return QStringLiteral("KORVANE_AGENT_BIN names no built korvane-agent");
            QDir(_assets.path()).mkpath(QStringLiteral("assets/agent-bins"));
            for (const char* arch : {"amd64", "arm64"}) {
                const QString target =
                    _assets.filePath(QStringLiteral("assets/agent-bins/korvane-agent-linux-%1").arg(arch));
                if (!QFile::copy(agentBin, target))
                    return QStringLiteral("cannot copy korvane-agent to %1").arg(target);
            }
        }
        QString why;
        _host = MuxHostFixture::start(_tmp.path(), &why);
        if (!_host)
            return why + QStringLiteral(" (run scripts/install-deps.sh)");
        if (onHost(QStringLiteral("command -v tmux")).exitCode != 0)
            return QStringLiteral("no tmux: run scripts/install-deps.sh");
        _texts = korvane::lookupAppLocalizations(korvane::AppLocale{QStringLiteral("en"), {}, {}});
        return {};
    }

    // A fresh recording sink, reporter and agent service (the agent's builds from the assets folder).
    void resetServices()
    {
        auto sink = std::make_unique<korvane::RecordingSentrySink>();
        _sink = sink.get();
        _reporter = std::make_unique<korvane::SentryReporter>(korvane::SentryOptions{}, std::move(sink));
        _agent = std::make_unique<korvane::AgentService>(*_reporter, _assets.path());
    }

    SshdFixture& sshd() { return _host->sshd(); }

    // The SSH tab "tab-<hostId>-0" of host <hostId> "fixture", signing in as the test account with its key.
    korvane::TerminalTab sshTab(int hostId)
    {
        korvane::TerminalTab t;
        t.id = QStringLiteral("tab-%1-0").arg(hostId);
        t.host.id = hostId;
        t.host.label = QStringLiteral("fixture");
        t.type = korvane::TabKind::ssh;
        t.group = korvane::Section::hosts;
        t.credentials = korvane::Json{{"host", sshd().host().toStdString()},
                                      {"port", int(sshd().port())},
                                      {"username", sshd().user().toStdString()},
                                      {"privateKey", readFile(sshd().privateKeyPath()).toStdString()}};
        return t;
    }

    // The services of a tab: this reporter, texts and transcripts, every host key trusted, tmux connections as asked.
    korvane::SshTerminalSession::Services tabServices(bool tmux)
    {
        korvane::SshTerminalSession::Services services{
            *_reporter, *_texts, _transcripts,
            [](QString, int, korvane::SshHostKey) -> QCoro::Task<bool> { co_return true; }};
        services.tmuxConnection = tmux;
        return services;
    }

    // Starts the tab and waits until it is connected; the test stops when it does not connect.
    static void connectTab(korvane::SshTerminalSession& tab)
    {
        tab.start();
        if (!QTest::qWaitFor([&] { return tab.status() == QLatin1String("connected"); }, 120000))
            qFatal("the tab did not connect: %s", qPrintable(tab.statusMessage()));
    }

    // A command on the host as the test account, over a connection of its own.
    korvane::SshExecResult onHost(const QString& command)
    {
        korvane::SshConnection c;
        testwait::await(c.connectToHost({sshd().host(), sshd().port(), sshd().user()},
                                        {korvane::SshIdentity{readFile(sshd().privateKeyPath()), {}}},
                                        [](korvane::SshHostKey) -> QCoro::Task<bool> { co_return true; }, {}));
        return testwait::await(c.exec(command, std::chrono::seconds(120), 16 * 1024 * 1024));
    }
    // The names of the host's tmux sessions, one a line, as tmux lists them.
    QString muxSessionList()
    {
        return QString::fromUtf8(onHost(QStringLiteral("tmux ls -F '#{session_name}'")).stdoutBytes);
    }

    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir _tmp;
    QTemporaryDir _assets;
    std::unique_ptr<MuxHostFixture> _host;
    korvane::RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<korvane::SentryReporter> _reporter;
    std::unique_ptr<korvane::AppLocalizations> _texts;
    korvane::TerminalContextRegistry _transcripts;
    std::unique_ptr<korvane::AgentService> _agent;
};
