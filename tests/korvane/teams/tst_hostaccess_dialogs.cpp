// The grant editor's Add and Edit host access dialogs: the rules as tables (default remote user names,
// privilege choices by system, summary texts, the submit rule, "Remote Forward" alone, the touches-host truth
// table, the flat PUT body), the Add and Edit flows as event logs against the fake account service with a fake
// engine and scripted dialogs, the dialogs themselves driven as a user would, and PNGs of both dialogs and
// each confirmation in both themes under <build>/test-artifacts/hostaccess.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "PanelWindow.h"
#include "StartupHarness.h"
#include "l10n/generated/AppLocalizations.h"

#include "models/Host.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/access/AccessProgressController.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/GrantDialogFlows.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "providers/teams/access/HostAccessFlows.h"
#include "providers/teams/access/HostAccessPolicy.h"
#include "providers/teams/access/MemberKeyPins.h"
#include "providers/vault/VaultNotifier.h"
#include "screens/teams/TeamsPanel.h"
#include "screens/teams/access/AccessOptionsDialog.h"
#include "screens/teams/access/AddHostAccessDialog.h"
#include "screens/teams/access/CommandRestrictionsDialog.h"
#include "screens/teams/access/EditHostAccessDialog.h"
#include "screens/teams/access/ElevatedPrivilegeDialog.h"
#include "screens/teams/access/ExistingAccountDialog.h"
#include "screens/teams/access/GrantDialogKit.h"
#include "screens/teams/access/GrantPolicyRows.h"
#include "services/ApiService.h"
#include "services/provisioning/RemoteHostUserService.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/SnackBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <functional>
#include <memory>

using namespace korvane;
using testwait::await;

namespace {

// "every", "listed:" and the commands joined by commas, or "none": what a confirmation says of the sudo it grants.
QString grantedSudoText(const std::optional<GrantedSudo>& sudo)
{
    // An absent optional becomes the word "none" and not an empty text, so a log line always ends
    // in something readable after "sudo=" and an unasked grant cannot be confused with a limited
    // one whose list is empty.
    if (!sudo)
        return QStringLiteral("none");
    // Only limitedPasswordless prints its commands; whatever other level arrives here reads
    // "every". With the commands /usr/bin/id and /bin/ls the result is
    // "listed:/usr/bin/id,/bin/ls", and with no commands at all the prefix "listed:" still tells
    // it apart from "every".
    return sudo->level == SudoLevel::limitedPasswordless ? QStringLiteral("listed:") + sudo->commands.join(u',')
                                                         : QStringLiteral("every");
}

// Both the user seeded in init and every seeded host carry this address, which ties the hosts to
// the account that logs in. The texts must stay equal on both sides, so use the constant and not a
// copy of it.
const QString kOwner = QStringLiteral("olivia@grants.test");
const QString kPassword = QStringLiteral("grants-pw-1");
// A vault key of 32 bytes, as the service hands out a member's "user_public_key".
const QString kMemberKey = QString::fromLatin1(QByteArray(32, 'm').toBase64());

// Lets the tables write JSON with single quotes so that C++ strings need no escaping. Every
// apostrophe is turned into a double quote, so a value must not contain one itself: 'O'Neil' would
// break the text in two. Malformed text makes Json::parse throw, which includes the empty string,
// hence the checks for empty extras in member and activeGrant.
Json js(const char* text)
{
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

// Gives booleans a fixed one-character form, which the log lines embed and portForwardReading
// joins: local on, remote off and dynamic off read "100".
QString yes(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// Everything the flows tell the world, in order, as one list.
using Log = QStringList;

// The dialogs, answered by the row.
struct Answers {
    // The defaults describe an administrator who agrees to everything and changes nothing, so a
    // table row names just the answers in which it differs. A std::nullopt password stands for the
    // cancelled password dialog.
    bool openAdd = true;                  // false: the Add dialog is cancelled
    std::function<void(GrantDraft&)> add; // what the administrator changes in the Add dialog
    bool openEdit = true;
    std::function<void(GrantDraft&)> edit;
    bool elevated = true;
    bool existing = true;
    // The blanks at both ends are deliberate. The engine logs the password between square
    // brackets, so a flow that trimmed it would log [pw with blanks] in place of [ pw with blanks
    // ] and the comparison would fail.
    std::optional<QString> password = QStringLiteral(" pw with blanks ");
    bool trustChangedKey = false;
};

// Stands in for the real dialogs: each question is written to the shared log with the facts it
// would show, then answered from the row's Answers without waiting for input. The order of
// questions, engine calls and page messages can be compared because the page and the engine write
// to the same list.
class ScriptedView final : public GrantDialogsView {
public:
    // The log is kept by reference, so it has to outlive the view. The flow tests declare it first
    // for that reason, which makes it the last of these objects to be destroyed.
    ScriptedView(Log& log, Answers answers)
        : _log(log)
        , _a(std::move(answers))
    {}
    // Answers with a copy of the proposed draft after the row's callback has changed it, the way a
    // user starts from prefilled fields. The log is written before that change, so it shows what
    // the flow proposed and not what the row chose.
    QCoro::Task<std::optional<GrantDraft>> askAddHostAccess(AddDialogInputs in) override
    {
        QStringList ids;
        for (const Host& h : in.hosts)
            ids << QString::number(h.id);
        // A missing host choice is written as -1, since the seeded hosts have the ids 11 to 13 and
        // cannot collide with it. The fingerprint is reduced to shown or none here; its exact text
        // is checked where the elevated confirmation logs it.
        _log << QStringLiteral("add dialog hosts=%1 chosen=%2 user=%3 key=%4")
                    .arg(ids.join(u','), QString::number(in.initial.hostId.value_or(-1)), in.initial.remoteUsername,
                         in.memberKeyFingerprint ? QStringLiteral("shown") : QStringLiteral("none"));
        lastAddInputs = in;
        // A std::nullopt result is how a cancelled dialog looks to the flow. It is returned before
        // the callback runs, so a cancelled row cannot change a draft.
        if (!_a.openAdd)
            co_return std::nullopt;
        GrantDraft d = in.initial;
        if (_a.add)
            _a.add(d);
        co_return d;
    }
    // Works as the Add answer does, but logs just the Windows flag, because that flag decides
    // which privilege choices the dialog offers. The draft itself is covered by the rule tables
    // and by the body of the PUT request.
    QCoro::Task<std::optional<GrantDraft>> askEditHostAccess(EditDialogInputs in) override
    {
        _log << QStringLiteral("edit dialog windows=") + yes(in.windows);
        if (!_a.openEdit)
            co_return std::nullopt;
        GrantDraft d = in.initial;
        if (_a.edit)
            _a.edit(d);
        co_return d;
    }
    QCoro::Task<bool> confirmElevatedPrivilege(ElevatedConfirmation ask) override
    {
        // The member key has three forms in this line: "-" when the flow does not ask for it to be
        // shown, "unreadable" when it should be shown but has no fingerprint, and otherwise the
        // fingerprint itself. Add rows expect the fingerprint, Edit rows expect "-".
        _log << QStringLiteral("confirm elevated %1 on %2 windows=%3 memberKey=%4 adminKeyWarning=%5 sudo=%6")
                    .arg(ask.remoteUsername, ask.hostLabel, yes(ask.windows),
                         ask.showMemberKey ? ask.memberKeyFingerprint.value_or("unreadable") : QStringLiteral("-"),
                         yes(ask.warning.has_value()), grantedSudoText(ask.sudo));
        co_return _a.elevated;
    }
    // The flows under test ask this question here and not through the page. RecordingPage logs its
    // own version with the prefix "page:", so a question sent the wrong way shows up as a
    // different line.
    QCoro::Task<bool> confirmExistingAccount(QString user, QString host) override
    {
        _log << QStringLiteral("confirm existing %1 on %2").arg(user, host);
        co_return _a.existing;
    }
    std::optional<AddDialogInputs> lastAddInputs;

private:
    Log& _log;
    Answers _a;
};

// The member host-access page as the flows see it.
class RecordingPage final : public QObject, public HostAccessPage {
public:
    // Shares the log with the view and the engine by reference and takes its own copy of the
    // answers, so destroying the page in the middle of a flow leaves the lines written so far
    // intact.
    RecordingPage(Log& log, Answers answers)
        : _log(log)
        , _a(std::move(answers))
    {}
    bool isShown() const override { return shown; }
    // Logs the question and declines it. None of the expected logs holds such a general question,
    // so a flow that began to ask one would both stop at the refusal and fail the comparison.
    QCoro::Task<bool> ask(Question question) override
    {
        _log << QStringLiteral("confirm ") + question.message;
        co_return false;
    }
    // The grant editor confirms elevated rights through its view, with the key and the exact sudo.
    // This page version is answered with a refusal and a distinct line, so that using it instead
    // cannot go unnoticed.
    QCoro::Task<bool> confirmPasswordlessSudo(ElevatedConfirmation) override
    {
        _log << QStringLiteral("confirm passwordless through the page");
        co_return false;
    }
    // The text logged holds the button label, the address and the whole message, so the rows pin
    // down which host record the address came from and whether the Linux or the Windows wording
    // was chosen.
    QCoro::Task<std::optional<QString>> askSudoPassword(SudoPasswordAsk ask) override
    {
        _log << QStringLiteral("password %1 @ %2: %3").arg(ask.actionLabel, ask.hostAddress, ask.message);
        co_return _a.password;
    }
    QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) override
    {
        _log << QStringLiteral("page: existing account %1 on %2").arg(remoteUsername, hostLabel);
        co_return false;
    }
    // Writes the pinned and the offered fingerprint in the order old to new and answers from
    // trustChangedKey, which is false unless a row says otherwise. A key change is therefore
    // refused by default.
    QCoro::Task<bool> confirmChangedMemberKey(MemberKeyChange change) override
    {
        _log << QStringLiteral("member key changed for %1: %2 -> %3")
                    .arg(change.member, change.pinnedFingerprint, change.fingerprint);
        co_return _a.trustChangedKey;
    }
    // Returns a real controller and turns its signals into log lines. Each change writes one line:
    // the outcome once it is finished, otherwise the label of the latest step. A change before the
    // first step writes nothing.
    std::shared_ptr<AccessProgressController> showAccessProgress(QString title, QString subtitle) override
    {
        _log << QStringLiteral("progress %1 | %2").arg(title, subtitle);
        auto progress = std::make_shared<AccessProgressController>();
        AccessProgressController* p = progress.get();
        // The page is the context object of the connection, so Qt drops the connection when the
        // page is destroyed and a late step cannot reach a dead log reference through it. The
        // lambda holds the plain pointer p: holding the shared pointer would make the controller
        // own itself through its own connection and never be freed.
        QObject::connect(p, &AccessProgressController::changed, this, [this, p] {
            // The finished state is tested before the steps because the steps are still there
            // after the end. A controller that changes again after finishing writes a second
            // outcome, which is how "finish ok" followed by "finish failed: refused by test"
            // arises in the Edit rows.
            if (p->finished())
                _log << (p->success() ? QStringLiteral("finish ok")
                                      : QStringLiteral("finish failed: ") + p->message().value_or("-"));
            else if (!p->steps().isEmpty())
                _log << QStringLiteral("step ") + p->steps().last().label;
        });
        return progress;
    }
    // Only leaves a mark in the log; it fetches nothing. Requests seen by the fake service after a
    // flow therefore come from the flow and the real providers and not from the page.
    QCoro::Task<> reloadMemberHostAccess() override
    {
        _log << QStringLiteral("reload grants and members");
        co_return;
    }
    // The second argument is accepted to match the interface and left out of the log, so the rows
    // compare the message text alone.
    void notify(QString text, int) override { _log << QStringLiteral("snack ") + text; }
    bool shown = true;

private:
    Log& _log;
    Answers _a;
};

// The engine's answers for a row.
struct EngineScript {
    // Counted down by createAccess. With 1 the first run reports the account as existing and the
    // second goes through, which is the shape of a confirmed takeover.
    int existsTimes = 0;                             // createAccess raises "exists" this many times first
    QString createStatus = QStringLiteral("active"); // the payload's status
    std::optional<QString> createError;              // its provisioning_error
    std::optional<QString> raise;                    // both operations raise this instead
    RemoteHostLifecycleResult enableResult{LifecycleStatus::active};
    bool closesPage = false; // the administrator closes the page while the operation runs
};

// Replaces everything that would open an SSH connection. It records what it is asked to do,
// reports one step, and then answers or throws as the script says, so a flow can be checked
// without any remote machine.
class FakeEngine final : public HostAccessEngine {
public:
    std::function<void()> closePage;
    FakeEngine(Log& log, EngineScript script)
        : _log(log)
        , _s(std::move(script))
    {}
    // Builds the login from the host it is handed and writes no log line, so the expected logs do
    // not have to mention it.
    QCoro::Task<SshLogin> loginFor(Host host) override
    {
        co_return SshLogin::from(ConnectionDetails(Json{
            {"host", host.hostname.toStdString()}, {"port", host.port}, {"username", host.username.toStdString()}}));
    }
    // The order inside matters: the call is logged and stored before any throw, and one step is
    // reported first, so even a failing run leaves its "create" line, its request and "step detect
    // remote OS" behind. A scripted raise wins over the existing-account answer.
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest r, OnStep onStep) override
    {
        _log << QStringLiteral("create %1 level=%2 confirmedExisting=%3 password=[%4]")
                    .arg(r.remoteUsername, r.sudoLevel.word(), yes(r.ownerConfirmedExistingAccount), r.sudoPassword);
        creates << r;
        onStep(RemoteProvisionStep{QStringLiteral("detect remote OS"), {}, 0, {}, {}, true});
        if (_s.closesPage)
            closePage();
        if (_s.raise)
            throw RemoteHostError(*_s.raise);
        // The counter is compared before it is lowered. For existsTimes = 1 the first call sees 1,
        // throws and leaves 0; the second sees 0 and falls through to the payload. The default 0
        // never throws.
        if (_s.existsTimes-- > 0)
            throw RemoteAccountExistsError(r.remoteUsername);
        Json payload = Json::object();
        payload["status"] = _s.createStatus.toStdString();
        // Without an error text the key is still present, holding JSON null. The row that expects
        // "Setup failed." relies on this: the flow has to fall back to its own words when the
        // status is bad and no reason is given.
        payload["provisioning_error"] = _s.createError ? Json(_s.createError->toStdString()) : Json(nullptr);
        payload["capabilities"] = r.capabilities.toJson();
        co_return payload;
    }
    // Mirrors createAccess for the Edit flow: log, store, one step, then the scripted failure or
    // result. The key is logged as given or none, because the point is that the grant's stored
    // public key travels along; its exact value is compared in putBodyIsFlat.
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest r, OnStep onStep) override
    {
        _log << QStringLiteral("enable %1 level=%2 marker=%3 key=%4 password=[%5]")
                    .arg(r.remoteUsername, r.sudoLevel.word(), r.marker, r.publicKey.isEmpty() ? "none" : "given",
                         r.sudoPassword);
        enables << r;
        onStep(RemoteProvisionStep{QStringLiteral("install authorized key"), {}, 0, {}, {}, true});
        if (_s.closesPage)
            closePage();
        if (_s.raise)
            throw RemoteHostError(*_s.raise);
        co_return _s.enableResult;
    }
    // Having no co_return, this is an ordinary function and not a coroutine, so it throws at the
    // call itself and not when the task is awaited. The same holds for the three operations below.
    // An editor flow that reached one of them would leave its expected path at once.
    QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest, OnStep) override
    {
        throw std::logic_error("the grant editor never verifies");
    }
    QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest) override
    {
        throw std::logic_error("the grant editor never disables");
    }
    QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest, OnStep) override
    {
        throw std::logic_error("the grant editor never rotates");
    }
    QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest) override
    {
        throw std::logic_error("the grant editor never revokes");
    }
    // Kept for addFlow, which walks the list afterwards and compares ids, member key and host of
    // each request. A flow asked to run twice over an existing account leaves two entries here.
    QList<RemoteHostProvisionRequest> creates;
    QList<RemoteHostLifecycleRequest> enables;

private:
    Log& _log;
    EngineScript _s;
};

// The standard member with a readable key. The extra object is merged over it by top-level key, so
// {'user_name':'Jo'} replaces the name and leaves the rest. The row for a member without e-mail
// and name builds its own object, since merging can add and replace keys but not remove them.
Json member(const char* extra = "")
{
    Json m = js("{'id':17,'user_id':23,'user_email':'John.Doe@grants.test','user_name':'John Doe'}");
    m["user_public_key"] = kMemberKey.toStdString();
    const QByteArray more(extra);
    // An empty extra is the normal case and has to be skipped, because js would throw on an empty
    // text.
    if (!more.isEmpty())
        m.update(js(more.constData()));
    return m;
}

// An active grant on host 11 as the service lists it, read.
Grant activeGrant(const char* extra = "")
{
    // The baseline that every Edit test departs from: Linux, no sudo, one allowed address,
    // terminal and SFTP on, all forwards off. Changing a value here shifts the meaning of many
    // rows. The order of the two resource limits matters as well, as touchesHost compares against
    // it.
    Json g = js("{'id':7,'host_id':11,'status':'active','host_label':'web','hostname':'web.grants.test','port':2222,"
                "'remote_username':'korv_john_doe','public_key':'ssh-ed25519 AAAA managed','remote_os':'linux',"
                "'role':'developer','sudo_level':'none','passwordless_sudo':false,'sudo_commands':[],"
                "'allowed_ips':['203.0.113.10'],'resource_limits':{'max_processes':50,'memory_mb':512},"
                "'allow_terminal':true,'allow_sftp':true,'allow_port_forwarding':false,"
                "'allow_port_forward_local':false,'allow_port_forward_remote':false,"
                "'allow_port_forward_dynamic':false,'allow_password_change':false,'allow_ssh_key_change':false,"
                "'allow_shell_change':false,'allow_authorized_keys_modification':false,'allow_snippets':true,"
                "'allow_file_upload':false,'allow_file_download':true,'allow_clipboard_paste':true,"
                "'command_policy_enabled':false,'blocked_command_keys':[],'custom_blocked_commands':[]}");
    const QByteArray more(extra);
    // Merging replaces whole values: an extra 'resource_limits' would drop both limits of the
    // baseline and not combine with them. A null, as in {'id':null}, overwrites the value but
    // keeps the key.
    if (!more.isEmpty())
        g.update(js(more.constData()));
    return grantOf(g);
}

// One row of the Add table. Members left out of the designated initialisers keep the defaults
// below, so the shortest row, with just an expected log, is a full successful setup on the first
// own host.
struct AddFlow {
    Answers answers;
    EngineScript engine;
    QString hostsSeed = QStringLiteral("own"); // "own": hosts 11 (Linux), 12 (Windows), team host 13; "team": only 13
    // The leading colons are needed: inside the struct the name means this very field, which hides
    // the free function that builds the standard member.
    Json member = ::member();
    Log expected;
    QStringList reports = {}; // the crash reports taken
};

// One row of the Edit table. It also lists the service requests in full, since here the order of
// host read, save and refetch is part of the behaviour under test.
struct EditFlow {
    Grant grant = activeGrant();
    Answers answers;
    EngineScript engine;
    // Any value but 200 makes the fake service answer the PUT with the message "refused by test";
    // 200 answers with the grant's id.
    int putStatus = 200;
    Log expected;
    QStringList requests; // the fake service's request lines after the flow
    QStringList reports = {};
    bool busyBefore = false; // the grant runs another operation when Save is pressed
};

} // namespace

// QTest stores column values in a QVariant, so both row types have to be known to the meta-type
// system before addColumn uses them. The macro belongs at global scope, which is why it stands
// after the unnamed namespace has been closed.
Q_DECLARE_METATYPE(AddFlow)
Q_DECLARE_METATYPE(EditFlow)

class TestHostAccessDialogs : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    std::unique_ptr<StartupHarness> _h;

    // The request lines without sign-in and settings traffic. Those depend on the start of the app
    // and not on the flow, so leaving them in would make the exact comparison in editFlow depend
    // on unrelated work.
    QStringList serviceRequests()
    {
        QStringList out;
        for (const QString& l : _fake.requestLines())
            if (!l.contains(QStringLiteral("/auth/")) && !l.contains(QStringLiteral("/settings")))
                out << l;
        return out;
    }
    // Every match overwrites the one before, so the latest request to the path wins, whatever its
    // method. With no match the result is an empty object, which then fails the size check in the
    // caller.
    QJsonObject lastBody(const QString& path)
    {
        QJsonObject out;
        for (const QJsonValue& r : _fake.requests())
            if (r.toObject().value("path").toString() == path)
                out = QJsonDocument::fromJson(r.toObject().value("body").toString().toUtf8()).object();
        return out;
    }
    void seedHosts(const QString& which);

private slots:
    // QTest calls initTestCase once for the whole class, and init and cleanup around every single
    // table row. Each row therefore starts with its own harness and a freshly reset service, and
    // rows may be run alone or in any order.
    void initTestCase();
    void init();
    void cleanup();

    void defaultRemoteUsernames_data();
    void defaultRemoteUsernames();
    void choicesBySystem_data();
    void choicesBySystem();
    void summaryTexts_data();
    void summaryTexts();
    void submitRule_data();
    void submitRule();
    void remoteForwardAloneInCapabilities();
    void fingerprintOfTheMemberKey();
    void portForwardReading_data();
    void portForwardReading();
    void touchesHost_data();
    void touchesHost();
    void putBodyIsFlat();

    void addFlow_data();
    void addFlow();
    void editFlow_data();
    void editFlow();

    void addDialogAsAUserMeetsIt();
    void limitedSudoWithoutCommandsKeepsTheDialogOpen();
    void editDialogOffersTheHostsChoices();
    void iUnderstandFollowsTheTickBox();
    void confirmationNamesTheExactSudo_data();
    void confirmationNamesTheExactSudo();
    void teamDetailShowsTheOwnKeyAsTheOwnerSeesIt();

    void pictures_data();
    void pictures();
    void korvaneOnlyRestrictionsAreLabelled_data();
    void korvaneOnlyRestrictionsAreLabelled();
};

void TestHostAccessDialogs::initTestCase()
{
    // One service process or server is shared by all rows, and init resets its contents. The error
    // string is part of the message because without a running service every later test would fail
    // for a reason that is hard to see.
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

void TestHostAccessDialogs::init()
{
    // The sequence is fixed: the service is emptied, the user is seeded, and only then can the
    // harness be pointed at it and log in. Logging in before the seed would find no account.
    QVERIFY(_fake.reset());
    QVERIFY(_fake.seed(QJsonObject{
        {"users",
         QJsonArray{QJsonObject{
             {"email", kOwner}, {"password", kPassword}, {"name", "Olivia Owner"}, {"vault", fakeVaultPayload()}}}}}));
    _h = std::make_unique<StartupHarness>(_fake.apiUrl());
    _h->makeRegistry();
    await(_h->registry->read(authProvider).login(kOwner, kPassword));
    // Drops the login's own requests, so that lists read later begin with what the test itself
    // causes.
    QVERIFY(_fake.clearRequests());
}

void TestHostAccessDialogs::cleanup()
{
    // The pointer is empty when init stopped at a failed check before the harness existed. When
    // there is one, its core is taken down first and the object released after that.
    if (_h)
        _h->destroyCore();
    _h.reset();
}

// Host 13 is always seeded and is a team host; "own" puts 11 and 12 in front of it. Since the
// flows offer own hosts alone, "team" leaves the Add flow with nothing to offer although the host
// list is not empty.
void TestHostAccessDialogs::seedHosts(const QString& which)
{
    QJsonArray hosts;
    // The host name is derived from the label, so "web" becomes web.grants.test with port 2222.
    // The password questions in both flow tables repeat exactly this address, and the login name
    // is "admin" for each host.
    const auto host = [](int id, const char* label, const char* os, bool team) {
        return QJsonObject{{"user_email", kOwner}, {"id", id},
                           {"label", label},       {"hostname", QString::fromLatin1(label) + ".grants.test"},
                           {"port", 2222},         {"username", "admin"},
                           {"remote_os", os},      {"is_team_host", team}};
    };
    if (which == QLatin1String("own")) {
        hosts << host(11, "web", "linux", false) << host(12, "win", "windows", false);
    }
    hosts << host(13, "shared", "linux", true);
    QVERIFY(_fake.seed(QJsonObject{{"hosts", hosts}}));
    // Clears what seeding may have recorded, so the first line in the list is the flow's own GET
    // /api/hosts, as addFlow checks by position.
    QVERIFY(_fake.clearRequests());
}

// ---- rules

void TestHostAccessDialogs::defaultRemoteUsernames_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("expected");
    // The table covers the order of sources: e-mail before name before id. In this row the local
    // part John.Doe wins over the name Jo, is lowered in case, and its dot becomes an underscore.
    QTest::addRow("e-mail local part John.Doe") << "{'user_email':'John.Doe@x.test','user_name':'Jo','id':3}"
                                                << "korv_john_doe";
    QTest::addRow("neither e-mail nor name: the id 42") << "{'id':42}"
                                                        << "korv_42";
    QTest::addRow("no e-mail: the name, blanks replaced") << "{'user_name':'Mia Member','id':3}"
                                                          << "korv_mia_member";
    // Traced by character: a-b_c stays, + becomes an underscore, d stays, the dot and the é become
    // one underscore each, which gives a-b_c_d__ behind the prefix. The é counts as one character
    // and not as its two UTF-8 bytes.
    QTest::addRow("hyphen and underscore kept, others replaced") << "{'user_email':'a-b_c+d.é@x'}"
                                                                 << "korv_a-b_c_d__";
    // The proposal is not cut to a permitted length. Too long a name is met later by
    // validateRemoteUsername, after the dialog, as a row of addFlow shows, so the administrator
    // sees the full name and can change it.
    QTest::addRow("long local part is not shortened") << "{'user_email':'averyveryverylonglocalpartofthirtysix@x'}"
                                                      << "korv_averyveryverylonglocalpartofthirtysix";
}

void TestHostAccessDialogs::defaultRemoteUsernames()
{
    QFETCH(QString, member);
    QFETCH(QString, expected);
    QCOMPARE(defaultRemoteUsername(teamMemberOf(js(member.toUtf8().constData()))), expected);
}

void TestHostAccessDialogs::choicesBySystem_data()
{
    QTest::addColumn<QString>("os"); // "<none>": no value
    QTest::addColumn<QStringList>("privileges");
    QTest::addColumn<QString>("platform");
    const QStringList sudo{"none No sudo", "limited_passwordless_sudo Limited sudo",
                           "passwordless_sudo Passwordless sudo"};
    QTest::addRow("Linux") << "Linux 6.1" << sudo << "Linux account";
    // Windows is found inside a longer text and without regard to case, and it has two choices
    // where the others have three. Its administrator choice carries the same stored level as
    // passwordless sudo, with another label.
    QTest::addRow("Windows in any case") << "Microsoft WINDOWS Server"
                                         << QStringList{"none Standard user", "passwordless_sudo Local administrator"}
                                         << "Windows local user";
    QTest::addRow("Darwin") << "darwin" << sudo << "macOS account";
    QTest::addRow("no remote OS") << "<none>" << sudo << "remote account";
    QTest::addRow("a distribution's name alone is Linux") << "Ubuntu 22.04.4 LTS" << sudo << "Linux account";
    // A system that is neither Windows nor known by name still gets the sudo choices; just the
    // account wording turns neutral. The choices thus depend on Windows or not, while the label
    // knows more systems.
    QTest::addRow("another system") << "FreeBSD 14" << sudo << "remote account";
}

void TestHostAccessDialogs::choicesBySystem()
{
    QFETCH(QString, os);
    QFETCH(QStringList, privileges);
    QFETCH(QString, platform);
    const std::optional<QString> remoteOs = os == QLatin1String("<none>") ? std::nullopt : std::optional(os);
    QStringList got;
    // Level name and label are joined into one text so that a single comparison covers the stored
    // value, the visible words and the order of the choices.
    for (const PrivilegeChoice& c : privilegeChoices(hostIsWindows(remoteOs)))
        got << sudoLevelName(c.level) + u' ' + c.label;
    QCOMPARE(got, privileges);
    QCOMPARE(hostPlatformLabel(remoteOs), platform);
}

void TestHostAccessDialogs::summaryTexts_data()
{
    // The function under test is called while the table is built, and the test merely compares two
    // texts. A new row needs nothing but the call and its result, but an exception thrown by such
    // a call comes from this function and not from a named row.
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    QTest::addRow("no sudo commands") << limitedSudoSummary({}) << "No commands configured";
    QTest::addRow("one sudo command, singular") << limitedSudoSummary({"/usr/bin/id"}) << "1 command allowed";
    QTest::addRow("three sudo commands") << limitedSudoSummary({"/a", "/b", "/c"}) << "3 commands allowed";
    // The flag in the second argument changes the closing words alone: false speaks of
    // provisioning and true of saving. Once commands exist, they are listed and the flag no longer
    // shows.
    QTest::addRow("empty sudo tooltip, Add")
        << limitedSudoTooltip({}, false) << "Configure allowed sudo commands before provisioning.";
    QTest::addRow("empty sudo tooltip, Edit")
        << limitedSudoTooltip({}, true) << "Configure allowed sudo commands before saving.";
    QTest::addRow("sudo tooltip lists the commands") << limitedSudoTooltip({"/a x", "/b"}, false) << "/a x\n/b";
    QTest::addRow("any source IP") << allowedIpsSummary({}) << "Any source IP";
    QTest::addRow("one source") << allowedIpsSummary({"203.0.113.10"}) << "1 source allowed";
    QTest::addRow("two sources") << allowedIpsSummary({"203.0.113.10", "198.51.100.0/24"}) << "2 sources allowed";
    QTest::addRow("no address restriction tooltip") << allowedIpsTooltip({}) << "No source IP restriction.";
    QTest::addRow("no limits") << resourceLimitsSummary(Json::object()) << "No OS limits";
    QTest::addRow("one limit") << resourceLimitsSummary(js("{'max_logins':2}")) << "1 limit configured";
    // Two things at once: the limits appear in the order in which they were written, as sorting
    // would put max_logins first, and the number 512 and the text '2' are printed alike, without
    // quotes.
    QTest::addRow("limits tooltip in map order")
        << resourceLimitsTooltip(js("{'memory_mb':512,'max_logins':'2'}")) << "memory_mb: 512\nmax_logins: 2";
    QTest::addRow("no limits tooltip") << resourceLimitsTooltip(Json::object()) << "No resource limits configured.";
}

void TestHostAccessDialogs::summaryTexts()
{
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
}

void TestHostAccessDialogs::submitRule_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("os");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("contains");
    // The refusal depends on level, commands and system together. Limited sudo needs at least one
    // command, and the same level with the same command passes on Linux but not on Windows.
    QTest::addRow("limited sudo without commands") << "limited_passwordless_sudo" << QStringList{} << "linux" << true
                                                   << "Configure at least one limited sudo command.";
    QTest::addRow("limited sudo with a command")
        << "limited_passwordless_sudo" << QStringList{"/usr/bin/id"} << "linux" << false << "";
    // The expected part is empty, which every text contains, so this row checks that there is a
    // refusal and leaves its wording open.
    QTest::addRow("limited sudo on Windows, even with commands")
        << "limited_passwordless_sudo" << QStringList{"/usr/bin/id"} << "windows" << true << "";
    QTest::addRow("passwordless sudo") << "passwordless_sudo" << QStringList{} << "linux" << false << "";
    QTest::addRow("no sudo") << "none" << QStringList{} << "windows" << false << "";
}

void TestHostAccessDialogs::submitRule()
{
    QFETCH(QString, level);
    QFETCH(QStringList, commands);
    QFETCH(QString, os);
    QFETCH(bool, refused);
    QFETCH(QString, contains);
    GrantDraft d;
    // The level is set through choosePrivilege and not by assigning the field, because that call
    // also brings the passwordless flag into line. The value() call throws if a row names a level
    // that does not exist.
    d.choosePrivilege(sudoLevelNamed(level).value());
    d.limitedSudoCommands = commands;
    const auto why = submitRefusal(d, os);
    QCOMPARE(why.has_value(), refused);
    if (why)
        QVERIFY2(why->contains(contains), qPrintable(*why));
}

// The draft turns on the remote forward alone. The separate combined flag in the request stays
// false, yet the JSON sent to the service reports 'allow_port_forwarding' as true, so the combined
// value is worked out while writing and not copied from the field.
void TestHostAccessDialogs::remoteForwardAloneInCapabilities()
{
    GrantDraft d;
    d.hostId = 11;
    d.remoteUsername = QStringLiteral("korv_x");
    d.capabilities.allowPortForwardRemote = true;
    const RemoteHostProvisionRequest r = addProvisionRequest(
        RemoteHostProvisionRequest{
            .teamId = 4, .memberId = 17, .memberUserId = 23, .host = Host(11, "web", "web.example")},
        d, QStringLiteral("pw"));
    QCOMPARE(r.capabilities.allowPortForwarding, false);
    QCOMPARE(r.capabilities.allowPortForwardRemote, true);
    QCOMPARE(r.capabilities.allowPortForwardLocal, false);
    QCOMPARE(r.capabilities.allowPortForwardDynamic, false);
    const Json caps = r.capabilities.toJson(); // the create payload's "capabilities"
    QCOMPARE(caps["allow_port_forward_remote"].get<bool>(), true);
    QCOMPARE(caps["allow_port_forwarding"].get<bool>(), true);
    QCOMPARE(caps["allow_file_upload"].get<bool>(), false);
    QCOMPARE(caps["allow_snippets"].get<bool>(), true);
    // Neither the draft nor the request template names a shell, so this is the default. The marker
    // below is composed of the template's team, member and user ids and the draft's host id, 4,
    // 17, 23 and 11; editFlow expects the same text in its enable lines.
    QCOMPARE(r.shell, QStringLiteral("/bin/bash"));
    QCOMPARE(r.marker(), QStringLiteral("team:4 member:17 host:11 user:23"));
}

void TestHostAccessDialogs::fingerprintOfTheMemberKey()
{
    // The same text ssh-keygen -l prints for a key: "SHA256:" and unpadded base64 of the digest.
    const QByteArray digest = QCryptographicHash::hash(QByteArray(32, 'm'), QCryptographicHash::Sha256);
    // A digest has 32 bytes, whose base64 form is 44 characters with one "=" at the end. The
    // padding is left off, so 43 characters follow the prefix.
    QCOMPARE(vaultKeyFingerprint(kMemberKey),
             QStringLiteral("SHA256:") + QString::fromLatin1(digest.toBase64(QByteArray::OmitTrailingEquals)));
    // One byte short of a key is refused, as are text that is no base64 and an empty value. Each
    // yields no fingerprint, which a dialog can show as missing, and not a fingerprint of
    // something that is no key.
    QVERIFY(!vaultKeyFingerprint(QString::fromLatin1(QByteArray(31, 'm').toBase64())));
    QVERIFY(!vaultKeyFingerprint(QStringLiteral("not base64 !")));
    QVERIFY(!vaultKeyFingerprint(QString()));
    QCOMPARE(ownKeyLine(std::nullopt, *lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}})),
             QStringLiteral("Your vault key: locked"));
}

void TestHostAccessDialogs::portForwardReading_data()
{
    QTest::addColumn<QString>("grant");
    QTest::addColumn<QString>("kinds"); // local remote dynamic as 0/1
    // Grants may carry one combined flag or three separate ones. The combined flag counts for
    // Local and only when the separate keys are absent: with them present, as in the second row,
    // Local reads off although the combined flag is true.
    QTest::addRow("older combined flag alone opens Local only") << "{'allow_port_forwarding':true}"
                                                                << "100";
    QTest::addRow("own keys win over the combined flag")
        << "{'allow_port_forwarding':true,'allow_port_forward_local':false,'allow_port_forward_remote':true}"
        << "010";
    QTest::addRow("nothing: all off") << "{}"
                                      << "000";
    // Only a JSON boolean opens a forward. The text 'true' is read as off, so a wrongly typed
    // value grants nothing.
    QTest::addRow("text true is not true") << "{'allow_port_forward_dynamic':'true'}"
                                           << "000";
}

void TestHostAccessDialogs::portForwardReading()
{
    QFETCH(QString, grant);
    QFETCH(QString, kinds);
    const Grant g = grantOf(js(grant.toUtf8().constData()));
    // The three answers are joined to one text in the fixed order local, remote, dynamic, so a
    // failure shows at once which kind differs.
    QCOMPARE(yes(grantAllowsPortForward(g, "local")) + yes(grantAllowsPortForward(g, "remote")) +
                 yes(grantAllowsPortForward(g, "dynamic")),
             kinds);
}

// Decides whether saving needs the host: true means a password question and a run of the engine,
// false means that the PUT alone is enough. Each row edits a draft copied from the grant, so what
// counts is the difference from that grant and not from the defaults of a new draft.
void TestHostAccessDialogs::touchesHost_data()
{
    QTest::addColumn<QString>("grantExtra");
    QTest::addColumn<std::function<void(GrantDraft&)>>("change");
    QTest::addColumn<bool>("touches");
    using C = std::function<void(GrantDraft&)>;
    QTest::addRow("nothing changed") << "" << C([](GrantDraft&) {}) << false;
    QTest::addRow("app role only") << "" << C([](GrantDraft& d) { d.chooseRole(GrantRole::operator_); }) << false;
    QTest::addRow("command restrictions only") << "" << C([](GrantDraft& d) {
        d.commandRestrictionsEnabled = true;
        d.blockedCommandKeys = {"linux.firewall.ufw"};
        d.customBlockedCommands = {"rm"};
    }) << false;
    // The grant has uploads on and snippets off, unlike a fresh set of capabilities. The draft
    // copies both, so nothing differs; a comparison with defaults would ask for a password
    // although the user changed nothing.
    QTest::addRow("copied flags of the grant differ from the defaults")
        << "{'allow_file_upload':true,'allow_snippets':false}" << C([](GrantDraft&) {}) << false;
    QTest::addRow("terminal off") << "" << C([](GrantDraft& d) { d.capabilities.allowTerminal = false; }) << true;
    QTest::addRow("SFTP off") << "" << C([](GrantDraft& d) { d.capabilities.allowSftp = false; }) << true;
    QTest::addRow("local forward") << "" << C([](GrantDraft& d) { d.capabilities.allowPortForwardLocal = true; })
                                   << true;
    QTest::addRow("remote forward") << "" << C([](GrantDraft& d) { d.capabilities.allowPortForwardRemote = true; })
                                    << true;
    QTest::addRow("dynamic SOCKS") << "" << C([](GrantDraft& d) { d.capabilities.allowPortForwardDynamic = true; })
                                   << true;
    QTest::addRow("password change") << "" << C([](GrantDraft& d) { d.capabilities.allowPasswordChange = true; })
                                     << true;
    QTest::addRow("SSH key change") << "" << C([](GrantDraft& d) { d.capabilities.allowSshKeyChange = true; }) << true;
    QTest::addRow("shell change") << "" << C([](GrantDraft& d) { d.capabilities.allowShellChange = true; }) << true;
    QTest::addRow("authorized keys") << ""
                                     << C([](GrantDraft& d) { d.capabilities.allowAuthorizedKeysModification = true; })
                                     << true;
    QTest::addRow("sudo commands") << "" << C([](GrantDraft& d) { d.limitedSudoCommands = {"/usr/bin/id"}; }) << true;
    QTest::addRow("allowed addresses") << "" << C([](GrantDraft& d) { d.allowedIps << "198.51.100.0/24"; }) << true;
    // The limits hold equal values, but the comparison also looks at the order of the keys. The
    // grant has max_processes before memory_mb, so the reversed order counts as a change, while
    // the next row, written in the grant's order, does not.
    QTest::addRow("same limits in another order")
        << "" << C([](GrantDraft& d) { d.resourceLimits = js("{'memory_mb':512,'max_processes':50}"); }) << true;
    QTest::addRow("same limits in the same order")
        << "" << C([](GrantDraft& d) { d.resourceLimits = js("{'max_processes':50,'memory_mb':512}"); }) << false;
    QTest::addRow("level") << "" << C([](GrantDraft& d) { d.choosePrivilege(SudoLevel::passwordless); }) << true;
    // The stored level is passwordless already and the flag beside it is false. Choosing the same
    // level sets the flag, so the flag is the sole difference, and that alone sends the change to
    // the host.
    QTest::addRow("passwordless flag alone")
        << "{'sudo_level':'passwordless_sudo','passwordless_sudo':false}"
        << C([](GrantDraft& d) { d.choosePrivilege(SudoLevel::passwordless); }) << true;
    // An unknown word survives reading and saving untouched, so it must not look like a change.
    // Replacing it with a known level, as in the next row, does.
    QTest::addRow("a level the client does not know, kept")
        << "{'sudo_level':'root_always'}" << C([](GrantDraft&) {}) << false;
    QTest::addRow("a level chosen in place of an unknown one")
        << "{'sudo_level':'root_always'}" << C([](GrantDraft& d) { d.choosePrivilege(SudoLevel::none); }) << true;
    // The separate keys are null, so the grant opens Local through the combined flag. Even an
    // untouched draft counts as touching the host here, unlike one from a grant that has its own
    // keys.
    QTest::addRow("only the older combined flag, saved unchanged")
        << "{'allow_port_forwarding':true,'allow_port_forward_local':null,'allow_port_forward_remote':null,"
           "'allow_port_forward_dynamic':null}"
        << C([](GrantDraft&) {}) << true;
}

void TestHostAccessDialogs::touchesHost()
{
    QFETCH(QString, grantExtra);
    QFETCH(std::function<void(GrantDraft&)>, change);
    QFETCH(bool, touches);
    // The same path as in the Edit flow: the grant becomes a draft, the draft is changed, and
    // editChange computes what would be sent. Testing editTouchesHost on a change built by hand
    // would miss values that get lost in the copying.
    const Grant grant = activeGrant(grantExtra.toUtf8().constData());
    GrantDraft d = editDraftFromGrant(grant);
    change(d);
    QCOMPARE(editTouchesHost(grant, editChange(grant, d)), touches);
}

void TestHostAccessDialogs::putBodyIsFlat()
{
    // An "admin" grant on limited sudo switched to "No sudo": the role is kept, the old commands stay.
    const Grant grant = activeGrant("{'role':'admin','sudo_level':'limited_passwordless_sudo','passwordless_sudo':true,"
                                    "'sudo_commands':['/usr/bin/id'],'allow_file_upload':true}");
    GrantDraft d = editDraftFromGrant(grant);
    // Choosing no sudo clears the flag but keeps the command list, so the body below has level
    // none together with /usr/bin/id. Role admin, which the dialog has no choice for, must come
    // through as well.
    d.choosePrivilege(SudoLevel::none);
    // Turning on one separate forward makes the combined flag in the body true, although the grant
    // had it false.
    d.capabilities.allowPortForwardDynamic = true;
    const EditChange c = editChange(grant, d);
    const Json body = editPutBody(d, c);
    const Json expected =
        js("{'role':'admin','sudo_level':'none','passwordless_sudo':false,'sudo_commands':['/usr/bin/id'],"
           "'allowed_ips':['203.0.113.10'],'resource_limits':{'max_processes':50,'memory_mb':512},"
           "'command_policy_enabled':false,'blocked_command_keys':[],'custom_blocked_commands':[],"
           "'allow_terminal':true,'allow_sftp':true,'allow_port_forwarding':true,'allow_port_forward_local':false,"
           "'allow_port_forward_remote':false,'allow_port_forward_dynamic':true,'allow_password_change':false,"
           "'allow_ssh_key_change':false,'allow_shell_change':false,'allow_authorized_keys_modification':false,"
           "'allow_snippets':true,'allow_file_upload':true,'allow_file_download':true,'allow_clipboard_paste':true}");
    // The dumped texts are compared and not the objects, so the order of the keys and the type of
    // each value are checked too.
    QCOMPARE(QString::fromStdString(body.dump()), QString::fromStdString(expected.dump()));
    // The host request is built from the same change as the body, which keeps the machine and the
    // saved record in step. The public key is taken from the grant, as the edit does not create
    // one.
    const RemoteHostLifecycleRequest r = editLifecycleRequest(grant, Host(11, "web", "web.example"), {}, "m", c, "pw");
    QCOMPARE(r.limitedSudoCommands, QStringList{"/usr/bin/id"});
    QCOMPARE(r.publicKey, QStringLiteral("ssh-ed25519 AAAA managed"));
    QCOMPARE(r.capabilities.allowFileUpload, true);
    // A level the client does not know is sent back as it was read.
    const Grant unknown = activeGrant("{'sudo_level':'root_always'}");
    // The level is held as the word that was read, so saving an untouched draft writes root_always
    // back. Converting it to the nearest known level would silently alter the grant.
    const GrantDraft kept = editDraftFromGrant(unknown);
    QCOMPARE(QString::fromStdString(editPutBody(kept, editChange(unknown, kept))["sudo_level"].get<std::string>()),
             QStringLiteral("root_always"));
}

// ---- flows

void TestHostAccessDialogs::addFlow_data()
{
    // Each row is a complete event log, compared line by line. Reading a log from top to bottom
    // gives the order the flow must keep: dialog, elevated confirmation where needed, password,
    // progress, engine, outcome, reload. An extra or missing event fails the row.
    QTest::addColumn<AddFlow>("flow");
    const QString fp = *vaultKeyFingerprint(kMemberKey);
    // Shared by the rows on the Linux host. The address is that of the seeded host 11, and the
    // name is the proposed one, so a row that changes either has to spell out its own text.
    const QString sudoAsk =
        QStringLiteral("password Continue Setup @ web.grants.test:2222: Enter the sudo password for "
                       "the selected host account on web. Korvane will use it once to create "
                       "remote user korv_john_doe and install the managed SSH key.");
    const QString progress =
        QStringLiteral("progress Set Up Host Access | web · creates korv_john_doe and installs the managed SSH key");
    const QString dialog = QStringLiteral("add dialog hosts=11,12 chosen=11 user=korv_john_doe key=shown");
    const QString create =
        QStringLiteral("create korv_john_doe level=none confirmedExisting=0 password=[ pw with blanks ]");
    const Log reloads{"reload grants and members"};

    QTest::addRow("own hosts only, the first chosen, korv_ name: set up, then the reloads")
        << AddFlow{.expected = Log{dialog, sudoAsk, progress, create, "step detect remote OS", "finish ok"} + reloads};
    // The service does return a host here, the team host 13, but none that may be offered. The
    // flow ends before the dialog, and the empty log shows that no message is given either.
    QTest::addRow("only team hosts: no dialog, no message") << AddFlow{.hostsSeed = "team", .expected = {}};
    QTest::addRow("dialog cancelled: nothing more") << AddFlow{.answers = {.openAdd = false}, .expected = {dialog}};
    // Covers two things: the id 42 and not the user id 23 goes into the proposed name, and 40
    // letters are refused. The check comes after the dialog closed and before the host is read
    // again, a password is asked or the engine runs. The expected message is taken from the
    // validator, so its wording lives in one place.
    QTest::addRow("no e-mail, no name: korv_42; too long a name refused after the dialog")
        << AddFlow{.answers = {.add = [](GrantDraft& d) { d.remoteUsername = QString(40, u'a'); }},
                   .member = js("{'id':42,'user_id':23}"),
                   .expected = {"add dialog hosts=11,12 chosen=11 user=korv_42 key=none",
                                "snack " + *RemoteHostUserService::validateRemoteUsername(QString(40, u'a'))}};
    // The confirmation comes before the password question, so declining costs the administrator no
    // typing and the engine is not called. The exact command list is part of the question and not
    // just the fact that sudo is granted.
    QTest::addRow("limited sudo: the confirmation shows the member key; declined, no password")
        << AddFlow{.answers = {.add =
                                   [](GrantDraft& d) {
                                       d.choosePrivilege(SudoLevel::limitedPasswordless);
                                       d.limitedSudoCommands = {"/usr/bin/id"};
                                   },
                               .elevated = false},
                   .expected = {dialog,
                                "confirm elevated korv_john_doe on web windows=0 memberKey=" + fp +
                                    " adminKeyWarning=0 sudo=listed:/usr/bin/id"}};
    // The dialog opened on host 11, and the callback moves the draft to 12. All later texts must
    // follow the chosen host: its address, the administrator wording and the extra warning. The
    // engine still gets level passwordless_sudo, the stored name of the administrator choice.
    QTest::addRow("Windows host: administrator wording and the shared key file warning") << AddFlow{
        .answers = {.add =
                        [](GrantDraft& d) {
                            d.hostId = 12;
                            d.choosePrivilege(SudoLevel::passwordless);
                        }},
        .expected =
            Log{dialog,
                "confirm elevated korv_john_doe on win windows=1 memberKey=" + fp + " adminKeyWarning=1 sudo=every",
                "password Continue Setup @ win.grants.test:2222: Enter the Windows administrator password for "
                "the selected host account on win. Korvane will use it once to create remote user "
                "korv_john_doe and install the managed SSH key.",
                "progress Set Up Host Access | win · creates korv_john_doe and installs the managed SSH key",
                "create korv_john_doe level=passwordless_sudo confirmedExisting=0 password=[ pw with blanks ]",
                "step detect remote OS", "finish ok"} +
            reloads};
    // The engine's error does not end the progress display: the question is asked while it is
    // open, then the same request goes out again with confirmedExisting=1. The password is asked
    // for once and used for both runs.
    QTest::addRow("existing account confirmed: asked by name, run again with the confirmation")
        << AddFlow{.engine = {.existsTimes = 1},
                   .expected = Log{dialog, sudoAsk, progress, create, "step detect remote OS",
                                   "confirm existing korv_john_doe on web",
                                   "create korv_john_doe level=none confirmedExisting=1 password=[ pw with blanks ]",
                                   "step detect remote OS", "finish ok"} +
                       reloads};
    // With a refusal there is no second create line, and the outcome names the account and says it
    // was left alone. No reload follows, as nothing was recorded that a reload could show.
    QTest::addRow("existing account declined: nothing set up, nothing recorded") << AddFlow{
        .answers = {.existing = false},
        .engine = {.existsTimes = 1},
        .expected = {dialog, sudoAsk, progress, create, "step detect remote OS",
                     "confirm existing korv_john_doe on web",
                     "finish failed: Remote user korv_john_doe already exists and was left as it is. Nothing was set "
                     "up."}};
    QTest::addRow("password cancelled: nothing created")
        << AddFlow{.answers = {.password = std::nullopt}, .expected = {dialog, sudoAsk}};
    // The call itself succeeded and its payload reports the failure. The reloads run all the same,
    // since the service may now hold a grant with that failed status that the page has to show. No
    // crash report is taken, unlike when the engine throws.
    QTest::addRow("provisioning failed: the payload's error, the reloads still run") << AddFlow{
        .engine = {.createStatus = "provisioning_failed", .createError = "useradd failed"},
        .expected =
            Log{dialog, sudoAsk, progress, create, "step detect remote OS", "finish failed: useradd failed"} + reloads};
    QTest::addRow("failed without an error text: Setup failed.") << AddFlow{
        .engine = {.createStatus = "failed_needs_cleanup"},
        .expected =
            Log{dialog, sudoAsk, progress, create, "step detect remote OS", "finish failed: Setup failed."} + reloads};
    // A thrown error takes another way: it is reported, shown in the progress and in a snack
    // message, and the page is not reloaded, because no payload came back.
    QTest::addRow("engine raises: reported, failed, shown; no reloads")
        << AddFlow{.engine = {.raise = "Vault is locked."},
                   .expected = {dialog, sudoAsk, progress, create, "step detect remote OS",
                                "finish failed: Bad state: Vault is locked.", "snack Bad state: Vault is locked."},
                   .reports = {"report:teams/teams.createHostAccess"}};
}

void TestHostAccessDialogs::addFlow()
{
    QFETCH(AddFlow, flow);
    seedHosts(flow.hostsSeed);
    // Declared first, so it is destroyed last: the view, the page and the engine all hold
    // references to it.
    Log log;
    auto view = std::make_shared<ScriptedView>(log, flow.answers);
    // The page is held by a unique pointer and not placed on the stack, so that a script can
    // destroy it while a flow is still running. The link is what the flow holds in place of the
    // page itself.
    auto owned = std::make_unique<RecordingPage>(log, flow.answers);
    const HostAccessPageLink link(owned.get(), owned.get());
    FakeEngine engine(log, flow.engine);
    engine.closePage = [&owned] { owned.reset(); };
    // Only the engine is a fake. The API, the hosts and the key pins come from the harness, so the
    // flow sends real requests to the fake service, and these can be counted afterwards.
    HostAccessFlows holder(HostAccessFlows::Dependencies{
        .api = _h->registry->read(apiServiceProvider),
        .reporter = _h->registry->read(sentryReporterProvider),
        .engine = engine,
        .hosts = _h->registry->read(hostsProvider),
        .pins = _h->registry->read(memberKeyPinsProvider),
    });
    GrantDialogFlows flows({
        .api = _h->registry->read(apiServiceProvider),
        .hosts = _h->registry->read(hostsProvider),
        .engine = engine,
        .flows = holder,
    });
    // Login and start leave entries of their own. Clearing them here makes the "report:" lines
    // below belong to this flow alone.
    _h->log.clear();
    await(flows.addHostAccess(link, view, teamOf(js("{'id':4,'name':'Ops'}")), teamMemberOf(flow.member)));
    QCOMPARE(_h->log.filter(QStringLiteral("report:")), flow.reports);
    QCOMPARE(log, flow.expected);
    // The host list is fetched first, the chosen host again once the dialog closed with a valid name.
    const QStringList requests = serviceRequests();
    // Taking the first entry with value(0) gives an empty text when there were no requests, so the
    // check fails with a message and does not read past the end of the list.
    QVERIFY2(requests.value(0) == QLatin1String("GET /api/hosts"), qPrintable(requests.join(u'\n')));
    const bool hostRequested = flow.expected.size() > 2 || log.contains(QStringLiteral("confirm elevated"));
    // A flow that got as far as the confirmation or the password has read its chosen host once.
    // The pattern accepts 11 and 12, and the exact count also holds for the existing-account row,
    // where the engine runs twice but the host is not fetched a second time.
    if (log.filter(QStringLiteral("password Continue Setup")).size() || log.filter("confirm elevated").size())
        QVERIFY2(requests.filter(QRegularExpression("^GET /api/hosts/1[12]$")).size() == 1,
                 qPrintable(requests.join(u'\n')));
    Q_UNUSED(hostRequested);
    // Runs over every attempt, so both requests of a repeated setup must carry the same ids and
    // key. Rows that never reach the engine leave the list empty and skip the loop.
    for (const RemoteHostProvisionRequest& r : engine.creates) {
        QCOMPARE(r.teamId, 4);
        QCOMPARE(r.memberId, 17);
        QCOMPARE(r.memberUserId, 23);
        QCOMPARE(r.memberPublicKey, kMemberKey);
        QCOMPARE(r.host.label, r.host.id == 12 ? "win" : "web");
    }
}

void TestHostAccessDialogs::editFlow_data()
{
    // Each row fixes two sequences, the event log and the service requests. Between them they show
    // the order that protects the record: the host is changed first, and the PUT follows only when
    // that went well.
    QTest::addColumn<EditFlow>("flow");
    const QString ask = QStringLiteral("password Continue Save @ web.grants.test:2222: Enter the sudo password for the "
                                       "selected host account on web. Korvane will use it once to update server "
                                       "privileges for remote user korv_john_doe.");
    const QString progress =
        QStringLiteral("progress Update Host Access | web · updates access policy for korv_john_doe");
    const QString marker = QStringLiteral("team:4 member:17 host:11 user:23");
    // The requests of a save that the service refused. A successful save has a third one, GET
    // /api/hosts, which belongs to the reload and is missing here because a failed save does not
    // reload.
    const QStringList getThenPut{"GET /api/hosts/11", "PUT /api/teams/host-access/7"};

    // The role exists in Korvane alone, so the engine is left out. The grant is marked busy all
    // the same while the save and the reload run, and it is released last.
    QTest::addRow("app role only: no password, no progress; the host GET, then the PUT")
        << EditFlow{.answers = {.edit = [](GrantDraft& d) { d.chooseRole(GrantRole::operator_); }},
                    .expected = {"edit dialog windows=0", "busy 7=edit", "reload grants and members", "busy none"},
                    .requests = QStringList{"GET /api/hosts/11", "PUT /api/teams/host-access/7", "GET /api/hosts"}};
    // The busy mark is set after the password has been given and before the progress opens. The
    // PUT leaves no line in this log; the request list shows that it was sent.
    QTest::addRow("a flag that touches the host: re-applied, then saved") << EditFlow{
        .answers = {.edit = [](GrantDraft& d) { d.capabilities.allowSftp = false; }},
        .expected = {"edit dialog windows=0", ask, "busy 7=edit", progress,
                     "enable korv_john_doe level=none marker=" + marker + " key=given password=[ pw with blanks ]",
                     "step install authorized key", "finish ok", "reload grants and members", "busy none"},
        .requests = QStringList{"GET /api/hosts/11", "PUT /api/teams/host-access/7", "GET /api/hosts"}};
    // Two separate rules meet here: an elevated grant is confirmed on each save, even an untouched
    // one, whereas the password depends on whether the host is touched. Here it is not, so a
    // question is asked and no password.
    QTest::addRow("passwordless grant saved untouched: asked anyway, no password") << EditFlow{
        .grant = activeGrant("{'sudo_level':'passwordless_sudo','passwordless_sudo':true}"),
        .expected = {"edit dialog windows=0",
                     "confirm elevated korv_john_doe on web windows=0 memberKey=- adminKeyWarning=0 sudo=every",
                     "busy 7=edit", "reload grants and members", "busy none"},
        .requests = QStringList{"GET /api/hosts/11", "PUT /api/teams/host-access/7", "GET /api/hosts"}};
    // The request list is empty: in the Edit flow the confirmation comes before the host record is
    // read. The commands keep their order in the question.
    QTest::addRow("limited sudo: the confirmation names every command; declined, nothing saved")
        << EditFlow{.answers = {.edit =
                                    [](GrantDraft& d) {
                                        d.choosePrivilege(SudoLevel::limitedPasswordless);
                                        d.limitedSudoCommands = {"/usr/bin/systemctl status nginx", "/usr/bin/id"};
                                    },
                                .elevated = false},
                    .expected = {"edit dialog windows=0",
                                 "confirm elevated korv_john_doe on web windows=0 memberKey=- "
                                 "adminKeyWarning=0 sudo=listed:/usr/bin/systemctl status nginx,/usr/bin/id"},
                    .requests = {}};
    QTest::addRow("confirmation declined: nothing saved") << EditFlow{
        .answers = {.edit = [](GrantDraft& d) { d.choosePrivilege(SudoLevel::passwordless); }, .elevated = false},
        .expected = {"edit dialog windows=0",
                     "confirm elevated korv_john_doe on web windows=0 memberKey=- adminKeyWarning=0 sudo=every"},
        .requests = {}};
    // Reading the host record comes before the password question, because the question has to name
    // that host. Cancelling then leaves one GET and no busy state that would have to be undone.
    QTest::addRow("password cancelled: never busy, only the host record read") << EditFlow{
        .answers = {.edit = [](GrantDraft& d) { d.capabilities.allowTerminal = false; }, .password = std::nullopt},
        .expected = {"edit dialog windows=0", ask},
        .requests = {"GET /api/hosts/11"}};
    // The grant says stale.grants.test and port 22, yet the expected question is the shared one
    // with web.grants.test:2222. The administrator thus sees the address that the connection
    // really uses.
    QTest::addRow("the password dialog names the host record, not the grant's stale address") << EditFlow{
        .grant = activeGrant("{'hostname':'stale.grants.test','port':22}"),
        .answers = {.edit = [](GrantDraft& d) { d.capabilities.allowTerminal = false; }, .password = std::nullopt},
        .expected = {"edit dialog windows=0", ask},
        .requests = {"GET /api/hosts/11"}};
    // The engine returns a bad result here and does not throw, so there is no report and no snack
    // message, just the failed outcome. Skipping the PUT keeps the service from recording rights
    // that the host did not get.
    QTest::addRow("re-apply ends failed_needs_cleanup: no PUT, no reload") << EditFlow{
        .answers = {.edit = [](GrantDraft& d) { d.capabilities.allowShellChange = true; }},
        .engine = {.enableResult = {LifecycleStatus::failedNeedsCleanup, Json::array(),
                                    QStringLiteral("usermod failed")}},
        .expected = {"edit dialog windows=0", ask, "busy 7=edit", progress,
                     "enable korv_john_doe level=none marker=" + marker + " key=given password=[ pw with blanks ]",
                     "step install authorized key", "finish failed: usermod failed", "busy none"},
        .requests = {"GET /api/hosts/11"}};
    // The host was changed and the service then said no. The progress had ended well and is turned
    // to failed afterwards, so the last state on screen matches the record. The error is reported
    // once, nothing is reloaded, and the busy mark is still removed.
    QTest::addRow("PUT refused after a good re-apply: the outcome turns to failed") << EditFlow{
        .answers = {.edit = [](GrantDraft& d) { d.allowedIps = {}; }},
        .putStatus = 403,
        .expected = {"edit dialog windows=0", ask, "busy 7=edit", progress,
                     "enable korv_john_doe level=none marker=" + marker + " key=given password=[ pw with blanks ]",
                     "step install authorized key", "finish ok", "finish failed: refused by test",
                     "snack refused by test", "busy none"},
        .requests = getThenPut,
        .reports = {"report:teams/teams.saveManagedAccess"}};
    // The seeded record of host 11 says linux and the grant says Windows. Both the dialog and the
    // wording of the password question follow the grant.
    QTest::addRow("Windows grant: Windows choices and administrator wording") << EditFlow{
        .grant = activeGrant("{'remote_os':'Windows Server 2022'}"),
        .answers = {.edit = [](GrantDraft& d) { d.choosePrivilege(SudoLevel::passwordless); },
                    .password = std::nullopt},
        .expected = {"edit dialog windows=1",
                     "confirm elevated korv_john_doe on web windows=1 memberKey=- adminKeyWarning=1 sudo=every",
                     "password Continue Save @ web.grants.test:2222: Enter the Windows administrator password for the "
                     "selected host account on web. Korvane will use it once to update server privileges for remote "
                     "user korv_john_doe."},
        .requests = {"GET /api/hosts/11"}};
    // Without an id there is no address to save to, so the flow ends before it opens a dialog or
    // sends a request.
    QTest::addRow("grant without an id: nothing")
        << EditFlow{.grant = activeGrant("{'id':null}"), .expected = {}, .requests = {}};
}

void TestHostAccessDialogs::editFlow()
{
    QFETCH(EditFlow, flow);
    seedHosts(QStringLiteral("own"));
    // The answer to the PUT is scripted per row, as the grant with id 7 was built by the test and
    // not seeded in the service. The returned text must not be empty, which shows that the
    // override was taken.
    QVERIFY(!_fake
                 .override(QJsonObject{
                     {"method", "PUT"},
                     {"path", "/api/teams/host-access/7"},
                     {"status", flow.putStatus},
                     {"json",
                      flow.putStatus == 200 ? QJsonObject{{"id", 7}} : QJsonObject{{"message", "refused by test"}}}})
                 .isEmpty());
    Log log;
    auto view = std::make_shared<ScriptedView>(log, flow.answers);
    auto owned = std::make_unique<RecordingPage>(log, flow.answers);
    const HostAccessPageLink link(owned.get(), owned.get());
    FakeEngine engine(log, flow.engine);
    engine.closePage = [&owned] { owned.reset(); };
    HostAccessFlows holder(HostAccessFlows::Dependencies{
        .api = _h->registry->read(apiServiceProvider),
        .reporter = _h->registry->read(sentryReporterProvider),
        .engine = engine,
        .hosts = _h->registry->read(hostsProvider),
        .pins = _h->registry->read(memberKeyPinsProvider),
    });
    if (flow.busyBefore)
        QVERIFY(holder.markBusy(7, AccessAction::verify));
    // Logs the whole map of running operations at every change, as "busy 7=edit" or "busy none".
    // That puts the moment of setting and releasing the mark into the same order as the dialogs
    // and the engine calls. The holder is declared after the log, so the lambda's reference stays
    // valid for as long as signals can come.
    QObject::connect(&holder, &StateHolderBase::changed, &holder, [&] {
        QStringList busy;
        for (auto it = holder.state().busy.cbegin(); it != holder.state().busy.cend(); ++it)
            busy << QString::number(it.key()) + u'=' + accessActionName(it.value());
        log << QStringLiteral("busy ") + (busy.isEmpty() ? QStringLiteral("none") : busy.join(u','));
    });
    GrantDialogFlows flows({
        .api = _h->registry->read(apiServiceProvider),
        .hosts = _h->registry->read(hostsProvider),
        .engine = engine,
        .flows = holder,
    });
    _h->log.clear();
    await(flows.editManagedAccess(link, view, teamOf(js("{'id':4,'name':'Ops'}")), teamMemberOf(member()), flow.grant));
    QCOMPARE(_h->log.filter(QStringLiteral("report:")), flow.reports);
    QCOMPARE(log, flow.expected);
    // Compared as a whole list, so an additional request or a changed order fails as much as a
    // missing one.
    QCOMPARE(serviceRequests(), flow.requests);
    // Only rows that save have a body to inspect. The refused save is among them, since its
    // request was sent all the same.
    if (flow.requests.contains(QStringLiteral("PUT /api/teams/host-access/7"))) {
        const QJsonObject body = lastBody(QStringLiteral("/api/teams/host-access/7"));
        QVERIFY2(!body.contains(QStringLiteral("capabilities")), "the edit body is flat");
        // The count is that of the flat body in putBodyIsFlat: nine fields for role, sudo,
        // addresses, limits and command policy, and fourteen 'allow_' flags. A new field in the
        // body has to be added in both places.
        QCOMPARE(body.size(), 23);
        QVERIFY(body.value("allow_terminal").isBool());
    }
}

// ---- the dialogs as a user meets them

namespace {

// Two own hosts, one for each set of privilege choices. The second has a very long label on
// purpose, so that the host box and the pictures show how the dialog copes with it.
QList<Host> offered()
{
    Host web(11, QStringLiteral("web"), QStringLiteral("web.grants.test"));
    web.remoteOs = QStringLiteral("linux");
    Host win(12, QStringLiteral("win-build-server-with-a-rather-long-label"), QStringLiteral("win.grants.test"));
    win.remoteOs = QStringLiteral("windows");
    return {web, win};
}

// Sets what the Add flow would work out beforehand: the first host, the proposed name and the
// fingerprint. The dialog tests can therefore run without the service being asked for hosts.
AddDialogInputs addInputs()
{
    AddDialogInputs in;
    in.hosts = offered();
    in.initial.hostId = 11;
    in.initial.remoteUsername = QStringLiteral("korv_john_doe");
    in.memberKeyFingerprint = vaultKeyFingerprint(kMemberKey);
    return in;
}

QStringList itemTexts(QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

} // namespace

void TestHostAccessDialogs::addDialogAsAUserMeetsIt()
{
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1000, 800, false);
    // Built on the heap and deleted at the end of the test, before the window that is its parent
    // goes out of scope.
    auto* d = new AddHostAccessDialog(addInputs(), window.get());
    d->show();
    QCOMPARE(itemTexts(d->hostBox()),
             (QStringList{"web (web.grants.test)", "win-build-server-with-a-rather-long-label (win.grants.test)"}));
    QCOMPARE(d->userField()->text(), QStringLiteral("korv_john_doe"));
    QCOMPARE(itemTexts(d->privilegeBox()), (QStringList{"No sudo", "Limited sudo", "Passwordless sudo"}));
    QCOMPARE(d->platformLine()->text(), QStringLiteral("Create a managed Linux account and SSH key for this member."));
    QCOMPARE(d->roleBox()->currentData().toString(), QStringLiteral("developer"));
    // Choosing the Windows host changes the choices and the line, nothing else.
    d->userField()->setText(QStringLiteral("  korv_jd  "));
    // Setting the index from code does not emit activated, which Qt sends only for a choice made
    // by the user. The next line therefore emits it by hand; without it a dialog listening for
    // user choices would keep the Linux entries.
    d->hostBox()->setCurrentIndex(1);
    emit d->hostBox()->activated(1);
    QCOMPARE(itemTexts(d->privilegeBox()), (QStringList{"Standard user", "Local administrator"}));
    QCOMPARE(d->platformLine()->text(),
             QStringLiteral("Create a managed Windows local user and SSH key for this member."));
    // The field was given "  korv_jd  ", and the draft has it without the outer blanks. It also
    // shows that changing the host did not put the proposed name back.
    QCOMPARE(d->draft().remoteUsername, QStringLiteral("korv_jd"));
    d->privilegeBox()->setCurrentIndex(1);
    emit d->privilegeBox()->activated(1);
    // Index 1 means Limited sudo on Linux and Local administrator on Windows. The draft must take
    // the level from the entry shown and not from its position; the passwordless flag follows.
    QCOMPARE(d->draft().sudoLevel, StoredSudoLevel(SudoLevel::passwordless));
    QVERIFY(d->draft().passwordlessSudo);
    QCOMPARE(d->privilegeNoteLabel()->text(),
             QStringLiteral("Local administrator adds this member to the Windows Administrators group."));
    // The warning about the administrators' key file belongs to this choice, and the row for
    // limited sudo is gone because Windows has no such list. Visibility is asked relative to the
    // dialog, so scrolling or covering does not matter.
    QVERIFY(d->findChild<QLabel*>("add-access-admin-key-warning")->isVisibleTo(d));
    QVERIFY(!d->policyRows()->row(GrantPolicyGroup::limitedSudo)->isVisibleTo(d));
    QCOMPARE(d->findChild<QLabel*>("member-key-fingerprint")->text(), *vaultKeyFingerprint(kMemberKey));
    // The helper returns the controls that cannot be reached by keyboard or have no name, so an
    // empty list is the wanted result. The expected value is a list and not a count, so a failure
    // prints the culprits.
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(d), QStringList{});
    d->submitButton()->click();
    QCOMPARE(d->result(), int(QDialog::Accepted));
    // The Add result has 20 entries; the Edit test calls the same function with false and gets 18.
    QCOMPARE(d->draft().toResultMap().size(), size_t(20));
    delete d;
}

void TestHostAccessDialogs::limitedSudoWithoutCommandsKeepsTheDialogOpen()
{
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1000, 800, false);
    auto* d = new AddHostAccessDialog(addInputs(), window.get());
    d->show();
    // Index 1 is Limited sudo here, since the preset host 11 runs Linux. The signal has to be
    // emitted by hand again for the dialog to react.
    d->privilegeBox()->setCurrentIndex(1);
    emit d->privilegeBox()->activated(1);
    AccessSummaryRow* sudo = d->policyRows()->row(GrantPolicyGroup::limitedSudo);
    QVERIFY(sudo->isVisibleTo(d));
    QCOMPARE(sudo->summary(), QStringLiteral("No commands configured"));
    QCOMPARE(d->privilegeNoteLabel()->text(),
             QStringLiteral("Passwordless sudo allows this member to run commands as root without a password."));
    d->submitButton()->click();
    // The refusal must not close the dialog, or the input would be lost. The message appears
    // inside it as a snack bar, and the draft still has the chosen level, so the administrator
    // only has to add a command.
    QVERIFY(d->isVisible());
    auto* bar = d->findChild<SnackBar*>(QStringLiteral("snack"));
    QVERIFY(bar);
    QCOMPARE(bar->text(), QStringLiteral("Configure at least one limited sudo command."));
    QCOMPARE(d->draft().sudoLevel, StoredSudoLevel(SudoLevel::limitedPasswordless));
    delete d;
}

void TestHostAccessDialogs::editDialogOffersTheHostsChoices()
{
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1000, 800, false);
    const Grant linux = activeGrant("{'role':'admin'}");
    auto* d = new EditHostAccessDialog(
        EditDialogInputs{linux, editDraftFromGrant(linux), QStringLiteral("linux"), false}, window.get());
    d->show();
    QCOMPARE(itemTexts(d->roleBox()), (QStringList{"Viewer", "Developer", "Operator"}));
    // The role box has no entry for "admin", and index -1 means nothing is selected. Preselecting
    // some other role would change the grant on the next save without anyone having chosen that.
    QCOMPARE(d->roleBox()->currentIndex(), -1); // "admin" is shown as no role and kept
    QCOMPARE(itemTexts(d->privilegeBox()), (QStringList{"No sudo", "Limited sudo", "Passwordless sudo"}));
    QCOMPARE(d->policyRows()->row(GrantPolicyGroup::allowedIps)->summary(), QStringLiteral("1 source allowed"));
    QCOMPARE(d->policyRows()->row(GrantPolicyGroup::resourceLimits)->summary(), QStringLiteral("2 limits configured"));
    d->submitButton()->click();
    // The dialog was submitted with an empty role box, and the draft still has the role that was
    // read: no selection means unchanged and not empty.
    QCOMPARE(d->draft().role.word(), QStringLiteral("admin"));
    QCOMPARE(d->draft().toResultMap(false).size(), size_t(18));
    delete d;

    // A combination that the Windows choices cannot express: limited sudo with a command. It tests
    // what happens to such a grant when it is opened and saved as it is.
    const Grant windows = activeGrant("{'remote_os':'Windows Server 2022','sudo_level':'limited_passwordless_sudo',"
                                      "'passwordless_sudo':true,'sudo_commands':['/usr/bin/id']}");
    auto* w = new EditHostAccessDialog(
        EditDialogInputs{windows, editDraftFromGrant(windows), QStringLiteral("Windows Server 2022"), true},
        window.get());
    w->show();
    QCOMPARE(itemTexts(w->privilegeBox()), (QStringList{"Standard user", "Local administrator"}));
    QCOMPARE(w->privilegeBox()->currentIndex(), -1); // a limited level has no Windows choice
    // Nothing is selected, so the limited level is still in the draft, and the submit rule refuses
    // it for Windows. The dialog stays open with a message until a choice that exists there is
    // made.
    w->submitButton()->click();
    QVERIFY2(w->isVisible(), "limited sudo is refused on Windows");
    QVERIFY(!w->findChild<SnackBar*>(QStringLiteral("snack"))->text().isEmpty());
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(w), QStringList{});
    delete w;
}

void TestHostAccessDialogs::iUnderstandFollowsTheTickBox()
{
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1000, 800, false);
    ElevatedPrivilegeDialog d(ElevatedConfirmation{.hostLabel = "web", .remoteUsername = "korv_jd"}, window.get());
    d.show();
    QCOMPARE(d.windowTitle(), QStringLiteral("Confirm Passwordless Sudo"));
    QVERIFY(!d.confirmButton()->isEnabled());
    // Three clicks give on, off and on again. The middle one matters: the button has to be
    // disabled again when the tick is taken back, not just enabled by the first tick.
    d.understandBox()->click();
    QVERIFY(d.confirmButton()->isEnabled());
    d.understandBox()->click();
    QVERIFY(!d.confirmButton()->isEnabled());
    d.understandBox()->click();
    d.confirmButton()->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

// The confirmation names the level the engine writes and, for limited sudo, every command with what a listed
// program can reach; a Windows administrator has no such list.
void TestHostAccessDialogs::confirmationNamesTheExactSudo_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<bool>("windows");
    QTest::addColumn<QString>("levelText"); // empty: no sudo part
    QTest::addColumn<QString>("shownCommands");
    const QStringList two{"/usr/bin/systemctl status nginx", "/usr/bin/id"};
    QTest::addRow("passwordless: every command") << "passwordless_sudo" << QStringList() << false
                                                 << "Passwordless sudo: every command runs as root without a password."
                                                 << "";
    QTest::addRow("limited: each command and what it reaches")
        << "limited_passwordless_sudo" << two << false
        << "Limited sudo: the commands below run as root without a password."
        << "/usr/bin/systemctl status nginx\n/usr/bin/id";
    // An empty command list under the limited level is shown as full sudo, because that is what
    // would be written. The question would otherwise promise less than the member receives.
    QTest::addRow("limited without commands writes ALL: every command")
        << "limited_passwordless_sudo" << QStringList() << false
        << "Passwordless sudo: every command runs as root without a password."
        << "";
    QTest::addRow("Windows administrator: no list") << "passwordless_sudo" << QStringList() << true << ""
                                                    << "";
}

void TestHostAccessDialogs::confirmationNamesTheExactSudo()
{
    QFETCH(QString, level);
    QFETCH(QStringList, commands);
    QFETCH(bool, windows);
    QFETCH(QString, levelText);
    QFETCH(QString, shownCommands);
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1000, 800, false);
    ElevatedPrivilegeDialog d(
        ElevatedConfirmation{.hostLabel = "web",
                             .remoteUsername = "korv_jd",
                             .windows = windows,
                             .sudo = grantedSudo(StoredSudoLevel::fromWord(level), true, commands, windows)},
        window.get());
    d.show();
    auto* levelLabel = d.findChild<QLabel*>(QStringLiteral("elevated-sudo-level"));
    // A label that does not exist is read as an empty text, so the Windows row can expect ""
    // whether the dialog leaves the label out or shows it empty. The same is done for the command
    // list.
    QCOMPARE(levelLabel ? levelLabel->text() : QString(), levelText);
    auto* listed = d.findChild<QLabel*>(QStringLiteral("elevated-sudo-commands"));
    QCOMPARE(listed ? listed->text() : QString(), shownCommands);
    auto* reach = d.findChild<QLabel*>(QStringLiteral("elevated-sudo-reach"));
    // The explanation of what a listed program can reach appears exactly when commands are listed:
    // missing with them, or present without them, both fail.
    QCOMPARE(reach != nullptr, !shownCommands.isEmpty());
    if (reach)
        QVERIFY(reach->text().startsWith(
            QStringLiteral("A listed program runs as root and can reach anything it can run")));
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(&d), QStringList{});
}

void TestHostAccessDialogs::teamDetailShowsTheOwnKeyAsTheOwnerSeesIt()
{
    // The member opens the team: the header names the fingerprint of the vault key this device holds, in the
    // very form the owner's Add dialog shows for the member key the service hands out.
    const std::shared_ptr<VaultKeyPair> pair = randomKeyPair();
    // The header reads the key from the unlocked vault, so the random pair has to be in place
    // before the panel is built and the team chosen.
    _h->registry->read(vaultProvider).unlock(pair);
    // A token of its own for direct calls to the service, under another device name, so that the
    // harness's session stays as it is. It is used to create the team whose id the panel selects.
    const QString token = _fake.signedInToken(kOwner, kPassword, QStringLiteral("seed-device"));
    const qint64 team =
        _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", "Ops"}}, token).json()["id"].toInteger();
    TeamsPanel* panel = nullptr;
    auto window = panelwindow::show(
        [&](QWidget* w) {
            panel = new TeamsPanel(*_h->registry, w);
            return panel;
        },
        1000, 600, false);
    // Loading runs in the background. Selecting a team before it ends could be undone by the
    // arriving list, so the test waits until the state is no longer loading, for at most five
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!panel->state().state().loading, 5000);
    Json selected = Json::object();
    selected["id"] = team;
    selected["name"] = "Ops";
    panel->state().selectTeam(teamOf(selected));
    // Draws at once, so the label can be looked up in the next line without first returning to the
    // event loop.
    panel->renderNow();
    auto* own = panel->findChild<QLabel*>(QStringLiteral("team-detail-own-key"));
    QVERIFY(own);
    Json m = member();
    // The member record is given the public half of the same pair. Both texts are then computed
    // from one key along two ways, the vault on this device and the field from the service, and
    // must end in the same fingerprint.
    m["user_public_key"] = pair->publicKeyBase64().toStdString();
    AddDialogInputs in = addInputs();
    in.memberKeyFingerprint = vaultKeyFingerprint(jsonText(m, "user_public_key"));
    AddHostAccessDialog d(in, window.get());
    const QString shown = d.findChild<QLabel*>(QStringLiteral("member-key-fingerprint"))->text();
    QVERIFY(shown.startsWith(QStringLiteral("SHA256:")));
    QCOMPARE(own->text(), QStringLiteral("Your vault key: ") + shown);
    // Locking the vault redraws the header.
    _h->registry->read(vaultProvider).lock();
    // Searches the panel anew on each call, because a redraw may replace the label and leave the
    // pointer found earlier without an object. Visibility is part of the test, so an old hidden
    // label with the right text does not count.
    const auto shows = [panel](const QString& text) {
        for (QLabel* l : panel->findChildren<QLabel*>(QStringLiteral("team-detail-own-key")))
            if (l->isVisibleTo(panel) && l->text() == text)
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Your vault key: locked")), 5000);
}

void TestHostAccessDialogs::pictures_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("dark");
    // Eight dialogs in two themes give sixteen rows and as many pictures. The row name, for
    // example "edit-windows-dark", is also the name under which the picture is saved, so a new
    // entry must stay unique.
    for (const char* which : {"add", "add-windows-admin", "edit", "edit-windows", "confirm-sudo",
                              "confirm-limited-sudo", "confirm-windows", "existing-account"})
        for (bool dark : {false, true})
            QTest::addRow("%s-%s", which, dark ? "dark" : "light") << QString::fromLatin1(which) << dark;
}

void TestHostAccessDialogs::pictures()
{
    QFETCH(QString, which);
    QFETCH(bool, dark);
    auto window = panelwindow::show([](QWidget* w) { return new QWidget(w); }, 1100, 900, dark);
    std::unique_ptr<QDialog> d;
    // The first part of the name selects the dialog, and the full name its contents. The else
    // branch at the end takes whatever matches none of the three prefixes, at present
    // "existing-account" alone, so a misspelt name would picture that dialog.
    if (which.startsWith(QLatin1String("add"))) {
        AddDialogInputs in = addInputs();
        // Chosen so that several notes show at once: administrator rights, SFTP off and a remote
        // forward on. The plain variant shows limited sudo with one command and one allowed
        // address.
        if (which == QLatin1String("add-windows-admin")) {
            in.initial.hostId = 12;
            in.initial.choosePrivilege(SudoLevel::passwordless);
            in.initial.capabilities.allowSftp = false;
            in.initial.capabilities.allowPortForwardRemote = true;
        } else {
            in.initial.choosePrivilege(SudoLevel::limitedPasswordless);
            in.initial.limitedSudoCommands = {"/usr/bin/systemctl status nginx"};
            in.initial.allowedIps = {"203.0.113.10"};
        }
        d = std::make_unique<AddHostAccessDialog>(in, window.get());
    } else if (which.startsWith(QLatin1String("edit"))) {
        const bool win = which == QLatin1String("edit-windows");
        // The Windows grant is a local administrator with a local forward; the other one has the
        // role "admin", so its picture shows the empty role box, and a dynamic forward.
        const Grant g = win
            ? activeGrant("{'remote_os':'Windows','sudo_level':'passwordless_sudo','passwordless_sudo':true,"
                          "'allow_port_forward_local':true}")
            : activeGrant("{'role':'admin','allow_port_forward_dynamic':true}");
        d = std::make_unique<EditHostAccessDialog>(EditDialogInputs{g, editDraftFromGrant(g), g.remoteOs, win},
                                                   window.get());
    } else if (which.startsWith(QLatin1String("confirm"))) {
        const bool win = which == QLatin1String("confirm-windows");
        const bool limited = which == QLatin1String("confirm-limited-sudo");
        // The draft has commands in all three confirmations, but they are shown for the limited
        // level alone: grantedSudo works out from level, flag, commands and system what is really
        // granted.
        GrantDraft admin;
        admin.choosePrivilege(limited ? SudoLevel::limitedPasswordless : SudoLevel::passwordless);
        admin.limitedSudoCommands = {"/usr/bin/systemctl status nginx", "/usr/bin/journalctl -u nginx"};
        d = std::make_unique<ElevatedPrivilegeDialog>(
            ElevatedConfirmation{
                .hostLabel = win ? "win" : "web",
                .remoteUsername = "korv_john_doe",
                .windows = win,
                .showMemberKey = true,
                .memberKeyFingerprint = vaultKeyFingerprint(kMemberKey),
                .warning = windowsAdministratorKeyWarning(admin, win),
                .sudo = grantedSudo(admin.sudoLevel, admin.passwordlessSudo, admin.limitedSudoCommands, win)},
            window.get());
    } else {
        d = std::make_unique<ExistingAccountDialog>("korv_john_doe", "web", window.get());
    }
    d->show();
    // A window that is not yet exposed may not have been laid out or painted, so the picture is
    // taken, and the scroll range read, after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(d.get()));
    // The Windows administrator picture shows the end of the fields: the notes under the rows.
    if (which == QLatin1String("add-windows-admin")) {
        auto* scroll = d->findChild<QScrollArea*>(QStringLiteral("add-access-scroll"));
        QVERIFY(scroll);
        // The maximum comes from the laid-out contents, so it can be read only now that the dialog
        // has been shown.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    }
    QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(d.get()), QStringList{});
    QVERIFY(panelwindow::savePicture(*d, QStringLiteral("hostaccess"),
                                     which + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"))));
}

void TestHostAccessDialogs::korvaneOnlyRestrictionsAreLabelled_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("grantExtra");
    QTest::addColumn<QString>("restrictionsNote");
    QTest::addColumn<QString>("accessNote");
    // The expected texts are written out here and not looked up in the translations, so a missing
    // translation that falls back to English fails the Russian rows.
    const QString enOwn = QStringLiteral("Applied by Korvane only: the host does not enforce it.");
    const QString enTerminal = QStringLiteral("SSH terminal off: applied by Korvane only.");
    const QString ruOwn = QStringLiteral("Применяется только в Korvane: хост это не обеспечивает.");
    const QString ruTerminal = QStringLiteral("SSH-терминал выключен: применяется только в Korvane.");
    QTest::addRow("en: command restrictions on, Windows terminal off")
        << "en"
        << "{'remote_os':'Windows','allow_terminal':false,'command_policy_enabled':true}" << enOwn << enTerminal;
    QTest::addRow("ru: command restrictions on, Windows terminal off")
        << "ru"
        << "{'remote_os':'Windows','allow_terminal':false,'command_policy_enabled':true}" << ruOwn << ruTerminal;
    // The host itself refuses the terminal of a key limited to SFTP, and restrictions that are off apply nowhere.
    QTest::addRow("en: Linux terminal off, restrictions off: nothing to label")
        << "en"
        << "{'allow_terminal':false}" << QString() << QString();
    // With the terminal on there is nothing to say about access, while the note on command
    // restrictions stays. The two notes are independent of each other.
    QTest::addRow("ru: Windows terminal on")
        << "ru"
        << "{'remote_os':'Windows','command_policy_enabled':true}" << ruOwn << QString();
}

// What only the member's own Korvane applies (command restrictions everywhere, the refused terminal on Windows) is
// labelled so under its summary row, in the Command Restrictions dialog and in the Windows Access Methods dialog,
// in the interface's language.
void TestHostAccessDialogs::korvaneOnlyRestrictionsAreLabelled()
{
    QFETCH(QString, language);
    QFETCH(QString, grantExtra);
    QFETCH(QString, restrictionsNote);
    QFETCH(QString, accessNote);
    // The window is made by hand and not by panelwindow::show, because the language has to be
    // chosen per row. The language and theme scopes are put on it before any dialog is built, so
    // the dialogs below find them.
    QWidget window;
    new LocalizationScope(AppLocale{language, {}, {}}, &window);
    new ThemeScope(buildLightTheme(), &window);
    window.resize(1100, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Grant g = activeGrant(grantExtra.toUtf8().constData());
    const QString os = g.remoteOs.value();
    const bool windows = os == QLatin1String("Windows");
    EditHostAccessDialog edit(EditDialogInputs{g, editDraftFromGrant(g), os, windows}, &window);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    QCOMPARE(edit.policyRows()->row(GrantPolicyGroup::commandRestrictions)->note(), restrictionsNote);
    QCOMPARE(edit.policyRows()->row(GrantPolicyGroup::accessMethods)->note(), accessNote);
    // Builds the end of the picture names from language, system and terminal state: the first row
    // gives "en-windows-terminal-off" and the last one "ru-windows". Each row differs in at least
    // one part, so no picture overwrites another.
    const QString name = language + (windows ? QStringLiteral("-windows") : QStringLiteral("-linux")) +
        (g.capabilities.allowTerminal ? QString() : QStringLiteral("-terminal-off"));
    QVERIFY(panelwindow::savePicture(edit, QStringLiteral("hostaccess"), QStringLiteral("korvane-only-edit-") + name));

    // A row without a restrictions note has nothing more to look for: the two dialogs below are
    // about labels that must be there.
    if (restrictionsNote.isEmpty())
        return;
    // The policy is switched on but has no blocked commands, which shows that the label depends on
    // the restrictions being on and not on how many there are.
    CommandRestrictionsDialog restrictions(CommandRestrictionPolicy{true, {}, {}}, os, &window);
    restrictions.show();
    QVERIFY(QTest::qWaitForWindowExposed(&restrictions));
    auto* own = restrictions.findChild<QLabel*>(QStringLiteral("restrictions-korvane-only"));
    QVERIFY(own && own->isVisible());
    QCOMPARE(own->text(), restrictionsNote);
    QVERIFY(panelwindow::savePicture(restrictions, QStringLiteral("hostaccess"),
                                     QStringLiteral("korvane-only-restrictions-") + name));
    if (!windows)
        return;
    // The terminal is switched off here whatever the row's grant says, so the label is tested in
    // every Windows row. That is why the expected text below is picked by language and not taken
    // from accessNote, which is empty in the row with the terminal on.
    RemoteHostAccessCapabilities caps;
    caps.allowTerminal = false;
    AccessOptionsDialog methods(accessMethodsOptions(caps, os), &window);
    methods.show();
    QVERIFY(QTest::qWaitForWindowExposed(&methods));
    auto* terminal = methods.findChild<QLabel*>(QStringLiteral("access-options-korvane-only"));
    QVERIFY(terminal && terminal->isVisible());
    QCOMPARE(terminal->text(),
             language == QLatin1String("ru") ? QStringLiteral("SSH-терминал выключен: применяется только в Korvane.")
                                             : QStringLiteral("SSH terminal off: applied by Korvane only."));
    QVERIFY(panelwindow::savePicture(methods, QStringLiteral("hostaccess"),
                                     QStringLiteral("korvane-only-access-methods-") + name));
}

QTEST_MAIN(TestHostAccessDialogs)
#include "tst_hostaccess_dialogs.moc"
