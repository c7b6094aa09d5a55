// Add Host Access as the owner meets it, with the real provisioning engine on the throw-away host: the teams
// panel's member page in a window, "Add Host", the Add Host Access dialog, the one-time password, the progress
// dialog and its Close. The rows are the ways a user can take through it: Close once the flow has ended or in the
// very turn it ends, a wrong one-time password, an account that already exists (left alone or adopted, the question
// asked over the open progress dialog), the panel going away while the host works, a command that never ends on
// the host (also with the pointer moving over the steps as they are replaced, their tooltips showing) and a session
// the host kills under a command. Each ends with what the host, the account service and the dialog say.
// scripts/test builds this program with the host-access path under AddressSanitizer and UndefinedBehaviorSanitizer
// (tests/korvane/teams/sanitized), where any use of a dialog, widget or flow after its end, or undefined behaviour
// on that path, fails it, and runs the row with the moving pointer under valgrind's memcheck on a private X server,
// which also sees Qt use memory of ours after its end.

#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "PanelWindow.h"
#include "StartupHarness.h"
#include "ThrowawayHost.h"

#include "models/ConnectionDetails.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/TeamsPanelState.h"
#include "providers/teams/access/AccessProgressController.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "screens/teams/TeamsPanel.h"
#include "screens/teams/access/AccessProgressDialog.h"
#include "screens/teams/access/AddHostAccessDialog.h"
#include "screens/teams/access/ExistingAccountDialog.h"
#include "screens/teams/access/SudoPasswordDialog.h"
#include "services/KnownHostsService.h"
#include "services/SodiumCryptoService.h"
#include "services/provisioning/RemoteHostUserService.h"

#include <QCursor>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvane;
using testwait::await;
using Account = ThrowawayHost::Account;

namespace {

// Limits that only catch a hang: an operation on the host takes seconds, a loaded two-core machine under the
// sanitizers some more, and under valgrind (tst_hostaccess_host_memcheck) the window alone takes a minute to show.
constexpr int kFlowLimitMs = 600'000;
constexpr int kDialogLimitMs = 300'000;

// The ways through the flow.
enum class Path {
    CloseAfterTheEnd,     // the flow ends; the owner presses Close later
    CloseInTheEndingTurn, // Close is pressed in the very turn the outcome is shown, while the flow goes on
    WrongPassword,        // a wrong one-time password: nothing is set up
    ExistingLeftAlone,    // the account exists; the question is answered Cancel
    ExistingAdopted,      // the account exists; the owner adopts it
    PanelGoes,            // the teams panel (and with it the progress dialog) goes while the host works
    HostStalls,           // a command on the host never ends: its time limit ends it, and the rollback follows
    SessionDies,          // the host kills the session under a command: reconnect, then the rollback
};

template <typename T>
T* shownDialog(QWidget* in)
{
    for (T* d : in->findChildren<T*>())
        if (d->isVisible())
            return d;
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Path)

class TestHostAccessHost : public QObject {
    Q_OBJECT

    // The owner's application core and teams panel; the engine is the real one, logging in with the key of the
    // account the host record names (padmin, whose sudo asks for its password, or flaky).
    struct Owner {
        StartupHarness h;
        KnownHostsService knownHosts;
        std::shared_ptr<const SodiumCryptoService> crypto = std::make_shared<const SodiumCryptoService>();
        std::unique_ptr<RemoteHostUserService> service;
        std::unique_ptr<RemoteHostAccessEngine> engine;
        std::unique_ptr<QWidget> window;
        TeamsPanel* panel = nullptr;

        Owner(FakeAccountService& fake, const ThrowawayHost& host, Account admin)
            : h(fake.apiUrl())
            , knownHosts(*h.preferences, *h.reporter)
        {
            // Under valgrind on a loaded machine one request to the fake service can take longer than the
            // product's limit; here the limit only has to catch a service that never answers.
            h.api->setTimeout(std::chrono::milliseconds(kDialogLimitMs));
            await(knownHosts.add(
                KnownHost{host.address(), host.port(), host.hostKeyType(), host.hostKeyMd5(), knownHosts.nowText()}));
            const QString key = QString::fromUtf8(host.privateKey(admin));
            auto c = crypto;
            service = std::make_unique<RemoteHostUserService>(RemoteHostUserService::Dependencies{
                .reporter = *h.reporter,
                .api = *h.api,
                .knownHosts = knownHosts,
                .crypto = [c]() -> QCoro::Task<std::shared_ptr<const SodiumCryptoService>> { co_return c; },
                // Logging in and opening a channel only have to catch a host that never answers (under valgrind
                // on a loaded machine a login takes longer than the product's 20 s); a command keeps the
                // product's limit, which the stalling host's row is about.
                .limits = RemoteRunnerLimits{.open = std::chrono::milliseconds(kDialogLimitMs),
                                             .login = std::chrono::milliseconds(kDialogLimitMs)},
            });
            // The host record's login with the administrator's key, where the product opens the saved credentials.
            engine = std::make_unique<RemoteHostAccessEngine>(
                *service, [key](Host record) -> QCoro::Task<ConnectionDetails> {
                    std::optional<QString> password;
                    std::optional<QString> privateKey = key;
                    std::optional<QString> passphrase;
                    co_return ConnectionDetails(Json{{"host", record.hostname.toStdString()},
                                                     {"port", record.port},
                                                     {"username", record.username.toStdString()}},
                                                password, privateKey, passphrase);
                });
            h.makeRegistry();
            h.registry->overrideWith(hostAccessEngineProvider, static_cast<HostAccessEngine&>(*engine));
            await(h.registry->read(authProvider).login(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1")));
            await(h.registry->read(runtimeConfigProvider).load());
        }
        ~Owner()
        {
            window.reset();
            h.destroyCore();
        }

        // The panel in its window, on the page of the member "mia".
        void showMemberPage()
        {
            window = panelwindow::show(
                [this](QWidget* w) {
                    panel = new TeamsPanel(*h.registry, w);
                    return panel;
                },
                1100, 900, false);
            TeamsPanelState& s = panel->state();
            QTRY_VERIFY_WITH_TIMEOUT(!s.state().teams.empty(), kDialogLimitMs);
            s.selectTeam(s.state().teams[0]);
            QTRY_VERIFY_WITH_TIMEOUT(s.state().members.size() >= 2, kDialogLimitMs);
            const QList<TeamMember> members = s.state().members; // opening the page publishes a new state
            for (const TeamMember& m : members)
                if (m.userEmail == QLatin1String("mia@teams.test"))
                    s.requestMemberHostAccess(m);
            QTRY_VERIFY_WITH_TIMEOUT(s.state().hostAccessMember && !s.state().grantsLoading, kDialogLimitMs);
            panel->renderNow();
        }
        int cards() const
        {
            int n = 0; // the faces of earlier renders wait hidden for their deletion
            for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("grant-card")))
                n += w->isVisibleTo(panel) ? 1 : 0;
            return n;
        }
        // For a failed wait: what the reporter took and the account service's last requests.
        QString whatHappened(FakeAccountService& fake) const
        {
            QStringList out;
            for (const SentryEvent& e : h.transport ? h.transport->events : QList<SentryEvent>{})
                out << QStringLiteral("report %1/%2: %3: %4")
                           .arg(e.feature.value_or(QString()), e.operation.value_or(QString()), e.exceptionType,
                                e.exceptionValue);
            out << QStringLiteral("cards shown: %1; last requests:").arg(cards());
            out << fake.requestLines().mid(std::max<qsizetype>(0, fake.requestLines().size() - 12));
            return out.join(QLatin1Char('\n'));
        }
        QPushButton* addHostButton() const
        {
            for (auto* b : panel->findChildren<QPushButton*>(QStringLiteral("host-access-add")))
                if (b->isVisible())
                    return b;
            return nullptr;
        }
    };

    QTemporaryDir _tmp;
    std::unique_ptr<ThrowawayHost> _host;
    FakeAccountService _fake;
    QString _ownerToken;
    qint64 _team = 0;
    qint64 _memberId = 0;

    QStringList accountsOnHost(const QString& user) const
    {
        const ThrowawayHost::Result r = _host->runAsRoot(QStringLiteral("getent passwd %1 | cut -d: -f1").arg(user));
        return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
    }
    // The owner's record of the throw-away host, logging in as `admin`.
    void addHostRecord(Account admin)
    {
        const auto host = _fake.call("POST", QStringLiteral("/api/hosts"),
                                     QJsonObject{{"hostname", _host->address()},
                                                 {"port", int(_host->port())},
                                                 {"username", _host->user(admin)},
                                                 {"label", "Throw-away"},
                                                 {"remote_os", "linux"}},
                                     _ownerToken);
        QVERIFY2(host.status == 201, host.body.constData());
    }
    // The member's grants as the account service holds them.
    QJsonArray grants()
    {
        const auto reply = _fake.call("GET", QStringLiteral("/api/teams/%1/members/%2/hosts").arg(_team).arg(_memberId),
                                      {}, _ownerToken);
        if (reply.status != 200)
            QTest::qFail(qPrintable(QStringLiteral("the grants could not be read: %1").arg(_fake.errorString())),
                         __FILE__, __LINE__);
        return reply.json().toArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        QLoggingCategory::setFilterRules(QStringLiteral("korvane.provisioning.debug=false")); // whole scripts
        QString why;
        _host = ThrowawayHost::start(_tmp.path(), &why);
        QVERIFY2(_host, qPrintable(why));
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    }
    void init()
    {
        QVERIFY(_fake.reset());
        const QJsonObject vault = fakeVaultPayload();
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{
                 QJsonObject{
                     {"email", "olivia@teams.test"}, {"password", "pw-1"}, {"name", "Olivia"}, {"vault", vault}},
                 QJsonObject{
                     {"email", "mia@teams.test"}, {"password", "pw-1"}, {"name", "Mia Member"}, {"vault", vault}}}}}));
        _ownerToken = _fake.signedInToken(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1"));
        _team = _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", "Ops"}}, _ownerToken)
                    .json()
                    .toObject()
                    .value("id")
                    .toInteger();
        QVERIFY2(_team != 0, qPrintable(_fake.errorString()));
        const auto member = _fake.call("POST", QStringLiteral("/__control/team-member"),
                                       QJsonObject{{"team_id", _team}, {"user", "mia@teams.test"}});
        QCOMPARE(member.status, 200);
        _memberId = member.json().toObject().value("id").toInteger();
    }
    void cleanup()
    {
        if (_host)
            _host->printLogIfFailed();
    }
    void cleanupTestCase() { _host.reset(); }

    void addHostAccess_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("accountAfter");
        QTest::addColumn<QString>("grantStatus"); // of the grant the service holds afterwards; empty for none
        QTest::addColumn<QString>("outcome");     // the progress dialog's last line; empty where no dialog is left
        QTest::addColumn<bool>("pointerMoves");   // the pointer keeps moving over the steps (their tooltips show)
        QTest::addRow("Close after the end") << Path::CloseAfterTheEnd << "kv-after" << true << "active"
                                             << "Verification finished successfully." << false;
        QTest::addRow("Close in the turn the outcome shows")
            << Path::CloseInTheEndingTurn << "kv-same-turn" << true << "active"
            << "Verification finished successfully." << false;
        QTest::addRow("wrong one-time password: nothing set up, the failure recorded")
            << Path::WrongPassword << "kv-wrong-pw" << false << "provisioning_failed"
            << "" << false;
        QTest::addRow("existing account left alone")
            << Path::ExistingLeftAlone << "kv-exists" << true << ""
            << "Remote user kv-exists already exists and was left as it is. Nothing was set up." << false;
        QTest::addRow("existing account adopted") << Path::ExistingAdopted << "kv-adopt" << true << "active"
                                                  << "Verification finished successfully." << false;
        QTest::addRow("the panel goes while the host works") << Path::PanelGoes << "kv-panel-goes" << true << "active"
                                                             << "" << false;
        QTest::addRow("the host stalls: time limit, rollback")
            << Path::HostStalls << "kv-stall" << false << "provisioning_failed"
            << "" << false;
        QTest::addRow("the session dies: reconnect, rollback")
            << Path::SessionDies << "kv-killed" << false << "provisioning_failed"
            << "" << false;
        QTest::addRow("the host stalls while the pointer moves over the steps")
            << Path::HostStalls << "kv-stall-hover" << false << "provisioning_failed"
            << "" << true;
    }
    void addHostAccess()
    {
        QFETCH(Path, path);
        QFETCH(QString, user);
        QFETCH(bool, accountAfter);
        QFETCH(QString, grantStatus);
        QFETCH(QString, outcome);
        QFETCH(bool, pointerMoves);
        const bool exists = path == Path::ExistingLeftAlone || path == Path::ExistingAdopted;
        if (exists) {
            const auto made = _host->runAsRoot(QStringLiteral("useradd -m -s /bin/bash %1").arg(user));
            QVERIFY2(made.exitCode == 0, made.err.constData());
        }

        Account admin = Account::PasswordAdmin;
        if (path == Path::HostStalls || path == Path::SessionDies) {
            // The admin is flaky (passwordless sudo, so any one-time password passes); its fourth command, the
            // account's creation (after the system's name, the password check and the account probe), hangs or
            // loses its session.
            admin = Account::Flaky;
            QVERIFY(_host->planFlakyShell(
                path == Path::HostStalls ? ThrowawayHost::FlakyMode::Sleep : ThrowawayHost::FlakyMode::Kill, 4));
        }
        addHostRecord(admin);
        if (QTest::currentTestFailed())
            return;
        Owner owner(_fake, *_host, admin);
        owner.showMemberPage();
        if (QTest::currentTestFailed())
            return;
        TeamsPanel* panel = owner.panel;
        QPushButton* add = owner.addHostButton();
        QVERIFY(add);
        add->click();

        AddHostAccessDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog<AddHostAccessDialog>(panel)), kDialogLimitMs);
        dialog->userField()->setText(user);
        dialog->submitButton()->click();

        SudoPasswordDialog* password = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((password = shownDialog<SudoPasswordDialog>(panel)), kDialogLimitMs);
        QTest::keyClicks(password->field(),
                         path == Path::WrongPassword ? QStringLiteral("not-the-password")
                                                     : _host->passwordAdminPassword());
        password->submitButton()->click();

        AccessProgressDialog* progress = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((progress = shownDialog<AccessProgressDialog>(panel)), kDialogLimitMs);
        const QPointer<AccessProgressDialog> watched(progress);
        // The pointer rests on the step list, as it does after the password dialog's button was clicked: the rows
        // under it are replaced with every step (their tooltips, enter and leave on a real display).
        auto* steps = progress->findChild<QWidget*>(QStringLiteral("access-progress-steps"));
        QVERIFY(steps);
        QCursor::setPos(steps->mapToGlobal(steps->rect().center()));
        QTest::mouseMove(steps);
        // The owner's pointer wanders over the step rows, as the list is replaced under it, until the dialog goes.
        int next = 0;
        QTimer wander;
        if (pointerMoves) {
            connect(&wander, &QTimer::timeout, &wander, [watched, &next] {
                if (!watched || !watched->isVisible())
                    return;
                QList<QWidget*> rows;
                for (QWidget* w : watched->findChildren<QWidget*>(QStringLiteral("access-progress-step-label")))
                    if (w->isVisible())
                        rows.append(w);
                QWidget* target = rows.isEmpty() ? watched->closeButton() : rows[next++ % rows.size()];
                if (!target->isVisible())
                    return;
                QCursor::setPos(target->mapToGlobal(target->rect().center()));
                QTest::mouseMove(target);
            });
            wander.start(150);
        }
        if (path == Path::CloseInTheEndingTurn)
            connect(&progress->controller(), &AccessProgressController::changed, progress, [watched] {
                if (watched && watched->controller().finished())
                    watched->closeButton()->click();
            });

        if (exists) {
            ExistingAccountDialog* question = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((question = shownDialog<ExistingAccountDialog>(panel)), kFlowLimitMs);
            QVERIFY(watched && watched->isVisible()); // asked over the open progress dialog
            if (path == Path::ExistingAdopted)
                question->confirmButton()->click();
            else
                question->reject();
        }

        if (path == Path::PanelGoes) {
            // The first step on the host, then the section changes: the panel and its dialogs go.
            QTRY_VERIFY_WITH_TIMEOUT(watched && !watched->controller().steps().isEmpty(), kFlowLimitMs);
            owner.window.reset();
            QVERIFY(!watched);
            // The flow goes on to its end: the grant is posted, then the host list is read again.
            QTRY_VERIFY_WITH_TIMEOUT(grants().size() == 1, kFlowLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(_fake.requestLines()
                                         .mid(_fake.requestLines().lastIndexOf(QRegularExpression("^POST .*/hosts$")))
                                         .contains(QStringLiteral("GET /api/hosts")),
                                     kFlowLimitMs);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!watched || watched->controller().finished(), kFlowLimitMs);
            if (path == Path::CloseInTheEndingTurn) {
                QTRY_VERIFY_WITH_TIMEOUT(!watched, kDialogLimitMs); // closed and deleted
            } else {
                QVERIFY(watched);
                const QString shown = watched->findChild<QLabel*>(QStringLiteral("access-progress-outcome"))->text();
                if (outcome.isEmpty())
                    QVERIFY2(!watched->controller().success(), qPrintable(shown));
                else
                    QCOMPARE(shown, outcome);
                watched->closeButton()->click();
                QTRY_VERIFY_WITH_TIMEOUT(!watched, kDialogLimitMs);
            }
            // The page is reloaded: a card for the new grant, or none.
            QTRY_VERIFY2_WITH_TIMEOUT(owner.cards() == (grantStatus.isEmpty() ? 0 : 1),
                                      qPrintable(owner.whatHappened(_fake)), kFlowLimitMs);
        }
        QCOMPARE(accountsOnHost(user), accountAfter ? QStringList{user} : QStringList{});
        const QJsonArray held = grants();
        QCOMPARE(held.size(), qsizetype(grantStatus.isEmpty() ? 0 : 1));
        if (!grantStatus.isEmpty())
            QCOMPARE(held[0].toObject().value("status").toString(), grantStatus);
    }
};

QTEST_MAIN(TestHostAccessHost)
#include "tst_hostaccess_host.moc"
