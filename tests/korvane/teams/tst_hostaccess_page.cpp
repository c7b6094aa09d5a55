// The member host-access page: the grant readings and status model as tables, the progress controller and its
// dialog, the one-time password dialog, and the lifecycle flows against the fake account service with a fake
// provisioning engine and a scripted page (order, request bodies, texts, busy set, a page closed mid-flow, the
// password kept out of every request and report). Renders the page in every status and both dialogs in both
// themes under <build>/test-artifacts/teams.
#include "AwaitTask.h"
#include "DrawnContrast.h"
#include "FakeAccountService.h"
#include "PanelWindow.h"
#include "StartupHarness.h"

#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/settings/RuntimeConfigNotifier.h"
#include "providers/teams/TeamRecords.h"
#include "providers/teams/TeamsPanelState.h"
#include "providers/teams/access/AccessProgressController.h"
#include "providers/teams/access/GrantCard.h"
#include "providers/teams/access/GrantDialogRules.h"
#include "providers/teams/access/HostAccessEngine.h"
#include "providers/teams/access/HostAccessFlows.h"
#include "providers/teams/access/MemberKeyPins.h"
#include "screens/teams/TeamsPanel.h"
#include "screens/teams/access/AccessProgressDialog.h"
#include "screens/teams/access/MemberKeyChangedDialog.h"
#include "screens/teams/access/SudoPasswordDialog.h"
#include "services/StorageService.h"
#include "utils/ColorUtils.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/SnackBar.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include <QCoroSignal>

#include <memory>

using namespace korvane;
using drawncontrast::drawnContrast;
using testwait::await;

// The value of a data column in the current row (QFETCH without a local).
#define FV(Type, name) (*static_cast<Type*>(QTest::qData(#name, ::qMetaTypeId<Type>())))

namespace {

using Finishes = QList<std::pair<bool, QString>>;

// Turns each single quote into a double quote before parsing, so the tables below can write
// {'id':1} without escaping. A value that itself holds an apostrophe therefore cannot be written
// this way.
Json js(const char* text)
{
    return Json::parse(QByteArray(text).replace('\'', '"').toStdString());
}

// Keeps the order of the list, so one QCOMPARE against the result checks the number of buttons,
// their order and their texts together.
QStringList labelsOf(const QList<AccessButton>& buttons)
{
    QStringList out;
    for (const AccessButton& b : buttons)
        out << b.label;
    return out;
}

// Flattens the steps into one line such as "a:failed b:ok", in list order. A table can then state
// the expected list as a single string, and a failed comparison prints both lists in readable
// form.
QString stepsText(const QList<RemoteProvisionStep>& steps)
{
    QStringList out;
    for (const RemoteProvisionStep& s : steps)
        out << s.label + (s.ok ? QStringLiteral(":ok") : QStringLiteral(":failed"));
    return out.join(u' ');
}

// `widget`'s rectangle in the coordinates of `ancestor`.
QRect rectIn(QWidget* widget, QWidget* ancestor)
{
    // mapTo needs `ancestor` to be a parent of `widget`, direct or further up. The empty point is
    // the widget's own top-left corner, so the result has its position in the ancestor and its
    // unchanged size.
    return QRect(widget->mapTo(ancestor, QPoint()), widget->size());
}

// Builds a finished step whose exit code and flag agree: ok gives 0, failed gives 1. The flag is
// what stepsText prints, and the label is what the controller matches on.
RemoteProvisionStep step(const QString& label, bool ok)
{
    RemoteProvisionStep s;
    s.label = label;
    s.command = QStringLiteral("true");
    s.exitCode = ok ? 0 : 1;
    s.ok = ok;
    return s;
}

} // namespace

// ---- the grant's card and the status model -------------------------------------------------------------------

class TestGrantCard : public QObject {
    Q_OBJECT
private slots:
    // Rows of the status model: the grant as JSON text, then each reading expected of it. Which
    // button is primary and which is dangerous has no column, because statusModel() derives both
    // from the position and the action.
    void statusModel_data()
    {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<AccessStatusTone>("tone");
        QTest::addColumn<QString>("nextStep");
        QTest::addColumn<QStringList>("buttons");
        // Shared by the five rows whose first button is "Run Setup": draft, pending and the three
        // failures. The text below it belongs to the two rows that lead with "Verify".
        const QString setup = QStringLiteral("Next step: run setup again. This creates the managed remote account "
                                             "and installs the managed SSH key on the host.");
        const QString verify = QStringLiteral("Next step: verify access any time you want to confirm the remote "
                                              "account and key still exist.");
        const QStringList setupButtons{"Run Setup", "Audit", "Revoke"};
        // The grant carries an id and nothing else. The missing status has to read as draft in the
        // pill as well as in the title, and the id is needed so that the buttons come out enabled.
        QTest::addRow("no status reads as draft") << "{'id':1}"
                                                  << "Access is not set up yet"
                                                  << "draft" << AccessStatusTone::Neither << setup << setupButtons;
        QTest::addRow("pending: the draft texts, its own pill")
            << "{'id':1,'status':'pending'}"
            << "Access is not set up yet"
            << "pending" << AccessStatusTone::Neither << setup << setupButtons;
        // A status the model does not know keeps its own word in the pill, with underscores turned
        // to blanks. The title falls back to the draft's, but the next step and the first button
        // are Verify, not Run Setup, so an unknown status differs from a draft in what it offers.
        QTest::addRow("unknown value with underscores: blanks, verify")
            << "{'id':1,'status':'awaiting_owner_review'}"
            << "Access is not set up yet"
            << "awaiting owner review" << AccessStatusTone::Neither << verify
            << QStringList{"Verify", "Audit", "Revoke"};
        QTest::addRow("active: six buttons")
            << "{'id':1,'status':'active'}"
            << "Access is ready"
            << "active" << AccessStatusTone::Ready << verify
            << QStringList{"Verify", "Edit", "Rotate Key", "Audit", "Unshare", "Revoke"};
        // An unshared grant loses Verify, Edit and Rotate Key. Share comes first, while Audit and
        // Revoke stay within reach.
        QTest::addRow("disabled: share") << "{'id':1,'status':'disabled'}"
                                         << "Access is unshared"
                                         << "disabled" << AccessStatusTone::Neither
                                         << "Next step: share access when this member should connect again."
                                         << QStringList{"Share", "Audit", "Revoke"};
        // The pill of a failure is a text of its own: provisioning_failed gives "Provision
        // failed", not the word with its underscore replaced as for an unknown status.
        QTest::addRow("provisioning failed: red, setup")
            << "{'id':1,'status':'provisioning_failed'}"
            << "Setup did not finish"
            << "Provision failed" << AccessStatusTone::Failed << setup << setupButtons;
        QTest::addRow("verification failed: red, setup")
            << "{'id':1,'status':'verification_failed'}"
            << "Access needs repair"
            << "Verify failed" << AccessStatusTone::Failed << setup << setupButtons;
        QTest::addRow("needs cleanup: red, setup")
            << "{'id':1,'status':'failed_needs_cleanup'}"
            << "Access needs cleanup"
            << "Needs cleanup" << AccessStatusTone::Failed << setup << setupButtons;
    }
    // Sends one grant through each reading of the status model, so that title, pill, tone, next
    // step and buttons are checked to agree on the same status.
    void statusModel()
    {
        QFETCH(QString, grant);
        const Grant g = grantOf(js(grant.toUtf8().constData()));
        const StoredGrantStatus status = g.status;
        QCOMPARE(accessStatusTitle(status), FV(QString, title));
        QCOMPARE(friendlyAccessStatus(status), FV(QString, pill));
        QCOMPARE(accessStatusTone(status), FV(AccessStatusTone, tone));
        QCOMPARE(accessNextStep(status), FV(QString, nextStep));
        // No action is running and each row has id 1. These are the two conditions for enabled
        // buttons, which busyAndMissingIdDisableButtons() varies one at a time.
        const QList<AccessButton> buttons = accessButtons(g, std::nullopt);
        QCOMPARE(labelsOf(buttons), FV(QStringList, buttons));
        for (const AccessButton& b : buttons) {
            QVERIFY(b.enabled);
            // Compares addresses, not contents: exactly the first element of the list is primary.
            // This works because the loop takes references and `buttons` is const, so first()
            // refers to the same element and does not copy the list.
            QCOMPARE(b.primary, &b == &buttons.first());
            QCOMPARE(b.danger, b.action == AccessAction::revoke);
        }
    }

    // Two separate reasons for disabled buttons: an action running on this grant, or a grant
    // without an id to act on. The last row has neither and shows that the buttons come back.
    void busyAndMissingIdDisableButtons_data()
    {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<std::optional<AccessAction>>("busy");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<bool>("enabled");
        // The running action changes the label of its own button, "Rotate Key" to "Rotating…", and
        // the other five keep theirs. All six are disabled, so no second action can be started
        // from the card.
        QTest::addRow("grant 7 rotating: its label changes, all disabled")
            << "{'id':7,'status':'active'}" << std::optional(AccessAction::rotate)
            << QStringList{"Verify", "Edit", "Rotating…", "Audit", "Unshare", "Revoke"} << false;
        QTest::addRow("revoking a draft") << "{'id':7}" << std::optional(AccessAction::revoke)
                                          << QStringList{"Run Setup", "Audit", "Revoking…"} << false;
        // The text 'x' is not a number, so the grant has no usable id. The labels stay those of an
        // active grant because nothing is running, yet none of the buttons can be pressed.
        QTest::addRow("no readable id: every button disabled, Audit too")
            << "{'id':'x','status':'active'}" << std::optional<AccessAction>()
            << QStringList{"Verify", "Edit", "Rotate Key", "Audit", "Unshare", "Revoke"} << false;
        // An id that arrives as the text '7' counts as readable, unlike 'x' above, and the buttons
        // are enabled.
        QTest::addRow("idle with an id") << "{'id':'7','status':'disabled'}" << std::optional<AccessAction>()
                                         << QStringList{"Share", "Audit", "Revoke"} << true;
    }
    void busyAndMissingIdDisableButtons()
    {
        // The whole label list is compared first, so a missing or extra button fails here and is
        // not hidden by the loop, which looks at the enabled flag alone.
        const QList<AccessButton> buttons =
            accessButtons(grantOf(js(FV(QString, grant).toUtf8().constData())), FV(std::optional<AccessAction>, busy));
        QCOMPARE(labelsOf(buttons), FV(QStringList, labels));
        for (const AccessButton& b : buttons)
            QCOMPARE(b.enabled, FV(bool, enabled));
    }

    void busyBadge_data()
    {
        QTest::addColumn<AccessAction>("action");
        QTest::addColumn<QString>("text");
        QTest::addRow("setup") << AccessAction::setup << "Setting up";
        QTest::addRow("verify") << AccessAction::verify << "Verifying";
        QTest::addRow("enable") << AccessAction::enable << "Sharing";
        QTest::addRow("disable") << AccessAction::disable << "Unsharing";
        QTest::addRow("revoke") << AccessAction::revoke << "Revoking";
        // Rotate and edit share the general "Working" on the badge, although the rotate button
        // itself says "Rotating…". The badge and the button take their words from different
        // functions.
        QTest::addRow("rotate works") << AccessAction::rotate << "Working";
        QTest::addRow("edit works") << AccessAction::edit << "Working";
    }
    void busyBadge() { QCOMPARE(busyBadgeText(FV(AccessAction, action)), FV(QString, text)); }

    // Rows of the tile readings. A row names one tile by its label and the value it must show, so
    // a grant needs just the keys that matter to that tile; what is left out exercises the
    // defaults.
    void tiles_data()
    {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("value");
        QTest::addRow("limited passwordless sudo") << "{'sudo_level':'limited_passwordless_sudo'}"
                                                   << "Server privilege"
                                                   << "Limited passwordless sudo";
        QTest::addRow("passwordless sudo") << "{'sudo_level':'passwordless_sudo'}"
                                           << "Server privilege"
                                           << "Passwordless sudo";
        // An unknown level is shown as its own word with blanks for underscores: root_on_weekends
        // becomes "root on weekends". It is not passed off as one of the known levels.
        QTest::addRow("an unknown sudo level: its word, blanks for underscores") << "{'sudo_level':'root_on_weekends'}"
                                                                                 << "Server privilege"
                                                                                 << "root on weekends";
        QTest::addRow("missing sudo level") << "{}"
                                            << "Server privilege"
                                            << "none";
        QTest::addRow("missing role") << "{}"
                                      << "App role"
                                      << "developer";
        QTest::addRow("missing account is empty") << "{}"
                                                  << "Remote account"
                                                  << "";
        // Access methods default to allowed, so it takes an explicit false for both to read
        // "Blocked". The next row leaves both out and gets "SSH, SFTP".
        QTest::addRow("terminal and sftp false: blocked") << "{'allow_terminal':false,'allow_sftp':false}"
                                                          << "Access methods"
                                                          << "Blocked";
        QTest::addRow("both missing: SSH, SFTP") << "{}"
                                                 << "Access methods"
                                                 << "SSH, SFTP";
        // The text 'false' is not the boolean false, so the default of allowed holds and SFTP is
        // still listed.
        QTest::addRow("SFTP as text false still counts") << "{'allow_sftp':'false'}"
                                                         << "Access methods"
                                                         << "SSH, SFTP";
        // The combined flag is set while the three direction flags are explicitly off. It then
        // counts as local forwarding, so the tile reads "Local" and not "Blocked".
        QTest::addRow("combined flag alone reads Local")
            << "{'allow_port_forwarding':true,'allow_port_forward_local':false,'allow_port_forward_remote':false,"
               "'allow_port_forward_dynamic':false}"
            << "Port forwarding"
            << "Local";
        QTest::addRow("dynamic alone reads SOCKS") << "{'allow_port_forward_dynamic':true}"
                                                   << "Port forwarding"
                                                   << "SOCKS";
        // Forwarding defaults the other way round from the access methods: with no flag present
        // the tile reads "Blocked".
        QTest::addRow("no forwarding: blocked") << "{}"
                                                << "Port forwarding"
                                                << "Blocked";
        QTest::addRow("account policy locked") << "{}"
                                               << "Account policy"
                                               << "Locked";
        QTest::addRow("account policy password and keys")
            << "{'allow_password_change':true,'allow_authorized_keys_modification':true}"
            << "Account policy"
            << "Password, Authorized keys";
        QTest::addRow("one blocked key: singular") << "{'command_policy_enabled':true,'blocked_command_keys':['rm']}"
                                                   << "Command restrictions"
                                                   << "1 block";
        // Keys from the list and custom commands are added up: rm and dd plus one custom command x
        // make 3. The row before has a single entry and checks the singular "1 block".
        QTest::addRow("two keys and a custom command: plural")
            << "{'command_policy_enabled':true,'blocked_command_keys':['rm','dd'],'custom_blocked_commands':['x']}"
            << "Command restrictions"
            << "3 blocks";
        QTest::addRow("on with none") << "{'command_policy_enabled':true}"
                                      << "Command restrictions"
                                      << "On, no blocks";
        // The policy needs the boolean true. Given as the text 'true' it reads as off, and the
        // listed key no longer matters.
        QTest::addRow("enabled as the text true: off")
            << "{'command_policy_enabled':'true','blocked_command_keys':['rm']}"
            << "Command restrictions"
            << "Off";
    }
    // Finds the tile by its label and compares that one value. The order of the tiles is not
    // checked here, but their number is.
    void tiles()
    {
        const QList<AccessInfoTile> tiles = accessInfoTiles(grantOf(js(FV(QString, grant).toUtf8().constData())));
        // Seven tiles are expected even for the empty grant {}: a missing value changes the text
        // of a tile and never drops the tile.
        QCOMPARE(tiles.size(), 7);
        for (const AccessInfoTile& t : tiles)
            if (t.label == FV(QString, label)) {
                QCOMPARE(t.value, FV(QString, value));
                return;
            }
        // Reached when no tile had the label, because a match returns inside the loop. Without it
        // a renamed label would let the row pass with nothing compared.
        QFAIL("no such tile");
    }

    // Covers the texts built from a grant that has few of its fields: defaults for the port and
    // the label, and the marker with missing ids.
    void texts()
    {
        const Grant g = grantOf(js("{'host_id':9,'hostname':'db1'}"));
        // The grant names no port, so the address falls back to 22.
        QCOMPARE(grantAddress(g), QStringLiteral("db1:22"));
        // Without a label the card's title is built from the host id, 9, even though a host name
        // is present. The plain label on the next line is just "Host".
        QCOMPARE(grantCardTitle(g), QStringLiteral("Host 9"));
        QCOMPARE(grantLabel(g), QStringLiteral("Host"));
        // An empty grant has no host id to add, so the title ends in the blank after "Host".
        QCOMPARE(grantCardTitle(Grant{}), QStringLiteral("Host "));
        // The marker equals the engine's for the same ids; a missing one is written null.
        QCOMPARE(managedMarker(teamOf(js("{'id':4}")), teamMemberOf(js("{'id':17,'user_id':23}")), g),
                 grantMarker(4, 17, 9, 23));
        // The team id given as the text '4' is read as a number and appears in the marker. The
        // grant has no host and the member no user, and both places say null, so the marker keeps
        // its four parts.
        QCOMPARE(managedMarker(teamOf(js("{'id':'4'}")), teamMemberOf(js("{'id':17}")), Grant{}),
                 QStringLiteral("team:4 member:17 host:null user:null"));
    }
};

// ---- the progress controller and its dialog ------------------------------------------------------------------

class TestAccessProgress : public QObject {
    Q_OBJECT
private slots:
    // Each row lists steps in the order they arrive and the list shown afterwards. The rule behind
    // the rows: an OK step removes the latest failed entry of the same label and is then added at
    // the end.
    void addStep_data()
    {
        QTest::addColumn<QStringList>("arriving"); // "label:ok" / "label:failed"
        QTest::addColumn<QString>("shown");
        // Traced: after three steps the list is a:failed, b:ok, c:ok. The arriving a:ok removes
        // the first entry and goes to the end, so a step that was tried again shows once, at the
        // time it succeeded.
        QTest::addRow("failed then OK two steps later: once, as OK, at the end")
            << QStringList{"a:failed", "b:ok", "c:ok", "a:ok"} << "b:ok c:ok a:ok";
        // One OK takes away one failure, the last. From a:failed a:failed the second goes, the
        // first stays as a record, and a:ok follows it.
        QTest::addRow("two failures, one OK: the second failure goes")
            << QStringList{"a:failed", "a:failed", "a:ok"} << "a:failed a:ok";
        // Two successes of the same label both stay. Only a failed entry is ever replaced, so
        // nothing merges the two.
        QTest::addRow("OK without a failed entry is appended") << QStringList{"a:ok", "a:ok"} << "a:ok a:ok";
        QTest::addRow("a failure removes nothing") << QStringList{"a:ok", "a:failed"} << "a:ok a:failed";
        QTest::addRow("only the same label is replaced") << QStringList{"a:failed", "b:ok"} << "a:failed b:ok";
    }
    // Feeds the steps to a fresh controller one by one and looks at the final list and at the
    // number of notifications.
    void addStep()
    {
        AccessProgressController c;
        int changes = 0;
        // Counts the signal that a view redraws on. An addition that replaced an entry must still
        // announce itself once and not twice.
        connect(&c, &AccessProgressController::changed, this, [&changes] { ++changes; });
        const QStringList arriving = FV(QStringList, arriving);
        // The label is the part before the colon and the suffix decides success, so "a:failed"
        // becomes step("a", false).
        for (const QString& a : arriving)
            c.addStep(step(a.section(u':', 0, 0), a.endsWith(QLatin1String(":ok"))));
        QCOMPARE(stepsText(c.steps()), FV(QString, shown));
        // One change for each arrival, whatever it did to the list: the first row has four
        // arrivals and must count 4, although its list ends with three entries.
        QCOMPARE(changes, arriving.size());
    }

    // Rows for what the dialog shows after a series of finish() calls. An empty expected text
    // means that the outcome label is hidden or that the box for "no steps yet" does not exist.
    void dialogOutcome_data()
    {
        QTest::addColumn<bool>("withSteps");
        QTest::addColumn<Finishes>("finishes"); // empty text: none
        QTest::addColumn<QString>("outcome");   // empty: hidden
        QTest::addColumn<QString>("box");       // the text without steps
        using F = Finishes;
        // Nothing has finished and no step has come. The outcome is hidden while the box says that
        // work is starting, and the empty list of finishes also makes the test expect a dialog
        // that refuses to close.
        QTest::addRow("running") << false << F{} << ""
                                 << "Starting verification…";
        QTest::addRow("failed without text") << true << F{{false, ""}} << "Verification failed."
                                             << "";
        // On success the text passed to finish() is not shown; the dialog uses its own sentence. A
        // failure, in contrast, shows the given text and falls back to "Verification failed." when
        // there is none.
        QTest::addRow("success hides its text")
            << true << F{{true, "Verification completed."}} << "Verification finished successfully."
            << "";
        QTest::addRow("no steps, success") << false << F{{true, ""}} << "Verification finished successfully."
                                           << "Finished successfully.";
        QTest::addRow("no steps, failure") << false << F{{false, "boom"}} << "boom"
                                           << "Failed.";
        // finish() may be called again, and the last call counts. A flow can succeed on the host
        // and then have its report refused, and the dialog must end on the failure.
        QTest::addRow("success then failure shows the failure")
            << true << F{{true, ""}, {false, "Bad state: report refused"}} << "Bad state: report refused"
            << "";
    }
    // Steps go in before the finishes, in the order a flow would give them, and the widgets are
    // then read by object name.
    void dialogOutcome()
    {
        QWidget window;
        new ThemeScope(buildLightTheme(), &window);
        window.show();
        // Shared ownership: the dialog and the test hold the same controller, so either may go
        // first.
        auto controller = std::make_shared<AccessProgressController>();
        AccessProgressDialog dialog(QStringLiteral("Verify Host Access"), QStringLiteral("db1 as korv_mia"), controller,
                                    &window);
        dialog.show();
        if (FV(bool, withSteps))
            controller->addStep(step(QStringLiteral("check sudo password"), true));
        // An empty text in the table becomes no text at all. That is what selects the dialog's
        // fallback wording, as in the row "failed without text".
        for (const auto& [ok, text] : FV(Finishes, finishes))
            controller->finish(ok, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
        auto* outcome = dialog.findChild<QLabel*>(QStringLiteral("access-progress-outcome"));
        // A hidden label may still hold a text, so it is read as empty unless it would be visible
        // inside the dialog. This keeps the row "running" from passing or failing on a leftover
        // text.
        QCOMPARE(outcome->isVisibleTo(&dialog) ? outcome->text() : QString(), FV(QString, outcome));
        // The box is there just while no step has arrived. When it is missing the expected text is
        // empty, and so the null check is part of the comparison.
        auto* empty = dialog.findChild<QLabel*>(QStringLiteral("access-progress-empty"));
        QCOMPARE(empty ? empty->text() : QString(), FV(QString, box));
        const bool finished = !FV(Finishes, finishes).isEmpty();
        QCOMPARE(dialog.closeButton()->isVisibleTo(&dialog), finished);
        // Escape and a close request do nothing before the outcome.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        // After a finish the Escape above has already closed the dialog and this call changes
        // nothing. Before it, both requests are refused and the dialog must still be visible.
        dialog.close();
        QCOMPARE(dialog.isVisible(), !finished);
    }

    // The controller belongs to a flow that may outlive its dialog. This walks through both
    // stages, a dialog that is closed but still exists and one that has been deleted, with the
    // controller being used after each.
    void dialogStopsWatchingWhenClosed()
    {
        QWidget window;
        window.show();
        auto controller = std::make_shared<AccessProgressController>();
        // Created with new, so that the test can delete it while the controller is still in use.
        auto* dialog = new AccessProgressDialog(QStringLiteral("t"), QStringLiteral("s"), controller, &window);
        dialog->show();
        // The close button appears only once an outcome is known, so the controller has to finish
        // before the click can work.
        controller->finish(true);
        dialog->closeButton()->click();
        QVERIFY(!dialog->isVisible());
        controller->addStep(step(QStringLiteral("late"), true)); // seen by nobody, harmless
        // No step widget was made for the late step, which shows that the closed dialog no longer
        // follows the controller.
        QCOMPARE(dialog->findChildren<QWidget*>(QStringLiteral("access-progress-step")).size(), 0);
        delete dialog;
        // The dialog is gone here. If its connection had outlived it, this call would reach a
        // destroyed object.
        controller->finish(false, QStringLiteral("after the dialog went"));
        QVERIFY(controller->finished());
    }

    // Three faces in two themes give six rows. The row name, for example "failure-dark", is also
    // the end of the picture's file name.
    void pictures_data()
    {
        QTest::addColumn<QString>("face");
        QTest::addColumn<bool>("dark");
        for (const char* face : {"running", "success", "failure"})
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", face, dark ? "dark" : "light") << face << dark;
    }
    // Saves one picture for each row and checks the dialog's controls in the same state.
    void pictures()
    {
        QFETCH(QString, face);
        QWidget window;
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
        new ThemeScope(FV(bool, dark) ? buildDarkTheme() : buildLightTheme(), &window);
        window.show();
        auto controller = std::make_shared<AccessProgressController>();
        AccessProgressDialog dialog(QStringLiteral("Set Up Host Access"),
                                    QStringLiteral("db1 · creates korv_mia and installs the managed SSH key"),
                                    controller, &window);
        dialog.show();
        // Each face starts from these four finished steps. The last label is long on purpose, to
        // show how the dialog treats a text that does not fit.
        for (const char* label : {"detect remote OS", "check sudo password", "create remote user",
                                  "install managed authorized key with a rather long label that does not fit"})
            controller->addStep(step(QString::fromLatin1(label), true));
        // The failure face gets a fifth, failed step here and its outcome further down. The
        // running face gets neither, so its controller stays unfinished.
        if (face == QLatin1String("failure"))
            controller->addStep(step(QStringLiteral("verify managed SSH login"), false));
        if (face == QLatin1String("success"))
            controller->finish(true);
        if (face == QLatin1String("failure"))
            controller->finish(false, QStringLiteral("Bad state: verify managed SSH login failed: Permission denied"));
        // The picture needs a window that has really been shown and laid out, so the test waits
        // for its exposure first.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(panelwindow::savePicture(dialog, QStringLiteral("teams"),
                                         QStringLiteral("access-progress-") +
                                             QString::fromLatin1(QTest::currentDataTag())));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(&dialog), QStringList());
    }
};

// ---- the one-time password dialog ----------------------------------------------------------------------------

class TestSudoPasswordDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<QWidget> _window;

    // Starts SudoPasswordDialog::ask() without waiting for its answer and returns the dialog once
    // it exists, so that a test can operate it. `answer` and `done` are written when the dialog is
    // answered, and must stay alive until then. Returns null when no dialog appears, so callers
    // check the result first.
    SudoPasswordDialog* open(const SudoPasswordAsk& ask, std::optional<QString>* answer, bool* done)
    {
        // The lambda captures nothing and takes everything as parameters. A coroutine copies its
        // parameters into its frame, while captures stay in the lambda object, which is gone as
        // soon as open() returns.
        auto task = [](QWidget* w, SudoPasswordAsk a, std::optional<QString>* out, bool* fin) -> QCoro::Task<> {
            *out = co_await SudoPasswordDialog::ask(w, a);
            *fin = true;
        };
        // Runs the task on the event loop in the background. Awaiting it here would block, because
        // the dialog can be answered only after open() has returned.
        QCoro::connect(task(_window.get(), ask, answer, done), this, [] {});
        SudoPasswordDialog* d = nullptr;
        // The dialog is created as a child of the window and is looked up there again on each
        // round until it is found. The limit is long so that a slow machine does not fail the
        // test, and a fast one does not wait for it.
        if (!QTest::qWaitFor([&] { return (d = _window->findChild<SudoPasswordDialog*>()) != nullptr; }, 120000))
            return nullptr;
        return d;
    }

private slots:
    // QtTest calls this before each test function and each data row, so no dialog, theme or window
    // size carries over. Tests that need the dark theme or a smaller window change this window and
    // need not restore it.
    void init()
    {
        _window = std::make_unique<QWidget>();
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, _window.get());
        new ThemeScope(buildLightTheme(), _window.get());
        _window->resize(900, 700);
        _window->show();
    }
    // Destroying the window takes its child dialogs with it, including one left open by a check
    // that failed.
    void cleanup() { _window.reset(); }

    // The title and the name of the field are chosen from the wording of the message alone. The
    // rows show which words count.
    void wording_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("field");
        QTest::addRow("sudo") << "Enter the sudo password for the selected host account on db1."
                              << "Sudo Password Required"
                              << "Sudo password";
        // Upper and lower case are mixed here to show that the match ignores case.
        QTest::addRow("windows administrator, any case")
            << "Enter the WINDOWS Administrator PASSWORD for the selected host account on win1."
            << "Administrator Password Required"
            << "Administrator password";
        // "Administrator password" without the word Windows is not enough, and the sudo wording
        // stays.
        QTest::addRow("administrator alone is sudo wording") << "Enter the administrator password."
                                                             << "Sudo Password Required"
                                                             << "Sudo password";
    }
    void wording()
    {
        SudoPasswordDialog d({QStringLiteral("Continue"), FV(QString, message), QStringLiteral("db1:22"), std::nullopt},
                             _window.get());
        QCOMPARE(d.windowTitle(), FV(QString, title));
        QCOMPARE(d.field()->accessibleName(), FV(QString, field));
        // No warning was passed, so the label is not created at all, as opposed to being created
        // and left empty.
        QVERIFY(!d.findChild<QLabel*>(QStringLiteral("sudo-password-warning")));
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("sudo-password-host"))->text(),
                 QStringLiteral("Host account: db1:22\nPassword is not saved."));
    }

    // Follows one dialog through an ignored empty submit, the eye button and a real answer. The
    // empty attempts come first, since the same dialog must still be usable after them.
    void emptySubmitIsIgnoredAndBlanksComeBackAsTyped()
    {
        std::optional<QString> answer;
        bool done = false;
        SudoPasswordDialog* d = open(
            {QStringLiteral("Continue Verify"), QStringLiteral("m"), QStringLiteral("h:22"), QStringLiteral("careful")},
            &answer, &done);
        QVERIFY(d);
        QCOMPARE(d->submitButton()->text(), QStringLiteral("Continue Verify"));
        QVERIFY(d->findChild<QLabel*>(QStringLiteral("sudo-password-warning")));
        // The field must take the focus by itself when the dialog opens. Focus arrives through the
        // event loop, so the check is repeated until it holds.
        QTRY_VERIFY(d->field()->hasFocus());
        // Both ways to submit are tried with an empty field: Return in the field, then the button.
        QTest::keyClick(d->field(), Qt::Key_Return);
        d->submitButton()->click();
        // An answer would arrive later through the event loop. The short wait gives a wrong one
        // time to show up before `done` is checked.
        QTest::qWait(50);
        QVERIFY(!done);
        QVERIFY(d->isVisible());
        // Show and hide flip the echo and the tooltip.
        QCOMPARE(d->field()->echoMode(), QLineEdit::Password);
        QCOMPARE(d->eyeButton()->toolTip(), QStringLiteral("Show password"));
        d->eyeButton()->click();
        QCOMPARE(d->field()->echoMode(), QLineEdit::Normal);
        QCOMPARE(d->eyeButton()->toolTip(), QStringLiteral("Hide password"));
        // The second press returns the field to hidden characters, so the button is a switch and
        // not a one-way reveal.
        d->eyeButton()->click();
        QCOMPARE(d->field()->echoMode(), QLineEdit::Password);
        QTest::keyClicks(d->field(), QStringLiteral("  pw  "));
        QTest::keyClick(d->field(), Qt::Key_Return);
        QTRY_VERIFY(done);
        // The two blanks on each side come back with the text. A password may begin or end with
        // blanks, and trimming it would change it.
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("  pw  ")));
    }

    // Cancelling with text already typed has to give no password, not an empty one and not the
    // typed one.
    void cancelAnswersNone()
    {
        // Starts with a value, so that an empty result proves the dialog's answer was written and
        // the variable was not just left alone.
        std::optional<QString> answer = QStringLiteral("x");
        bool done = false;
        SudoPasswordDialog* d =
            open({QStringLiteral("Go"), QStringLiteral("m"), QStringLiteral("h:22"), std::nullopt}, &answer, &done);
        QVERIFY(d);
        QTest::keyClicks(d->field(), QStringLiteral("secret"));
        d->cancelButton()->click();
        QTRY_VERIFY(done);
        QCOMPARE(answer, std::nullopt);
    }

    // takePassword() hands out the text and clears the field in the same step, so the password
    // does not stay behind in the widget.
    void takingThePasswordEmptiesTheField()
    {
        SudoPasswordDialog d({QStringLiteral("Go"), QStringLiteral("m"), QStringLiteral("h"), std::nullopt},
                             _window.get());
        QTest::keyClicks(d.field(), QStringLiteral("secret"));
        QCOMPARE(d.takePassword(), QStringLiteral("secret"));
        QCOMPARE(d.field()->text(), QString());
    }

    // On a window too low for it the dialog scrolls, buttons and all: the field is in sight when the dialog opens,
    // Tab brings the eye button, Cancel and the confirm button into view in turn, and the content keeps the height
    // its texts need at its width (nothing is squeezed or cut off where no scrolling reaches it).
    void smallWindowScrollsToTheFocusedControl_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    // First checks the sizes, then walks the controls by keyboard in both directions and ends with
    // a confirmed password, all on the same small dialog.
    void smallWindowScrollsToTheFocusedControl()
    {
        const bool dark = FV(bool, dark);
        // The scope made in init() gets the theme before the dialog opens, so the dialog is built
        // with the right colours from the start.
        ThemeScope::nearest(_window.get())->setTheme(dark ? buildDarkTheme() : buildLightTheme());
        _window->resize(380, 320);
        // A resize may take effect later through the window system. The dialog fits itself to the
        // window, so the test waits for the new height before opening it.
        QTRY_COMPARE(_window->height(), 320);
        std::optional<QString> answer;
        bool done = false;
        // Long message and warning on purpose: at this width they need more height than 320 pixels
        // give, which is what makes the content scroll.
        SudoPasswordDialog* d = open(
            {QStringLiteral("Continue Revoke"),
             host_access_texts::passwordMessage(
                 QStringLiteral("Build server"),
                 QStringLiteral(". Korvane will use it once to remove remote user korv_mia, its managed SSH key and "
                                "sudo policy.")),
             QStringLiteral("build.example.com:2222"),
             QStringLiteral("This permanently removes that remote account, its home directory, managed SSH key, sudo "
                            "policy, and this team host access grant.")},
            &answer, &done);
        QVERIFY(d);
        QVERIFY(QTest::qWaitForWindowExposed(d));
        auto* scroll = d->findChild<QScrollArea*>(QStringLiteral("sudo-password-scroll"));
        QVERIFY2(scroll, "the dialog's content is not in a scroll area");
        // The dialog must not grow past the window, because its lower buttons would then lie where
        // no scrolling reaches them.
        QVERIFY2(d->height() <= _window->height(), qPrintable(QString::number(d->height())));
        QVERIFY(d->width() <= 480);
        QWidget* content = scroll->widget();
        QWidget* view = scroll->viewport();
        // A maximum above 0 means that part of the content is outside the view. Without this the
        // later checks for "in view" would pass with nothing to scroll.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY2(content->width() <= view->width(), "the content is wider than its view");
        // heightForWidth gives the height that the wrapped texts need at the present width. A
        // smaller content would mean that the layout squeezed the texts where it should have
        // scrolled.
        QVERIFY2(content->height() >= content->heightForWidth(content->width()),
                 qPrintable(
                     QStringLiteral("%1 < %2").arg(content->height()).arg(content->heightForWidth(content->width()))));
        // The same rule for each wrapped label, since the content as a whole can be tall enough
        // while a single label is cut.
        for (QLabel* label : content->findChildren<QLabel*>())
            if (label->wordWrap())
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->objectName()));
        // Positions are taken in the viewport's coordinates, which move with scrolling. The whole
        // control has to lie inside, so one that is half visible does not count.
        const auto inView = [&](QWidget* w) { return view->rect().contains(rectIn(w, view)); };
        // Used only for the message of a failed check: the control's place, the size of the view
        // and how far it is scrolled.
        const auto where = [&](QWidget* w) {
            const QRect r = rectIn(w, view);
            return QStringLiteral("%1 at %2,%3 %4x%5 in a view of %6x%7 scrolled %8 of %9")
                .arg(w->accessibleName())
                .arg(r.x())
                .arg(r.y())
                .arg(r.width())
                .arg(r.height())
                .arg(view->width())
                .arg(view->height())
                .arg(scroll->verticalScrollBar()->value())
                .arg(scroll->verticalScrollBar()->maximum());
        };
        QTRY_VERIFY(d->field()->hasFocus());
        // Focus can arrive before the scrolling has settled, so being in view is waited for
        // separately.
        QTRY_VERIFY2(inView(d->field()), qPrintable(where(d->field())));
        QVERIFY(panelwindow::savePicture(*d, QStringLiteral("hostaccess"),
                                         QStringLiteral("sudo-password-small-top-") +
                                             QString::fromLatin1(QTest::currentDataTag())));
        // Tab to each control after the field: it comes into view.
        for (QWidget* next : QList<QWidget*>{d->eyeButton(), d->cancelButton(), d->submitButton()}) {
            // The key goes to whichever widget has the focus now and not to a fixed one, so the
            // loop tests the real tab order: field, eye button, Cancel, confirm.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(QApplication::focusWidget(), next);
            QTRY_VERIFY2(inView(next), qPrintable(where(next)));
        }
        QVERIFY(panelwindow::savePicture(*d, QStringLiteral("hostaccess"),
                                         QStringLiteral("sudo-password-small-end-") +
                                             QString::fromLatin1(QTest::currentDataTag())));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(d), QStringList());
        // Back to the field with Shift+Tab, type, and confirm with the keyboard.
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        // Three steps back from the confirm button pass Cancel and the eye button and end at the
        // field. The cast gives both sides of the comparison the same pointer type.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d->field()));
        QTRY_VERIFY(inView(d->field()));
        QTest::keyClicks(d->field(), QStringLiteral("pw"));
        QTest::keyClick(d->field(), Qt::Key_Return);
        // Confirming from the keyboard at the end shows that scrolling away and back left the
        // dialog working.
        QTRY_VERIFY(done);
        QCOMPARE(answer, std::optional<QString>(QStringLiteral("pw")));
    }

    // Two wordings in two themes. The revoke rows carry the warning, the verify rows have none, so
    // both layouts are pictured.
    void pictures_data()
    {
        QTest::addColumn<bool>("warning");
        QTest::addColumn<bool>("dark");
        for (bool warning : {false, true})
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", warning ? "revoke" : "verify", dark ? "dark" : "light") << warning << dark;
    }
    void pictures()
    {
        ThemeScope::nearest(_window.get())->setTheme(FV(bool, dark) ? buildDarkTheme() : buildLightTheme());
        const bool warning = FV(bool, warning);
        // Built directly and not through ask(): the picture needs no answer, and the dialog goes
        // away with this scope.
        SudoPasswordDialog d(
            {warning ? QStringLiteral("Continue Revoke") : QStringLiteral("Continue Verify"),
             host_access_texts::passwordMessage(
                 QStringLiteral("Build server"),
                 QStringLiteral(". Korvane will use it once to verify that remote user korv_mia and the managed SSH "
                                "key still exist.")),
             QStringLiteral("build.example.com:2222"),
             warning ? std::optional<QString>(QStringLiteral("This permanently removes that remote account, its home "
                                                             "directory, managed SSH key, sudo policy, and this team "
                                                             "host access grant."))
                     : std::nullopt},
            _window.get());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(
            panelwindow::savePicture(d, QStringLiteral("teams"),
                                     QStringLiteral("sudo-password-") + QString::fromLatin1(QTest::currentDataTag())));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(&d), QStringList());
    }

    // The changed member key question: both fingerprints selectable, Cancel first, Escape and Cancel refuse.
    void memberKeyChangedDialog_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("dark");
        // The reason for the doubt is stored as a plain int in the table and turned back into the
        // enum when the dialog is built.
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("says"); // in the text, and the warning's start
        QTest::addColumn<QString>("warning");
        const QString newKey = QStringLiteral("Go on only when Mia Member confirms this new key");
        // With the same key under another account, or an older pin, the warning speaks of "this
        // key". Just the rows with a different key may say "this new key".
        const QString thisKey = QStringLiteral("Go on only when Mia Member confirms this key.");
        QTest::addRow("trust-light") << "trust" << false << int(MemberKeyDoubt::key)
                                     << "is not the one this device saw before" << newKey;
        QTest::addRow("escape-dark") << "escape" << true << int(MemberKeyDoubt::key)
                                     << "is not the one this device saw before" << newKey;
        // Presses Return without moving the focus first. Since the focus starts on a button that
        // refuses, a quick Return must not trust the key.
        QTest::addRow("enter-on-cancel-light")
            << "enter" << false << int(MemberKeyDoubt::key) << "is not the one this device saw before" << newKey;
        QTest::addRow("another-account-light")
            << "escape" << false << int(MemberKeyDoubt::account) << "under another account than the one" << thisKey;
        QTest::addRow("older-pin-dark") << "escape" << true << int(MemberKeyDoubt::olderPin)
                                        << "before it held pins by e-mail address" << thisKey;
    }
    // Shows the question for one kind of doubt, checks its texts, then answers it in one of three
    // ways and reads the dialog's result.
    void memberKeyChangedDialog()
    {
        ThemeScope::nearest(_window.get())->setTheme(FV(bool, dark) ? buildDarkTheme() : buildLightTheme());
        const QString before = QStringLiteral("SHA256:5gUUKQ1XzrwhUzK8cNdNJx5kZG8gnQvoh/DdtDhtAQ4");
        const QString now = QStringLiteral("SHA256:Zt0L7mWmZ1vSXyHh0NF3c1hpyKjO3U6f9Zl0m6Wq7qE");
        MemberKeyChangedDialog d({QStringLiteral("Mia Member"), before, now, MemberKeyDoubt(FV(int, reason))},
                                 _window.get());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("member-key-changed-before"))->text(), before);
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("member-key-changed-now"))->text(), now);
        const QString text = d.findChild<QLabel*>(QStringLiteral("member-key-changed-text"))->text();
        // The person's name and the reason both have to appear, since the administrator must know
        // whom to ask and why the question came up.
        QVERIFY2(text.contains("Mia Member") && text.contains(FV(QString, says)), qPrintable(text));
        QVERIFY(d.findChild<QLabel*>(QStringLiteral("member-key-changed-warning"))
                    ->text()
                    .startsWith(FV(QString, warning)));
        // A focus on the trust button would let a Return that was meant for something else accept
        // the key.
        QVERIFY(QApplication::focusWidget() != d.trustButton());
        QVERIFY(panelwindow::savePicture(d, QStringLiteral("teams"),
                                         QStringLiteral("member-key-changed-") +
                                             QString::fromLatin1(QTest::currentDataTag())));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(&d), QStringList());
        const QString answer = FV(QString, answer);
        // Trusting needs a click on its own button. For the other two answers the key goes to
        // whatever has the focus, the way a user would press it.
        if (answer == QLatin1String("trust"))
            d.trustButton()->click();
        else
            QTest::keyClick(QApplication::focusWidget(),
                            answer == QLatin1String("escape") ? Qt::Key_Escape : Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!d.isVisible(), 120000);
        // Escape and Return both have to end in Rejected. Code that asks this question can treat
        // anything but Accepted as a refusal.
        QCOMPARE(d.result(), answer == QLatin1String("trust") ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }
};

// ---- the member key pins ----------------------------------------------------------------------------------------

// One sight of a member as the account service names them, and the signed-in user who sees it.
struct Sight {
    qint64 accountId = 7;
    QString ownEmail = QStringLiteral("olivia@teams.test");
    qint64 memberId = 31;
    // Kept as text, because a member record carries the user id both as a number and as text, and
    // memberOf() fills the two from here.
    QString userId = QStringLiteral("501");
    QString email = QStringLiteral("mia@teams.test");
    // One letter is enough to tell keys apart: changing 'a' to 'b' gives another key and another
    // fingerprint.
    char key = 'a'; // the vault key: 32 bytes of this letter
};
Q_DECLARE_METATYPE(Sight)
Q_DECLARE_METATYPE(LifecycleStatus)

QString vaultKeyOf(char letter)
{
    // The 32 bytes become 44 characters of Base64. The same letter always gives the same text, so
    // tests can rebuild a key to compare with instead of storing it.
    return QString::fromLatin1(QByteArray(32, letter).toBase64());
}

// Fills the fields of a member record from a sight. The display name is fixed, so no row can
// depend on it.
TeamMember memberOf(const Sight& s)
{
    TeamMember m;
    m.id = s.memberId;
    m.idText = QString::number(s.memberId);
    m.userId = s.userId.toLongLong();
    m.userIdText = s.userId;
    m.email = s.email;
    // Both address fields get the same value. A row that clears the address therefore leaves no
    // second one to fall back on.
    m.userEmail = s.email;
    m.displayName = QStringLiteral("Mia Member");
    m.publicKey = vaultKeyOf(s.key);
    return m;
}

// Tests the stored pins directly, without a service or a page. A test makes its own Device, looks
// at a member as `first`, changes who is signed in or what the service says, and reads again.
class TestMemberKeyPins : public QObject {
    Q_OBJECT
    enum class Earlier { nothing, pinned, olderPin };

    // Pins as this device left them after `earlier` (the first sight pinned, or a pin of the older form by the
    // first sight's ids), read for `now`.
    struct Device {
        // The order of these members matters. The preferences file lies in this directory and the
        // pins use the preferences, so each is built after what it needs and destroyed before it.
        // The directory goes last, together with the file.
        QTemporaryDir dir;
        Preferences preferences{dir.filePath(QStringLiteral("prefs.ini"))};
        std::optional<MemberKeyPins::SignedIn> signedIn;
        // The pins ask for the signed-in user through this function at the time of use. as() can
        // therefore switch the user between two reads without rebuilding anything. The function
        // holds a pointer to the Device, which must not be moved.
        MemberKeyPins pins{preferences, [this] { return signedIn; }};
        void as(const Sight& s) { signedIn = MemberKeyPins::SignedIn{s.accountId, s.ownEmail}; }
    };

private slots:
    // Pins are held by the two e-mail addresses, which the service cannot rename for a person the administrator
    // knows; the ids it chooses find nothing and hide nothing.
    void reading_data()
    {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<Sight>("now");
        // An int and not the enum, so that -1 can say that read() returns nothing at all, which is
        // different from any of its kinds.
        QTest::addColumn<int>("kind"); // -1: nothing read
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("pinnedKey"); // the key named as seen before; empty: none
        using K = MemberKeyPins::Reading::Kind;
        using D = MemberKeyDoubt;
        const Sight first;
        // Copies the first sight and applies one change to it, so each row shows just what differs
        // from what was pinned.
        auto with = [&](auto change) {
            Sight s = first;
            change(s);
            return s;
        };
        const QString a = vaultKeyOf('a');
        const int pinned = int(Earlier::pinned);
        QTest::addRow("first seen: nothing pinned")
            << int(Earlier::nothing) << first << int(K::firstSeen) << 0 << QString();
        QTest::addRow("the same key under the same account: same") << pinned << first << int(K::same) << 0 << QString();
        // Same address, same account, other key: the reading is a change and carries the
        // fingerprint of 'a', so that the dialog can show the old key beside the new one.
        QTest::addRow("another key: asked, naming the pinned one")
            << pinned << with([](Sight& s) { s.key = 'b'; }) << int(K::changed) << int(D::key) << a;
        // The member id is chosen by the service. A new one, 99 for 31, does not make the person
        // new, because the pin is found by address.
        QTest::addRow("the same person under a new member id, the same key: same")
            << pinned << with([](Sight& s) { s.memberId = 99; }) << int(K::same) << 0 << QString();
        QTest::addRow("the same person under a new member id with another key: asked") << pinned << with([](Sight& s) {
            s.memberId = 99;
            s.key = 'b';
        }) << int(K::changed) << int(D::key) << a;
        // The key is unchanged, but the known address now belongs to user 777 instead of 501. This
        // is asked about too, with its own reason.
        QTest::addRow("the known address under another account, the same key: asked")
            << pinned << with([](Sight& s) { s.userId = QStringLiteral("777"); }) << int(K::changed) << int(D::account)
            << a;
        QTest::addRow("the administrator under a new account id, the same key: same")
            << pinned << with([](Sight& s) { s.accountId = 8; }) << int(K::same) << 0 << QString();
        QTest::addRow("the administrator under a new account id, another key: asked") << pinned << with([](Sight& s) {
            s.accountId = 8;
            s.key = 'b';
        }) << int(K::changed) << int(D::key) << a;
        QTest::addRow("addresses in other case and with blanks: the same pin") << pinned << with([](Sight& s) {
            s.email = QStringLiteral(" Mia@TEAMS.test ");
            s.ownEmail = QStringLiteral("OLIVIA@teams.test ");
        }) << int(K::same) << 0 << QString();
        // The reverse of a new member id: the old id with another address is another person. No
        // change is reported, and the first person's key is not named.
        QTest::addRow("another address under the pinned member id: a new person, first seen")
            << pinned << with([](Sight& s) {
                   s.email = QStringLiteral("eve@teams.test");
                   s.key = 'b';
               })
            << int(K::firstSeen) << 0 << QString();
        // Pins belong to the signed-in user's address as well. A second user on the same device
        // starts with no pins and is not told of the first one's.
        QTest::addRow("another signed-in user: nothing of the first one's pins")
            << pinned << with([](Sight& s) { s.ownEmail = QStringLiteral("oscar@teams.test"); }) << int(K::firstSeen)
            << 0 << QString();
        // An older pin was stored by ids alone, so even a matching key does not settle that it is
        // the same person. It leads to the question, with its own reason, and not to "same".
        QTest::addRow("an older pin by the same ids, the same key: asked, never trusted")
            << int(Earlier::olderPin) << first << int(K::changed) << int(D::olderPin) << a;
        QTest::addRow("an older pin by other ids: first seen")
            << int(Earlier::olderPin) << with([](Sight& s) { s.memberId = 99; }) << int(K::firstSeen) << 0 << QString();
        QTest::addRow("a member without an address: nothing read, nothing sealed")
            << pinned << with([](Sight& s) { s.email.clear(); }) << -1 << 0 << QString();
        // Two blanks count as no address. Without an address on either side there is nothing to
        // hold a pin by, so read() gives no result instead of "first seen".
        QTest::addRow("signed in without an address: nothing read")
            << pinned << with([](Sight& s) { s.ownEmail = QStringLiteral("  "); }) << -1 << 0 << QString();
    }
    // Prepares the device as the first sight left it, switches to the second sight and reads once.
    void reading()
    {
        Device device;
        const Sight first;
        // The user has to be signed in before pin() is called, because the pin is held under that
        // user's address too.
        device.as(first);
        switch (Earlier(FV(int, earlier))) {
        case Earlier::nothing:
            break;
        case Earlier::pinned:
            device.pins.pin(memberOf(first));
            break;
        case Earlier::olderPin:
            // Writes an entry of the older form straight into the preferences, here
            // kqt-member-key.7.31 with the key as its value.
            device.preferences.setText(QStringLiteral("kqt-member-key.%1.%2").arg(first.accountId).arg(first.memberId),
                                       vaultKeyOf(first.key));
            break;
        }
        const Sight now = FV(Sight, now);
        // Changes the signed-in user before the read. Rows that alter accountId or ownEmail would
        // otherwise have no effect.
        device.as(now);
        const std::optional<MemberKeyPins::Reading> r = device.pins.read(memberOf(now));
        if (FV(int, kind) < 0) {
            QVERIFY(!r);
            return;
        }
        QVERIFY(r);
        QCOMPARE(int(r->kind), FV(int, kind));
        // The fingerprint in the reading is that of the key presented now, for each kind of
        // result. The pinned one has a field of its own.
        QCOMPARE(r->fingerprint, vaultKeyFingerprint(vaultKeyOf(now.key)).value());
        const QString pinnedKey = FV(QString, pinnedKey);
        QCOMPARE(r->pinnedFingerprint,
                 pinnedKey.isEmpty() ? std::nullopt : std::optional<QString>(vaultKeyFingerprint(pinnedKey).value()));
        // A reason has a meaning for a change only; in the other rows the 0 in the table just
        // fills the column.
        if (r->kind == MemberKeyPins::Reading::Kind::changed)
            QCOMPARE(int(r->reason), FV(int, reason));
    }

    // What the administrator confirmed is pinned by address and account; an older pin it answered goes.
    void confirmingPinsByAddress_data()
    {
        QTest::addColumn<int>("earlier");
        QTest::addColumn<Sight>("confirmed");
        Sight otherKey;
        otherKey.key = 'b';
        Sight otherAccount;
        otherAccount.userId = QStringLiteral("777");
        QTest::addRow("another key") << int(Earlier::pinned) << otherKey;
        QTest::addRow("another account") << int(Earlier::pinned) << otherAccount;
        QTest::addRow("an older pin") << int(Earlier::olderPin) << Sight{};
    }
    // Goes through the whole cycle: the sight is doubted, the administrator confirms it, and the
    // same sight is accepted from then on.
    void confirmingPinsByAddress()
    {
        Device device;
        const Sight first;
        device.as(first);
        const QString older = QStringLiteral("kqt-member-key.%1.%2").arg(first.accountId).arg(first.memberId);
        if (Earlier(FV(int, earlier)) == Earlier::pinned)
            device.pins.pin(memberOf(first));
        else
            device.preferences.setText(older, vaultKeyOf(first.key));
        const TeamMember confirmed = memberOf(FV(Sight, confirmed));
        // Makes sure that the row starts from a doubt. If it read as "same" already, the check
        // after pin() would prove nothing.
        QCOMPARE(device.pins.read(confirmed)->kind, MemberKeyPins::Reading::Kind::changed);
        device.pins.pin(confirmed);
        QCOMPARE(device.pins.read(confirmed)->kind, MemberKeyPins::Reading::Kind::same);
        // Confirming also removes the entry of the older form. If it stayed, the same question
        // could come from it again. In the rows that never had such an entry this holds from the
        // start.
        QVERIFY(!device.preferences.contains(older));
        // The first sight is now the one asked about.
        if (Earlier(FV(int, earlier)) == Earlier::pinned)
            QCOMPARE(device.pins.read(memberOf(first))->kind, MemberKeyPins::Reading::Kind::changed);
    }
};

// ---- the flows against the fake service, a fake engine and a scripted page ------------------------------------

// The engine as the flows see it: records each call (with the request), reports a step, answers what the test
// set, and holds an operation until released when asked to.
class FakeEngine : public QObject, public HostAccessEngine {
    Q_OBJECT
public:
    // The log belongs to the test and is shared with the page, so calls to both appear in one
    // sequence and their order can be compared. It has to outlive the engine.
    QStringList& events;
    // Filled by createAccess and rotateManagedKey, which take this kind of request. A request that
    // is then refused because the account exists is recorded as well, so asking and trying again
    // leaves two entries.
    QList<RemoteHostProvisionRequest> provisionRequests;
    QList<RemoteHostLifecycleRequest> lifecycleRequests;
    // What createAccess answers. The other operations answer with `result`, which starts as
    // active, without an error and without a managed key.
    Json createPayload = js("{'status':'active'}");
    RemoteHostLifecycleResult result{LifecycleStatus::active, Json::array(), std::nullopt, std::nullopt};
    // Makes an operation throw before its request is recorded. The log then shows that the engine
    // was entered while the request lists stay empty.
    bool raise = false;
    // Looked at once, when an operation starts. Clearing it later lets new operations pass but
    // does not free one that is already waiting; that takes release().
    bool hold = false;
    bool accountExists = false; // createAccess refuses an existing account the request does not confirm

    explicit FakeEngine(QStringList& log)
        : events(log)
    {}

    // Builds the login from the host record it was given and from nothing else, so a test can tell
    // from the request which record a flow used.
    QCoro::Task<SshLogin> loginFor(Host host) override
    {
        co_return SshLogin::from(ConnectionDetails(Json{
            {"host", host.hostname.toStdString()}, {"port", host.port}, {"username", host.username.toStdString()}}));
    }

    // Goes through _enter() first, so holding and raising come before the request is recorded and
    // before an existing account is refused.
    QCoro::Task<Json> createAccess(RemoteHostProvisionRequest request, OnStep onStep) override
    {
        co_await _enter(QStringLiteral("create"), onStep);
        provisionRequests << request;
        // The refusal depends on the request's own flag. A flow that asks and repeats the call
        // with the flag set gets through the second time.
        if (accountExists && !request.ownerConfirmedExistingAccount)
            throw RemoteAccountExistsError(request.remoteUsername);
        const Json payload = createPayload;
        co_return payload;
    }
    QCoro::Task<RemoteHostLifecycleResult> verifyAccess(RemoteHostLifecycleRequest request, OnStep onStep) override
    {
        co_return co_await _lifecycle(QStringLiteral("verify"), std::move(request), onStep);
    }
    QCoro::Task<RemoteHostLifecycleResult> enableAccess(RemoteHostLifecycleRequest request, OnStep onStep) override
    {
        co_return co_await _lifecycle(QStringLiteral("enable"), std::move(request), onStep);
    }
    // Takes no step callback, like revokeAccess. An empty one is passed on, and _enter() then
    // reports no step.
    QCoro::Task<RemoteHostLifecycleResult> disableAccess(RemoteHostLifecycleRequest request) override
    {
        co_return co_await _lifecycle(QStringLiteral("disable"), std::move(request), {});
    }
    // Rotation takes a provision request, so it lands in the same list as setup and refuses an
    // existing account in the same way. Its answer is a lifecycle result, which may carry the new
    // key.
    QCoro::Task<RemoteHostLifecycleResult> rotateManagedKey(RemoteHostProvisionRequest request, OnStep onStep) override
    {
        co_await _enter(QStringLiteral("rotate"), onStep);
        provisionRequests << request;
        if (accountExists && !request.ownerConfirmedExistingAccount)
            throw RemoteAccountExistsError(request.remoteUsername);
        // Copied to a const local before it is returned, so that `result` keeps its value for the
        // next call in the same test.
        const RemoteHostLifecycleResult answer = result;
        co_return answer;
    }
    QCoro::Task<RemoteHostLifecycleResult> revokeAccess(RemoteHostLifecycleRequest request) override
    {
        co_return co_await _lifecycle(QStringLiteral("revoke"), std::move(request), {});
    }

    // Wakes the operations that are waiting at that moment. A call made before anything waits is
    // lost, so tests first look for the engine entry in the log.
    void release() { emit released(); }

signals:
    void released();

private:
    // The common start of the operations: log, wait if held, report a step, fail if told to. The
    // parameters may be references because callers await it in the same expression, which keeps
    // the temporary text alive until it ends.
    QCoro::Task<> _enter(const QString& operation, const OnStep& onStep)
    {
        // Logged before the wait. A test that sees "engine:verify" knows that the operation has
        // started and, when held, that it goes no further until released.
        events << QStringLiteral("engine:") + operation;
        if (hold)
            co_await qCoro(this, &FakeEngine::released);
        if (onStep)
            onStep(step(QStringLiteral("check sudo password"), true));
        // The step comes before the failure, so a raising engine still leaves one finished step in
        // the progress, as a connection lost midway would.
        if (raise)
            throw RemoteHostError(QStringLiteral("ssh: connection refused"));
    }
    // Shared by verify, enable, disable and revoke, which differ here in the logged name and the
    // callback alone. The arguments are taken by value, because the coroutine still uses the
    // request after a wait.
    QCoro::Task<RemoteHostLifecycleResult> _lifecycle(QString operation, RemoteHostLifecycleRequest request,
                                                      OnStep onStep)
    {
        co_await _enter(operation, onStep);
        lifecycleRequests << request;
        const RemoteHostLifecycleResult answer = result;
        co_return answer;
    }
};

// Plays the user and the page together. Each question is written to the shared log and answered at
// once from a field the test set beforehand, so a whole flow runs without widgets. The questions
// themselves are kept in lists, for checks on their texts.
class ScriptedPage : public QObject, public HostAccessPage {
public:
    QStringList& events;
    // Answers both the general question and the one about sudo. A test cannot refuse just one of
    // them through this field.
    bool confirmAnswer = true;
    // No value means that the user cancelled the password dialog. The default is an unusual word,
    // so it can be searched for in requests and logs.
    std::optional<QString> password = QStringLiteral("s3cret-once");
    bool shown = true;
    std::function<QCoro::Task<>()> reload;
    // The controller of the latest progress dialog, null until a flow asks for one. Tests use the
    // null to show that a flow opened no dialog.
    std::shared_ptr<AccessProgressController> progress;
    QList<SudoPasswordAsk> asks;
    QStringList confirmations;
    QList<MemberKeyChange> keyChanges;
    bool trustChangedKey = false;
    bool adoptExisting = false;

    explicit ScriptedPage(QStringList& log)
        : events(log)
    {}

    bool isShown() const override { return shown; }
    QCoro::Task<bool> ask(Question question) override
    {
        // The log takes the button's text, with ":danger" added for a dangerous question. The
        // longer message goes to `confirmations`.
        events << QStringLiteral("confirm:") + question.confirmLabel +
                (question.danger ? QStringLiteral(":danger") : QString());
        confirmations << question.message;
        co_return confirmAnswer;
    }
    QCoro::Task<bool> confirmPasswordlessSudo(ElevatedConfirmation ask) override
    {
        // Three forms: "none" when the question names no level, "listed" with the commands for
        // limited sudo, and "every" for any other level, an unknown one included.
        const QString sudo = !ask.sudo ? QStringLiteral("none")
            : ask.sudo->level == SudoLevel::limitedPasswordless
            ? QStringLiteral("listed ") + ask.sudo->commands.join(u',')
            : QStringLiteral("every");
        // The flag for Windows is a bool and is written as 0 or 1, so a usual entry reads
        // sudo-confirm:DB one:korv_mia:0:every.
        events << QStringLiteral("sudo-confirm:%1:%2:%3:%4")
                      .arg(ask.hostLabel, ask.remoteUsername)
                      .arg(ask.windows)
                      .arg(sudo);
        co_return confirmAnswer;
    }
    QCoro::Task<std::optional<QString>> askSudoPassword(SudoPasswordAsk ask) override
    {
        // The password itself is not logged, so a search of the log for it tests the flows and not
        // this page.
        events << QStringLiteral("password:") + ask.actionLabel;
        asks << ask;
        const std::optional<QString> answer = password; // co_return of a member would move it out
        co_return answer;
    }
    QCoro::Task<bool> confirmExistingAccount(QString remoteUsername, QString hostLabel) override
    {
        events << QStringLiteral("existing-account:%1:%2").arg(remoteUsername, hostLabel);
        co_return adoptExisting;
    }
    QCoro::Task<bool> confirmChangedMemberKey(MemberKeyChange change) override
    {
        // Writes the pinned fingerprint before the new one. The test for changed keys compares
        // this text exactly, so the order counts.
        events << QStringLiteral("member-key-changed:%1:%2:%3")
                      .arg(change.member, change.pinnedFingerprint, change.fingerprint);
        keyChanges << change;
        co_return trustChangedKey;
    }
    std::shared_ptr<AccessProgressController> showAccessProgress(QString title, QString subtitle) override
    {
        events << QStringLiteral("progress:") + title + QStringLiteral(" | ") + subtitle;
        // A new controller for each call. The flow holds it as well, so it lives on when the page
        // goes, and a test can keep a copy to see how the flow ended.
        progress = std::make_shared<AccessProgressController>();
        return progress;
    }
    QCoro::Task<> reloadMemberHostAccess() override
    {
        // Logged before the optional hook runs, so the entry is there even while a reload is still
        // waiting.
        events << QStringLiteral("reload");
        if (reload)
            co_await reload();
    }
    // The number passed along is ignored; the tests look at the text only.
    void notify(QString text, int) override { events << QStringLiteral("snack:") + text; }
};

// Runs the real flows against a service that keeps its state and an engine that only records. A
// typical test stores a grant, sets the answers of page and engine, runs one flow, and then
// compares three things: the shared event log, the requests the service received and the state of
// the grant in the service.
class TestHostAccessFlows : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Used for calls that the test makes itself as the team's owner. The flows sign in separately,
    // through the harness.
    QString _ownerToken;
    qint64 _team = 0;
    qint64 _hostId = 0;
    Json _teamJson;
    // The member record as the service returned it, with the ids and the vault key that the flows
    // need.
    Json _member;
    QStringList _events;
    std::unique_ptr<StartupHarness> _h;
    std::unique_ptr<FakeEngine> _engine;
    std::unique_ptr<ScriptedPage> _page;
    // Points into the registry and is valid from init() until the core is destroyed in cleanup().
    HostAccessFlows* _flows = nullptr;
    int _busyChanges = 0;

    // Stores a grant in the service and returns the service's own record, id included. `extra`
    // replaces defaults of the same name and adds new fields.
    Json grant(const QJsonObject& extra)
    {
        QJsonObject body{{"team_id", _team},   {"member_id", QJsonValue(qint64(_member["id"].get<qint64>()))},
                         {"host_id", _hostId}, {"remote_username", "korv_mia"},
                         {"status", "active"}, {"public_key", "ssh-ed25519 AAAAC3Nza managed"}};
        // insert() replaces an existing key, so a "status" in `extra` wins over the "active"
        // above.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const auto reply = _fake.call("POST", QStringLiteral("/__control/host-grant"), body);
        return Json::parse(reply.body.toStdString());
    }
    // The requests of the flows alone, as "METHOD path" lines. Sign-in calls and the test's own
    // control calls are left out, otherwise a check for an exact list would depend on how a grant
    // was prepared.
    QStringList apiLines()
    {
        QStringList out;
        for (const QString& l : _fake.requestLines())
            if (!l.contains(QStringLiteral("/auth/")) && !l.contains(QStringLiteral("/__control")))
                out << l;
        return out;
    }
    QJsonObject lastBody(const QString& path)
    {
        const QJsonArray requests = _fake.requests();
        // Searches from the newest request back, so a path that was called twice gives the later
        // body. An empty object comes back when the path was never called.
        for (qsizetype i = requests.size() - 1; i >= 0; --i) {
            const QJsonObject r = requests[i].toObject();
            if (r.value("path").toString() == path)
                return QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
        }
        return {};
    }
    // Asks the service and not the flow's own copy. "<gone>" stands for a grant that no longer
    // exists, which a deleted grant and a kept one with an empty status could not be told apart by
    // otherwise.
    QString grantStatusNow(qint64 id)
    {
        for (const QJsonValue v : _fake.call("GET", QStringLiteral("/__control/host-grants")).json().toArray())
            if (v.toObject().value("id").toInteger() == id)
                return v.toObject().value("status").toString();
        return QStringLiteral("<gone>");
    }
    // Made anew for each flow from the page that exists at that moment, so it must be called
    // before a test drops the page.
    HostAccessPageLink link() { return HostAccessPageLink(_page.get(), _page.get()); }
    // Waits for the flow with a limit of 20 seconds, so a flow that never ends fails the test and
    // does not hang the program.
    void run(QCoro::Task<> flow) { await(std::move(flow), std::chrono::seconds(20)); }
    // One lifecycle flow by name: setup, verify, rotate, revoke, enable or disable.
    void runFlow(const QString& flow, const Json& g)
    {
        // Setup, verify, rotate and revoke have a method each. What remains goes to
        // changeManagedAccessStatus, and there any name but "enable" means disable.
        if (flow == QLatin1String("setup"))
            run(_flows->setupManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else if (flow == QLatin1String("verify"))
            run(_flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else if (flow == QLatin1String("rotate"))
            run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else if (flow == QLatin1String("revoke"))
            run(_flows->revokeManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else
            run(_flows->changeManagedAccessStatus(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g),
                                                  flow == QLatin1String("enable") ? AccessAction::enable
                                                                                  : AccessAction::disable));
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Builds the same world for each row: Olivia, who owns the team Ops, Mia as its member, and
    // one host on a port other than 22. The order is service first, then engine and page, then the
    // app core that uses them.
    void init()
    {
        QVERIFY(_fake.reset());
        // Both users get a vault, since a managed key is sealed for the member's vault key.
        const QJsonObject vault = fakeVaultPayload();
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{
                 QJsonObject{{"email", "olivia@teams.test"}, {"password", "pw-1"}, {"vault", vault}},
                 QJsonObject{
                     {"email", "mia@teams.test"}, {"password", "pw-1"}, {"name", "Mia Member"}, {"vault", vault}}}}}));
        _ownerToken = _fake.signedInToken(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1"));
        _team = _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", "Ops"}}, _ownerToken)
                    .json()
                    .toObject()
                    .value("id")
                    .toInteger();
        // The member is added through the control path, which skips the invitation that a real
        // member would have to accept.
        const auto member = _fake.call("POST", QStringLiteral("/__control/team-member"),
                                       QJsonObject{{"team_id", _team}, {"user", "mia@teams.test"}});
        QCOMPARE(member.status, 200);
        _member = Json::parse(member.body.toStdString());
        _teamJson = Json{{"id", _team}, {"name", "Ops"}};
        _hostId = _fake
                      .call("POST", QStringLiteral("/api/hosts"),
                            QJsonObject{{"hostname", "db1.example"}, {"port", 2222}, {"label", "DB one"}}, _ownerToken)
                      .json()
                      .toObject()
                      .value("id")
                      .toInteger();
        QVERIFY(_hostId > 0);
        // Cleared before the engine and the page are made, as both write to this list from now on.
        _events.clear();
        _engine = std::make_unique<FakeEngine>(_events);
        _page = std::make_unique<ScriptedPage>(_events);
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        _h->makeRegistry();
        // The engine has to be replaced before the flows are read from the registry below, so that
        // they are built with the recording engine.
        _h->registry->overrideWith(hostAccessEngineProvider, static_cast<HostAccessEngine&>(*_engine));
        await(_h->registry->read(authProvider).login(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1")));
        _flows = &_h->registry->read(hostAccessFlowsProvider);
        _busyChanges = 0;
        // Connected after the sign-in, so the counter sees just the changes that come from the
        // test's flow.
        connect(_flows, &StateHolderBase::changed, this, [this] { ++_busyChanges; });
        // The last step: the requests made while preparing and signing in are dropped, and the
        // lists in the tests begin with the flow's first call.
        QVERIFY(_fake.clearRequests());
    }
    void cleanup()
    {
        // The order matters. The core goes before the engine, because the registry refers to the
        // engine without owning it, and _flows is no longer valid after destroyCore().
        _page.reset();
        _h->destroyCore();
        _h.reset();
        _engine.reset();
    }

    // One row for each of the six flows, since each of them asks for the password.
    void cancellingThePasswordChangesNothing_data()
    {
        QTest::addColumn<QString>("flow");
        for (const char* f : {"setup", "verify", "enable", "disable", "rotate", "revoke"})
            QTest::addRow("%s", f) << f;
    }
    void cancellingThePasswordChangesNothing()
    {
        QFETCH(QString, flow);
        const Json g = grant({{"status", "active"}});
        // No password now means that the dialog was cancelled.
        _page->password.reset();
        runFlow(flow, g);
        // The grant was never marked busy, so the flows set that mark only after the password has
        // been given.
        QCOMPARE(_busyChanges, 0);
        // The single request reads the host, whose address the password dialog names. Nothing was
        // sent that could change the grant.
        QCOMPARE(apiLines(), QStringList{"GET /api/hosts/" + QString::number(_hostId)}); // a read only
        QVERIFY(!_events.join(u',').contains(QLatin1String("engine:")));
        // The password question is the last event, so neither a message nor a reload follows a
        // cancel.
        QVERIFY(_events.last().startsWith(QLatin1String("password:")));
    }

    void grantWithoutHostIdDoesNothing_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QStringList>("events");
        QTest::addRow("verify") << "verify" << QStringList{};
        QTest::addRow("setup") << "setup" << QStringList{};
        QTest::addRow("rotate") << "rotate" << QStringList{};
        QTest::addRow("revoke") << "revoke" << QStringList{};
    }
    void grantWithoutHostIdDoesNothing()
    {
        QFETCH(QString, flow);
        Json g = grant({});
        // The service stores the grant with a host; the key is taken out of the local copy that
        // the flow receives.
        g.erase("host_id");
        if (flow == QLatin1String("verify"))
            run(_flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else if (flow == QLatin1String("setup"))
            run(_flows->setupManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else if (flow == QLatin1String("rotate"))
            run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else
            run(_flows->revokeManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        // The flows end without a question, a message or a request, since there is no host to ask
        // about.
        QCOMPARE(_events, FV(QStringList, events));
        QCOMPARE(apiLines(), QStringList());
    }

    void verifyReports_data()
    {
        // The columns separate what the engine answers from what the user and the service are
        // told, because the two can differ: in the last row the engine would answer active but is
        // never reached.
        QTest::addColumn<LifecycleStatus>("engineStatus");
        QTest::addColumn<bool>("hostMissing");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("finishText");
        QTest::addColumn<QString>("newStatus");
        QTest::addRow("active: success with the steps") << LifecycleStatus::active << false << true << ""
                                                        << "active";
        QTest::addRow("verification failed: the engine's error")
            << LifecycleStatus::verificationFailed << false << false << "Bad state: key missing"
            << "verification_failed";
        QTest::addRow("host record missing: the failure report still goes")
            << LifecycleStatus::active << true << false << "Not found"
            << "verification_failed";
    }
    // The host record is read once, before the one-time password is asked; the dialog names the address of that
    // record and the engine gets that same record, whatever address the grant was listed with.
    void passwordDialogNamesTheHostTheEngineGets_data()
    {
        QTest::addColumn<QString>("flow");
        for (const char* f : {"setup", "verify", "enable", "disable", "rotate", "revoke"})
            QTest::addRow("%s", f) << f;
    }
    // The grant's copy of the address is made wrong on purpose. The test then follows the right
    // one through the dialog, the confirmations and the engine's request.
    void passwordDialogNamesTheHostTheEngineGets()
    {
        QFETCH(QString, flow);
        Json g = grant({{"status", "active"}, {"created_remote_user", true}});
        // Changed in the local copy only. The service still holds db1.example with port 2222, and
        // that is what has to be used.
        g["hostname"] = "stale.example"; // the grant as listed before the host record changed
        g["port"] = 22;
        runFlow(flow, g);
        QCOMPARE(_page->asks.size(), 1);
        QCOMPARE(_page->asks[0].hostAddress, QStringLiteral("db1.example:2222"));
        for (const QString& c : _page->confirmations)
            QVERIFY2(!c.contains(QLatin1String("stale.example")), qPrintable(c));
        // Exactly one read. A second one after the dialog could return another address than the
        // one the user agreed to.
        QCOMPARE(apiLines().filter(QStringLiteral("GET /api/hosts/")).size(), 1);
        // Setup and rotate fill the provision list, the other four the lifecycle list. An empty
        // provision list therefore tells which list to look at.
        const bool lifecycle = _engine->provisionRequests.isEmpty();
        // value(0) gives a default record when the list is empty, so an engine that was never
        // called fails the comparisons below instead of crashing the test.
        const Host engineHost =
            lifecycle ? _engine->lifecycleRequests.value(0).host : _engine->provisionRequests.value(0).host;
        const SshLogin engineLogin =
            lifecycle ? _engine->lifecycleRequests.value(0).login : _engine->provisionRequests.value(0).login;
        QCOMPARE(engineHost.hostname, QStringLiteral("db1.example"));
        QCOMPARE(engineHost.port, 2222);
        QCOMPARE(engineLogin.options.host, QStringLiteral("db1.example"));
        QCOMPARE(engineLogin.options.port, 2222);
    }
    void verifyReports()
    {
        QFETCH(LifecycleStatus, engineStatus);
        const bool hostMissing = FV(bool, hostMissing);
        Json g = grant({{"status", "active"}});
        // No host has this id, so the read of the host record fails. The grant in the service is
        // unchanged, which lets the failure report still find it.
        if (hostMissing)
            g["host_id"] = 999999;
        _engine->result.status = engineStatus;
        if (engineStatus != LifecycleStatus::active)
            _engine->result.error = QStringLiteral("Bad state: key missing");
        _engine->result.provisioningSteps = Json::array({step(QStringLiteral("check sudo password"), true).toJson()});
        run(_flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        const QString id = QString::number(g["id"].get<qint64>());
        const QString host = hostMissing ? QStringLiteral("999999") : QString::number(_hostId);
        // Just the first two requests are compared: the host is read first and the report follows.
        // Later reads, such as a reload, are not part of this check.
        QCOMPARE(apiLines().mid(0, 2),
                 (QStringList{"GET /api/hosts/" + host, "POST /api/teams/host-access/" + id + "/verify"}));
        if (hostMissing) {
            // Nothing to connect to: no password is asked, the failure is shown and reported.
            const QJsonObject body = lastBody("/api/teams/host-access/" + id + "/verify");
            QCOMPARE(body.value("success").toBool(), false);
            QVERIFY2(body.value("error").toString().contains(FV(QString, finishText)),
                     qPrintable(body.value("error").toString()));
            // The one event is the message. No password question came before it and no progress
            // dialog was opened.
            QCOMPARE(_events.size(), 1);
            QVERIFY(_events.first().startsWith(QLatin1String("snack:")));
            QCOMPARE(grantStatusNow(g["id"].get<qint64>()), FV(QString, newStatus));
            QCOMPARE(_busyChanges, 0);
            return;
        }
        const QJsonObject body = lastBody("/api/teams/host-access/" + id + "/verify");
        QCOMPARE(body.value("success").toBool(), FV(bool, success));
        if (hostMissing) {
            QCOMPARE(body.keys(), (QStringList{"error", "success"}));
            QVERIFY2(body.value("error").toString().contains(FV(QString, finishText)),
                     qPrintable(body.value("error").toString()));
        } else {
            // The single step comes from the engine's result, so the report carries what the
            // engine returned.
            QCOMPARE(body.value("provisioning_steps").toArray().size(), 1);
        }
        QVERIFY(_page->progress && _page->progress->finished());
        QCOMPARE(_page->progress->success(), FV(bool, success));
        if (!FV(bool, success))
            QVERIFY2(_page->progress->message().value_or(QString()).contains(FV(QString, finishText)),
                     qPrintable(_page->progress->message().value_or(QString())));
        QCOMPARE(_events.first(), QStringLiteral("password:Continue Verify"));
        // The subtitle names the host by its label and the account to be checked. It follows the
        // password, so no dialog opens for a flow the user cancels.
        QCOMPARE(_events.at(1), QStringLiteral("progress:Verify Host Access | DB one as korv_mia"));
        QCOMPARE(_events.contains(QStringLiteral("reload")), !hostMissing);
        QCOMPARE(grantStatusNow(g["id"].get<qint64>()), FV(QString, newStatus));
        QVERIFY(_flows->state().busy.isEmpty());
        // Two changes and an empty set at the end: the mark was set once and removed once, also
        // when the verification failed.
        QCOMPARE(_busyChanges, 2); // set once, cleared once
    }

    // The host side succeeds and the service then refuses the report. The dialog has to end as
    // failed, because the grant's stored status does not show the success.
    void reportFailingAfterSuccessEndsFailed()
    {
        const Json g = grant({{"status", "active"}});
        const QString path = "/api/teams/host-access/" + QString::number(g["id"].get<qint64>()) + "/verify";
        // The service answers the next POST to this one path with 500, once. The check that the
        // reply is not empty makes sure that the override was accepted.
        QVERIFY(!_fake
                     .override({{"method", "POST"},
                                {"path", path},
                                {"status", 500},
                                {"json", QJsonObject{{"message", "report refused"}}},
                                {"times", 1}})
                     .isEmpty());
        run(_flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        QVERIFY(_page->progress->finished());
        QVERIFY(!_page->progress->success());
        QVERIFY2(_page->progress->message().value_or(QString()).contains(QLatin1String("report refused")),
                 qPrintable(_page->progress->message().value_or(QString())));
        // The user is told by a message as well as in the dialog, and the error goes to the log
        // under the flow's own name.
        QVERIFY(_events.last().startsWith(QLatin1String("snack:")));
        QVERIFY(_h->log.contains(QStringLiteral("report:teams/teams.verifyManagedAccess")));
    }

    void unshareReportsTheRemoteFailureWithoutAMessage()
    {
        const Json g = grant({{"status", "active"}});
        // The engine does not throw here. It returns a result that says the cleanup failed, with
        // one failed step and an error text.
        _engine->result = {LifecycleStatus::failedNeedsCleanup,
                           Json::array({step(QStringLiteral("remove managed key"), false).toJson()}),
                           QStringLiteral("Bad state: remove managed key failed"), std::nullopt};
        run(_flows->changeManagedAccessStatus(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g),
                                              AccessAction::disable));
        const QString id = QString::number(g["id"].get<qint64>());
        QCOMPARE(apiLines(),
                 (QStringList{"GET /api/hosts/" + QString::number(_hostId),
                              "POST /api/teams/host-access/" + id + "/disable"}));
        const QJsonObject body = lastBody("/api/teams/host-access/" + id + "/disable");
        QCOMPARE(body.value("error").toString(), QStringLiteral("Bad state: remove managed key failed"));
        QCOMPARE(body.value("provisioning_steps").toArray().size(), 1);
        // The exact list shows that there is no message: the failure becomes visible through the
        // reload, as the new status of the card.
        QCOMPARE(_events, (QStringList{"password:Continue Unshare", "engine:disable", "reload"}));
        QCOMPARE(grantStatusNow(g["id"].get<qint64>()), QStringLiteral("failed_needs_cleanup"));
        // Unsharing opens no progress dialog, which fits an engine call that takes no step
        // callback.
        QVERIFY(!_page->progress);
    }

    void shareSendsThePublicKey()
    {
        const Json g = grant({{"status", "disabled"}});
        run(_flows->changeManagedAccessStatus(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g),
                                              AccessAction::enable));
        QCOMPARE(_engine->lifecycleRequests.size(), 1);
        // Sharing puts the key back on the host, so the request has to carry the grant's public
        // key.
        QCOMPARE(_engine->lifecycleRequests[0].publicKey, QStringLiteral("ssh-ed25519 AAAAC3Nza managed"));
        // The marker is built from team, member, host and user in this order. It ties the account
        // on the host to this grant, so the flow has to build the same text as the engine's
        // function.
        QCOMPARE(_engine->lifecycleRequests[0].marker,
                 grantMarker(_team, _member["id"].get<qint64>(), _hostId, _member["user_id"].get<qint64>()));
        QCOMPARE(grantStatusNow(g["id"].get<qint64>()), QStringLiteral("active"));
    }

    void rotate_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::addColumn<LifecycleStatus>("engineStatus");
        // The engine says active but returns no new key. There is nothing to store, so the flow
        // must call this a failure even though the status looks good.
        QTest::addRow("active without a managed key: failed, no report") << false << LifecycleStatus::active;
        QTest::addRow("active with a key: reported") << true << LifecycleStatus::active;
        // A check after the swap failed: the host may hold only the new key, so it is stored all the same.
        QTest::addRow("failed after the swap, with the new key: stored, shown as failed")
            << true << LifecycleStatus::verificationFailed;
    }
    void rotate()
    {
        const Json g = grant({{"status", "active"}});
        // The success shown needs both the status and a key, while storing needs the key alone.
        // The two conditions are therefore kept apart.
        const bool active = FV(LifecycleStatus, engineStatus) == LifecycleStatus::active;
        _engine->result.status = FV(LifecycleStatus, engineStatus);
        if (!active)
            _engine->result.error = QStringLiteral("remove rotation key block failed");
        // A complete managed key as the engine would return it: the public part and the sealed
        // private part with what is needed to open it.
        if (FV(bool, withKey))
            _engine->result.managedKey = Json{{"key_algorithm", "ed25519"},
                                              {"public_key", "ssh-ed25519 AAAAnew"},
                                              {"fingerprint", "SHA256:new"},
                                              {"encrypted_private_key", "QUJD"},
                                              {"nonce", "QUJD"},
                                              {"encrypted_key", "QUJD"}};
        run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        const QString rotatePath =
            "POST /api/teams/host-access/" + QString::number(g["id"].get<qint64>()) + "/rotate-key";
        // A returned key is stored whatever the status says. Dropping it could leave the team
        // without the key that the host now accepts.
        QCOMPARE(apiLines().contains(rotatePath), FV(bool, withKey));
        QCOMPARE(_page->progress->success(), FV(bool, withKey) && active);
        if (!FV(bool, withKey))
            QCOMPARE(_page->progress->message(), std::optional<QString>(QStringLiteral("Rotate failed.")));
        if (!active)
            QCOMPARE(_page->progress->message(),
                     std::optional<QString>(QStringLiteral("remove rotation key block failed")));
        QCOMPARE(_events.mid(0, 3),
                 (QStringList{"confirm:Rotate Key", "password:Continue Rotate",
                              "progress:Rotate Host Access Key | DB one · rotates managed key for korv_mia"}));
        // The page reloads after the key was stored and not otherwise, because without a report
        // nothing in the grant has changed.
        QCOMPARE(_events.contains(QStringLiteral("reload")), FV(bool, withKey));
    }

    // The member key a new managed key is sealed for is pinned at first sight; when the service later names
    // another one (here: the member set up a new vault), the flow stops with both fingerprints and nothing is
    // sealed unless the administrator trusts the new key, which is then the pinned one.
    void changedMemberKeyStopsUntilTrusted_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<bool>("trust");
        for (const char* f : {"setup", "rotate"})
            for (bool trust : {false, true})
                QTest::addRow("%s, %s", f, trust ? "trusted" : "declined") << f << trust;
    }
    // Runs the same flow three times: with the known key, with the changed key, and with the
    // changed key again. The third run shows whether the answer to the second was remembered.
    void changedMemberKeyStopsUntilTrusted()
    {
        const QString flow = FV(QString, flow);
        const bool trust = FV(bool, trust);
        const Json g = grant({{"status", "active"}});
        // Hides the class's own runFlow, because here the member record changes between runs. It
        // also clears the log, so each run's events stand alone.
        auto runFlow = [&](const Json& member) {
            _events.clear();
            if (flow == QLatin1String("setup"))
                run(_flows->setupManagedAccess(link(), teamOf(_teamJson), teamMemberOf(member), grantOf(g)));
            else
                run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(member), grantOf(g)));
        };
        const QString before = vaultKeyFingerprint(jsonText(_member, "user_public_key")).value_or(QString());
        QVERIFY(!before.isEmpty());
        // The first sight of this member pins the key without a question.
        runFlow(_member);
        QCOMPARE(_page->keyChanges.size(), 0);
        QCOMPARE(_engine->provisionRequests.size(), 1);
        // The password dialog gets the fingerprint of the key, so it can be compared even at first
        // sight, when there is no pin to compare with.
        QCOMPARE(_page->asks.last().memberKeyFingerprint, std::optional<QString>(before));

        // The member sets up a new vault; the member list now names its key.
        const QString miaToken = _fake.signedInToken(QStringLiteral("mia@teams.test"), QStringLiteral("pw-1"));
        QJsonObject vault = fakeVaultPayload();
        // 32 bytes of 'n', a valid length for a key and different from the one in the seeded
        // vault.
        const QString newKey = QString::fromLatin1(QByteArray(32, 'n').toBase64());
        vault.insert(QStringLiteral("public_key"), newKey);
        QCOMPARE(_fake.call("PUT", QStringLiteral("/api/auth/vault"), vault, miaToken).status, 200);
        Json changed;
        // The record is read back through the member list, so the flow gets the new key in the
        // form in which the app would receive it.
        for (const QJsonValue v :
             _fake.call("GET", QStringLiteral("/api/teams/%1/members").arg(_team), {}, _ownerToken).json().toArray())
            if (v.toObject().value("id").toInteger() == _member["id"].get<qint64>())
                changed = Json::parse(QJsonDocument(v.toObject()).toJson().toStdString());
        QCOMPARE(jsonText(changed, "user_public_key"), newKey);
        const QString after = vaultKeyFingerprint(newKey).value_or(QString());

        _page->trustChangedKey = trust;
        QVERIFY(_fake.clearRequests());
        runFlow(changed);
        QCOMPARE(_page->keyChanges, (QList<MemberKeyChange>{{QStringLiteral("Mia Member"), before, after}}));
        if (!trust) {
            QCOMPARE(_events.last(), QStringLiteral("member-key-changed:Mia Member:%1:%2").arg(before, after));
            // Still 1 from the first run. The engine was not called again, so nothing was sealed
            // for the declined key.
            QCOMPARE(_engine->provisionRequests.size(), 1);
            QCOMPARE(apiLines(), QStringList());
            QCOMPARE(_busyChanges, 2); // the first run's busy and free only
        } else {
            QCOMPARE(_engine->provisionRequests.size(), 2);
            // After the yes, the request carries the new key and not the pinned one.
            QCOMPARE(_engine->provisionRequests.last().memberPublicKey, newKey);
            QCOMPARE(_page->asks.last().memberKeyFingerprint, std::optional<QString>(after));
        }
        // A declined key stays unpinned and is asked about again; a trusted one is not.
        runFlow(changed);
        // One question in total when the key was trusted, because it is now the pinned one. Two
        // when it was declined, because declining stores nothing.
        QCOMPARE(_page->keyChanges.size(), trust ? 1 : 2);
    }

    void revoke_data()
    {
        // Whether the grant claims that the account was created is varied, while the expected
        // texts stay the same. Just the engine's status decides if the grant is deleted.
        QTest::addColumn<bool>("created");
        QTest::addColumn<LifecycleStatus>("engineStatus");
        QTest::addColumn<bool>("deleted");
        QTest::addRow("the grant says Korvane made the account: grant gone")
            << true << LifecycleStatus::revoked << true;
        QTest::addRow("the grant says the account existed before: grant gone")
            << false << LifecycleStatus::revoked << true;
        QTest::addRow("cleanup failed: the grant stays") << true << LifecycleStatus::failedNeedsCleanup << false;
    }
    void revoke()
    {
        const bool created = FV(bool, created);
        const Json g = grant({{"status", "active"}, {"created_remote_user", created}});
        _engine->result.status = FV(LifecycleStatus, engineStatus);
        if (!FV(bool, deleted))
            _engine->result.error = QStringLiteral("Bad state: userdel failed");
        run(_flows->revokeManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        QCOMPARE(_engine->lifecycleRequests.size(), 1);
        const RemoteHostLifecycleRequest& r = _engine->lifecycleRequests[0];
        // A revoke asks for no capabilities and no sudo, whatever the grant allowed, so the
        // request cannot put a right back while removing the account.
        QCOMPARE(r.capabilities, RemoteHostAccessCapabilities{});
        QCOMPARE(r.sudoLevel, StoredSudoLevel(SudoLevel::none));
        // The grant's word on who made the account changes nothing the administrator is told: the engine deletes
        // the account only when the host's mark says Korvane created it, and the questions say that.
        QCOMPARE(_page->confirmations.size(), 1);
        // The text is built by the same function the flow uses, with the address from the password
        // dialog. Both questions therefore have to name the same host.
        QCOMPARE(_page->confirmations[0],
                 host_access_texts::revokeConfirmation(QStringLiteral("DB one"), QStringLiteral("korv_mia"),
                                                       _page->asks[0].hostAddress));
        QVERIFY2(_page->confirmations[0].contains(
                     QLatin1String("If Korvane created that account, as its record on the host says, the account "
                                   "is deleted")) &&
                     _page->confirmations[0].contains(QLatin1String("is restored and kept")),
                 qPrintable(_page->confirmations[0]));
        QVERIFY2(_page->asks[0].warning.value_or(QString()).contains(
                     QLatin1String("are removed only if Korvane created them")),
                 qPrintable(_page->asks[0].warning.value_or(QString())));
        QVERIFY(_page->asks[0].message.endsWith(QLatin1String("and the account itself only if Korvane created it.")));
        const qint64 id = g["id"].get<qint64>();
        const QString deleteLine = "DELETE /api/teams/host-access/" + QString::number(id);
        // The grant is deleted only after the host was cleaned. A grant deleted too early would
        // leave an account on the host that nobody could find from the team any more.
        QCOMPARE(apiLines().contains(deleteLine), FV(bool, deleted));
        // After a failed cleanup the status is still active, so the revoke can be tried again from
        // the card.
        QCOMPARE(grantStatusNow(id), FV(bool, deleted) ? QStringLiteral("<gone>") : QStringLiteral("active"));
        if (!FV(bool, deleted))
            QCOMPARE(_events.last(),
                     QStringLiteral("snack:Remote cleanup did not finish, so the team grant was kept "
                                    "for retry: Bad state: userdel failed"));
        QCOMPARE(_events.contains(QStringLiteral("reload")), FV(bool, deleted));
    }

    // Two things go wrong at once: the page is gone and the cleanup then fails. The grant has to
    // stay, and the failure needs another way out than a message on the page.
    void revokeCleanupFailingAfterThePageLeftKeepsTheGrant()
    {
        const Json g = grant({{"status", "active"}});
        _engine->hold = true;
        _engine->raise = true;
        bool done = false;
        // The lambda captures by reference and is a coroutine, so it and the locals must live
        // until the flow ends. Waiting for `done` below takes care of that.
        auto flow = [&]() -> QCoro::Task<> {
            co_await _flows->revokeManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g));
            done = true;
        };
        QCoro::connect(flow(), this, [] {});
        // Waits until the engine has been entered and is being held, so the page is dropped in the
        // middle of the work and not before it.
        QTRY_VERIFY(_events.contains(QStringLiteral("engine:revoke")));
        _page.reset();
        _engine->release();
        QTRY_VERIFY(done);
        QCOMPARE(grantStatusNow(g["id"].get<qint64>()), QStringLiteral("active"));
        // With no page to show a message, the report in the log is what remains of the failure.
        QVERIFY(_h->log.contains(QStringLiteral("report:teams/teams.revokeRemoteAccessCleanup")));
        // The busy mark is removed even though the engine threw and the page is gone; a mark left
        // behind would block the grant.
        QVERIFY(_flows->state().busy.isEmpty());
    }

    // A repeated setup has to write the same restrictions as the grant holds. If one were lost on
    // the way, the member would get more rights than the owner chose.
    void setupCarriesTheGrantsRestrictions()
    {
        const Json g = grant({{"status", "provisioning_failed"},
                              {"command_policy_enabled", true},
                              {"blocked_command_keys", QJsonArray{"rm_rf", " shutdown "}},
                              {"custom_blocked_commands", QJsonArray{"curl evil"}},
                              {"sudo_commands", QJsonArray{"/usr/bin/systemctl restart app"}},
                              {"sudo_level", "limited_passwordless_sudo"}});
        _engine->createPayload = js("{'status':'provisioning_failed','provisioning_error':'Bad state: no bash'}");
        run(_flows->setupManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        QCOMPARE(_engine->provisionRequests.size(), 1);
        const RemoteHostProvisionRequest& r = _engine->provisionRequests[0];
        QVERIFY(r.commandPolicyEnabled);
        // The blanks around " shutdown " are removed. With them the key would match no known
        // entry, and that block would be missing.
        QCOMPARE(r.blockedCommandKeys, (QStringList{"rm_rf", "shutdown"}));
        QCOMPARE(r.customBlockedCommands, QStringList{"curl evil"});
        QCOMPARE(r.limitedSudoCommands, QStringList{"/usr/bin/systemctl restart app"});
        QCOMPARE(r.teamId, _team);
        QCOMPARE(r.host.id, _hostId);
        QCOMPARE(r.memberUserId, _member["user_id"].get<qint64>());
        QCOMPARE(r.remoteUsername, QStringLiteral("korv_mia"));
        QCOMPARE(r.host.hostname, QStringLiteral("db1.example"));
        // Provisioning failed: the dialog ends failed with the payload's error; the page still reloads.
        QCOMPARE(_page->progress->message(), std::optional<QString>(QStringLiteral("Bad state: no bash")));
        // Limited sudo without the passwordless flag is asked about first, naming its command.
        QCOMPARE(_events,
                 (QStringList{"sudo-confirm:DB one:korv_mia:0:listed /usr/bin/systemctl restart app",
                              "password:Continue Setup",
                              "progress:Set Up Host Access | DB one · creates korv_mia and installs the "
                              "managed SSH key",
                              "engine:create", "reload"}));
        // The list must hold this exact line. The read of the single host has the id at its end
        // and does not count, so the test asks for a reload of the whole host list after setup.
        QVERIFY(apiLines().contains(QStringLiteral("GET /api/hosts")));
    }

    // Run Setup and Rotate never count an existing account without the grant's mark as confirmed: they ask, naming
    // the account and the host, and adopt only on yes.
    void askBeforeAdoptingAnExistingAccount_data()
    {
        QTest::addColumn<bool>("rotate");
        QTest::addColumn<bool>("adopt");
        QTest::addColumn<QString>("declined");
        const QString setupDeclined =
            QStringLiteral("Remote user korv_mia already exists and was left as it is. Nothing was set up.");
        const QString rotateDeclined = QStringLiteral("Remote user korv_mia exists without this grant's mark and was "
                                                      "left as it is. The key was not rotated.");
        QTest::addRow("Run Setup, declined: nothing set up") << false << false << setupDeclined;
        QTest::addRow("Run Setup, confirmed: set up on the existing account") << false << true << setupDeclined;
        QTest::addRow("Rotate, declined: nothing rotated") << true << false << rotateDeclined;
        QTest::addRow("Rotate, confirmed: rotated on the adopted account") << true << true << rotateDeclined;
    }
    void askBeforeAdoptingAnExistingAccount()
    {
        const bool adopt = FV(bool, adopt);
        // Setup is run again on a grant that needs cleanup, rotate on an active one, the states in
        // which each button is offered.
        const Json g =
            grant({{"status", FV(bool, rotate) ? "active" : "failed_needs_cleanup"}, {"host_label", "DB one"}});
        _engine->accountExists = true;
        _page->adoptExisting = adopt;
        if (FV(bool, rotate))
            run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        else
            run(_flows->setupManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        QVERIFY2(_events.contains(QStringLiteral("existing-account:korv_mia:DB one")), qPrintable(_events.join(u'\n')));
        // A yes leads to a second call of the engine and a no does not. The first call is needed
        // in both cases, because only the engine finds out that the account exists.
        QCOMPARE(_engine->provisionRequests.size(), adopt ? 2 : 1);
        // The first request must not claim a confirmation. The flag is set on the second one,
        // after the owner has agreed.
        QVERIFY(!_engine->provisionRequests[0].ownerConfirmedExistingAccount);
        if (adopt)
            QVERIFY(_engine->provisionRequests[1].ownerConfirmedExistingAccount);
        QVERIFY(_page->progress && _page->progress->finished());
        // Rotate is left out here: the engine's default result carries no managed key, so a
        // confirmed rotation still ends as failed in this test. For setup the default payload is
        // active and the result follows the answer.
        if (!FV(bool, rotate))
            QCOMPARE(_page->progress->success(), adopt);
        if (!adopt) {
            QVERIFY(!_page->progress->success());
            // A declined adoption ends the dialog as failed with a sentence that says what was
            // left alone, not with the engine's error.
            QCOMPARE(_page->progress->message().value_or(QString()), FV(QString, declined));
        }
        QVERIFY(_flows->state().busy.isEmpty());
    }

    // Run Setup and Share both write the grant's sudo rule: every grant of sudo is asked about first, naming the
    // level and the commands the engine writes.
    void sudoAsksFirst_data()
    {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("sudo"); // the grant's sudo keys
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("asked"); // empty: not asked
        // The 0 is the flag for Windows. "every" stands for sudo on any command, in contrast to
        // the entry with a list.
        const QString every = QStringLiteral("sudo-confirm:DB one:korv_mia:0:every");
        const QString passwordless = QStringLiteral("{'sudo_level':'passwordless_sudo','passwordless_sudo':true}");
        // The passwordless flag is false although the level says limited passwordless sudo. The
        // level alone has to be enough to ask.
        const QString limited = QStringLiteral("{'sudo_level':'limited_passwordless_sudo','passwordless_sudo':false,"
                                               "'sudo_commands':['/usr/bin/systemctl status nginx','/usr/bin/id']}");
        const QString listed =
            QStringLiteral("sudo-confirm:DB one:korv_mia:0:listed /usr/bin/systemctl status nginx,/usr/bin/id");
        for (const char* flow : {"setup", "enable"}) {
            const char* name = QByteArrayView(flow) == "setup" ? "Run Setup" : "Share";
            QTest::addRow("%s, passwordless, declined: ends", name) << flow << passwordless << false << every;
            QTest::addRow("%s, passwordless, confirmed: goes on", name) << flow << passwordless << true << every;
            QTest::addRow("%s, limited without the passwordless flag: asked, naming each command", name)
                << flow << limited << false << listed;
            // `confirm` is true here although no question comes up. The column also says whether
            // the flow goes on to the password, and without sudo it does.
            QTest::addRow("%s, no sudo: not asked", name) << flow << "{'sudo_level':'none'}" << true << "";
        }
        // The flag is set but no level is given. The question still comes and names no level,
        // which the page logs as "none".
        QTest::addRow("Run Setup, the flag alone, as older grants have it: still asked, no level to name")
            << "setup"
            << "{'passwordless_sudo':true}" << true << "sudo-confirm:DB one:korv_mia:0:none";
        // A level that is not known cannot be described, so it is treated as the widest one and
        // asked about as every command.
        QTest::addRow("Run Setup, a level the client does not know: asked as every command")
            << "setup"
            << "{'sudo_level':'root_please'}" << false << every;
    }
    void sudoAsksFirst()
    {
        const QString flow = FV(QString, flow);
        QJsonObject extra = QJsonDocument::fromJson(QString(FV(QString, sudo)).replace(u'\'', u'"').toUtf8()).object();
        // Setup starts from a draft and Share from an unshared grant, as the card would offer
        // them.
        extra.insert(QStringLiteral("status"),
                     flow == QLatin1String("setup") ? QStringLiteral("draft") : QStringLiteral("disabled"));
        _page->confirmAnswer = FV(bool, confirm);
        runFlow(flow, grant(extra));
        const QString asked = FV(QString, asked);
        // Compares the filtered list and not just the first entry, so a question asked twice fails
        // too.
        QCOMPARE(_events.filter(QStringLiteral("sudo-confirm:")), asked.isEmpty() ? QStringList() : QStringList{asked});
        if (!asked.isEmpty())
            QCOMPARE(_events.first(), asked);
        const QString password = flow == QLatin1String("setup") ? QStringLiteral("password:Continue Setup")
                                                                : QStringLiteral("password:Continue Share");
        // The password question appears exactly when the sudo question was agreed to or not
        // needed. A refusal ends the flow before the user types a password.
        QCOMPARE(_events.contains(password), FV(bool, confirm));
    }

    // Holds one operation open while a second on the same grant and one on another grant are
    // started. `finished` counts the flows that have ended, which shows which of them were let
    // through.
    void busyIsPerGrant()
    {
        const Json first = grant({{"status", "active"}});
        const qint64 otherHost =
            _fake.call("POST", QStringLiteral("/api/hosts"), QJsonObject{{"hostname", "db2.example"}}, _ownerToken)
                .json()
                .toObject()
                .value("id")
                .toInteger();
        // A second grant of the same member on another host, so the two differ in their id and
        // nothing else blocks the second.
        const Json second = grant({{"status", "active"}, {"host_id", otherHost}});
        const qint64 firstId = first["id"].get<qint64>();
        _engine->hold = true;
        int finished = 0;
        auto flow = [&](Json g, AccessAction action) -> QCoro::Task<> {
            co_await _flows->changeManagedAccessStatus(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g),
                                                       action);
            ++finished;
        };
        QCoro::connect(flow(first, AccessAction::disable), this, [] {});
        // From here on the first grant is busy, with its engine call waiting.
        QTRY_VERIFY(_events.contains(QStringLiteral("engine:disable")));
        QCOMPARE(_flows->busyAction(firstId), std::optional<AccessAction>(AccessAction::disable));
        // A second operation on the busy grant ends at once, without touching the host.
        QCoro::connect(flow(first, AccessAction::enable), this, [] {});
        // The flow that ends first is the refused one: the first operation is still held, so it
        // cannot be the one that was counted.
        QTRY_COMPARE(finished, 1);
        QCOMPARE(_events.count(QStringLiteral("engine:disable")) + _events.count(QStringLiteral("engine:enable")), 1);
        // Another grant works beside it.
        _engine->hold = false;
        // The hold was lifted just before, so this operation runs through. The first one stays
        // where it is, because it is already waiting for the release.
        QCoro::connect(flow(second, AccessAction::disable), this, [] {});
        QTRY_COMPARE(finished, 2);
        QCOMPARE(grantStatusNow(second["id"].get<qint64>()), QStringLiteral("disabled"));
        // The end of the second grant's work removed its own mark and left the first grant's in
        // place.
        QCOMPARE(_flows->busyAction(firstId), std::optional<AccessAction>(AccessAction::disable));
        _engine->release();
        QTRY_COMPARE(finished, 3);
        QVERIFY(_flows->state().busy.isEmpty());
        QCOMPARE(grantStatusNow(firstId), QStringLiteral("disabled"));
    }

    // The host has been changed or checked by the time the page is closed, so the service must
    // still hear of it. Anything that needs the page is skipped.
    void pageClosedMidFlowStillReports()
    {
        const Json g = grant({{"status", "active"}});
        _engine->hold = true;
        bool done = false;
        auto flow = [&]() -> QCoro::Task<> {
            co_await _flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g));
            done = true;
        };
        QCoro::connect(flow(), this, [] {});
        QTRY_VERIFY(_events.contains(QStringLiteral("engine:verify")));
        // Copied before the page goes, since the page's own pointer goes with it. The flow keeps
        // using the same controller.
        const std::shared_ptr<AccessProgressController> progress = _page->progress;
        _page.reset(); // the page goes while the engine works
        _engine->release();
        QTRY_VERIFY(done);
        QVERIFY(progress->finished() && progress->success());
        const QString id = QString::number(g["id"].get<qint64>());
        // The report was sent without a page, while the reload, which would need one, did not
        // happen.
        QVERIFY(apiLines().contains("POST /api/teams/host-access/" + id + "/verify"));
        QVERIFY(!_events.contains(QStringLiteral("reload")));
        QVERIFY(_flows->state().busy.isEmpty());
    }

    // Uses the password in two failing flows and one that reaches the engine. It then searches
    // each place where a text could have ended up: request bodies, crash events and the log.
    void thePasswordReachesOnlyTheEngine()
    {
        const Json g = grant({{"status", "active"}});
        _engine->raise = true; // a failure report too, with the crash report
        run(_flows->verifyManagedAccess(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        run(_flows->changeManagedAccessStatus(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g),
                                              AccessAction::disable));
        _engine->raise = false;
        run(_flows->rotateManagedAccessKey(link(), teamOf(_teamJson), teamMemberOf(_member), grantOf(g)));
        // The two raising calls ended before their requests were recorded, so the single entry is
        // the rotation.
        QCOMPARE(_engine->lifecycleRequests.size() + _engine->provisionRequests.size(), 1);
        QCOMPARE(_engine->provisionRequests[0].sudoPassword, QStringLiteral("s3cret-once"));
        // The complete requests, not just the bodies of one path, are turned into one text and
        // searched.
        const QString all = QString::fromUtf8(QJsonDocument(_fake.requests()).toJson());
        QVERIFY(!all.contains(QLatin1String("s3cret-once")));
        // Without a transport the loop below would have nothing to look at and would pass unseen.
        QVERIFY(_h->transport);
        for (const SentryEvent& e : _h->transport->events)
            QVERIFY(!QString::fromStdString(e.toJson().dump()).contains(QLatin1String("s3cret-once")));
        QVERIFY(!_h->log.join(u'\n').contains(QLatin1String("s3cret-once")));
        // Proves that a failure was really reported, so the search above had a report to look
        // through.
        QVERIFY(_h->log.contains(QStringLiteral("report:teams/teams.changeManagedAccess")));
    }
};

// ---- the page in the teams panel ------------------------------------------------------------------------------

class TestHostAccessPage : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    QString _ownerToken;
    qint64 _team = 0;
    qint64 _memberId = 0;

    // One signed-in app with its window, engine and panel. Tests create it after storing their
    // grants, show it, open the member and then read the widgets. The members are ordered so that
    // `events` exists before the engine that refers to it.
    struct Owner {
        StartupHarness h;
        std::unique_ptr<QWidget> window;
        TeamsPanel* panel = nullptr;
        QStringList events;
        FakeEngine engine{events};

        explicit Owner(FakeAccountService& fake)
            : h(fake.apiUrl())
        {
            h.makeRegistry();
            // Replaced before the panel is built, so the flows that the panel reads from the
            // registry use this engine.
            h.registry->overrideWith(hostAccessEngineProvider, static_cast<HostAccessEngine&>(engine));
            await(h.registry->read(authProvider).login(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1")));
            await(h.registry->read(runtimeConfigProvider).load());
        }
        ~Owner()
        {
            // The window goes first, because the panel holds a reference to the registry. The core
            // follows here and not with the members, as the engine is declared after `h` and would
            // otherwise be destroyed before the registry that refers to it.
            window.reset();
            h.destroyCore();
        }
        void show(bool dark, int width = 1100, int height = 900)
        {
            window = panelwindow::show(
                [this](QWidget* w) {
                    panel = new TeamsPanel(*h.registry, w);
                    return panel;
                },
                width, height, dark);
            // The first load runs through the event loop. Until it is over there are no teams to
            // choose from.
            QTRY_VERIFY_WITH_TIMEOUT(!panel->state().state().loading, 5000);
            // Renders at once instead of waiting for a later update, so the widgets match the
            // state when the test looks at them.
            panel->renderNow();
        }
        void openMember(const QString& email)
        {
            TeamsPanelState& s = panel->state();
            QTRY_VERIFY(!s.state().teams.empty());
            s.selectTeam(s.state().teams[0]);
            // Two members are the least there can be, the owner and Mia. Vic makes a third but is
            // not needed for this step.
            QTRY_VERIFY(s.state().members.size() >= 2);
            const QList<TeamMember> members = s.state().members; // opening the page publishes a new state
            for (const TeamMember& m : members)
                if (m.userEmail == email)
                    s.requestMemberHostAccess(m);
            // Both conditions are needed: the page is open, and its grants have arrived. A look in
            // between would see the page without cards.
            QTRY_VERIFY(s.state().hostAccessMember && !s.state().grantsLoading);
            panel->renderNow();
        }
        QList<QWidget*> cards() const
        {
            QList<QWidget*> out; // the faces of earlier renders wait hidden for their deletion
            for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("grant-card")))
                if (w->isVisibleTo(panel))
                    out << w;
            return out;
        }
        QString snack() const
        {
            // Looks among the direct children of the window only, because that is where the bar is
            // placed. An empty text means that no message is shown.
            auto* bar = window->findChild<SnackBar*>(QStringLiteral("snack"), Qt::FindDirectChildrenOnly);
            return bar ? bar->text() : QString();
        }
        // Skips hidden widgets for the same reason as cards(): an earlier render may have left its
        // face behind.
        bool emptyShown() const
        {
            for (QWidget* w : panel->findChildren<QWidget*>(QStringLiteral("grants-empty")))
                if (w->isVisibleTo(panel))
                    return true;
            return false;
        }
    };

    qint64 host(const QString& name)
    {
        return _fake
            .call("POST", QStringLiteral("/api/hosts"), QJsonObject{{"hostname", name}, {"label", name}}, _ownerToken)
            .json()
            .toObject()
            .value("id")
            .toInteger();
    }
    // Creates a host of its own for each grant, named like the label, so a card can be recognised
    // by its title.
    void putGrant(const QString& hostName, const QJsonObject& extra)
    {
        QJsonObject body{
            {"team_id", _team}, {"member_id", _memberId}, {"host_id", host(hostName)}, {"remote_username", "korv_mia"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        QCOMPARE(_fake.call("POST", QStringLiteral("/__control/host-grant"), body).status, 200);
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    void init()
    {
        QVERIFY(_fake.reset());
        const QJsonObject vault = fakeVaultPayload();
        // Vic is seeded without a vault on purpose. He is the member for whom no access can be set
        // up.
        QVERIFY(_fake.seed(QJsonObject{
            {"users",
             QJsonArray{
                 QJsonObject{
                     {"email", "olivia@teams.test"}, {"password", "pw-1"}, {"name", "Olivia"}, {"vault", vault}},
                 QJsonObject{
                     {"email", "mia@teams.test"}, {"password", "pw-1"}, {"name", "Mia Member"}, {"vault", vault}},
                 QJsonObject{{"email", "vic@teams.test"}, {"password", "pw-1"}, {"name", "Vic NoVault"}}}}}));
        _ownerToken = _fake.signedInToken(QStringLiteral("olivia@teams.test"), QStringLiteral("pw-1"));
        _team = _fake.call("POST", QStringLiteral("/api/teams"), QJsonObject{{"name", "Ops"}}, _ownerToken)
                    .json()
                    .toObject()
                    .value("id")
                    .toInteger();
        _memberId = _fake
                        .call("POST", QStringLiteral("/__control/team-member"),
                              QJsonObject{{"team_id", _team}, {"user", "mia@teams.test"}})
                        .json()
                        .toObject()
                        .value("id")
                        .toInteger();
        QCOMPARE(_fake
                     .call("POST", QStringLiteral("/__control/team-member"),
                           QJsonObject{{"team_id", _team}, {"user", "vic@teams.test"}})
                     .status,
                 200);
    }

    void memberWithoutVaultDoesNotOpen()
    {
        Owner owner(_fake);
        owner.show(false);
        TeamsPanelState& s = owner.panel->state();
        QTRY_VERIFY(!s.state().teams.empty());
        s.selectTeam(s.state().teams[0]);
        // Three are needed here, since Vic is the one to be found and the loop below would
        // silently do nothing without him.
        QTRY_VERIFY(s.state().members.size() >= 3);
        const QList<TeamMember> members = s.state().members;
        for (const TeamMember& m : members)
            if (m.userEmail == QLatin1String("vic@teams.test"))
                await(s.openMemberHostAccess(m));
        // The call has been awaited, so this is the final state and not one that is still loading.
        QVERIFY(!s.state().hostAccessMember);
    }

    void failedFirstLoadShowsTheEmptyPage()
    {
        Owner owner(_fake);
        owner.show(false);
        // Set after the panel has loaded and before the member is opened, so the team list works
        // and just the grants fail. No number of times is given, so a repeated request would fail
        // as well.
        QVERIFY(!_fake
                     .override({{"method", "GET"},
                                {"path", QStringLiteral("/api/teams/%1/members/%2/hosts").arg(_team).arg(_memberId)},
                                {"status", 500},
                                {"json", QJsonObject{{"message", "grants unavailable"}}}})
                     .isEmpty());
        owner.openMember(QStringLiteral("mia@teams.test"));
        // The page opens although its first load failed, and shows its empty face. The error
        // itself comes as a message and a report.
        QVERIFY(owner.emptyShown());
        QTRY_VERIFY(owner.snack().contains(QLatin1String("grants unavailable")));
        QVERIFY(owner.h.log.contains(QStringLiteral("report:teams/teams.openMemberHostAccess")));
        // The way back must work from this state too, or the user would be stuck on an empty page.
        owner.panel->findChild<QToolButton*>(QStringLiteral("host-access-back"))->click();
        QTRY_VERIFY(!owner.panel->state().state().hostAccessMember);
    }

    void busyCardShowsWorkingAndOthersStayUsable()
    {
        putGrant(QStringLiteral("db1"), {{"status", "active"}});
        putGrant(QStringLiteral("db2"), {{"status", "active"}});
        Owner owner(_fake);
        owner.show(false);
        owner.openMember(QStringLiteral("mia@teams.test"));
        QCOMPARE(owner.cards().size(), 2);
        const QList<Grant> grants = owner.panel->state().state().managedGrants;
        HostAccessFlows& flows = owner.h.registry->read(hostAccessFlowsProvider);
        // Marks the grant directly, without running a flow, so the card can be looked at for as
        // long as needed. The call returns true when the mark was taken.
        QVERIFY(flows.markBusy(grants[0].id.value(), AccessAction::rotate));
        owner.panel->renderNow();
        // Fetched again, because the render has made new cards and the earlier pointers may belong
        // to hidden ones.
        const QList<QWidget*> cards = owner.cards();
        QCOMPARE(cards[0]->findChild<QLabel*>(QStringLiteral("grant-busy-text"))->text(), QStringLiteral("Working"));
        QCOMPARE(cards[0]->findChild<QPushButton*>(QStringLiteral("access-rotate"))->text(),
                 QStringLiteral("Rotating…"));
        for (QPushButton* b : cards[0]->findChildren<QPushButton*>())
            QVERIFY2(!b->isEnabled(), qPrintable(b->text()));
        // The second card keeps its buttons, as the mark belongs to one grant and not to the page.
        for (QPushButton* b : cards[1]->findChildren<QPushButton*>())
            QVERIFY2(b->isEnabled(), qPrintable(b->text()));
        QVERIFY(!cards[1]->findChild<QWidget*>(QStringLiteral("grant-busy")));
        flows.clearBusy(grants[0].id.value());
    }

    // The one test that goes all the way through real widgets: card button, question, password
    // dialog and the card's removal.
    void revokeFromTheCardRemovesIt()
    {
        putGrant(QStringLiteral("db1"), {{"status", "active"}, {"created_remote_user", true}});
        Owner owner(_fake);
        // The engine's default answer is active. A revoke needs this status, or the flow would
        // treat the cleanup as failed and keep the grant.
        owner.engine.result.status = LifecycleStatus::revoked;
        owner.show(false);
        owner.openMember(QStringLiteral("mia@teams.test"));
        QCOMPARE(owner.cards().size(), 1);
        owner.cards()[0]->findChild<QPushButton*>(QStringLiteral("access-revoke"))->click();
        QTRY_VERIFY(owner.window->findChild<ConfirmDialog*>());
        ConfirmDialog* confirm = owner.window->findChild<ConfirmDialog*>();
        QVERIFY(confirm->messageLabel()->text().startsWith(QLatin1String("Revoke access to db1?")));
        confirm->confirmButton()->click();
        SudoPasswordDialog* password = nullptr;
        // Found under the panel, while the question before it was found under the window. The wait
        // covers the read of the host that comes between the two.
        QTRY_VERIFY((password = owner.panel->findChild<SudoPasswordDialog*>()) != nullptr);
        QTest::keyClicks(password->field(), QStringLiteral("pw"));
        password->submitButton()->click();
        // The only grant has been deleted and the list reloaded, so the empty face takes the place
        // of the card.
        QTRY_VERIFY(owner.emptyShown());
        QCOMPARE(owner.engine.lifecycleRequests.size(), 1);
    }

    // A narrow window: the buttons of a card wrap into rows at the right of the next-step text (on a handheld,
    // under it), each drawn at its full size inside its card and inside the list's view, none over another or
    // over the text. On a handheld the tiles stand two to a row and there is no "Add Host".
    void cardButtonsWrapOnNarrowWindows_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("handheld");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wraps"); // the six buttons of an active grant need more than one row
        for (bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("360-%s", theme) << 360 << false << dark << true;
            QTest::addRow("440-%s", theme) << 440 << false << dark << true;
            QTest::addRow("1100-%s", theme) << 1100 << false << dark << false;
            QTest::addRow("360-handheld-%s", theme) << 360 << true << dark << true;
        }
    }
    // Measures the buttons of three cards with different button sets at one window width, then the
    // tiles in the handheld layout.
    void cardButtonsWrapOnNarrowWindows()
    {
        putGrant(QStringLiteral("db-active"), {{"status", "active"}});
        putGrant(QStringLiteral("db-disabled"), {{"status", "disabled"}});
        putGrant(QStringLiteral("db-verification-failed"), {{"status", "verification_failed"}});
        Owner owner(_fake);
        // The height of 1500 keeps the cards from competing for room, so the width alone decides
        // about wrapping.
        owner.show(FV(bool, dark), FV(int, width), 1500);
        const bool handheld = FV(bool, handheld);
        owner.panel->setHandheld(handheld);
        owner.openMember(QStringLiteral("mia@teams.test"));
        QCOMPARE(owner.cards().size(), 3);
        QTest::qWait(50);
        QScrollArea* scroll = nullptr;
        // Earlier renders may leave hidden scroll areas with the same name, so the visible one has
        // to be picked.
        for (auto* s : owner.panel->findChildren<QScrollArea*>(QStringLiteral("grants-scroll")))
            if (s->isVisibleTo(owner.panel))
                scroll = s;
        QVERIFY(scroll);
        QWidget* view = scroll->viewport();
        for (QWidget* card : owner.cards()) {
            const QString title = card->findChild<ElidedLabel*>(QStringLiteral("grant-title"))->fullText();
            const QRect next = rectIn(card->findChild<QLabel*>(QStringLiteral("grant-next-step")), card);
            QList<QRect> placed;
            QSet<int> rows;
            for (QPushButton* b : card->findChildren<QPushButton*>()) {
                const QRect r = rectIn(b, card);
                const QString what = title + u' ' + b->text() + QStringLiteral(" at ") +
                    QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
                QVERIFY2(card->rect().contains(r), qPrintable(what + QStringLiteral(" outside its card")));
                const QRect inView = rectIn(b, view);
                // QRect::right() is the last column inside the rectangle, so it has to be smaller
                // than the width of the view and not merely equal.
                QVERIFY2(inView.left() >= 0 && inView.right() < view->width(),
                         qPrintable(what + QStringLiteral(" past the list's view")));
                QVERIFY2(b->width() >= b->sizeHint().width() && b->height() >= b->minimumSizeHint().height(),
                         qPrintable(what + QStringLiteral(" squeezed")));
                QVERIFY2(!r.intersects(next), qPrintable(what + QStringLiteral(" over the next-step text")));
                if (handheld)
                    QVERIFY2(r.top() > next.bottom(), qPrintable(what + QStringLiteral(" not under the text")));
                else
                    QVERIFY2(r.left() > next.right(),
                             qPrintable(what + QStringLiteral(" not at the right of the text")));
                // Compares with the buttons placed before, which covers each pair once.
                for (const QRect& other : placed)
                    QVERIFY2(!r.intersects(other), qPrintable(what + QStringLiteral(" over another button")));
                placed << r;
                // Buttons with the same top edge are in one row, so the size of this set is the
                // number of rows.
                rows.insert(r.top());
            }
            // Just the active grant has six buttons, and the table speaks of those. The other
            // cards have three and may fit into one row.
            if (title == QLatin1String("db-active"))
                QCOMPARE(rows.size() > 1, FV(bool, wraps));
            if (!handheld)
                continue;
            // The handheld layout: the tiles two to a row, their captions whole.
            QSet<int> columns;
            for (QWidget* tile : card->findChildren<QWidget*>(QStringLiteral("grant-tile"))) {
                columns.insert(tile->x());
                auto* caption = tile->findChild<QLabel*>(QStringLiteral("grant-tile-label"));
                QVERIFY2(caption->width() >= caption->sizeHint().width(), qPrintable(caption->text()));
            }
            // Tiles in the same column share their x, so two different values mean two columns,
            // whatever the number of tiles.
            QCOMPARE(columns.size(), 2);
        }
        if (handheld)
            for (QWidget* add : owner.panel->findChildren<QWidget*>(QStringLiteral("host-access-add")))
                QVERIFY(!add->isVisibleTo(owner.panel));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(owner.window.get()), QStringList());
        QVERIFY(
            panelwindow::savePicture(*owner.window, QStringLiteral("hostaccess"),
                                     QStringLiteral("card-buttons-") + QString::fromLatin1(QTest::currentDataTag())));
    }

    // Every status pill, status title and button (tinted "Revoke" and the others, filled or not) reads on its wash
    // in both themes: the contrast of the text as drawn is at least 4.5:1 (WCAG AA for small text).
    void statusTextsReadInBothThemes_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("dark");
        // Eight statuses in two themes, one of the statuses unknown to the app, so that the
        // fallback colours are measured too.
        for (const char* status : {"active", "disabled", "draft", "pending", "provisioning_failed",
                                   "verification_failed", "failed_needs_cleanup", "awaiting_owner_review"})
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", status, dark ? "dark" : "light") << QString::fromLatin1(status) << dark;
    }
    void statusTextsReadInBothThemes()
    {
        const QString status = FV(QString, status);
        // The draft is stored without a status, the way in which a new grant arrives.
        putGrant(QStringLiteral("db1"),
                 status == QLatin1String("draft") ? QJsonObject{} : QJsonObject{{"status", status}});
        Owner owner(_fake);
        owner.show(FV(bool, dark), 900, 700);
        owner.openMember(QStringLiteral("mia@teams.test"));
        QCOMPARE(owner.cards().size(), 1);
        QWidget* card = owner.cards()[0];
        QTest::qWait(50);
        const QImage shot = card->grab().toImage();
        // Equal sizes mean one image pixel for each widget pixel. On a scaled display the
        // rectangles below would point at the wrong part of the picture.
        QCOMPARE(shot.size(), card->size());
        QList<QWidget*> texts;
        for (const char* name : {"grant-pill", "grant-status-title"}) {
            auto* label = card->findChild<QLabel*>(QString::fromLatin1(name));
            QVERIFY(label);
            texts << label;
        }
        // Disabled buttons are left out of the measurement; with no action running these cards
        // have none.
        for (QPushButton* button : card->findChildren<QPushButton*>())
            if (button->isEnabled())
                texts << button;
        // The pill and the title are two, so this asks for at least one button as well.
        QVERIFY(texts.size() > 2);
        for (QWidget* text : texts) {
            // A button's border is left out: only its inside, where the text is.
            const QRect where =
                qobject_cast<QPushButton*>(text) ? rectIn(text, card).adjusted(3, 3, -3, -3) : rectIn(text, card);
            // Measured from the drawn picture and not from the theme's colours, so a
            // half-transparent wash behind the text counts as it appears.
            const double ratio = drawnContrast(shot, where);
            const QString shown = qobject_cast<QPushButton*>(text) ? static_cast<QPushButton*>(text)->text()
                                                                   : static_cast<QLabel*>(text)->text();
            QVERIFY2(
                ratio >= 4.5,
                qPrintable(QStringLiteral("%1 \"%2\": %3:1").arg(text->objectName(), shown).arg(ratio, 0, 'f', 2)));
        }
    }

    void pictures_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void pictures()
    {
        const bool dark = FV(bool, dark);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // The empty page first.
        {
            // A scope of its own, so this window and its core are gone before the grants are
            // stored and the second owner signs in.
            Owner owner(_fake);
            owner.show(dark);
            owner.openMember(QStringLiteral("mia@teams.test"));
            QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), "host-access-empty-" + theme));
        }
        // The card with the most content: sudo, two kinds of forwarding and two blocked keys, so
        // that the tiles show more than their defaults.
        putGrant(QStringLiteral("db-active"),
                 {{"status", "active"},
                  {"role", "developer"},
                  {"sudo_level", "limited_passwordless_sudo"},
                  {"allow_port_forward_local", true},
                  {"allow_port_forward_dynamic", true},
                  {"command_policy_enabled", true},
                  {"blocked_command_keys", QJsonArray{"rm_rf", "shutdown"}}});
        putGrant(QStringLiteral("db-disabled"), {{"status", "disabled"}, {"allow_sftp", false}});
        putGrant(QStringLiteral("db-draft"), {});
        putGrant(QStringLiteral("db-pending"), {{"status", "pending"}});
        putGrant(QStringLiteral("db-provisioning-failed"), {{"status", "provisioning_failed"}});
        putGrant(QStringLiteral("db-verification-failed"), {{"status", "verification_failed"}});
        putGrant(QStringLiteral("db-needs-cleanup"), {{"status", "failed_needs_cleanup"}});
        putGrant(QStringLiteral("db-unknown"), {{"status", "awaiting_owner_review"}});
        Owner owner(_fake);
        // Tall enough for the eight cards to appear in one picture without scrolling.
        owner.show(dark, 1100, 5200);
        owner.openMember(QStringLiteral("mia@teams.test"));
        QCOMPARE(owner.cards().size(), 8);
        HostAccessFlows& flows = owner.h.registry->read(hostAccessFlowsProvider);
        const qint64 busyId = owner.panel->state().state().managedGrants[0].id.value();
        // One card is marked busy, so the picture also shows the badge and the disabled buttons.
        QVERIFY(flows.markBusy(busyId, AccessAction::verify));
        owner.panel->renderNow();
        QTest::qWait(50);
        QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), "host-access-all-" + theme));
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(owner.window.get()), QStringList());
        // Removed before the narrow picture, which shows the cards at rest.
        flows.clearBusy(busyId);
        owner.window->resize(560, 900);
        owner.panel->renderNow();
        QTest::qWait(50);
        QVERIFY(panelwindow::savePicture(*owner.window, QStringLiteral("teams"), "host-access-narrow-" + theme));
    }
};

// Runs the six test classes one after the other in one process, from the plain readings to the
// full page. A failure in one does not keep the later ones from running.
int main(int argc, char** argv)
{
    // Has to exist before the first test, since widgets cannot be created without it.
    QApplication app(argc, argv);
    int failed = 0;
    TestGrantCard model;
    // qExec returns the number of failed tests, and the comparison turns it into 0 or 1. The sum
    // is thus the number of classes with a failure, at most 6. A plain sum of failures could be
    // cut to 8 bits by the system, and 256 would then look like success.
    failed += QTest::qExec(&model, argc, argv) != 0;
    TestAccessProgress progress;
    failed += QTest::qExec(&progress, argc, argv) != 0;
    TestSudoPasswordDialog password;
    failed += QTest::qExec(&password, argc, argv) != 0;
    TestMemberKeyPins pins;
    failed += QTest::qExec(&pins, argc, argv) != 0;
    TestHostAccessFlows flows;
    failed += QTest::qExec(&flows, argc, argv) != 0;
    TestHostAccessPage page;
    failed += QTest::qExec(&page, argc, argv) != 0;
    return failed;
}

#include "tst_hostaccess_page.moc"
