// The naming and deletion flows of the workspace panel, against the real workspaces store (fake account
// service) and tab list. Each row arranges workspaces and tabs, runs one flow whose dialog a recording view
// answers (while the view is shown, after it went, or after the flows' owner went), and compares what was asked,
// the requests that reached the service and the stores' state afterwards.
#include "AwaitTask.h"
#include "FakeAccountService.h"
#include "TabsRig.h"

#include "l10n/LocalizationScope.h"
#include "models/PersistedWorkspaceSession.h"
#include "providers/workspaces/WorkspaceFlows.h"
#include "providers/workspaces/WorkspacesNotifier.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <functional>

#include <qcoro/qcorosignal.h>

using namespace korvane;
using tabs_rig::Rig;

namespace {

// The fake service is seeded with this token mapped to this email, and the workspace rows carry
// the same email as their owner. The rig signs in with the token alone, so the three places must
// agree or the seeded workspaces would not belong to the account.
const QString kToken = QStringLiteral("flows-test-token");
const QString kEmail = QStringLiteral("flows@korvane.test");

// When the recording view gives its answer.
enum class AnswerWhen {
    Shown,     // the view is still shown
    ViewGone,  // the view stopped being shown while the dialog was open
    OwnerGone, // the flows' owner was destroyed while the dialog was open
};

// Answers the flows' dialogs with the row's answer, once released, and records what they asked.
class RecordingView final : public QObject, public WorkspaceFlowsView {
    Q_OBJECT
public:
    // Dialogs and notices share this one list in the order they come, so an unexpected notice or a
    // second dialog shows up in the comparison. Its first entry also tells the tests that a dialog
    // is open.
    QStringList asked;
    // No value stands for a dialog closed without a name; a blank string is still an answer and
    // reaches the flow as one.
    std::optional<QString> name;
    bool confirm = false;
    bool shown = true;

    bool isShown() const override { return shown; }
    QCoro::Task<std::optional<QString>> askName(NameDialog d) override
    {
        // An absent label or hint is written as "-", and the initial name is quoted so that an
        // empty one can be seen, as in "name: Add Workspace / Create / '' / - / -".
        asked << QStringLiteral("name: %1 / %2 / '%3' / %4 / %5")
                     .arg(d.title, d.confirmLabel, d.initialName, d.fieldLabel.value_or(QStringLiteral("-")),
                          d.hintText.value_or(QStringLiteral("-")));
        // A signal is not remembered: an emission before this wait begins would be missed and the
        // dialog would stay open. The question is therefore recorded first, and the tests emit
        // only after they have seen it. The answer is read on resuming, not when the dialog opens.
        co_await qCoro(this, &RecordingView::released);
        co_return name;
    }
    // A notice needs no answer, so it is recorded without waiting for `released`.
    void notify(QString text, int) override { asked << QStringLiteral("notice: ") + text; }
    QCoro::Task<bool> ask(Question question) override
    {
        asked << QStringLiteral("confirm: %1 / %2").arg(question.message, question.confirmLabel);
        co_await qCoro(this, &RecordingView::released);
        co_return confirm;
    }

signals:
    void released();
};

struct Row {
    qint64 id;
    QString name;
};

// What the flow does once its dialog answered, as the test sees the stores and the service.
struct Outcome {
    QStringList asked;
    QStringList requests; // "METHOD /path {body}" to /workspaces after the seeding refresh
    QString workspaces;   // "id:name ..." in the store's order
    // -1 means that no workspace is selected.
    qint64 selected = -1;
    QString activeId;
    QString tabs; // "id:title" of the remaining tabs, space-separated
    QString error;
};

// Expected and actual outcomes both go through this function, so a row compares as a single string
// and a failure prints the whole state. The calls to arg() fill the lowest markers still left: the
// first takes %1 to %3, the number takes %4, and the last takes %5 to %7. Reordering the markers
// means reordering the calls.
QString describe(const Outcome& o)
{
    return QStringLiteral("asked %1\nrequests %2\nworkspaces [%3] selected %4 active %5\ntabs %6\nerror '%7'")
        .arg(o.asked.join(QStringLiteral(" | ")), o.requests.join(QStringLiteral(" | ")), o.workspaces)
        .arg(o.selected)
        .arg(o.activeId, o.tabs, o.error);
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace that holds the types.
Q_DECLARE_METATYPE(AnswerWhen)
Q_DECLARE_METATYPE(QList<Row>)

class TestWorkspaceFlows : public QObject {
    Q_OBJECT

    FakeAccountService _fake;

    // Turns the service's request log into the short form the rows use. A logged DELETE of
    // "/api/workspaces/11" becomes "DELETE /workspaces/11", because mid(4) cuts off "/api";
    // requests to other paths are left out.
    QStringList workspaceRequests()
    {
        QStringList out;
        for (const QJsonValue& v : _fake.requests()) {
            const QJsonObject r = v.toObject();
            const QString path = r.value(QStringLiteral("path")).toString();
            if (!path.startsWith(QLatin1String("/api/workspaces")))
                continue;
            // Removing the spaces makes the text independent of how the JSON was laid out. It also
            // removes spaces inside values, so a name's own spacing has to be checked in the
            // workspace list, not here.
            const QString body = r.value(QStringLiteral("body")).toString().remove(QLatin1Char(' '));
            out << r.value(QStringLiteral("method")).toString() + QLatin1Char(' ') + path.mid(4) +
                    (body.isEmpty() ? QString() : QLatin1Char(' ') + body);
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip the test functions, so a service that cannot start is
        // reported once, with its reason.
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString() + QStringLiteral(" (run scripts/install-deps.sh)")));
    }

    void flows_data()
    {
        QTest::addColumn<QList<Row>>("seeded");
        QTest::addColumn<QString>(
            "flow"); // add | renameWorkspace <id> | renameTab <id> | deleteTab <id> | deleteWorkspace <id>
        QTest::addColumn<QVariant>("answer"); // a name (QString), none (invalid) or a confirmation (bool)
        QTest::addColumn<AnswerWhen>("when");
        QTest::addColumn<QString>("failMethod"); // the next such request to /workspaces answers 500 "boom"
        QTest::addColumn<QString>("expected");   // describe(Outcome)

        const QList<Row> two{{11, "Dev"}, {12, "Ops"}};
        const QList<Row> one{{11, "Dev"}};
        const QString addAsked = "name: Add Workspace / Create / '' / - / -";
        const QString deleteDevAsked = "confirm: Delete workspace \"Dev\" and close its 2 tabs? / Delete";
        const QString deleteOpsAsked = "confirm: Delete workspace \"Ops\"? / Delete";
        const QString deleteTabAsked = "confirm: Delete tab \"shell two\"? / Delete";
        // The outcome of a flow that asked `asked` and changed what `change` changes. Seeded: workspace 11
        // selected, its tabs local-1 "shell one" and local-2 "shell two", local-2 active.
        auto outcome = [](const QString& asked, const std::function<void(Outcome&)>& change = {}) {
            // The values follow the order of Outcome's fields. A row's `change` replaces only what
            // its flow should alter, so everything it doesn't mention is still checked to be as
            // seeded: no requests, no error, the same tabs and selection.
            Outcome o{{asked}, {}, "11:Dev 12:Ops", 11, "local-2", "local-1:shell one local-2:shell two", ""};
            if (change)
                change(o);
            return describe(o);
        };
        const QVariant staging(QStringLiteral("Staging"));

        // The new workspace is expected as 13, the id after the seeded 11 and 12. The trimming
        // shows in "13:Staging", since the request text has lost its spaces anyway.
        QTest::addRow("add: trimmed name created and selected, empty id active")
            << two << "add" << QVariant(QStringLiteral("  Staging ")) << AnswerWhen::Shown << ""
            << outcome(addAsked, [](Outcome& o) {
                   o.requests = {"POST /workspaces {\"name\":\"Staging\"}"};
                   o.workspaces = "11:Dev 12:Ops 13:Staging";
                   o.selected = 13;
                   o.activeId = "content-workspaces";
               });
        QTest::addRow("add: a blank name submits nothing")
            << two << "add" << QVariant(QStringLiteral("   ")) << AnswerWhen::Shown << "" << outcome(addAsked);
        QTest::addRow("add: dialog closed without a name")
            << two << "add" << QVariant() << AnswerWhen::Shown << "" << outcome(addAsked);
        // The active id moves to "content-workspaces" although the create fails and workspace 11
        // stays selected; the flow doesn't put "local-2" back.
        QTest::addRow("add: a failed create keeps the previous selection with the empty id")
            << two << "add" << staging << AnswerWhen::Shown << "POST" << outcome(addAsked, [](Outcome& o) {
                   o.requests = {"POST /workspaces {\"name\":\"Staging\"}"};
                   o.activeId = "content-workspaces";
                   o.error = "boom";
               });
        QTest::addRow("add: owner gone before the answer: nothing")
            << two << "add" << staging << AnswerWhen::OwnerGone << "" << outcome(addAsked);
        QTest::addRow("rename workspace: the unchanged name is still sent")
            << two << "renameWorkspace 12" << QVariant(QStringLiteral("Ops")) << AnswerWhen::Shown << ""
            << outcome("name: Rename Workspace / Save / 'Ops' / - / -",
                       [](Outcome& o) { o.requests = {"PUT /workspaces/12 {\"name\":\"Ops\"}"}; });
        QTest::addRow("rename tab: trimmed title, own field label and hint")
            << two << "renameTab local-1" << QVariant(QStringLiteral(" logs ")) << AnswerWhen::Shown << ""
            << outcome("name: Rename Tab / Save / 'shell one' / Tab Name / Terminal",
                       [](Outcome& o) { o.tabs = "local-1:logs local-2:shell two"; });
        QTest::addRow("delete tab: confirmed closes it and picks the next active id")
            << two << "deleteTab local-2" << QVariant(true) << AnswerWhen::Shown << ""
            << outcome(deleteTabAsked, [](Outcome& o) {
                   o.activeId = "local-1";
                   o.tabs = "local-1:shell one";
               });
        QTest::addRow("delete tab: cancelled keeps it")
            << two << "deleteTab local-2" << QVariant(false) << AnswerWhen::Shown << "" << outcome(deleteTabAsked);
        // The dialog is answered with a yes and still nothing closes, so being confirmed is not
        // enough: the view must also be shown when the answer arrives.
        QTest::addRow("delete tab: confirmed after the panel went keeps it")
            << two << "deleteTab local-2" << QVariant(true) << AnswerWhen::ViewGone << "" << outcome(deleteTabAsked);
        // Both seeded tabs belong to workspace 11, so none is left, and the selection passes to
        // 12, which has no tab to make active.
        QTest::addRow("delete workspace: confirmed deletes it with its tabs and selects the first remaining")
            << two << "deleteWorkspace 11" << QVariant(true) << AnswerWhen::Shown << ""
            << outcome(deleteDevAsked, [](Outcome& o) {
                   o.requests = {"DELETE /workspaces/11"};
                   o.workspaces = "12:Ops";
                   o.selected = 12;
                   o.activeId = "content-workspaces";
                   o.tabs = "";
               });
        // Workspace 12 is neither selected nor the owner of a tab, so the selection, the active id
        // and both tabs stay as they were.
        QTest::addRow("delete workspace: one without tabs is asked about without them")
            << two << "deleteWorkspace 12" << QVariant(true) << AnswerWhen::Shown << ""
            << outcome(deleteOpsAsked, [](Outcome& o) {
                   o.requests = {"DELETE /workspaces/12"};
                   o.workspaces = "11:Dev";
               });
        // The request was sent and refused, and the tabs are still there: they may be closed only
        // once the service has accepted the deletion.
        QTest::addRow("delete workspace: refused by the service keeps it and its tabs")
            << two << "deleteWorkspace 11" << QVariant(true) << AnswerWhen::Shown << "DELETE"
            << outcome(deleteDevAsked, [](Outcome& o) {
                   o.requests = {"DELETE /workspaces/11"};
                   o.error = "boom";
               });
        QTest::addRow("delete workspace: cancelled keeps it and its tabs")
            << two << "deleteWorkspace 11" << QVariant(false) << AnswerWhen::Shown << "" << outcome(deleteDevAsked);
        // The question is still asked, and the refusal follows the confirmation. No request is
        // expected, so the rule is applied before the service is reached.
        QTest::addRow("delete workspace: the last one is not deletable")
            << one << "deleteWorkspace 11" << QVariant(true) << AnswerWhen::Shown << ""
            << outcome(deleteDevAsked, [](Outcome& o) {
                   o.workspaces = "11:Dev";
                   o.error = "The last workspace cannot be deleted.";
               });
        QTest::addRow("delete workspace: confirmed after the panel went does nothing")
            << two << "deleteWorkspace 11" << QVariant(true) << AnswerWhen::ViewGone << "" << outcome(deleteDevAsked);
        QTest::addRow("delete workspace: owner gone before the answer does nothing")
            << two << "deleteWorkspace 11" << QVariant(true) << AnswerWhen::OwnerGone << "" << outcome(deleteDevAsked);
    }

    void flows()
    {
        QFETCH(QList<Row>, seeded);
        QFETCH(QString, flow);
        QFETCH(QVariant, answer);
        QFETCH(AnswerWhen, when);
        QFETCH(QString, failMethod);
        QFETCH(QString, expected);

        // The service is shared by all rows, so each one resets and seeds it anew.
        QVERIFY(_fake.reset());
        QJsonArray rows;
        for (const Row& r : seeded)
            rows.append(QJsonObject{{"id", r.id}, {"name", r.name}, {"sort_order", 0}, {"user_email", kEmail}});
        QVERIFY(_fake.seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"email", kEmail}, {"workspace", false}}}},
                                       {"tokens", QJsonObject{{kToken, kEmail}}},
                                       {"workspaces", rows}}));
        Rig rig(_fake.apiUrl(), kToken);
        WorkspacesNotifier workspaces(*rig.api, *rig.reporter);
        testwait::await(workspaces.refresh());
        // The refresh has just sent its own request to /workspaces; clearing the log here leaves
        // only what the flow sends.
        QVERIFY(_fake.clearRequests());
        // The override answers one matching request with status 500, and its message "boom" is the
        // error that the failing rows expect. An empty result from override() counts as a failure
        // to install it.
        if (!failMethod.isEmpty())
            QVERIFY(!_fake
                         .override(QJsonObject{{"method", failMethod},
                                               {"path", "/api/workspaces*"},
                                               {"status", 500},
                                               {"json", QJsonObject{{"message", "boom"}}},
                                               {"times", 1}})
                         .isEmpty());

        TabsState arranged;
        for (const auto& [id, title] : {std::pair{"local-1", "shell one"}, std::pair{"local-2", "shell two"}}) {
            TerminalTab tab;
            tab.id = QString::fromLatin1(id);
            tab.title = QString::fromLatin1(title);
            tab.type = TabKind::shell;
            tab.host = TerminalTab::localHost();
            // With both tabs in workspace 11, the question for "Dev" speaks of 2 tabs and the one
            // for "Ops" of none.
            tab.workspaceId = 11;
            arranged.tabs.push_back(tab);
        }
        arranged.activeTabId = QStringLiteral("local-2");
        rig.tabs->arrange(arranged);

        // Owns the localization scope and the flows. It is declared after the stores, so the flows
        // are destroyed before the stores they work on.
        QObject owner;
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &owner);
        RecordingView view;
        // The variant's type picks the field: a bool sets the confirmation, any other valid value
        // becomes the name, and an invalid one leaves the name unset, as when a dialog is closed.
        if (answer.typeId() == QMetaType::Bool)
            view.confirm = answer.toBool();
        else if (answer.isValid())
            view.name = answer.toString();
        QPointer<WorkspaceFlows> flows = new WorkspaceFlows({workspaces, *rig.tabs}, view, &owner);

        auto workspaceById = [&](qint64 id) {
            for (const Workspace& w : workspaces.state().workspaces)
                if (w.id == id)
                    return w;
            return Workspace{};
        };
        auto tabById = [&](const QString& id) {
            for (const TerminalTab& t : rig.tabs->state().tabs)
                if (t.id == id)
                    return t;
            return TerminalTab{};
        };
        // "renameWorkspace 12" splits into the verb "renameWorkspace" and the argument "12"; "add"
        // has an empty argument.
        const QString verb = flow.section(QLatin1Char(' '), 0, 0);
        const QString arg = flow.section(QLatin1Char(' '), 1);
        // The lambda has no co_await or co_return, so it is a plain function that passes on the
        // flow's task. That is why the closure may go right after the call while the flow is still
        // waiting.
        QCoro::Task<> running = [&]() -> QCoro::Task<> {
            if (verb == QLatin1String("add"))
                return flows->addWorkspace();
            if (verb == QLatin1String("renameWorkspace"))
                return flows->renameWorkspace(workspaceById(arg.toLongLong()));
            if (verb == QLatin1String("renameTab"))
                return flows->showTabRenameDialog(tabById(arg));
            if (verb == QLatin1String("deleteTab"))
                return flows->confirmDeleteTab(tabById(arg));
            return flows->confirmDeleteWorkspace(workspaceById(arg.toLongLong()));
        }();
        // The flow must be waiting in its dialog before the view or the flows go away and before
        // the answer is released.
        QTRY_COMPARE(view.asked.size(), 1);
        if (when == AnswerWhen::ViewGone)
            view.shown = false;
        // Only the flows object is deleted, which also takes it off its owner's list of children.
        // The view has to live on, because its signal resumes the dialog and, through it, the flow
        // that has lost its object.
        if (when == AnswerWhen::OwnerGone)
            delete flows.data();
        emit view.released();
        // Waits for the whole flow, including any request it makes after the answer, before the
        // stores are read.
        testwait::await(std::move(running));

        Outcome got;
        got.asked = view.asked;
        got.requests = workspaceRequests();
        for (const Workspace& w : workspaces.state().workspaces)
            got.workspaces += (got.workspaces.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(w.id) +
                QLatin1Char(':') + w.name;
        got.selected = workspaces.state().selectedWorkspace() ? workspaces.state().selectedWorkspace()->id : -1;
        got.activeId = rig.tabs->state().activeTabId;
        for (const TerminalTab& t : rig.tabs->state().tabs)
            got.tabs += (got.tabs.isEmpty() ? QString() : QStringLiteral(" ")) + t.id + QLatin1Char(':') + t.title;
        got.error = workspaces.state().error.value_or(QString());
        QCOMPARE(describe(got), expected);
    }

    // Deleting a workspace closes each of its tabs as closing the tab would: its backend session is deleted
    // and its saved entry removed; the tabs of the other workspace stay with theirs.
    void deletingAWorkspaceClosesItsTabs()
    {
        QVERIFY(_fake.reset());
        QJsonArray sessions;
        // The session ids and host id 5 match those given to addSessionTab below, which ties each
        // backend session to its tab.
        for (const auto& [id, workspace] : {std::pair{"s-dev", 11}, std::pair{"s-ops", 12}})
            sessions.append(
                QJsonObject{{"session_id", id}, {"host_id", 5}, {"workspace_id", workspace}, {"user_email", kEmail}});
        QVERIFY(_fake.seed(QJsonObject{
            {"users", QJsonArray{QJsonObject{{"email", kEmail}, {"workspace", false}}}},
            {"tokens", QJsonObject{{kToken, kEmail}}},
            {"workspaces",
             QJsonArray{QJsonObject{{"id", 11}, {"name", "Dev"}, {"sort_order", 0}, {"user_email", kEmail}},
                        QJsonObject{{"id", 12}, {"name", "Ops"}, {"sort_order", 1}, {"user_email", kEmail}}}},
            {"sessions", sessions}}));
        Rig rig(_fake.apiUrl(), kToken);
        // The saved entries are loaded under this same account id below.
        rig.setAccount(QStringLiteral("acc-1"));
        WorkspacesNotifier workspaces(*rig.api, *rig.reporter);
        testwait::await(workspaces.refresh());

        TabsNotifier& tabs = *rig.tabs;
        const Host host(5, QStringLiteral("db"), QStringLiteral("db.example"));
        // Each workspace gets a local terminal and an SSH tab, hence "its 2 tabs" in the question.
        tabs.openLocalTerminal(11);
        tabs.openLocalTerminal(12);
        tabs.addSessionTab(host, QStringLiteral("db"), QStringLiteral("s-dev"), ConnectionDetails(Json::object()), 11);
        tabs.addSessionTab(host, QStringLiteral("db"), QStringLiteral("s-ops"), ConnectionDetails(Json::object()), 12);
        // Loads the store afresh on each call, so QTRY_COMPARE can poll it until a write has
        // arrived.
        const auto saved = [&rig] {
            QStringList out;
            for (const PersistedWorkspaceSession& e :
                 testwait::await(rig.saved->workspaceTabStore().load(QStringLiteral("acc-1"), tabs_rig::kDevice)))
                out << QString::number(e.workspaceId);
            return out;
        };
        // Four tabs give two entries: the local terminals are not saved. Both entries must be
        // there before the deletion, or finding only "12" later would not show that one was
        // removed.
        QTRY_COMPARE(saved(), (QStringList{"11", "12"}));
        QVERIFY(_fake.clearRequests());

        QObject owner;
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &owner);
        RecordingView view;
        view.confirm = true;
        auto* flows = new WorkspaceFlows({workspaces, tabs}, view, &owner);
        QCoro::Task<> running = flows->confirmDeleteWorkspace(workspaces.state().workspaces.first());
        QTRY_COMPARE(view.asked.size(), 1);
        QCOMPARE(view.asked.first(),
                 QStringLiteral("confirm: Delete workspace \"Dev\" and close its 2 tabs? / Delete"));
        emit view.released();
        testwait::await(std::move(running));

        QStringList left;
        for (const TerminalTab& t : tabs.state().tabs)
            left << QStringLiteral("%1 %2").arg(tabKindToJson(t.type)).arg(t.workspaceId.value_or(-1));
        // One tab of each kind remains, both in workspace 12, so closing went by workspace and not
        // by kind.
        QCOMPARE(left, (QStringList{"localTerminal 12", "ssh 12"}));
        QTRY_COMPARE(saved(), QStringList{"12"});
        const auto requests = [this] {
            QStringList out;
            for (const QJsonValue& v : _fake.requests())
                out << v.toObject().value("method").toString() + u' ' + v.toObject().value("path").toString();
            return out.filter(QRegularExpression(QStringLiteral("^DELETE")));
        };
        // The order matters: the workspace goes first, then the session of its tab. Other methods
        // are filtered out, so unrelated reads don't disturb the comparison.
        QTRY_COMPARE(requests(), (QStringList{"DELETE /api/workspaces/11", "DELETE /api/sessions/s-dev"}));
        QStringList remaining;
        for (const QJsonValue& v : _fake.state().value(QStringLiteral("sessions")).toArray())
            remaining << v.toObject().value("session_id").toString();
        QCOMPARE(remaining, QStringList{"s-ops"});
        // The flow must also finish without anything having been sent to the error reporter.
        QVERIFY2(rig.reports().isEmpty(), qPrintable(rig.reports().join(u'\n')));
    }
};

// The recording view takes the place of real dialogs, so an application object without a GUI is
// enough. The .moc include is needed because classes with Q_OBJECT are defined in this source
// file.
QTEST_GUILESS_MAIN(TestWorkspaceFlows)
#include "tst_workspaceflows.moc"
