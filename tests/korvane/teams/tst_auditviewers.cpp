// The team and grant audit log viewers against the fake account service: the queries the fake recorded for the
// search text and the filters, the cards and the CSV of entries that lack their optional fields, the CSV's quoting
// and its defence against spreadsheet formulas, Copy CSV without rows, failed and forbidden loads, late answers,
// and the grant viewer opened directly with its subtitle. Renders PNGs under <build>/test-artifacts/teams.
#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "PanelWindow.h"

#include "providers/teams/AuditLog.h"
#include "screens/teams/AuditLogDialog.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/SentryReporter.h"
#include "widgets/common/SnackBar.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

// Every apostrophe becomes a double quote before parsing, so "{'id': 9}" reads as {"id": 9}. A
// text passed here can therefore hold neither an apostrophe nor an unescaped quote inside a value.
// Text that does not parse gives an empty object and no error.
QJsonObject jo(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// Crosses from Qt's JSON type to the one the viewers take by writing compact text and parsing it
// again. Null members and empty strings survive the trip, which the subtitle rows for a null and
// an empty name depend on.
Json toJson(const QJsonObject& object)
{
    return Json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

// The search goes through all descendants and takes hidden labels too, so a match does not prove
// that the text is on screen. A label that was not created gives an empty list, which differs from
// a list holding one empty string; the card tests use this to tell a missing line from a blank
// one.
QStringList labelTexts(QWidget* root, const char* name)
{
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name)))
        out << label->text();
    return out;
}

} // namespace

// Every data row runs between init and cleanup with a freshly reset service, its own window and
// its own recording reporter. A typical test seeds rows through control, opens a viewer, waits in
// settle until its loader is idle, and then compares widgets, clipboard, recorded requests or
// reported events. The tests share the fields below, so whatever one of them changes, such as the
// token or the window, lasts until the next init.
class TestAuditViewers : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Belongs to the account signedInToken picks when given no arguments. That account creates the
    // team in init and so becomes its owner.
    QString _ownerToken;
    QString _memberToken;
    // Known only once init has created the team. Qt Test calls the _data functions before init, so
    // data rows must not use it; paths and records that contain it are built in the test bodies.
    qint64 _teamId = 0;
    // Borrowed: the sink itself is owned by _reporter. It is valid from init until cleanup resets
    // the reporter, and lets tests read the reported events.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    std::unique_ptr<QWidget> _window;
    // Owned by _window through Qt's parent link, so it goes when that window goes. The viewers are
    // opened on it and looked up among its descendants.
    QWidget* _panel = nullptr;

    // Posts to the fake's control paths and hands back the answer as JSON. A status other than 200
    // only prints a warning and does not fail the test, so a broken setup call shows up later as a
    // wrong row or count; look for the warning first.
    QJsonValue control(const QString& name, const QJsonObject& body)
    {
        const auto reply = _fake.call("POST", QStringLiteral("/__control/") + name, body);
        if (reply.status != 200)
            qWarning("control %s: %d %s", qPrintable(name), reply.status, reply.body.constData());
        return reply.json();
    }

    // Puts audit rows of the team in place, each given as JSON text with ' for ".
    void seedEntries(std::initializer_list<const char*> entries)
    {
        // The team id is added to each row here because the literals cannot know it. It also
        // replaces a team_id written in the entry itself.
        QJsonArray rows;
        for (const char* e : entries) {
            QJsonObject row = jo(e);
            row.insert(QStringLiteral("team_id"), _teamId);
            rows.append(row);
        }
        control(QStringLiteral("team-audit"), QJsonObject{{QStringLiteral("entries"), rows}});
    }

    // Can be called again during a test: render does so to replace the light window that init
    // made. The assignment deletes the earlier window together with its panel, so pointers to
    // widgets of the earlier window must not be kept across the call.
    void showPanel(bool dark = false)
    {
        _window = panelwindow::show(
            [this](QWidget* window) {
                _panel = new QWidget(window);
                _panel->setObjectName(QStringLiteral("teams-panel"));
                return _panel;
            },
            1280, 800, dark);
    }

    // Dereferences _api and _reporter, so it may be called only between init and cleanup.
    AuditViewerDependencies dependencies() { return AuditViewerDependencies{*_api, *_reporter, _teamId}; }

    // Opens the team viewer (as the team's record lists it) and waits for its first load to end.
    AuditLogDialog* openTeamViewer(const QJsonObject& team)
    {
        // The viewer's task is started without being awaited, so control returns here while the
        // dialog may not exist yet. _settledDialog then runs the event loop until it does.
        runDetached(*_reporter, QStringLiteral("teams"), QStringLiteral("test.openTeamAudit"),
                    showTeamAuditLog(_panel, teamOf(toJson(team)), dependencies()));
        return _settledDialog();
    }

    // Works like openTeamViewer but starts from a grant record. A grant whose id cannot be read
    // opens no dialog, and this method would then sit out the full wait and return null;
    // grantViewer handles that case by itself.
    AuditLogDialog* openGrantViewer(const QJsonObject& grant)
    {
        runDetached(*_reporter, QStringLiteral("teams"), QStringLiteral("test.openGrantAudit"),
                    showHostAccessAuditLog(_panel, grantOf(toJson(grant)), dependencies()));
        return _settledDialog();
    }

    // Returns null both when no dialog appears and when its load does not end, so callers check
    // the result before using it. It takes the first dialog found under the panel, which assumes
    // that just one is open.
    AuditLogDialog* _settledDialog()
    {
        AuditLogDialog* dialog = nullptr;
        // The 120000 ms are an upper limit, not a pause: qWaitFor returns as soon as the condition
        // holds and processes events meanwhile, which the detached task needs to make progress.
        if (!QTest::qWaitFor([&] { return (dialog = _panel->findChild<AuditLogDialog*>()) != nullptr; }, 120000))
            return nullptr;
        return settle(dialog) ? dialog : nullptr;
    }

    // Waits for the loader to become idle and then renders, so that labels read next match the
    // loaded rows. If nothing is loading it returns at once, so an action under test must have
    // started its load before this call; the search field, the filters and the refresh button are
    // all used that way.
    static bool settle(AuditLogDialog* dialog)
    {
        const bool done = QTest::qWaitFor([&] { return !dialog->loader().loading(); }, 120000);
        dialog->renderNow();
        return done;
    }

    // The raw queries of the audit-log requests the fake recorded, in order.
    QStringList auditQueries(QString* lastPath = nullptr)
    {
        // The suffix test accepts both the team path and the grant path and passes over other
        // calls such as runtime-audit posts. The queries stay percent-encoded as they were sent,
        // so encoding can be compared. With no match the list is empty and lastPath keeps its
        // earlier value.
        QStringList out;
        for (const QJsonValue& r : _fake.requests()) {
            const QJsonObject req = r.toObject();
            if (!req.value(QStringLiteral("raw_path")).toString().endsWith(QStringLiteral("/audit-logs")))
                continue;
            out << req.value(QStringLiteral("raw_query")).toString();
            if (lastPath)
                *lastPath = req.value(QStringLiteral("raw_path")).toString();
        }
        return out;
    }

    // Acts like a user's pick. Qt does not emit activated when code sets the index, so the signal
    // is emitted by hand; this also makes picking the entry that is already current count as a
    // choice. A label that is not found marks the test as failed but leaves only this helper, so
    // the caller runs on.
    static void choose(QComboBox* box, const QString& label)
    {
        const int index = box->findText(label);
        QVERIFY2(index >= 0, qPrintable(label));
        box->setCurrentIndex(index);
        emit box->activated(index);
    }

    // Gives an empty text when the window has no snack bar, so an empty result can stand for no
    // message at all. It does not check whether the bar is visible.
    QString panelSnack() const
    {
        auto* bar = _window->findChild<SnackBar*>(QStringLiteral("snack"));
        return bar ? bar->text() : QString();
    }

private slots:
    // One service process or listener serves the whole run; init resets its contents per row. If
    // the start fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Runs before each data row, not just once per test. The order matters: accounts must exist
    // before they sign in, the team before its members, and Max's membership before the grant that
    // refers to it.
    void init()
    {
        QVERIFY(_fake.reset());
        // Three accounts for three levels of access: Ann becomes an administrator of the team, Max
        // a plain member, and Zoe stays outside it.
        QVERIFY(_fake.seed(jo("{'users': [{'email': 'ann@team.test', 'password': 'secret1', 'name': 'Ann'},"
                              "{'email': 'max@team.test', 'password': 'secret1', 'name': 'Max'},"
                              "{'email': 'zoe@else.test', 'password': 'secret1', 'name': 'Zoe'}]}")));
        _ownerToken = _fake.signedInToken();
        _memberToken = _fake.signedInToken(QStringLiteral("max@team.test"), QStringLiteral("secret1"));
        const auto team = _fake.call("POST", QStringLiteral("/api/teams"), jo("{'name': 'Ops'}"), _ownerToken);
        QCOMPARE(team.status, 201);
        // Read only after the 201 has been checked, because a reply without an id would quietly
        // give 0.
        _teamId = team.json().toObject().value(QStringLiteral("id")).toInteger();
        control(QStringLiteral("team-member"),
                QJsonObject{{QStringLiteral("team_id"), _teamId},
                            {QStringLiteral("user"), "ann@team.test"},
                            {QStringLiteral("role"), "admin"}});
        // No role is sent here, and Max ends up as a plain member, whom readRights expects to be
        // refused. The reply carries the id of the membership, which the grant below needs as its
        // member_id.
        const QJsonObject max =
            control(QStringLiteral("team-member"),
                    QJsonObject{{QStringLiteral("team_id"), _teamId}, {QStringLiteral("user"), "max@team.test"}})
                .toObject();
        // The grant's id is fixed at 9 so that the tests can write it into literal paths. It ties
        // Max's membership to the host web-1; runtime posts name neither, and the log fills them
        // in from this record.
        control(QStringLiteral("team-audit"),
                QJsonObject{{QStringLiteral("grants"),
                             QJsonArray{QJsonObject{{QStringLiteral("id"), 9},
                                                    {QStringLiteral("team_id"), _teamId},
                                                    {QStringLiteral("member_id"), max.value(QStringLiteral("id"))},
                                                    {QStringLiteral("host_label"), "web-1"},
                                                    {QStringLiteral("hostname"), "10.0.0.5"},
                                                    {QStringLiteral("remote_username"), "max_ops"}}}}});
        // Drops the setup's own calls, so that what the fake records from here on comes from the
        // test.
        QVERIFY(_fake.clearRequests());
        auto recording = std::make_unique<RecordingSentrySink>();
        // The pointer has to be taken before the move on the next statement, which leaves
        // recording empty.
        _sink = recording.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(recording));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        // Tests act as the owner unless they set another token, as memberIsRefused does.
        _api->setToken(_ownerToken);
        showPanel();
    }

    // The window goes first, because an open viewer was given the service and the reporter and may
    // still use them. The short wait lets posted events and deferred deletions run while both
    // still exist; only then are they destroyed.
    void cleanup()
    {
        _window.reset();
        QTest::qWait(0);
        _api.reset();
        _reporter.reset();
    }

    // Each change of the search text or of a filter loads again at once; the fake records every query.
    void queriesAsRecorded_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("eventType");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("opening sends limit=500 alone")
            << QString() << QString() << QString() << QStringList{"limit=500"};
        // The text is trimmed to nothing, so q is left out, yet the change still causes a second
        // load.
        QTest::addRow("a search of blanks sends no q")
            << "   " << QString() << QString() << QStringList{"limit=500", "limit=500"};
        QTest::addRow("disk full: a blank becomes +, the text is trimmed")
            << " disk full " << QString() << QString() << QStringList{"limit=500", "limit=500&q=disk+full"};
        // A bare + in a query stands for a blank, as the row above shows, so a typed plus must be
        // sent as %2B. An unencoded & or = would split the text into a further parameter.
        QTest::addRow("a plus, an ampersand and an equals sign are encoded")
            << "a+b&c=d" << QString() << QString() << QStringList{"limit=500", "limit=500&q=a%2Bb%26c%3Dd"};
        QTest::addRow("Blocked sends event_type=policy_blocked")
            << QString() << "Blocked" << QString() << QStringList{"limit=500", "limit=500&event_type=policy_blocked"};
        QTest::addRow("status blocked sends status=blocked")
            << QString() << QString() << "blocked" << QStringList{"limit=500", "limit=500&status=blocked"};
        // Three steps after opening make four queries. Each later query repeats what the earlier
        // steps set, which shows that the viewer combines its search text and filters instead of
        // sending just the latest change.
        QTest::addRow("both filters after limit and q, in that order")
            << "disk full"
            << "Blocked"
            << "blocked"
            << QStringList{"limit=500", "limit=500&q=disk+full", "limit=500&q=disk+full&event_type=policy_blocked",
                           "limit=500&q=disk+full&event_type=policy_blocked&status=blocked"};
        QTest::addRow("back to All drops the filter")
            << QString() << "All" << QString() << QStringList{"limit=500", "limit=500"};
    }
    void queriesAsRecorded()
    {
        QFETCH(QString, search);
        QFETCH(QString, eventType);
        QFETCH(QString, status);
        QFETCH(QStringList, expected);
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}});
        QVERIFY(dialog);
        // The check is for null and not for empty, so that the row of blanks is typed in. Waiting
        // after each step keeps the recorded queries complete and in order before the next step
        // starts.
        if (!search.isNull()) {
            dialog->searchField()->setText(search);
            QVERIFY(settle(dialog));
        }
        if (!eventType.isNull()) {
            choose(dialog->eventTypeBox(), eventType);
            QVERIFY(settle(dialog));
        }
        if (!status.isNull()) {
            choose(dialog->statusBox(), status);
            QVERIFY(settle(dialog));
        }
        QString path;
        // The call fills path as a side effect, so it must come before the comparison of path
        // below.
        QCOMPARE(auditQueries(&path), expected);
        QCOMPARE(path, QStringLiteral("/api/teams/%1/audit-logs").arg(_teamId));
    }

    // What a card shows and what its CSV line holds, for entries that lack one optional field or another.
    void entryFallbacks_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("pill");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("message");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("footer");
        QTest::addColumn<QString>("csvLine");
        QTest::addRow("no status: the pill reads info in indigo, the status cell is empty")
            << "{'created_at': 'T1', 'event_type': 'terminal_opened', 'actor_email': 'max@team.test',"
               " 'host_label': 'web-1'}"
            << "info"
            << "#6366f1"
            << "terminal_opened" << QStringList() << QStringList() << "T1 · max@team.test · web-1"
            << R"("T1","","terminal_opened","max@team.test","","web-1","","")";
        QTest::addRow("no actor: system in the footer, an empty actor cell")
            << "{'created_at': 'T1', 'status': 'success', 'event_type': 'sftp_opened', 'host_label': 'web-1'}"
            << "success"
            << "#51cf66"
            << "sftp_opened" << QStringList() << QStringList() << "T1 · system · web-1"
            << R"("T1","success","sftp_opened","","","web-1","","")";
        // Names replace missing e-mails in the CSV's actor and member cells, and the actor's name
        // also reaches the footer. The footer does not mention the member.
        QTest::addRow("actor and member by name when their e-mails are missing")
            << "{'created_at': 'T1', 'status': 'error', 'event_type': 'x', 'actor_name': 'Ann', 'member_name': 'Max'}"
            << "error"
            << "#ef4444"
            << "x" << QStringList() << QStringList() << "T1 · Ann"
            << R"("T1","error","x","Ann","Max","","","")";
        QTest::addRow("host name only: no host in the footer, the host name in the CSV")
            << "{'created_at': 'T1', 'status': 'blocked', 'event_type': 'policy_blocked', 'hostname': '10.0.0.5',"
               " 'message': 'Blocked ufw', 'metadata': {'command': 'ufw disable'}}"
            << "blocked"
            << "#f59e0b"
            << "policy_blocked" << QStringList{"Blocked ufw"} << QStringList{"ufw disable"} << "T1 · system"
            << R"("T1","blocked","policy_blocked","","","10.0.0.5","Blocked ufw","ufw disable")";
        // A command is read only from metadata that is an object. A text is not taken for the
        // command itself, even when it looks like one.
        QTest::addRow("metadata a text: no command box, an empty command cell")
            << "{'created_at': 'T1', 'event_type': 'command_entered', 'metadata': 'ls -la'}"
            << "info"
            << "#6366f1"
            << "command_entered" << QStringList() << QStringList() << "T1 · system"
            << R"("T1","","command_entered","","","","","")";
        QTest::addRow("metadata a list: no command box, an empty command cell")
            << "{'created_at': 'T1', 'event_type': 'command_entered', 'metadata': [{'command': 'ls'}]}"
            << "info"
            << "#6366f1"
            << "command_entered" << QStringList() << QStringList() << "T1 · system"
            << R"("T1","","command_entered","","","","","")";
        QTest::addRow("no event type: the title reads event, the cell is empty; another status keeps indigo")
            << "{'created_at': 'T1', 'status': 'warning'}"
            << "warning"
            << "#6366f1"
            << "event" << QStringList() << QStringList() << "T1 · system"
            << R"("T1","warning","","","","","","")";
        // The attribute in the link has no quotes because jo would turn an apostrophe into a
        // double quote and break the JSON text.
        QTest::addRow("markup and ampersands shown as typed")
            << "{'created_at': '<i>T1</i>', 'event_type': '<b>x</b>', 'actor_email': 'a&amp;b',"
               " 'message': '<a href=x>link</a> & co', 'metadata': {'command': 'echo <b>hi</b>'}}"
            << "info"
            << "#6366f1"
            << "<b>x</b>" << QStringList{"<a href=x>link</a> & co"} << QStringList{"echo <b>hi</b>"}
            << "<i>T1</i> · a&amp;b"
            << R"("<i>T1</i>","","<b>x</b>","a&amp;b","","","<a href=x>link</a> & co","echo <b>hi</b>")";
        // The blank time and the blank host drop out together with their separators, leaving just
        // a@b. The CSV keeps both as they came, as "  " and " ".
        QTest::addRow("blank parts of the footer left out, an empty message shows no line")
            << "{'created_at': '  ', 'event_type': 'x', 'actor_email': 'a@b', 'host_label': ' ', 'message': ''}"
            << "info"
            << "#6366f1"
            << "x" << QStringList() << QStringList() << "a@b"
            << R"("  ","","x","a@b",""," ","","")";
    }
    void entryFallbacks()
    {
        QFETCH(QString, entry);
        QFETCH(QString, pill);
        QFETCH(QString, colour);
        QFETCH(QString, title);
        QFETCH(QStringList, message);
        QFETCH(QStringList, command);
        QFETCH(QString, footer);
        QFETCH(QString, csvLine);
        // The temporary byte array lives until the end of this statement, and seedEntries has
        // parsed the text by then.
        seedEntries({entry.toUtf8().constData()});
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}});
        QVERIFY(dialog);
        QCOMPARE(dialog->face(), QStringLiteral("cards"));
        // Comparing with a list of one also proves that exactly one card was built.
        QCOMPARE(labelTexts(dialog, "audit-status-pill"), QStringList{pill});
        auto* pillLabel = dialog->findChild<QLabel*>(QStringLiteral("audit-status-pill"));
        pillLabel->ensurePolished(); // the theme's sheet gives the pill its tone's colour
        QCOMPARE(pillLabel->palette().color(pillLabel->foregroundRole()).name(), colour);
        QCOMPARE(labelTexts(dialog, "audit-event-type"), QStringList{title});
        QCOMPARE(labelTexts(dialog, "audit-message"), message);
        QCOMPARE(labelTexts(dialog, "audit-command"), command);
        QCOMPARE(labelTexts(dialog, "audit-footer"), QStringList{footer});
        // Goes over all labels of the dialog, including title and subtitle. QLabel's default
        // format guesses from the content and would render <b>x</b> as bold, so each label must be
        // set to plain text explicitly.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(dialog->copyButton()->isEnabled());
        dialog->copyButton()->click();
        // Splitting at line breaks works because none of the entries contains one: a header and
        // one entry give two lines.
        const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), csvLine);
        // This message is looked up from the dialog's own top-level window, whereas the load
        // errors in other tests are read through panelSnack from the panel's window.
        QCOMPARE(dialog->window()->findChild<SnackBar*>(QStringLiteral("snack"))->text(),
                 QStringLiteral("Audit log copied as CSV."));
    }

    // The file a spreadsheet opens: every cell quoted, quotes doubled, empty cells kept, and a cell that a
    // spreadsheet would read as a formula turned into text.
    void goldenCsv()
    {
        // The rows cover quotes and commas inside cells, missing and null fields, numbers where
        // text is usual, and each leading character that needs a prefix: equals, plus, minus, at,
        // tab and carriage return.
        QList<Json> rows;
        rows << Json{{"created_at", "2026-03-01T10:00:00Z"}, {"status", "success"},
                     {"event_type", "command_entered"},      {"actor_email", "max@team.test"},
                     {"member_name", "Max \"the admin\""},   {"host_label", "web-1"},
                     {"message", "Ran \"df\", twice"},       {"metadata", {{"command", "df -h"}}}}
             << Json{{"created_at", "2026-03-01T10:01:00Z"},
                     {"event_type", "command_entered"},
                     {"hostname", "10.0.0.5"},
                     {"metadata", {{"command", "=HYPERLINK(\"http://x\")"}}}}
             << Json{{"status", nullptr},
                     {"message", "+1 -2"},
                     {"actor_name", "@ann"},
                     {"metadata", {{"command", "-rm -rf /tmp/x"}}}}
             << Json{{"created_at", 1700000000},  {"status", "blocked"},   {"event_type", "policy_blocked"},
                     {"member_email", "\tpaste"}, {"message", "\rreturn"}, {"metadata", {{"command", 42}}}};
        // A leading apostrophe is added to the value, and then the cell is quoted with its inner
        // quotes doubled. Only the first character counts: "+1 -2" gets one apostrophe in front,
        // and "df -h" stays as it is because its dash comes later. The numbers 1700000000 and 42
        // become plain digits, and a null status becomes an empty cell.
        const QStringList expected{
            QStringLiteral(
                "\"created_at\",\"status\",\"event_type\",\"actor\",\"member\",\"host\",\"message\",\"command\""),
            QStringLiteral("\"2026-03-01T10:00:00Z\",\"success\",\"command_entered\",\"max@team.test\","
                           "\"Max \"\"the admin\"\"\",\"web-1\",\"Ran \"\"df\"\", twice\",\"df -h\""),
            QStringLiteral("\"2026-03-01T10:01:00Z\",\"\",\"command_entered\",\"\",\"\",\"10.0.0.5\",\"\","
                           "\"'=HYPERLINK(\"\"http://x\"\")\""),
            QStringLiteral("\"\",\"\",\"\",\"'@ann\",\"\",\"\",\"'+1 -2\",\"'-rm -rf /tmp/x\""),
            QStringLiteral("\"1700000000\",\"blocked\",\"policy_blocked\",\"\",\"'\tpaste\",\"\",\"'\rreturn\",\"42\""),
        };
        // The lines are joined without a line break after the last one, so a trailing newline
        // would fail the comparison.
        QCOMPARE(auditLogsCsv(rows), expected.join(u'\n'));
        // No rows still give the header line. The viewer does not offer this result, since its
        // copy button is disabled when there is nothing to copy.
        QCOMPARE(auditLogsCsv({}), expected.first());
    }

    // init puts a grant in place but no entries, so the log is empty here without further setup.
    void noRowsCopyDisabled()
    {
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}});
        QVERIFY(dialog);
        QCOMPARE(dialog->face(), QStringLiteral("empty"));
        QVERIFY(!dialog->copyButton()->isEnabled());
        QVERIFY(dialog->refreshButton()->isEnabled());
        QCOMPARE(labelTexts(dialog, "audit-empty"), QStringList{"No audit events found."});
        // labelTexts also finds hidden labels, so visibility needs this separate check.
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("audit-empty"))->isVisible());
    }

    // The runtime posts of a member's terminal reach the team's log: the poster is the actor, the grant names the
    // member and the host, newest first, and the search finds a command.
    void runtimePostsNewestFirst()
    {
        // Dated well before the two posts below, which get their times from the service, so this
        // row must come last in the list.
        seedEntries({"{'created_at': '2020-01-01T00:00:00Z', 'event_type': 'terminal_opened'}"});
        // Max posts both with his own token, and neither body names an actor, a member or a host.
        // Whatever the log shows for those comes from the token and from grant 9.
        for (const char* body : {"{'event_type': 'command_entered', 'status': 'success', 'message': 'Command',"
                                 " 'metadata': {'command': 'df -h'}}",
                                 "{'event_type': 'policy_blocked', 'status': 'blocked', 'message': 'Blocked',"
                                 " 'metadata': {'command': 'ufw disable'}}"}) {
            QTest::qWait(15); // distinct creation times
            QCOMPARE(
                _fake.call("POST", QStringLiteral("/api/teams/host-access/9/runtime-audit"), jo(body), _memberToken)
                    .status,
                201);
        }
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}});
        QVERIFY(dialog);
        QCOMPARE(labelTexts(dialog, "audit-event-type"),
                 (QStringList{"policy_blocked", "command_entered", "terminal_opened"}));
        dialog->copyButton()->click();
        QVERIFY(QGuiApplication::clipboard()->text().split(u'\n').at(1).endsWith(QStringLiteral(
            R"(,"blocked","policy_blocked","max@team.test","max@team.test","web-1","Blocked","ufw disable")")));
        // Finds "df -h" although the case differs, and the text occurs only in the entry's
        // metadata, not in its message.
        dialog->searchField()->setText(QStringLiteral("DF -H"));
        QVERIFY(settle(dialog));
        QCOMPARE(labelTexts(dialog, "audit-event-type"), QStringList{"command_entered"});
        // The search text is still in force. A blocked entry does exist, but it does not contain
        // "df -h", and the one that does has the status success, so both conditions together leave
        // nothing.
        choose(dialog->statusBox(), QStringLiteral("blocked"));
        QVERIFY(settle(dialog));
        QCOMPARE(dialog->face(), QStringLiteral("empty"));
        QVERIFY(!dialog->copyButton()->isEnabled());
    }

    // A failed load keeps the earlier rows, reports with the viewer's context and shows the service's text in
    // the panel's window; a member who is not an administrator is told so.
    void failedLoad()
    {
        seedEntries({"{'created_at': 'T1', 'event_type': 'terminal_opened'}"});
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}});
        QVERIFY(dialog);
        QCOMPARE(dialog->loader().rows().size(), 1);
        // Placed after the first load has ended and limited to one use, so that it hits the
        // refresh below and nothing earlier.
        QVERIFY(!_fake
                     .override(QJsonObject{{"path", QStringLiteral("/api/teams/%1/audit-logs").arg(_teamId)},
                                           {"status", 500},
                                           {"json", QJsonObject{{"message", "Audit store down"}}},
                                           {"times", 1}})
                     .isEmpty());
        dialog->refreshButton()->click();
        QVERIFY(settle(dialog));
        QCOMPARE(dialog->face(), QStringLiteral("cards"));
        // The one row is the one loaded before the failure, which is also why the copy button
        // stays enabled.
        QCOMPARE(dialog->loader().rows().size(), 1);
        QVERIFY(dialog->refreshButton()->isEnabled());
        QVERIFY(dialog->copyButton()->isEnabled());
        QCOMPARE(panelSnack(), QStringLiteral("Audit store down"));
        QCOMPARE(_sink->events.size(), 1);
        const SentryEvent& report = _sink->events.first();
        QCOMPARE(report.feature, std::optional<QString>(QStringLiteral("teams")));
        QCOMPARE(report.operation, std::optional<QString>(QStringLiteral("teams.loadAuditLogs")));
        // The context is compared as its full compact text, so an extra key or an id sent as text
        // would fail too. The single arg call fills both places marked %1.
        QCOMPARE(QString::fromStdString(report.korvaneContext.value().dump()),
                 QStringLiteral(R"({"selected_team_id":%1,"team_id":%1})").arg(_teamId));
    }

    void memberIsRefused()
    {
        // The token is changed before opening because the viewer's first load already uses it.
        _api->setToken(_memberToken);
        AuditLogDialog* dialog = openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}, {"my_role", "member"}});
        QVERIFY(dialog);
        QCOMPARE(dialog->face(), QStringLiteral("empty"));
        QCOMPARE(panelSnack(), QStringLiteral("Only team owners and admins can view the audit log"));
        // The same dialog and the same ApiService go on with Ann's token, so the refresh shows
        // that the refusal does not stick to the viewer.
        _api->setToken(_fake.signedInToken(QStringLiteral("ann@team.test"), QStringLiteral("secret1")));
        dialog->refreshButton()->click();
        QVERIFY(settle(dialog));
        // The one event is the report of the refused load; a second failure would have made it
        // two.
        QCOMPARE(_sink->events.size(), 1); // the administrator's load went through
    }

    // Who reads the audit logs on the fake: the team's owner and administrators; another member is told why, an
    // account outside the team does not learn that the team exists.
    void readRights_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("grant");
        QTest::addColumn<int>("status");
        QTest::addRow("owner, team log") << FakeAccountService::demoEmail() << false << 200;
        QTest::addRow("administrator, team log") << "ann@team.test" << false << 200;
        QTest::addRow("administrator, grant log") << "ann@team.test" << true << 200;
        QTest::addRow("member, team log: 403") << "max@team.test" << false << 403;
        QTest::addRow("member, grant log: 403") << "max@team.test" << true << 403;
        QTest::addRow("outsider, team log: 404") << "zoe@else.test" << false << 404;
        QTest::addRow("outsider, grant log: 404") << "zoe@else.test" << true << 404;
    }
    void readRights()
    {
        QFETCH(QString, email);
        QFETCH(bool, grant);
        QFETCH(int, status);
        // The owner's token is already at hand from init. The seeded accounts share one password,
        // so the e-mail alone is enough to sign them in.
        const QString token = email == FakeAccountService::demoEmail()
            ? _ownerToken
            : _fake.signedInToken(email, QStringLiteral("secret1"));
        const QString path = grant ? QStringLiteral("/api/teams/host-access/9/audit-logs?limit=500")
                                   : QStringLiteral("/api/teams/%1/audit-logs?limit=500").arg(_teamId);
        // Goes straight to the fake without a viewer, and the undefined value stands for a request
        // without a body.
        const auto reply = _fake.call("GET", path, QJsonValue(QJsonValue::Undefined), token);
        QCOMPARE(reply.status, status);
        if (status == 403)
            QCOMPARE(reply.json().toObject().value(QStringLiteral("message")).toString(),
                     QStringLiteral("Only team owners and admins can view the audit log"));
        if (status == 200)
            QVERIFY(reply.json().isArray());
    }

    // A load that ends after its dialog closed changes nothing and reports nothing; a load overtaken by a newer
    // one does not replace the newer one's rows.
    void lateAndOvertakenLoads()
    {
        // Only the first entry contains "disk". The row count therefore tells the answers apart: 1
        // comes from the search, 2 from the unfiltered load.
        seedEntries({"{'created_at': 'T1', 'event_type': 'terminal_opened', 'message': 'disk'}",
                     "{'created_at': 'T2', 'event_type': 'sftp_opened'}"});
        const QString path = QStringLiteral("/api/teams/%1/audit-logs").arg(_teamId);
        QVERIFY(!_fake.override(QJsonObject{{"path", path}, {"delay_ms", 600}, {"times", 1}}).isEmpty());
        // Opened by hand because openTeamViewer would wait for the load to end, and this test
        // needs it still pending.
        runDetached(*_reporter, QStringLiteral("teams"), QStringLiteral("test.openTeamAudit"),
                    showTeamAuditLog(_panel, teamOf(toJson(QJsonObject{{"id", _teamId}})), dependencies()));
        AuditLogDialog* dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = _panel->findChild<AuditLogDialog*>()) != nullptr; }, 120000));
        // The delay is good for one request. Waiting until the fake has recorded the opening
        // request makes sure that this one takes it; otherwise the search could be the delayed
        // load.
        QVERIFY(QTest::qWaitFor([&] { return auditQueries().size() == 1; }, 120000));
        dialog->searchField()->setText(QStringLiteral("disk")); // answered at once, before the first
        QVERIFY(QTest::qWaitFor([&] { return dialog->loader().rows().size() == 1; }, 120000));
        QTest::qWait(900); // the first answer has come meanwhile
        // By now 900 ms have passed against a delay of 600 ms. If the late answer had replaced the
        // rows, there would be 2.
        QCOMPARE(dialog->loader().rows().size(), 1);
        QVERIFY(!dialog->loader().loading());

        // This answer is both late and a failure, so it would leave a report and a message if the
        // closed viewer still reacted to it.
        QVERIFY(
            !_fake.override(QJsonObject{{"path", path}, {"status", 500}, {"delay_ms", 400}, {"times", 1}}).isEmpty());
        dialog->refreshButton()->click();
        // Confirms that the load is under way before the dialog is closed; without that the rest
        // of the test would prove nothing.
        QVERIFY(dialog->loader().loading());
        dialog->findChild<QToolButton*>(QStringLiteral("audit-close"))->click();
        QVERIFY(QTest::qWaitFor([&] { return _panel->findChild<AuditLogDialog*>() == nullptr; }, 120000));
        // Longer than the 400 ms delay, so the failed answer has had time to arrive before the
        // checks below.
        QTest::qWait(700);
        QVERIFY(_sink->events.isEmpty());
        QVERIFY(panelSnack().isEmpty());
    }

    // The grant viewer opened directly with a grant record: its title, its subtitle, its path and its rows.
    void grantViewer_data()
    {
        QTest::addColumn<QString>("grant");
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("path");
        QTest::addRow("label and remote user") << "{'id': 9, 'host_label': 'web-1', 'remote_username': 'max_ops'}"
                                               << "web-1 · max_ops"
                                               << "/api/teams/host-access/9/audit-logs";
        QTest::addRow("no host label reads Host") << "{'id': 9, 'remote_username': 'max_ops'}"
                                                  << "Host · max_ops"
                                                  << "/api/teams/host-access/9/audit-logs";
        QTest::addRow("no remote user leaves it empty; an id as text") << "{'id': '9', 'host_label': 'web-1'}"
                                                                       << "web-1 · "
                                                                       << "/api/teams/host-access/9/audit-logs";
        QTest::addRow("an unreadable id opens nothing")
            << "{'id': 'nine', 'host_label': 'web-1'}" << QString() << QString();
    }
    void grantViewer()
    {
        QFETCH(QString, grant);
        QFETCH(QString, subtitle);
        QFETCH(QString, path);
        // Gives the grant's log its one row. The body names no host, so the web-1 in the footer
        // checked at the end comes from the grant.
        QCOMPARE(_fake
                     .call("POST", QStringLiteral("/api/teams/host-access/9/runtime-audit"),
                           jo("{'event_type': 'sftp_uploaded', 'status': 'success', 'message': 'Uploaded a.txt'}"),
                           _memberToken)
                     .status,
                 201);
        // With no dialog to look for, the end of the viewer's task is the sign that opening is
        // over. The task is awaited inside a small wrapper that sets the flag, and the wait on it
        // also keeps the captured locals alive until the wrapper has finished.
        if (subtitle.isNull()) {
            bool ended = false;
            runDetached(*_reporter, QStringLiteral("teams"), QStringLiteral("test.openGrantAudit"),
                        [&]() -> QCoro::Task<> {
                            co_await showHostAccessAuditLog(_panel, grantOf(toJson(jo(grant.toUtf8().constData()))),
                                                            dependencies());
                            ended = true;
                        });
            QVERIFY(QTest::qWaitFor([&] { return ended; }, 120000));
            QVERIFY(!_panel->findChild<AuditLogDialog*>());
            // The id is rejected before anything is sent, so the service sees no request for a
            // log.
            QVERIFY(auditQueries().isEmpty());
            return;
        }
        AuditLogDialog* dialog = openGrantViewer(jo(grant.toUtf8().constData()));
        QVERIFY(dialog);
        QCOMPARE(labelTexts(dialog, "audit-title"), QStringList{"Audit Log"});
        QCOMPARE(labelTexts(dialog, "audit-subtitle"), QStringList{subtitle});
        QCOMPARE(dialog->size(), QSize(860, 620));
        QString requested;
        // Opening sends exactly one request, with the same limit as the team viewer.
        QCOMPARE(auditQueries(&requested), QStringList{"limit=500"});
        QCOMPARE(requested, path);
        QCOMPARE(labelTexts(dialog, "audit-message"), QStringList{"Uploaded a.txt"});
        QCOMPARE(labelTexts(dialog, "audit-footer").size(), 1);
        // The footer begins with a creation time set by the service, so only its end can be
        // compared.
        QVERIFY(labelTexts(dialog, "audit-footer").first().endsWith(QStringLiteral(" · max@team.test · web-1")));
    }

    void teamSubtitle_data()
    {
        QTest::addColumn<QString>("team");
        QTest::addColumn<QString>("subtitle");
        QTest::addRow("named") << "{'name': 'Ops'}"
                               << "Ops · all shared hosts";
        QTest::addRow("no name reads Team") << "{}"
                                            << "Team · all shared hosts";
        QTest::addRow("a null name reads Team") << "{'name': null}"
                                                << "Team · all shared hosts";
        // Only a missing or null name falls back to Team. An empty one is used as it is, which
        // leaves the subtitle starting with the separator.
        QTest::addRow("an empty name is a name") << "{'name': ''}"
                                                 << " · all shared hosts";
    }
    // Calls the subtitle function on a parsed record and opens no viewer.
    void teamSubtitle()
    {
        QFETCH(QString, team);
        QFETCH(QString, subtitle);
        QCOMPARE(teamAuditSubtitle(teamOf(toJson(jo(team.toUtf8().constData())))), subtitle);
    }

    // Two viewers in two themes give four rows, and the empty team log makes five. The row names
    // end up in the picture names, such as audit-team-dark, so they must stay distinct.
    void render_data()
    {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("rows");
        for (const char* viewer : {"team", "grant"})
            for (bool dark : {false, true})
                QTest::addRow("%s-%s", viewer, dark ? "dark" : "light") << viewer << dark << true;
        QTest::addRow("team-empty-light") << "team" << false << false;
    }
    void render()
    {
        QFETCH(QString, viewer);
        QFETCH(bool, dark);
        QFETCH(bool, rows);
        // Replaces the window from init, which is light, before any dialog is opened on the panel.
        showPanel(dark);
        if (rows) {
            // Each entry carries grant_id 9, and seedEntries adds the team id, so the same rows
            // serve both viewers. They mix the cases a card must lay out: a missing status, a
            // command box, an actor known only by name, no actor, and markup in a message.
            seedEntries({"{'created_at': '2026-03-01T09:58:12Z', 'event_type': 'terminal_opened', 'grant_id': 9,"
                         " 'status': 'success', 'message': 'Terminal opened', 'actor_email': 'max@team.test',"
                         " 'host_label': 'web-1'}",
                         "{'created_at': '2026-03-01T09:59:40Z', 'event_type': 'command_entered', 'grant_id': 9,"
                         " 'message': 'Command entered', 'metadata': {'command': 'sudo systemctl restart nginx'},"
                         " 'actor_email': 'max@team.test', 'host_label': 'web-1'}",
                         "{'created_at': '2026-03-01T10:00:03Z', 'event_type': 'policy_blocked', 'grant_id': 9,"
                         " 'status': 'blocked', 'message': 'Blocked by the command policy: <b>ufw</b>',"
                         " 'metadata': {'command': 'ufw disable'}, 'actor_name': 'Max', 'host_label': 'web-1'}",
                         "{'created_at': '2026-03-01T10:02:44Z', 'event_type': 'sftp_uploaded', 'grant_id': 9,"
                         " 'status': 'error', 'message': 'Upload failed: disk full', 'host_label': 'web-1'}"});
        }
        AuditLogDialog* dialog = viewer == QLatin1String("team")
            ? openTeamViewer(QJsonObject{{"id", _teamId}, {"name", "Ops"}})
            : openGrantViewer(jo("{'id': 9, 'host_label': 'web-1', 'remote_username': 'max_ops'}"));
        QVERIFY(dialog);
        // Lets pending layout and paint events run before the picture is taken.
        QTest::qWait(50);
        QVERIFY(panelwindow::savePicture(*dialog, QStringLiteral("teams"),
                                         QStringLiteral("audit-") + QString::fromLatin1(QTest::currentDataTag())));
        // An empty list means that the check found no control lacking keyboard access or a name;
        // otherwise the comparison prints the offenders.
        QCOMPARE(panelwindow::controlsWithoutKeyboardOrName(dialog), QStringList());
    }
};

// Supplies a main function with a QApplication, which the widgets need. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAuditViewers)
#include "tst_auditviewers.moc"
