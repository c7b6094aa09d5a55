// Every panel of an account record list (hosts and groups, keys, snippets, forwarding rules, devices,
// workspaces) over the fake account service, when the service answers records that cannot be read: the
// readable records show, and a note above them says how many could not be; a list whose only records are
// unreadable shows the note instead of its "nothing yet" text. PNGs of each.
#include "HostsFixture.h"
#include "TestPaths.h"

#include "config/AppTheme.h"
#include "providers/devices/DevicesNotifier.h"
#include "providers/devices/DevicesProviders.h"
#include "providers/forwarding/ForwardingProviders.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/GroupsNotifier.h"
#include "providers/hosts/HostsProviders.h"
#include "providers/keys/KeysNotifier.h"
#include "providers/keys/KeysProviders.h"
#include "providers/platform/PlatformProviders.h"
#include "providers/snippets/SnippetsNotifier.h"
#include "providers/snippets/SnippetsProviders.h"
#include "providers/state/UnreadableRecords.h"
#include "providers/workspaces/WorkspacesNotifier.h"
#include "providers/workspaces/WorkspacesProviders.h"
#include "screens/devices/DevicesPanel.h"
#include "screens/forwarding/PortForwardingPanel.h"
#include "screens/home/HomeSections.h"
#include "screens/hosts/HostsPanel.h"
#include "screens/keys/KeysPanel.h"
#include "screens/snippets/SnippetsPanel.h"
#include "screens/workspaces/WorkspacePanel.h"
#include "widgets/ThemeStyle.h"
#include "widgets/common/UnreadableRecordsNote.h"

#include <QDir>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>
#include <map>

using namespace korvane;

namespace {

// Lets the rows below write JSON without escapes: {'id':7} becomes {"id":7}. Every apostrophe is
// replaced, so no sample text may hold one of its own.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// A tab list without views: the workspace panel here shows no tab.
class NoViews final : public TabViewLender {
public:
    QWidget* lendView(const TerminalTab&) override { return nullptr; }
    void takeBack(const QString&) override {}
};

// What differs from panel to panel, so that one test body can serve them all. `make` only builds
// the widget; the service's answer reaches it once the task of `read` has run.
struct PanelUnderTest {
    QString path; // the list the service answers
    std::function<QWidget*(ProviderRegistry&, QWidget* parent)> make;
    std::function<QCoro::Task<>(ProviderRegistry&)> read;
    // Left empty for a panel that has no such text to look for; the test then skips that check.
    QString emptyText; // the object name of the panel's "nothing yet" text
};

// The keys of this map are the values of the "panel" column, so a new data row needs an entry here
// first.
const std::map<QString, PanelUnderTest>& panels()
{
    // Static, so the lambda for the workspace panel can name it without a capture, and so it
    // outlives the panels built in the test.
    static NoViews noViews;
    // "hosts" and "groups" build the same HostsPanel and share its empty text; they differ in the
    // path that is answered and in the notifier that loads it. The workspaces notifier is loaded
    // with refresh() where the others use fetch().
    static const std::map<QString, PanelUnderTest> all{
        {"hosts",
         {"/api/hosts", [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new HostsPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(hostsProvider).fetch(); }, "hosts-empty"}},
        {"groups",
         {"/api/hosts/groups", [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new HostsPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(groupsProvider).fetch(); }, "hosts-empty"}},
        {"keys",
         {"/api/keys", [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new KeysPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(keysProvider).fetch(); }, "keys-empty"}},
        {"snippets",
         {"/api/snippets", [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new SnippetsPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(snippetsProvider).fetch(); }, "snippets-empty"}},
        {"rules",
         {"/api/port-forwarding",
          [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new PortForwardingPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(portForwardingProvider).fetch(); }, "rules-empty"}},
        {"devices",
         {"/api/machines", [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new DevicesPanel(r, p); },
          [](ProviderRegistry& r) { return r.read(devicesProvider).fetch(); }, "machines-empty"}},
        {"workspaces",
         {"/api/workspaces",
          [](ProviderRegistry& r, QWidget* p) -> QWidget* { return new WorkspacePanel(r, noViews, p); },
          [](ProviderRegistry& r) { return r.read(workspacesProvider).refresh(); }, QString()}},
    };
    return all;
}

} // namespace

// One fake service runs for the whole class, and each data row installs its own answer in it. A
// row depends on init() having reset the service, not on what an earlier row left there.
class TestUnreadableRecords : public QObject {
    Q_OBJECT

    FakeAccountService _fake;

private slots:
    // When this check fails, Qt Test runs none of the test functions, so they may take a running
    // service for granted.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    // Qt Test calls this before each data row, not once per function.
    void init() { QVERIFY(_fake.reset()); }

    // The id a report names for a row it leaves out, as the row carries it.
    void rowIds_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("id"); // "none" for no id
        QTest::addRow("integer") << dq("{'id':7}") << "7";
        QTest::addRow("negative integer") << dq("{'id':-7}") << "-7";
        // The value is 2^64 - 1, above the signed maximum 9223372036854775807; read into a signed
        // 64-bit number it would come out as -1.
        QTest::addRow("unsigned past the signed range keeps its digits")
            << dq("{'id':18446744073709551615}") << "18446744073709551615";
        QTest::addRow("text") << dq("{'id':'node-1'}") << "node-1";
        // A fraction counts as no id at all; cutting 1.5 down to 1 would name another record.
        QTest::addRow("fraction") << dq("{'id':1.5}") << "none";
        QTest::addRow("no id") << dq("{'name':'x'}") << "none";
        // An array has no fields to look up, so the function has to check the kind of the row
        // before it asks for the id.
        QTest::addRow("not an object") << dq("[7]") << "none";
    }

    void rowIds()
    {
        QFETCH(QByteArray, row);
        // value_or turns an absent id into the word the "id" column uses for it, so both outcomes
        // compare as plain text.
        QTEST(rowIdText(Json::parse(row.toStdString())).value_or(QStringLiteral("none")), "id");
    }

    void panelsSayWhatTheyLeaveOut_data()
    {
        QTest::addColumn<QString>("panel");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("shownName"); // a text of a readable record the panel must show; none: none
        QTest::addColumn<QString>("note");      // empty: no note
        // The count is part of the expected sentence, so a panel that leaves out the right records
        // but miscounts them fails as well.
        const QString one = QStringLiteral("1 record(s) from your account could not be read and are not shown.");
        const QString two = QStringLiteral("2 record(s) from your account could not be read and are not shown.");
        QTest::addRow("hosts: every record readable, no note")
            << "hosts" << dq("[{'id':1,'label':'web','hostname':'10.0.0.1'}]") << "web" << QString();
        // Three records are answered. The second has port 70000, above the highest port 65535, and
        // the third has no id, so one host shows and the note counts two.
        QTest::addRow("hosts: a port out of range and a missing id beside a good host")
            << "hosts"
            << dq("[{'id':1,'label':'web','hostname':'10.0.0.1'},{'id':2,'label':'db','hostname':'h','port':70000},"
                  "{'label':'no id','hostname':'h'}]")
            << "web" << two;
        QTest::addRow("hosts: the only host unreadable, the note instead of \"No hosts yet\"")
            << "hosts" << dq("[{'id':2,'label':'db','hostname':'h','port':70000}]") << QString() << one;
        QTest::addRow("groups") << "groups" << dq("[{'id':201,'name':'prod'},{'name':'no id'}]") << "prod" << one;
        // Key 302 has an id but a number where its name should be text: a field of the wrong kind
        // makes a record unreadable just as a missing id does.
        QTest::addRow("keys") << "keys" << dq("[{'id':301,'name':'deploy'},{'id':302,'name':7}]") << "deploy" << one;
        QTest::addRow("keys: none readable") << "keys" << dq("[{'name':'no id'}]") << QString() << one;
        // Snippet 402 fails on host_ids, which is a text here.
        QTest::addRow("snippets") << "snippets"
                                  << dq("[{'id':401,'name':'uptime','command':'uptime'},{'id':402,'host_ids':'x'}]")
                                  << "uptime" << one;
        // Rule 502 has a text as its local port and the last rule has no id, which makes two
        // beside the readable one.
        QTest::addRow("forwarding rules")
            << "rules"
            << dq("[{'id':501,'label':'Postgres','type':'local','host_id':1,'local_port':8080},"
                  "{'id':502,'label':'bad','local_port':'x'},{'label':'no id'}]")
            << "Postgres" << two;
        QTest::addRow("devices") << "devices" << dq("[{'id':'node-1','name':'Laptop'},{'name':'no id'}]") << "Laptop"
                                 << one;
        QTest::addRow("workspaces") << "workspaces" << dq("[{'id':11,'name':'Dev'},{'id':12,'name':5}]") << "Dev"
                                    << one;
    }

    // The order matters: the answer is installed first, then the panel is built and shown, and
    // only then the list is loaded, so the note has to appear in a panel that is already on
    // screen.
    void panelsSayWhatTheyLeaveOut()
    {
        QFETCH(QString, panel);
        QFETCH(QByteArray, answer);
        QFETCH(QString, shownName);
        QFETCH(QString, note);
        // at() throws for a name that is not in the map, so a mistyped panel name cannot pass
        // unnoticed.
        const PanelUnderTest& under = panels().at(panel);
        // Declared before the window, so it is destroyed after it: the panel holds on to the
        // registry until it is gone.
        HostsCore core(_fake);
        // An empty result means the override was not taken, and the row stops here instead of
        // testing some other answer.
        QVERIFY(!_fake
                     .override(QJsonObject{{"method", "GET"},
                                           {"path", under.path},
                                           {"text", QString::fromUtf8(answer)},
                                           {"content_type", "application/json"}})
                     .isEmpty());
        // Set before the panel is made, so it starts out in the list layout.
        core.registry->read(viewLayoutProvider).set(QStringLiteral("list"));
        QWidget window;
        window.setAutoFillBackground(true);
        // Both scopes belong to the window and exist before the panel is built under it. The
        // locale has to be English because the note is compared word for word.
        new LocalizationScope(AppLocale{QStringLiteral("en"), {}, {}}, &window);
        new ThemeScope(buildLightTheme(), &window);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(under.make(*core.registry, &window));
        window.resize(900, 420);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Waits for the load to end and rethrows what it throws, so a failed load is not mistaken
        // for an empty list.
        testwait::await(under.read(*core.registry));
        QTest::qWait(50); // the panel renders on the next turn

        // The note must exist in every row, also where none is expected; only its visibility
        // differs.
        auto* shownNote = window.findChild<UnreadableRecordsNote*>(QStringLiteral("unreadable-records"));
        QVERIFY(shownNote);
        // Polls instead of comparing once, because the panel may need further turns of the event
        // loop to update.
        QTRY_COMPARE(shownNote->isVisible(), !note.isEmpty());
        if (!note.isEmpty()) {
            QCOMPARE(shownNote->text(), note);
            // The accessible name has to carry the same sentence, count included, for users of a
            // screen reader.
            QCOMPARE(shownNote->accessibleName(), note);
        }
        bool nameShown = false;
        // Looks for the name in whatever widget carries it, so the test needs no knowledge of how
        // each panel builds its rows.
        for (const QWidget* w : window.findChildren<QWidget*>()) {
            // A widget inside a hidden parent is not visible either, so a name in a part of the
            // panel that is not showing does not count.
            if (!w->isVisible())
                continue;
            const auto* label = qobject_cast<const QLabel*>(w);
            // A label must match as a whole, while an accessible name may hold more than the
            // record's name. Every text contains the empty text, so the assignment below also asks
            // that a name is expected.
            if ((label && label->text() == shownName) || w->accessibleName().contains(shownName))
                nameShown = nameShown || !shownName.isEmpty();
        }
        // Painted rows have no widget that holds the name, so the model is asked instead: of the
        // two keys answered exactly one may be there.
        if (panel == QLatin1String("keys") && !shownName.isEmpty()) // drawn by a delegate
            nameShown = window.findChild<QAbstractItemView*>()->model()->rowCount() == 1;
        QCOMPARE(nameShown, !shownName.isEmpty());
        if (!under.emptyText.isEmpty()) {
            auto* empty = window.findChild<QWidget*>(under.emptyText);
            // The empty text may show only with neither a record nor a note. Each row here has at
            // least one of them, so it must stay hidden throughout.
            QCOMPARE(empty && empty->isVisible(), shownName.isEmpty() && note.isEmpty());
        }
        const QString dir = testpaths::artifactsDir() + QStringLiteral("/records");
        QDir().mkpath(dir);
        // Makes a file name of the row's tag: "keys: none readable" gives
        // unreadable-keys-none-readable.png.
        QString slug = QString::fromUtf8(QTest::currentDataTag()).toLower();
        slug.remove(QLatin1Char('"')).replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char(':'));
        // Only the first 60 characters of the slug are used, so tags need to differ within them or
        // one picture replaces another.
        QVERIFY(window.grab().save(dir + QStringLiteral("/unreadable-") + slug.left(60) + QStringLiteral(".png")));
    }
};

QTEST_MAIN(TestUnreadableRecords)
#include "tst_unreadablerecords.moc"
