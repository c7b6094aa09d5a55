#pragma once
// What the terminal-tab flow tests share: the fake account service (for the runtime audit), the real sshd,
// and SSH tab sessions connected to it as a plain or a shared team host.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "SshdFixture.h"

#include "l10n/AppLocale.h"
#include "l10n/generated/AppLocalizations.h"
#include "services/ApiService.h"
#include "services/TeamRuntimeAuditService.h"
#include "services/TerminalContextRegistry.h"
#include "services/terminal/SshTerminalSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TabFixture {
public:
    // Starts both peers; false with `why` set when one is missing.
    bool start(QString* why)
    {
        if (!_fake.start()) {
            *why = _fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)");
            return false;
        }
        _sshd = SshdFixture::start(_tmp.path(), why);
        if (!_sshd) {
            *why += QStringLiteral(" (run scripts/install-deps.sh)");
            return false;
        }
        texts = korvane::lookupAppLocalizations(korvane::AppLocale{QStringLiteral("en"), {}, {}});
        return true;
    }

    // Fresh audit state and services for one test row.
    bool reset()
    {
        if (!_fake.reset() ||
            !_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}))
            return false;
        audit.reset();
        api = std::make_unique<korvane::ApiService>(_fake.apiUrl());
        api->setToken(kToken);
        reporter = std::make_unique<korvane::SentryReporter>(korvane::SentryOptions{},
                                                             std::make_unique<korvane::RecordingSentrySink>());
        audit = std::make_unique<korvane::TeamRuntimeAuditService>(*api, *reporter);
        return true;
    }

    // A shared team host (grant 41) or a plain one, at the sshd.
    korvane::Host host(bool team) const
    {
        korvane::Host h(7, QStringLiteral("fixture"), _sshd->host());
        if (team) {
            h.isTeamHost = true;
            h.teamHostAccessId = 41;
        }
        return h;
    }

    // A session for `tabId` with the key login; connected when `connect` is set (false on failure).
    std::unique_ptr<korvane::SshTerminalSession> session(const korvane::Host& h, const QString& tabId, bool connect)
    {
        korvane::TerminalTab tab;
        tab.id = tabId;
        tab.host = h;
        tab.type = korvane::TabKind::ssh;
        tab.group = korvane::Section::hosts;
        tab.sessionId = QStringLiteral("s-1");
        QFile key(_sshd->privateKeyPath());
        if (!key.open(QIODevice::ReadOnly))
            return nullptr;
        tab.credentials = korvane::Json{{"host", _sshd->host().toStdString()},
                                        {"port", int(_sshd->port())},
                                        {"username", _sshd->user().toStdString()},
                                        {"privateKey", key.readAll().toStdString()}};
        korvane::SshTerminalSession::Services services{
            *reporter,   *texts,
            transcripts, [](QString, int, korvane::SshHostKey) -> QCoro::Task<bool> { co_return true; },
            nullptr,     audit.get()};
        auto s = std::make_unique<korvane::SshTerminalSession>(tab, h, services);
        QObject::connect(s.get(), &korvane::SshTerminalSession::terminalOutput,
                         [this](const QByteArray& b) { screen += b; });
        if (connect) {
            s->start();
            if (!QTest::qWaitFor([&] { return s->status() == QLatin1String("connected") && s->hasShell(); }, 120000))
                return nullptr;
        }
        return s;
    }

    // "<event_type> <the caller's metadata, compact>" of every event the service kept, once every event sent
    // before this call has arrived (a marker event is sent last and left out). The session's own
    // terminal_opened and terminal_disconnected are left out too.
    QStringList events(const korvane::Host& h)
    {
        if (h.isTeamHost) {
            testwait::await(audit->record(h, QStringLiteral("marker"), QString()));
            if (!QTest::qWaitFor([&] { return rawEvents().filter(QStringLiteral("\"marker\"")).size() == 1; }, 120000))
                qWarning("the marker event did not reach the fake account service");
        }
        QStringList out;
        for (const QString& raw : rawEvents()) {
            const QJsonObject body = QJsonDocument::fromJson(raw.toUtf8()).object();
            const QString type = body.value(QStringLiteral("event_type")).toString();
            if (type == QLatin1String("marker") || type.startsWith(QLatin1String("terminal_")))
                continue;
            QJsonObject meta = body.value(QStringLiteral("metadata")).toObject();
            for (const char* k : {"host_id", "host_label", "hostname"})
                meta.remove(QLatin1String(k));
            out << body.value(QStringLiteral("event_type")).toString() + QLatin1Char(' ') +
                    QString::fromUtf8(QJsonDocument(meta).toJson(QJsonDocument::Compact));
        }
        return out;
    }
    // The bodies exactly as they were posted.
    QStringList rawEvents()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("runtime_audit")).toArray())
            out << v.toObject().value(QStringLiteral("raw_body")).toString();
        return out;
    }

    void printLogIfFailed() { _sshd->printLogIfFailed(); }

    std::unique_ptr<korvane::AppLocalizations> texts;
    korvane::TerminalContextRegistry transcripts;
    std::unique_ptr<korvane::SentryReporter> reporter;
    std::unique_ptr<korvane::ApiService> api;
    std::unique_ptr<korvane::TeamRuntimeAuditService> audit;
    QByteArray screen;

private:
    static inline const QString kToken = QStringLiteral("extras-test-token");
    FakeAccountService _fake;
    QTemporaryDir _tmp;
    std::unique_ptr<SshdFixture> _sshd;
};
