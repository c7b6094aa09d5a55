// The teams section as its users meet it, against the fake account service with four people: an owner, an
// administrator, a member and a pending invitation. The record rules (ids, counts, member statuses) as tables;
// the panel's faces and flows (menus by role, opening a team, delete refused, leave, rename, create, refresh,
// member actions, the conversation); late answers after the panel went; PNGs of the faces and dialogs in both
// themes under <build>/test-artifacts/teams.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "PanelWindow.h"
#include "StartupHarness.h"

#include "InterfaceTexts.h"
#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/teams/TeamDialogNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/TeamsPanelState.h"
#include "screens/teams/EditMemberDialog.h"
#include "screens/teams/EditTeamDialog.h"
#include "screens/teams/TeamDialog.h"
#include "screens/teams/TeamsPanel.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/SnackBar.h"

#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace korvane;
using testwait::await;

namespace {

// The three accounts that init() seeds, all with the one password. Ivy and Ned exist as
// invitations alone, so nothing here can sign in as them.
const QString kOwner = QStringLiteral("olivia@teams.test");
const QString kAdmin = QStringLiteral("adam@teams.test");
const QString kMember = QStringLiteral("mia@teams.test");
const QString kPassword = QStringLiteral("teams-pw-1");

// Single quotes stand for double ones, so the tables can write JSON without escapes: {'id':7} is
// parsed as {"id":7}. Every apostrophe is replaced, so a value that holds one, such as "Adam's",
// cannot be written this way. This form also keeps whole numbers too large for a signed 64-bit
// integer, which memberPaths relies on.
Json js(const char* text)
{
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

// The same shorthand for request bodies and canned answers, which the fake takes as Qt JSON. Text
// that does not parse gives an empty object without any message, so a typing slip in a literal
// shows up as missing keys and not as a parse error.
QJsonObject jo(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// One signed-in person with the application core and the teams panel in a window of its own.
struct Viewer {
    // Declared before the window and so destroyed after it; the panel works on the registry in
    // here.
    StartupHarness h;
    std::unique_ptr<QWidget> window;
    // Owned by the window as its parent. Whoever deletes the panel early must also set this to
    // null, as lateAnswersChangeNothing does.
    TeamsPanel* panel = nullptr;

    // Signs in through the app's own auth notifier and then loads the runtime configuration,
    // waiting for each, so a panel shown later starts with a signed-in person. No widget exists
    // until show() is called, which leaves room to place overrides that the first load of the list
    // should meet.
    Viewer(FakeAccountService& fake, const QString& email)
        : h(fake.apiUrl())
    {
        h.makeRegistry();
        await(h.registry->read(authProvider).login(email, kPassword));
        await(h.registry->read(runtimeConfigProvider).load());
    }
    // The window goes first, and the panel with it, because the panel refers to the registry that
    // destroyCore() then takes down.
    ~Viewer()
    {
        window.reset();
        h.destroyCore();
    }
    // Builds the panel, waits until its first load has ended and renders at once, so callers can
    // look at the cards without waiting. The wait macro returns from this method alone when it
    // fails; the calling test carries on and fails at its next check.
    void show(bool dark = false, int width = 1100, int height = 640)
    {
        window = panelwindow::show(
            [this](QWidget* w) {
                panel = new TeamsPanel(*h.registry, w);
                return panel;
            },
            width, height, dark);
        QTRY_VERIFY_WITH_TIMEOUT(!panel->state().state().loading, 5000);
        panel->renderNow();
    }
    // Cards that count as shown within the panel. isVisibleTo() asks about the widgets between
    // card and panel, not about the window on the screen, so cards hidden behind another face are
    // left out.
    QList<QWidget*> cards() const
    {
        QList<QWidget*> out;
        for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("team-card")))
            if (w->isVisibleTo(panel))
                out << w;
        return out;
    }
    // Compares the full name and not the shortened text a narrow card may display. The first match
    // wins, and null means that no visible card has the name, which choose() and menuOf() turn
    // into a failure.
    QWidget* card(const QString& name) const
    {
        for (QWidget* c : cards())
            if (c->findChild<ElidedLabel*>(QStringLiteral("team-name"))->fullText() == name)
                return c;
        return nullptr;
    }
    // Opens a team's menu and returns its entries in order. The QTest macros leave a function with
    // a plain return, which one that returns a value cannot use, so each failure is given back as
    // a marker such as "<no menu>" that no expected list contains.
    QStringList menuOf(const QString& name) const
    {
        QWidget* c = card(name);
        if (!c)
            return {QStringLiteral("<no card>")};
        c->findChild<QToolButton*>(QStringLiteral("team-menu"))->click();
        if (!QTest::qWaitFor([] { return ContextMenu::current() != nullptr; }, 120000))
            return {QStringLiteral("<no menu>")};
        // The texts are copied before the menu closes, since its actions may go with it.
        QStringList labels;
        for (QAction* a : ContextMenu::current()->actions())
            labels << a->text();
        // The menu must be gone before this returns; otherwise the next call would find it as the
        // current one and read the entries of the wrong team. A menu that stays adds a marker, so
        // the caller's comparison fails.
        ContextMenu::current()->close();
        if (!QTest::qWaitFor([] { return ContextMenu::current() == nullptr; }, 120000))
            labels << QStringLiteral("<menu stays open>");
        return labels;
    }
    // False when the team has no visible card, as while a detail is open, or when the entry could
    // not be chosen.
    bool choose(const QString& team, const QString& entry) const
    {
        QWidget* c = card(team);
        return c && panelwindow::chooseMenuEntry(c->findChild<QToolButton*>(QStringLiteral("team-menu")), entry);
    }
    // Opens a team by mouse and waits for the detail to exist, not for its members. Tests that
    // need the rows wait for their number separately, such as 4 for Ops.
    void open(const QString& team)
    {
        QWidget* c = card(team);
        QVERIFY2(c, qPrintable(team));
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(30, 10));
        QTRY_VERIFY_WITH_TIMEOUT(panel->findChild<QWidget*>(QStringLiteral("team-detail")), 5000);
    }
    // Rows of the table layout. The handheld layout builds widgets named "member-card" instead,
    // which this does not find.
    QList<QWidget*> memberRows() const
    {
        QList<QWidget*> out;
        for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("member-row")))
            if (w->isVisibleTo(panel))
                out << w;
        return out;
    }
    // Finds a row by the name it displays, so an invitation without a name is found by the
    // pending-invitation text. Look the row up again after the members have reloaded instead of
    // keeping the pointer.
    QWidget* rowOf(const QString& name) const
    {
        for (QWidget* r : memberRows())
            if (r->findChild<ElidedLabel*>(QStringLiteral("member-name"))->fullText() == name)
                return r;
        return nullptr;
    }
    // Waits for a confirmation to appear and presses one of its buttons; false means that none
    // came. It does not wait for what the answer sets going, which is left to the caller.
    bool confirm(bool yes)
    {
        if (!QTest::qWaitFor([this] { return window->findChild<ConfirmDialog*>() != nullptr; }, 120000))
            return false;
        ConfirmDialog* d = window->findChild<ConfirmDialog*>();
        (yes ? d->confirmButton() : d->cancelButton())->click();
        return true;
    }
    // Looks at direct children of the window alone. Without a bar the text is empty, not a
    // failure, so a QTRY comparison can poll this until the message arrives.
    QString snack() const
    {
        auto* bar = window->findChild<SnackBar*>(QStringLiteral("snack"), Qt::FindDirectChildrenOnly);
        return bar ? bar->text() : QString();
    }
};

} // namespace

// One fake service runs for the whole class, and init() empties and seeds it again before every
// test function and every data row, so no test builds on another. Most tests put a Viewer on top,
// act on its widgets, and check both the widgets and the request lines the fake wrote down.
class TestTeams : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Used for calls made beside the panel, as if the owner were also signed in elsewhere. Renewed
    // by init(), since a reset drops the session it belonged to.
    QString _ownerToken;
    qint64 _ops = 0;  // owner, administrator, member, pending invitation
    qint64 _solo = 0; // the owner and a pending invitation

    // Goes through the ordinary route as the owner, which makes the owner the team's first member.
    // An answer without an id gives 0.
    qint64 createTeam(const QString& name)
    {
        const auto reply = _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", name}}, _ownerToken);
        return reply.json().toObject().value("id").toInteger();
    }
    // Uses the fake's control route, which takes no token, so the rights of a role do not apply.
    // "user" adds an existing account and "invited_email" a pending invitation. The body is taken
    // by value because the team's id is written into it.
    bool addMember(qint64 team, QJsonObject body)
    {
        body.insert("team_id", team);
        return _fake.call("POST", QStringLiteral("/__control/team-member"), body).status == 200;
    }
    // Counts whole lines that are equal, not prefixes: "GET /api/teams" does not count "GET
    // /api/teams/7/members".
    int count(const QString& line) { return int(_fake.requestLines().count(line)); }
    // The recorded lines in order without those of the sign-in routes, so that exact lists can be
    // compared even if a session call falls in between.
    QStringList teamRequests()
    {
        QStringList out;
        for (const QString& l : _fake.requestLines())
            if (!l.contains(QStringLiteral("/auth/")))
                out << l;
        return out;
    }

private slots:
    void initTestCase();
    void init();

    void intValueReadsIds_data();
    void intValueReadsIds();
    void memberCountTexts_data();
    void memberCountTexts();
    void memberStatuses_data();
    void memberStatuses();
    void memberPaths_data();
    void memberPaths();

    void fakeKeepsTheRights_data();
    void fakeKeepsTheRights();
    void cardsAndMenusFollowTheRole();
    void idsOpenOnlyWhenReadable();
    void deleteRefusedWithTheInvitationCounted();
    void leaveWithoutOwnMembershipSendsNoDelete();
    void renameSendsTrimmedNameOrNothing();
    void createSendsOnePostAndListsTheTeam();
    void refreshWhileOpenReloadsBoth();
    void administratorSeesAuditButNoActions();
    void ownerChangesRoleAndRemoves();
    void memberEntryThatIsNoObject();
    void messagePostsThenOpensThePortal();
    void invitePageWithoutABrowser();
    void cardsLayoutHasNoMessageForAnInvitation();
    void lateAnswersChangeNothing();
    void namesArePlainText();

    void pictures_data();
    void pictures();
    void russianPagesKeepNoEnglish();
};

// When this fails QtTest runs none of the tests, so a service that cannot start is reported once
// with its reason.
void TestTeams::initTestCase()
{
    QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
}

// Runs before each test function and each data row. The order matters: accounts must exist before
// the owner can sign in, the token is needed to create teams, and a team's id is needed to add
// members. leaveWithoutOwnMembershipSendsNoDelete also calls it directly to start over halfway.
void TestTeams::init()
{
    QVERIFY(_fake.reset());
    // All three accounts get a vault, without which their rows could not read "Active" in the
    // member table.
    const QJsonObject vault = fakeVaultPayload();
    QVERIFY(_fake.seed(QJsonObject{
        {"users",
         QJsonArray{
             QJsonObject{{"email", kOwner}, {"password", kPassword}, {"name", "Olivia Owner"}, {"vault", vault}},
             QJsonObject{{"email", kAdmin}, {"password", kPassword}, {"name", "Adam Admin"}, {"vault", vault}},
             QJsonObject{{"email", kMember}, {"password", kPassword}, {"name", "Mia Member"}, {"vault", vault}}}}}));
    _ownerToken = _fake.signedInToken(kOwner, kPassword, QStringLiteral("seed-device"));
    QVERIFY(!_ownerToken.isEmpty());
    // Ops ends up with four member rows: the owner from the creation and the three added here. Its
    // card says 3, because the invitation is not counted as a member.
    _ops = createTeam(QStringLiteral("Ops"));
    QVERIFY(addMember(_ops, QJsonObject{{"user", kAdmin}, {"role", "admin"}}));
    // No role is given, and the tests below rely on the row then being a "member".
    QVERIFY(addMember(_ops, QJsonObject{{"user", kMember}, {"sharing_status", "shared"}}));
    QVERIFY(addMember(_ops, QJsonObject{{"invited_email", "ivy@teams.test"}, {"invited_name", "Ivy Invited"}}));
    // Two rows, the owner and an invitation without a name: the smallest team whose deletion is
    // refused.
    _solo = createTeam(QStringLiteral("Solo"));
    QVERIFY(addMember(_solo, QJsonObject{{"invited_email", "ned@teams.test"}}));
    // Drops the lines written by the seeding, so they do not show up in the tests' counts.
    QVERIFY(_fake.clearRequests());
}

// Ids as an answer may carry them. -1 stands for "no value" in the expected column, so a row that
// should really read -1 could not be told from a failure to read.
void TestTeams::intValueReadsIds_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("expected"); // -1: none
    QTest::addRow("integer as it is") << "{'id':7}" << qint64(7);
    // The negative number is what tells the two roundings apart: truncation gives -7, rounding
    // down would give -8.
    QTest::addRow("fraction truncated toward zero") << "{'id':-7.9}" << qint64(-7);
    QTest::addRow("decimal text parsed") << "{'id':'7'}" << qint64(7);
    // The whole text must be a number; the leading 7 is not taken on its own.
    QTest::addRow("text that is no number") << "{'id':'7a'}" << qint64(-1);
    // true is not read as 1.
    QTest::addRow("boolean") << "{'id':true}" << qint64(-1);
    QTest::addRow("null") << "{'id':null}" << qint64(-1);
    QTest::addRow("missing") << "{}" << qint64(-1);
}

void TestTeams::intValueReadsIds()
{
    QFETCH(QString, json);
    QFETCH(qint64, expected);
    // An optional, so that an id of 0 stays different from no id.
    const std::optional<qint64> got = intValue(js(json.toUtf8().constData()), "id");
    QCOMPARE(got.value_or(-1), expected);
}

// The singular belongs to exactly 1, zero takes the plural, and a missing count reads as 0.
void TestTeams::memberCountTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("expected");
    QTest::addRow("one") << "en"
                         << "{'member_count':1}"
                         << "1 Member";
    QTest::addRow("none") << "en"
                          << "{'member_count':0}"
                          << "0 Members";
    QTest::addRow("missing") << "en"
                             << "{}"
                             << "0 Members";
    QTest::addRow("twelve") << "en"
                            << "{'member_count':12}"
                            << "12 Members";
    // A count sent as text is still a number, and '1' picks the singular as 1 does.
    QTest::addRow("count as text") << "en"
                                   << "{'member_count':'1'}"
                                   << "1 Member";
    QTest::addRow("Russian, one") << "ru"
                                  << "{'member_count':1}"
                                  << "1 участник";
    // In Russian the form for many moves the number behind the word, so the whole sentence comes
    // from the translation and is not put together from number and noun.
    QTest::addRow("Russian, twelve") << "ru"
                                     << "{'member_count':12}"
                                     << "Участников: 12";
}

void TestTeams::memberCountTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, json);
    QFETCH(QString, expected);
    // Looked up directly by language, without a window or a registry.
    const auto texts = lookupAppLocalizations(AppLocale{language, {}, {}});
    QCOMPARE(memberCountText(teamOf(js(json.toUtf8().constData())), *texts), expected);
}

// Each row gives a member as the service sends it and the two badges and two texts derived from
// it. The account status is found first and the sharing status depends on it: outside the owner's
// row, sharing is read for an active account and is "Disabled" for every other status listed here.
void TestTeams::memberStatuses_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("sharing");
    QTest::addColumn<QString>("name"); // empty: "Pending invite"
    QTest::addColumn<QString>("email");
    // The missing identity outweighs the status: "active" has no effect without a user id or a
    // user e-mail.
    QTest::addRow("no e-mail and no user id: not registered") << "{'user_status':'active','user_name':'Al'}"
                                                              << "Not Registered"
                                                              << "Disabled"
                                                              << "Al"
                                                              << "";
    // An empty key counts as no key, although the vault is said to be set up.
    QTest::addRow("active without a public key: vault required")
        << "{'user_id':3,'user_email':'a@x','user_status':'active','user_vault_setup':true,'user_public_key':''}"
        << "Vault Required"
        << "Disabled"
        << ""
        << "a@x";
    QTest::addRow("active, vault and key, shared")
        << "{'user_id':3,'user_email':'a@x','user_status':'active','user_vault_setup':true,'user_public_key':'k',"
           "'sharing_status':'shared'}"
        << "Active"
        << "Shared"
        << ""
        << "a@x";
    QTest::addRow("active, vault and key, sharing missing")
        << "{'user_id':3,'user_email':'a@x','user_status':'active','user_vault_setup':true,'user_public_key':'k'}"
        << "Active"
        << "Not Shared"
        << ""
        << "a@x";
    QTest::addRow("another status shown as it comes")
        << "{'user_id':3,'user_status':'suspended','sharing_status':'shared'}"
        << "suspended"
        << "Disabled"
        << ""
        << "";
    // The comparison is case-sensitive. 'Active' is not the known status 'active', so it is
    // displayed as it came and happens to look like the badge of a usable account, while sharing
    // remains "Disabled". Sharing must therefore be decided from the status itself and not from
    // the displayed word.
    QTest::addRow("a status written as a badge's text is another status: no vault check passed, sharing disabled")
        << "{'user_id':3,'user_status':'Active','sharing_status':'shared'}"
        << "Active"
        << "Disabled"
        << ""
        << "";
    // 'user_email' alone makes a member registered; with no status it is then inactive. The plain
    // 'email' and 'invited_email' in the rows further down do not have that effect.
    QTest::addRow("e-mail without a status: inactive") << "{'user_email':'a@x','name':'Bo'}"
                                                       << "Inactive"
                                                       << "Disabled"
                                                       << "Bo"
                                                       << "a@x";
    // The role is looked at before the account here: a disabled owner still reads "Shared".
    QTest::addRow("the owner's row is always shared")
        << "{'role':'owner','user_id':1,'user_email':'o@x','user_status':'disabled'}"
        << "disabled"
        << "Shared"
        << ""
        << "o@x";
    QTest::addRow("pending invitation: invited name and e-mail")
        << "{'id':9,'invited_name':'Ivy','invited_email':'ivy@x'}"
        << "Not Registered"
        << "Disabled"
        << "Ivy"
        << "ivy@x";
    // The first key present wins in each group, so 'U' beats 'N' and 'I', and 'email' beats
    // 'invited_email'. None of these keys registers the member.
    QTest::addRow("user name before name before invited name")
        << "{'user_name':'U','name':'N','invited_name':'I','email':'e@x','invited_email':'i@x'}"
        << "Not Registered"
        << "Disabled"
        << "U"
        << "e@x";
    // An empty 'user_name' stops the search and 'N' is not used. The name column cannot express
    // this, so memberStatuses() checks the row separately.
    QTest::addRow("an empty name counts as present") << "{'user_name':'','name':'N','user_id':2}"
                                                     << "Inactive"
                                                     << "Disabled"
                                                     << ""
                                                     << "";
    // A bare number is accepted and gives a member with nothing in it, so one odd entry does not
    // spoil the list.
    QTest::addRow("no JSON object: a member without keys") << "7"
                                                           << "Not Registered"
                                                           << "Disabled"
                                                           << ""
                                                           << "";
}

void TestTeams::memberStatuses()
{
    QFETCH(QString, json);
    QFETCH(QString, account);
    QFETCH(QString, sharing);
    QFETCH(QString, name);
    QFETCH(QString, email);
    const TeamMember member = teamMemberOf(js(json.toUtf8().constData()));
    // word() is compared in English without any localization, unlike the count texts above.
    QCOMPARE(accountStatus(member).word(), account);
    QCOMPARE(memberStatusText(sharingStatus(member, accountStatus(member))), sharing);
    // A name that is absent and one that is present but empty both become "" through value_or(),
    // so this row compares the optional itself. It is recognised by the start of its tag: renaming
    // the row would quietly fall back to the weaker comparison.
    if (QByteArray(QTest::currentDataTag()).startsWith("an empty name"))
        QCOMPARE(member.displayName, std::optional<QString>(QString()));
    else
        QCOMPARE(member.displayName.value_or(QString()), name);
    QCOMPARE(member.email, email);
}

// A member's path names it by its id as the service sent it, one path segment; a missing id is written null.
void TestTeams::memberPaths_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("path");
    QTest::addRow("a whole number") << "{'id':5}"
                                    << "/teams/7/members/5";
    // The space becomes %20 and the slash %2F. A bare slash would split the id into two segments
    // and name another path.
    QTest::addRow("a text, encoded as one segment") << "{'id':'m 1/x'}"
                                                    << "/teams/7/members/m%201%2Fx";
    // The text goes into the path unread. Taken as a number, '05' would become 5 and might name
    // another member.
    QTest::addRow("a text that reads as a number stays as sent") << "{'id':'05'}"
                                                                 << "/teams/7/members/05";
    // This is 2 to the power 64 minus 1, too large for the signed 64-bit value intValue() returns,
    // so the path has to be written from the id as received.
    QTest::addRow("past 64 bits: its digits") << "{'id':18446744073709551615}"
                                              << "/teams/7/members/18446744073709551615";
    // 'user_id' is no substitute: the path is about the membership, which has an id of its own.
    QTest::addRow("missing: null") << "{'user_id':3}"
                                   << "/teams/7/members/null";
    QTest::addRow("null: null") << "{'id':null}"
                                << "/teams/7/members/null";
    QTest::addRow("no JSON object: null") << "[5]"
                                          << "/teams/7/members/null";
}

// 7 is the team's id throughout; the rows vary the member alone.
void TestTeams::memberPaths()
{
    QFETCH(QString, json);
    QFETCH(QString, path);
    QCOMPARE(teamMemberPath(7, teamMemberOf(js(json.toUtf8().constData()))), path);
}

// The account service the panel is tested against keeps the rights of each role, so a client that offered an
// action to the wrong role would meet the refusal the real service gives.
void TestTeams::fakeKeepsTheRights_data()
{
    // Each row is one request by one person with the status it must get. The body is in the
    // shorthand of jo(), and an empty one means that none is sent.
    QTest::addColumn<QString>("who"); // e-mail
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path"); // %1 the team, %2 the member row of kMember, %3 the owner's row
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("status");
    QTest::addRow("a member reads the members") << kMember << QByteArray("GET") << "/teams/%1/members"
                                                << "" << 200;
    // Someone outside gets 404 and not 403, so the check on the wording of a refusal does not
    // apply to this row.
    QTest::addRow("someone outside the team does not")
        << FakeAccountService::demoEmail() << QByteArray("GET") << "/teams/%1/members"
        << "" << 404;
    QTest::addRow("an administrator may not rename") << kAdmin << QByteArray("PUT") << "/teams/%1"
                                                     << "{'name':'x'}" << 403;
    QTest::addRow("an administrator may not change a role") << kAdmin << QByteArray("PUT") << "/teams/%1/members/%2"
                                                            << "{'role':'admin'}" << 403;
    QTest::addRow("a member may not delete the team") << kMember << QByteArray("DELETE") << "/teams/%1"
                                                      << "" << 403;
    // This and the next row are refused with 400: the owner has the right to change members, but
    // the owner's own row may neither change its role nor go.
    QTest::addRow("the owner's role stays") << kOwner << QByteArray("PUT") << "/teams/%1/members/%3"
                                            << "{'role':'member'}" << 400;
    QTest::addRow("the owner cannot leave") << kOwner << QByteArray("DELETE") << "/teams/%1/members/%3"
                                            << "" << 400;
    QTest::addRow("a member leaves") << kMember << QByteArray("DELETE") << "/teams/%1/members/%2"
                                     << "" << 204;
}

void TestTeams::fakeKeepsTheRights()
{
    QFETCH(QString, who);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, body);
    QFETCH(int, status);
    // The demo account was not seeded by init() and has a password of its own.
    const QString token = _fake.signedInToken(
        who, who == FakeAccountService::demoEmail() ? FakeAccountService::demoPassword() : kPassword);
    // The service assigns member ids, so the rows' ids are read from its state after the seeding.
    qint64 member = 0;
    qint64 owner = 0;
    for (const QJsonValue& m : _fake.state().value("shared_teams").toObject().value("members").toArray()) {
        const QJsonObject row = m.toObject();
        // The state lists the members of all teams, and Solo has an owner row as well.
        if (row.value("team_id").toInteger() != _ops)
            continue;
        if (row.value("role").toString() == QLatin1String("owner"))
            owner = row.value("id").toInteger();
        else if (row.value("role").toString() == QLatin1String("member") && !row.value("user_id").isNull())
            member = row.value("id").toInteger();
    }
    // Undefined stands for no body at all, which is different from sending an empty object.
    const QJsonValue sent =
        body.isEmpty() ? QJsonValue(QJsonValue::Undefined) : QJsonValue(jo(body.toUtf8().constData()));
    // The numbers put in contain no percent sign, so a later replacement cannot hit what an
    // earlier one inserted.
    path.replace(QStringLiteral("%1"), QString::number(_ops))
        .replace(QStringLiteral("%2"), QString::number(member))
        .replace(QStringLiteral("%3"), QString::number(owner));
    const auto reply = _fake.call(method, QStringLiteral("/api") + path, sent, token);
    QCOMPARE(reply.status, status);
    // Every 403 must also be the refusal meant for this rule, so that a request turned down for
    // some other reason does not pass.
    if (status == 403)
        QVERIFY(reply.json().toObject().value("message").toString().startsWith(QStringLiteral("Only the team owner")));
}

// The owner sees counts of accounts (an invitation is no member yet), the owner's menu on its teams and Leave
// on a team it only belongs to; a team that names the role only in "role" counts as owned.
void TestTeams::cardsAndMenusFollowTheRole()
{
    // A team of the administrator's with the owner as a plain member.
    const QString adminToken = _fake.signedInToken(kAdmin, kPassword, QStringLiteral("seed-device"));
    // The body is built by hand because jo() would turn the apostrophe in the name into a
    // quotation mark.
    const auto made = _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", "Adam's"}}, adminToken);
    QVERIFY(addMember(made.json().toObject().value("id").toInteger(), QJsonObject{{"user", kOwner}}));
    Viewer owner(_fake, kOwner);
    owner.show();
    // Ops and Solo from init() and the administrator's team.
    QCOMPARE(owner.cards().size(), 3);
    // Four rows in the team, three of them accounts. Solo in the same way has two rows and shows
    // 1.
    QCOMPARE(owner.card("Ops")->findChild<QLabel*>(QStringLiteral("member-count"))->text(),
             QStringLiteral("3 Members"));
    QCOMPARE(owner.card("Solo")->findChild<QLabel*>(QStringLiteral("member-count"))->text(),
             QStringLiteral("1 Member"));
    QCOMPARE(owner.card("Adam's")->findChild<QLabel*>(QStringLiteral("role-badge"))->text(), QStringLiteral("member"));
    QCOMPARE(owner.menuOf("Ops"), (QStringList{"Edit", "Delete"}));
    QCOMPARE(owner.menuOf("Adam's"), (QStringList{"Leave"}));

    // Replaces the list from here on. The entry has neither "my_role" nor "member_count", so it
    // tests the fallback to "role" and the count of 0 together.
    _fake.override(QJsonObject{{"method", "GET"},
                               {"path", "/api/teams"},
                               {"json", QJsonArray{jo("{'id':70,'name':'Old style','role':'owner'}")}}});
    owner.panel->state().teamAction(QString(), Team{}); // nothing for an unknown action
    // Waiting for the fetch and then rendering makes sure the menu below belongs to the new card.
    await(owner.panel->state().fetchTeams());
    owner.panel->renderNow();
    QCOMPARE(owner.menuOf("Old style"), (QStringList{"Edit", "Delete"}));
    QCOMPARE(owner.card("Old style")->findChild<QLabel*>(QStringLiteral("member-count"))->text(),
             QStringLiteral("0 Members"));
}

// A team whose id is the text "7" opens and loads its members; one whose id cannot be read stays closed.
void TestTeams::idsOpenOnlyWhenReadable()
{
    Viewer owner(_fake, kOwner);
    QList<bool> detail;
    // Set before show(), so the first load already brings these two teams.
    _fake.override(QJsonObject{{"method", "GET"},
                               {"path", "/api/teams"},
                               {"json",
                                QJsonArray{jo("{'id':'x7','name':'Unreadable','my_role':'owner'}"),
                                           jo("{'id':'7','name':'Seven','my_role':'member'}")}}});
    owner.show();
    connect(owner.panel, &TeamsPanel::detailOpenChanged, this, [&detail](bool open) { detail << open; });
    QTest::mouseClick(owner.card("Unreadable"), Qt::LeftButton, {}, QPoint(30, 10));
    // Nothing is expected to happen, so there is no event to wait for; the pause gives an unwanted
    // opening time to show itself.
    QTest::qWait(50);
    QVERIFY(!owner.panel->state().state().selectedTeam);
    QVERIFY(detail.isEmpty());
    _fake.clearRequests();
    // The keyboard opens a card as a click does.
    owner.card("Seven")->setFocus();
    QTest::keyClick(owner.card("Seven"), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(owner.panel->findChild<QWidget*>(QStringLiteral("team-detail")), 5000);
    QCOMPARE(detail, QList<bool>{true});
    // The text '7' has become the number in the path, and the members were loaded once.
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("GET /api/teams/7/members")), 1, 5000);
    QCOMPARE(owner.panel->state().selectedTeamId(), std::optional<qint64>(7));
    owner.panel->findChild<QToolButton*>(QStringLiteral("team-back"))->click();
    // Compared without waiting: going back reports the closed detail during the click itself.
    QCOMPARE(detail, (QList<bool>{true, false}));
    // Going back also drops the loaded members and not just the view of them.
    QVERIFY(owner.panel->state().state().members.empty());
}

// Only the owner and a pending invitation: refused with the invitation counted, no confirmation, no DELETE.
void TestTeams::deleteRefusedWithTheInvitationCounted()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    _fake.clearRequests();
    QVERIFY(owner.choose("Solo", "Delete"));
    // The 1 is the invitation: two member rows less the owner. The card shows 1 as well, but there
    // it is the owner who is counted and the invitation that is not.
    QTRY_COMPARE_WITH_TIMEOUT(
        owner.snack(), QStringLiteral("Cannot delete team \"Solo\". Please remove all 1 member(s) first."), 5000);
    // Checked once the message is there, when the decision has been made and a question would
    // already be open.
    QVERIFY(!owner.window->findChild<ConfirmDialog*>());
    // The members are asked for at the moment of deletion; the count on the card is not relied on.
    QCOMPARE(teamRequests(), QStringList{QStringLiteral("GET /api/teams/%1/members").arg(_solo)});

    // Without the invitation the owner is alone: asked, then deleted and the list loaded again.
    const QJsonObject state = _fake.state();
    // Solo's row without a user id is the invitation; its id is known to the service alone.
    qint64 invitation = 0;
    for (const QJsonValue& m : state.value("shared_teams").toObject().value("members").toArray())
        if (m.toObject().value("team_id").toInteger() == _solo && m.toObject().value("user_id").isNull())
            invitation = m.toObject().value("id").toInteger();
    // Removed beside the panel, which is not told. Deleting still works afterwards because it
    // reads the members again.
    QCOMPARE(
        _fake.call("DELETE", QStringLiteral("/api/teams/%1/members/%2").arg(_solo).arg(invitation), {}, _ownerToken)
            .status,
        204);
    _fake.clearRequests();
    QVERIFY(owner.choose("Solo", "Delete"));
    QVERIFY(owner.confirm(true));
    // Ops is the one card left.
    QTRY_COMPARE_WITH_TIMEOUT(owner.cards().size(), 1, 5000);
    QCOMPARE(teamRequests(),
             (QStringList{QStringLiteral("GET /api/teams/%1/members").arg(_solo),
                          QStringLiteral("DELETE /api/teams/%1").arg(_solo), QStringLiteral("GET /api/teams")}));
}

// The member list no longer holds the user (removed meanwhile): no DELETE, and the list is still loaded again.
void TestTeams::leaveWithoutOwnMembershipSendsNoDelete()
{
    Viewer member(_fake, kMember);
    member.show();
    // Placed after the list has loaded, so the card with its Leave entry is there while the
    // members no longer include Mia.
    _fake.override(QJsonObject{{"method", "GET"},
                               {"path", QStringLiteral("/api/teams/%1/members").arg(_ops)},
                               {"json", QJsonArray{jo("{'id':1,'user_id':999,'role':'owner'}")}}});
    _fake.clearRequests();
    QVERIFY(member.choose("Ops", "Leave"));
    QVERIFY(member.confirm(true));
    // The reload is the last step of leaving, so once it is seen the whole sequence can be
    // compared.
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("GET /api/teams")), 1, 5000);
    QCOMPARE(teamRequests(),
             (QStringList{QStringLiteral("GET /api/teams/%1/members").arg(_ops), QStringLiteral("GET /api/teams")}));

    // With its membership listed, leaving deletes exactly that one.
    _fake.reset();
    // Seeds everything again and gives _ops the id of the new team; the changed member list from
    // the first half is gone with the reset.
    init();
    Viewer again(_fake, kMember);
    again.show();
    QVERIFY(again.choose("Ops", "Leave"));
    QVERIFY(again.confirm(true));
    // Ops was Mia's one team, so a successful leave ends on the page for an empty list.
    QTRY_VERIFY_WITH_TIMEOUT(again.panel->findChild<QLabel*>(QStringLiteral("teams-empty-text")), 5000);
}

void TestTeams::renameSendsTrimmedNameOrNothing()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    // The blank name comes first and must leave the team as it is; the second round then still
    // finds "Ops" in the field and on the card.
    for (const QString& typed : {QStringLiteral("   "), QStringLiteral("  Platform  ")}) {
        _fake.clearRequests();
        QVERIFY(owner.choose("Ops", "Edit"));
        EditTeamDialog* dialog = nullptr;
        // The assignment sits inside the polled condition, so the pointer is ready as soon as the
        // dialog exists.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = owner.panel->findChild<EditTeamDialog*>()) != nullptr, 5000);
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Ops"));
        dialog->nameField()->setText(typed);
        QTest::keyClick(dialog->nameField(), Qt::Key_Return); // Enter does nothing
        QVERIFY(dialog->isVisible());
        dialog->saveButton()->click();
        // Waits until the dialog no longer exists and not just until it is hidden; otherwise the
        // next round could find the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!owner.panel->findChild<EditTeamDialog*>(), 5000);
        // Time for an unwanted request to reach the service before the list is checked.
        QTest::qWait(100);
        // An empty list means neither a rename nor a reload of the teams.
        if (typed.trimmed().isEmpty())
            QCOMPARE(teamRequests(), QStringList());
    }
    QTRY_VERIFY_WITH_TIMEOUT(owner.card("Platform"), 5000);
    // The list was last cleared at the start of the second round, so the rename must be the very
    // first request after it. The exact body shows that the spaces were cut and nothing else was
    // sent along.
    QCOMPARE(_fake.requests().at(0).toObject().value("body").toString(), QStringLiteral("{\"name\":\"Platform\"}"));
}

// Blank: "Name is required", nothing sent, typing clears it. Then Enter twice and Create: one POST; the dialog
// closes and the section starts afresh at its list, with the new team.
void TestTeams::createSendsOnePostAndListsTheTeam()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    owner.open("Ops"); // open: the fresh start returns to the list
    auto* dialog = new TeamDialog(*owner.h.registry, owner.window.get());
    // The dialog may be deleted once it has closed, so the wait for its end below goes through a
    // pointer that turns null by itself.
    const QPointer<TeamDialog> d(dialog);
    dialog->show();
    _fake.clearRequests();
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    QCOMPARE(dialog->notifier().state().nameError.value_or(QString()), QStringLiteral("Name is required"));
    // Starts with some label, so that a missing message ends in a failed comparison below and not
    // in a null pointer.
    auto* error = dialog->findChildren<QLabel*>().last();
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Name is required"))
            error = l;
    QCOMPARE(error->text(), QStringLiteral("Name is required"));
    QVERIFY(error->isVisible());
    QTest::keyClicks(dialog->nameField(), QStringLiteral("  Night shift "));
    QVERIFY(!error->isVisible());
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    // Checked directly after the key press: the dialog locks itself before the answer arrives,
    // which is what keeps the second Enter from sending again.
    QCOMPARE(dialog->createButton()->text(), QStringLiteral("Creating..."));
    QVERIFY(!dialog->createButton()->isEnabled());
    QVERIFY(!dialog->cancelButton()->isEnabled());
    QTest::keyClick(dialog->nameField(), Qt::Key_Return);
    await(dialog->notifier().create(dialog->nameField()->text())); // a second press while creating is ignored
    QTRY_VERIFY_WITH_TIMEOUT(!d || !d->isVisible(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(owner.card("Night shift"), 5000);
    QCOMPARE(count(QStringLiteral("POST /api/teams")), 1);
    // Ops was open before; the section's fresh start has dropped that choice.
    QVERIFY(!owner.panel->state().state().selectedTeam);
    QCOMPARE(owner.h.registry->read(sidebarViewProvider).value(), Section::teams);
}

// A live change while a team is open: the list and the open team's members load again; the team stays open.
void TestTeams::refreshWhileOpenReloadsBoth()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    // Cleared after the first four rows are there, so the counts below belong to the refresh
    // alone.
    _fake.clearRequests();
    QVERIFY(addMember(_ops, QJsonObject{{"invited_email", "late@teams.test"}}));
    // The provider holds a counter whose change is the signal; the number itself means nothing.
    owner.h.registry->read(teamsRefreshProvider).update([](int n) { return n + 1; });
    // Five rows prove that the new members were displayed, not just requested. The exact counts
    // that follow show that one signal caused one load of each kind.
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 5, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("GET /api/teams")), 1, 5000);
    QCOMPARE(count(QStringLiteral("GET /api/teams/%1/members").arg(_ops)), 1);
    QCOMPARE(owner.panel->state().selectedTeamId(), std::optional<qint64>(_ops));
    QVERIFY(owner.panel->findChild<QWidget*>(QStringLiteral("team-detail")));
}

void TestTeams::administratorSeesAuditButNoActions()
{
    Viewer admin(_fake, kAdmin);
    admin.show();
    admin.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(admin.memberRows().size(), 4, 5000);
    QVERIFY(admin.panel->findChild<QToolButton*>(QStringLiteral("team-audit")));
    QVERIFY(!admin.panel->findChild<QPushButton*>(QStringLiteral("invite-member")));
    // Each row is written as "buttons/notes", so "0/1" is a row without buttons that has one note
    // that actions are unavailable. One comparison then covers all four rows and their order.
    QStringList actions;
    for (QWidget* row : admin.memberRows()) {
        QWidget* box = row->findChild<QWidget*>(QStringLiteral("member-actions"));
        actions << QString::number(box->findChildren<QToolButton*>().size()) + u'/' +
                QString::number(box->findChildren<QLabel*>(QStringLiteral("member-unavailable")).size());
    }
    QCOMPARE(actions, (QStringList{"0/0", "0/1", "0/1", "0/1"})); // the owner's row first, empty
    QList<Team> asked;
    connect(admin.panel, &TeamsPanel::teamAuditRequested, this, [&asked](const Team& team) { asked << team; });
    admin.panel->findChild<QToolButton*>(QStringLiteral("team-audit"))->click();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].id, std::optional<qint64>(_ops));

    // A plain member is checked as well, to show that the audit button depends on the role. Both
    // viewers run side by side, each with its own core.
    Viewer member(_fake, kMember);
    member.show();
    member.open("Ops");
    QVERIFY(!member.panel->findChild<QToolButton*>(QStringLiteral("team-audit")));
}

// The owner's table: invite for the owner; role dialog saved unchanged still PUTs; removal after confirmation.
void TestTeams::ownerChangesRoleAndRemoves()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    QVERIFY(owner.panel->findChild<QPushButton*>(QStringLiteral("invite-member")));
    QWidget* mia = owner.rowOf("Mia Member");
    QCOMPARE(mia->findChild<QLabel*>(QStringLiteral("account-status"))->text(), QStringLiteral("Active"));
    QCOMPARE(mia->findChild<QLabel*>(QStringLiteral("sharing-status"))->text(), QStringLiteral("Shared"));
    QStringList buttons;
    for (QToolButton* b : mia->findChildren<QToolButton*>())
        buttons << b->objectName();
    // The order is part of the check, as findChildren() returns siblings in the order they were
    // added.
    QCOMPARE(buttons, (QStringList{"member-edit-role", "member-host-access", "member-message", "member-remove"}));
    QCOMPARE(owner.rowOf("Olivia Owner")->findChildren<QToolButton*>().size(), 0);

    _fake.clearRequests();
    mia->findChild<QToolButton*>(QStringLiteral("member-edit-role"))->click();
    EditMemberDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = owner.panel->findChild<EditMemberDialog*>()) != nullptr, 5000);
    QCOMPARE(dialog->role(), QStringLiteral("member"));
    dialog->saveButton()->click();
    // The members are loaded again after the change, so once this line is seen the PUT before it
    // has been recorded.
    QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("GET /api/teams/%1/members").arg(_ops)), 1, 5000);
    QCOMPARE(_fake.requests().at(0).toObject().value("body").toString(), QStringLiteral("{\"role\":\"member\"}"));

    // The rows were rebuilt by the reload, which is why Mia's row is looked up again below.
    _fake.clearRequests();
    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-remove"))->click();
    QVERIFY(owner.confirm(true));
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 3, 5000);
    QVERIFY(!owner.rowOf("Mia Member"));
    // The member's id is not known here, so the method alone is compared.
    QCOMPARE(teamRequests().first().left(7), QStringLiteral("DELETE "));
}

// A member entry that is no JSON object is a member without keys: its row shows it as a pending invitation,
// and removing it names it by the id the service left out, null, rather than failing before the request.
void TestTeams::memberEntryThatIsNoObject()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    // The bare 7 stands where a member object belongs. The override is set before the detail
    // opens, because that is when the members are loaded.
    _fake.override(
        QJsonObject{{"method", "GET"},
                    {"path", QStringLiteral("/api/teams/%1/members").arg(_ops)},
                    {"json", QJsonArray{jo("{'id':1,'user_id':1,'role':'owner','user_name':'Olivia Owner'}"), 7}}});
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 2, 5000);
    // No name at all leads to the pending-invitation text, taken from the panel so that the check
    // follows its wording.
    QWidget* entry = owner.rowOf(owner.panel->texts().pendingInvite());
    QVERIFY(entry);
    QCOMPARE(entry->findChild<QLabel*>(QStringLiteral("account-status"))->text(), owner.panel->texts().notRegistered());
    _fake.clearRequests();
    entry->findChild<QToolButton*>(QStringLiteral("member-remove"))->click();
    QVERIFY(owner.confirm(true));
    // value(0) gives an empty string while no request has arrived, which lets the comparison be
    // polled.
    QTRY_COMPARE_WITH_TIMEOUT(teamRequests().value(0), QStringLiteral("DELETE /api/teams/%1/members/null").arg(_ops),
                              5000);
}

// "Invite Member" where no browser can be started: the invitation page's address, offered to be opened by hand,
// with what to do there; the failure is still reported.
void TestTeams::invitePageWithoutABrowser()
{
    Viewer owner(_fake, kOwner);
    // Makes every attempt to start a browser report failure.
    owner.h.browser.platformAnswer = false;
    owner.show();
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    owner.panel->findChild<QPushButton*>(QStringLiteral("invite-member"))->click();
    ConfirmDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = owner.window->findChild<ConfirmDialog*>(QStringLiteral("unopened-page"))),
                             60000);
    // The attempt is recorded although it failed, which gives the address to compare with the one
    // on offer.
    QCOMPARE(owner.h.browser.opened.size(), 1);
    QCOMPARE(dialog->findChild<QLineEdit*>(QStringLiteral("unopened-page-address"))->text(),
             owner.h.browser.opened.first().toString(QUrl::FullyEncoded));
    QCOMPARE(dialog->messageLabel()->text(),
             QStringLiteral("Open this address in a web browser to invite members to your team."));
    // Polled, since the report need not have arrived when the dialog does. Offering the address
    // does not replace the report.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::any_of(owner.h.transport->events.begin(), owner.h.transport->events.end(),
                    [](const SentryEvent& e) { return e.operation == QStringLiteral("teams.openActivatedPage"); }),
        60000);
    dialog->cancelButton()->click();
    QTRY_VERIFY(!owner.window->findChild<ConfirmDialog*>(QStringLiteral("unopened-page")));
}

// The message action posts the conversation, then opens the messages page through the one-time address; when
// that address cannot be had the configured page with "?conversation=" is opened instead.
void TestTeams::messagePostsThenOpensThePortal()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-message"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(owner.h.browser.opened.size(), 1, 5000);
    const QUrl first = owner.h.browser.opened.first();
    QCOMPARE(first.path(), QStringLiteral("/web/messages"));
    // Kept to compare with the second attempt, which must name the same conversation.
    const QString conversation = QUrlQuery(first).queryItemValue(QStringLiteral("conversation"));
    QVERIFY(!conversation.isEmpty());

    // The answer succeeds but holds no address, so the fallback has to react to the missing value
    // and not just to an error status.
    _fake.override(QJsonObject{{"method", "POST"}, {"path", "/api/auth/web-settings-token"}, {"json", QJsonObject{}}});
    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-message"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(owner.h.browser.opened.size(), 2, 5000);
    // The whole address is compared here: the configured page with the conversation as its single
    // parameter.
    QCOMPARE(owner.h.browser.opened.last().toString(),
             _fake.baseUrl() + QStringLiteral("/web/messages?conversation=") + conversation);

    // Without a conversation in the answer nothing opens; a failed post is shown.
    _fake.override(QJsonObject{{"method", "POST"}, {"path", "/api/messages/teams/*"}, {"json", QJsonObject{}}});
    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-message"))->click();
    // Nothing should open, so the pause replaces a condition to wait for.
    QTest::qWait(300);
    QCOMPARE(owner.h.browser.opened.size(), 2);
    // Set for the same path as the override before it and has to take its place: now the post
    // itself fails, and the service's own message is displayed.
    _fake.override(QJsonObject{{"method", "POST"},
                               {"path", "/api/messages/teams/*"},
                               {"status", 403},
                               {"json", QJsonObject{{"message", "Messaging is off"}}}});
    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-message"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(owner.snack(), QStringLiteral("Messaging is off"), 5000);
    // Reported with the section's feature, and a context that starts with the open team.
    std::optional<Json> context;
    // Picks the report by its operation, as other events may have been recorded too.
    for (const SentryEvent& e : owner.h.transport->events)
        if (e.operation == QStringLiteral("teams.openMemberConversation"))
            context = e.korvaneContext;
    QVERIFY(context && context->is_object() && !context->empty());
    // The open team must be the first key of the context and not merely one of them.
    QCOMPARE(QString::fromStdString(context->begin().key()), QStringLiteral("selected_team_id"));
    QCOMPARE(intValue(context->begin().value()), std::optional<qint64>(_ops));
}

void TestTeams::cardsLayoutHasNoMessageForAnInvitation()
{
    Viewer owner(_fake, kOwner);
    // Narrow as well as handheld, so that the picture below has the proportions of a small screen.
    owner.show(false, 480);
    owner.panel->setHandheld(true);
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.panel->findChildren<QWidget*>(QStringLiteral("member-card")).size(), 4, 5000);
    QStringList perCard;
    for (QWidget* card : owner.panel->findChildren<QWidget*>(QStringLiteral("member-card"))) {
        QStringList names;
        for (QToolButton* b : card->findChildren<QToolButton*>())
            names << b->objectName();
        perCard << names.join(u',');
    }
    // The owner's card has no buttons. Ivy's, the last, has no message button because there is no
    // account to write to. The order differs from the table's, and host access is not offered in
    // this layout.
    QCOMPARE(perCard,
             (QStringList{"", "member-message,member-edit-role,member-remove",
                          "member-message,member-edit-role,member-remove", "member-edit-role,member-remove"}));
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("detail-cards-light")));
}

// The panel goes (another section) while its requests are still out: their answers change nothing, nothing is
// reported, and no dialog or message shows up.
void TestTeams::lateAnswersChangeNothing()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    // Without a method it applies to every request on a team route. The delay keeps answers out
    // long enough for the panel to go first.
    _fake.override(QJsonObject{{"path", "/api/teams*"}, {"delay_ms", 400}});
    owner.h.registry->read(teamsRefreshProvider).update([](int n) { return n + 1; });
    QVERIFY(owner.choose("Ops", "Delete") == false); // the detail is open: no card menus
    QTRY_COMPARE_WITH_TIMEOUT(_fake.requestLines().size() >= 2, true, 5000);
    const int reports = int(owner.h.transport->events.size());
    // Deleting a child also takes it from its parent, so the window does not delete it a second
    // time. The pointer is cleared because it would dangle.
    delete owner.panel;
    owner.panel = nullptr;
    // Twice the delay of 400 ms, so answers held back have arrived by the time the reports are
    // counted.
    QTest::qWait(800);
    QCOMPARE(int(owner.h.transport->events.size()), reports);
    QVERIFY(!owner.window->findChild<ConfirmDialog*>());
    // The window stands without its panel by now; the destructor's own reset then finds nothing to
    // do.
    owner.window.reset();
}

// Names, e-mails and badges are shown as the service gives them, never as markup.
void TestTeams::namesArePlainText()
{
    // A name with both a tag and an ampersand, set through the real route before the panel loads.
    QCOMPARE(_fake
                 .call("PUT", QStringLiteral("/api/teams/%1").arg(_ops), QJsonObject{{"name", "<b>Ops</b> & co"}},
                       _ownerToken)
                 .status,
             200);
    Viewer owner(_fake, kOwner);
    owner.show();
    QWidget* card = owner.card("<b>Ops</b> & co");
    QVERIFY(card);
    // The format is checked and not just the text, since a label left to detect the format itself
    // would take the tag for markup.
    QCOMPARE(card->findChild<ElidedLabel*>(QStringLiteral("team-name"))->textFormat(), Qt::PlainText);
    owner.open("<b>Ops</b> & co");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    // Covers every label of the detail, so a new one without the plain format fails here too.
    // Texts of at most one character are exempt, as they cannot hold a tag.
    for (QLabel* label : owner.panel->findChildren<QLabel*>())
        QVERIFY2(label->textFormat() == Qt::PlainText || label->text().size() <= 1, qPrintable(label->text()));
}

void TestTeams::pictures_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addRow("light") << false;
    QTest::addRow("dark") << true;
}

// The list, the detail, the error face and the three dialogs, for people to look at.
void TestTeams::pictures()
{
    QFETCH(bool, dark);
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    Viewer owner(_fake, kOwner);
    owner.show(dark);
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("list-") + theme));
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("detail-") + theme));

    owner.rowOf("Mia Member")->findChild<QToolButton*>(QStringLiteral("member-edit-role"))->click();
    EditMemberDialog* role = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((role = owner.panel->findChild<EditMemberDialog*>()) != nullptr, 5000);
    QVERIFY(panelwindow::savePicture(*role, QStringLiteral("teams"), QStringLiteral("edit-member-") + theme));
    role->reject();
    owner.panel->findChild<QToolButton*>(QStringLiteral("team-back"))->click();
    // The cards must be back before a menu can be opened on one of them.
    owner.panel->renderNow();
    QVERIFY(owner.choose("Ops", "Edit"));
    EditTeamDialog* edit = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((edit = owner.panel->findChild<EditTeamDialog*>()) != nullptr, 5000);
    QVERIFY(panelwindow::savePicture(*edit, QStringLiteral("teams"), QStringLiteral("edit-team-") + theme));
    edit->reject();

    // Lives on the stack although it has a parent. Being declared after the viewer it is destroyed
    // first and leaves the window before the window goes.
    TeamDialog create(*owner.h.registry, owner.window.get());
    create.show();
    // Enter on the empty field brings up the name error, so the picture includes it.
    QTest::keyClick(create.nameField(), Qt::Key_Return);
    QVERIFY(panelwindow::savePicture(create, QStringLiteral("teams"), QStringLiteral("create-team-") + theme));
    create.reject();

    // The returned key is kept so that exactly this failure can be lifted again below.
    const QString down = _fake.override(QJsonObject{{"method", "GET"},
                                                    {"path", "/api/teams"},
                                                    {"status", 500},
                                                    {"json", QJsonObject{{"message", "The team service is down"}}}});
    await(owner.panel->state().fetchTeams());
    owner.panel->renderNow();
    QCOMPARE(owner.panel->findChild<QLabel*>(QStringLiteral("teams-error-text"))->text(),
             QStringLiteral("The team service is down"));
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("error-") + theme));
    QVERIFY(_fake.removeOverride(down));
    // With the override gone, the button must bring back both seeded teams by itself.
    owner.panel->findChild<QPushButton*>(QStringLiteral("teams-retry"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(owner.cards().size(), 2, 5000);
}

// Another language chosen while the section shows: the list and an open team read in it; what is left in Latin
// letters is what the account holds (team and member names, addresses) and the vault key's fingerprint.
void TestTeams::russianPagesKeepNoEnglish()
{
    Viewer owner(_fake, kOwner);
    owner.show();
    // Changed after the panel was built, so texts read once at creation would stay English and be
    // found.
    owner.window->findChild<LocalizationScope*>()->setLocale(AppLocale{QStringLiteral("ru"), {}, {}});
    owner.panel->renderNow();
    static const QRegularExpression kept(
        QStringLiteral("\\b(Ops|Solo|Olivia Owner|Adam Admin|Mia Member|Ivy Invited|[a-z.]+@[a-z.]+)(\\b|$)"));
    QStringList left;
    // Collects instead of failing, so one run lists the leftovers of both pages, each with its
    // page's name.
    const auto check = [&left](const QString& page, QWidget* root, const QStringList& content = {}) {
        for (const QString& text : interfacetexts::latinLeft(interfacetexts::of(root, content), kept))
            left << page + QStringLiteral(": ") + text;
    };
    check(QStringLiteral("list"), owner.panel);
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("list-ru")));
    owner.open("Ops");
    QTRY_COMPARE_WITH_TIMEOUT(owner.memberRows().size(), 4, 5000);
    // This label ends in a fingerprint and is passed to the check below as content. Its Russian
    // beginning is therefore compared separately here.
    auto* ownKey = owner.panel->findChild<QLabel*>(QStringLiteral("team-detail-own-key"));
    QVERIFY(ownKey);
    QVERIFY2(ownKey->text().startsWith(QStringLiteral("Ваш ключ хранилища: ")), qPrintable(ownKey->text()));
    check(QStringLiteral("detail"), owner.panel, {QStringLiteral("team-detail-own-key")});
    QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), QStringLiteral("detail-ru")));
    QVERIFY2(left.isEmpty(), qPrintable(QStringLiteral("English left:\n") + left.join(u'\n')));
}

// Makes the application object that the widgets need and runs the private slots. The generated
// file included after it is required because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_MAIN(TestTeams)
#include "tst_teams.moc"
