// The runtime configuration: reading the document, its fallbacks, the maintenance notice, and the holder's
// load and push behaviour against the fake account service.

#include "StartupHarness.h"

#include "FakeAccountService.h"

#include "models/RuntimeConfig.h"
#include "providers/AppProviders.h"
#include "providers/RuntimeConfigNotifier.h"

#include <QtTest>

namespace {

using J = RuntimeJson;

// The values every document here is read against, and so also the expected result for a field that
// a document leaves out. The first address yields the live-channel address, the second is the base
// of the page addresses (".../settings", ".../messages"), the third is taken over as the download
// address.
RuntimeConfig current()
{
    return RuntimeConfig::defaultsFor(QStringLiteral("https://api.korvane.test/api"),
                                      QStringLiteral("https://app.korvane.test"),
                                      QStringLiteral("https://korvane.test/download"));
}

RuntimeConfig read(const J& document)
{
    return RuntimeConfig::fromDocument(document, current(), QStringLiteral("https://api.korvane.test/api"));
}

// Puts the fields under "app", the section the interval and the notice are read from:
// {{"wsPingIntervalSeconds", 40}} becomes {"app": {"wsPingIntervalSeconds": 40}}.
J app(J fields)
{
    return J{{"app", std::move(fields)}};
}

} // namespace

// Lets a whole JSON document be a column of a Qt Test data table, whose cells are stored by
// metatype.
Q_DECLARE_METATYPE(RuntimeJson)

class TestRuntimeConfig : public QObject {
    Q_OBJECT

private:
    // One service for the whole class, started in initTestCase(). The tests that load from it call
    // reset() first, because seeded documents and faults are shared state.
    FakeAccountService _fake;

private slots:
    // The rule behind the rows: http becomes ws and https becomes wss, path and query give way to
    // "/", and the port stays unless it is the default of its scheme. So 443 disappears from an
    // https address while 8443 is kept.
    void fallbackWsUrl_data()
    {
        QTest::addColumn<QString>("apiUrl");
        QTest::addColumn<QString>("expected");
        QTest::addRow("https, no port, path /api") << "https://api.korvane.test/api" << "wss://api.korvane.test/";
        QTest::addRow("http, port 8080") << "http://10.0.0.5:8080/api" << "ws://10.0.0.5:8080/";
        QTest::addRow("https with explicit 443") << "https://api.korvane.test:443/api" << "wss://api.korvane.test/";
        QTest::addRow("http with explicit 80") << "http://api.korvane.test:80/api" << "ws://api.korvane.test/";
        QTest::addRow("https on another port keeps it") << "https://h.test:8443/api" << "wss://h.test:8443/";
        QTest::addRow("query is not carried over") << "http://127.0.0.1:8787/api?x=1" << "ws://127.0.0.1:8787/";
    }

    void fallbackWsUrl()
    {
        QFETCH(QString, apiUrl);
        QFETCH(QString, expected);
        QCOMPARE(RuntimeConfig::fallbackWsUrl(apiUrl), expected);
    }

    void defaults()
    {
        const RuntimeConfig d = current();
        QCOMPARE(d.googleEnabled, false);
        QCOMPARE(d.desktopClientId, std::optional<QString>());
        QCOMPARE(d.wsUrl, QStringLiteral("wss://api.korvane.test/"));
        QCOMPARE(d.downloadUrl, QStringLiteral("https://korvane.test/download"));
        QCOMPARE(d.settingsUrl, QStringLiteral("https://app.korvane.test/settings"));
        QCOMPARE(d.invitationsUrl, QStringLiteral("https://app.korvane.test/invitations"));
        // The path differs from the field's name: this page lives under "activated".
        QCOMPARE(d.expertsUrl, QStringLiteral("https://app.korvane.test/activated"));
        QCOMPARE(d.messagesUrl, QStringLiteral("https://app.korvane.test/messages"));
        // This is the value that the rejected rows of pingInterval_data() fall back to.
        QCOMPARE(d.wsPingIntervalSeconds, 25);
        QVERIFY(!d.maintenanceNotice);
    }

    // Whole numbers above zero count, written as a number or as text. Anything else leaves the
    // current 25 in place instead of failing the document, and a fraction such as 40.5 is not
    // rounded.
    void pingInterval_data()
    {
        QTest::addColumn<RuntimeJson>("document");
        QTest::addColumn<int>("expected");
        QTest::addRow("number 40") << app({{"wsPingIntervalSeconds", 40}}) << 40;
        QTest::addRow("text 40") << app({{"wsPingIntervalSeconds", "40"}}) << 40;
        QTest::addRow("number 0") << app({{"wsPingIntervalSeconds", 0}}) << 25;
        QTest::addRow("number -5") << app({{"wsPingIntervalSeconds", -5}}) << 25;
        QTest::addRow("text that is no number") << app({{"wsPingIntervalSeconds", "soon"}}) << 25;
        QTest::addRow("number with a fraction") << app({{"wsPingIntervalSeconds", 40.5}}) << 25;
        QTest::addRow("absent") << app(J::object()) << 25;
        QTest::addRow("null") << app({{"wsPingIntervalSeconds", nullptr}}) << 25;
        // The range has to be checked before narrowing. Cut to 32 bits, 99999999999 would become
        // 1215752191, which is positive and would pass a check for values above zero.
        QTest::addRow("larger than an int") << app({{"wsPingIntervalSeconds", 99999999999LL}}) << 25;
    }

    void pingInterval()
    {
        QFETCH(RuntimeJson, document);
        QFETCH(int, expected);
        QCOMPARE(read(document).wsPingIntervalSeconds, expected);
    }

    void documentFields()
    {
        // Blanks-only live-channel address falls back to the derived one; page addresses missing from the
        // document keep the current ones; the text "true" does not enable Google sign-in.
        RuntimeConfig c = read(J{{"google", {{"enabled", "true"}, {"desktopClientId", "  cid.apps  "}}},
                                 {"app", {{"wsUrl", "   "}, {"settingsUrl", " https://x.test/s "}, {"downloadUrl", 5}}}});
        QCOMPARE(c.googleEnabled, false);
        // Text values are trimmed: the blanks around "cid.apps" are gone.
        QCOMPARE(c.desktopClientId, std::optional<QString>(QStringLiteral("cid.apps")));
        QCOMPARE(c.wsUrl, QStringLiteral("wss://api.korvane.test/"));
        QCOMPARE(c.settingsUrl, QStringLiteral("https://x.test/s"));
        // A number in a text field is taken as its text, so 5 gives "5" and not the current
        // download address.
        QCOMPARE(c.downloadUrl, QStringLiteral("5"));
        QCOMPARE(c.messagesUrl, current().messagesUrl);

        // A section of the wrong type counts as one without fields. The "app" values stay as they
        // were, and the "google" section beside it is still read.
        c = read(J{{"google", {{"enabled", true}, {"desktopClientId", ""}}}, {"app", "not an object"}});
        QCOMPARE(c.googleEnabled, true);
        // An empty client id means none, so callers need not tell an empty text from a missing
        // one.
        QCOMPARE(c.desktopClientId, std::optional<QString>());
        QCOMPARE(c.settingsUrl, current().settingsUrl);
        // A notice must be an object; plain text in its place gives no notice at all.
        QVERIFY(!read(app({{"maintenanceNotice", "down tonight"}})).maintenanceNotice);
    }

    // There is no column for endAt: no row gives it a usable value, so the test expects none
    // throughout.
    void maintenanceNotice_data()
    {
        QTest::addColumn<RuntimeJson>("object");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("startAt");      // "<none>" for none
        QTest::addColumn<QString>("severity");
        QTest::addColumn<bool>("targets");
        QTest::addRow("empty object: defaults, targets every surface")
            << J::object() << false << "" << "<none>" << "warning" << true;
        QTest::addRow("surfaces naming only others do not target this one")
            << J{{"enabled", true}, {"surfaces", {"web", "mobile"}}} << true << "" << "<none>" << "warning" << false;
        // targets() looks at the surfaces alone. This notice is switched off and still targets the
        // desktop, so a caller has to check enabled as well.
        QTest::addRow("surfaces naming desktop target it")
            << J{{"surfaces", {"web", "desktop"}}} << false << "" << "<none>" << "warning" << true;
        // A value that is no list is read as an empty list, and an empty list means every surface.
        // The text "web" therefore does not limit the notice to the web.
        QTest::addRow("surfaces not a list: empty, targets")
            << J{{"surfaces", "web"}} << false << "" << "<none>" << "warning" << true;
        QTest::addRow("enabled as text is off") << J{{"enabled", "true"}} << false << "" << "<none>" << "warning" << true;
        // The message keeps its outer blanks, unlike startAt in the next row.
        QTest::addRow("message untrimmed, numbers as text")
            << J{{"message", "  back soon "}, {"severity", 3}} << false << "  back soon " << "<none>" << "3" << true;
        QTest::addRow("startAt trimmed; blanks are none")
            << J{{"startAt", " 2026-01-01T10:00Z "}, {"endAt", "   "}} << false << "" << "2026-01-01T10:00Z"
            << "warning" << true;
    }

    void maintenanceNotice()
    {
        QFETCH(RuntimeJson, object);
        QFETCH(bool, enabled);
        QFETCH(QString, message);
        QFETCH(QString, startAt);
        QFETCH(QString, severity);
        QFETCH(bool, targets);
        const MaintenanceNotice n = MaintenanceNotice::fromJson(object);
        QCOMPARE(n.enabled, enabled);
        QCOMPARE(n.message, message);
        // The placeholder keeps a missing time apart from an empty one, which would show up as ""
        // and fail the row.
        QCOMPARE(n.startAt.value_or(QStringLiteral("<none>")), startAt);
        QCOMPARE(n.endAt, std::optional<QString>());
        QCOMPARE(n.severity, severity);
        QCOMPARE(n.targets(), targets);
    }

    // Qt Test calls this before the first test, wherever it stands in the class, and runs none of
    // the tests if it fails.
    void initTestCase()
    {
        QVERIFY2(_fake.start(), qPrintable(_fake.errorString()));
    }

    // load() against the service: the document replaces the defaults; a later push replaces only the notice,
    // and a second push replaces the first.
    void loadThenPush()
    {
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{
            {"providers", QJsonObject{{"google", QJsonObject{{"enabled", true}, {"desktopClientId", "cid"}}},
                                      {"app", QJsonObject{{"wsPingIntervalSeconds", "40"},
                                                          {"maintenanceNotice",
                                                           QJsonObject{{"enabled", true}, {"message", "loaded"}}}}}}}}));
        StartupHarness h(_fake.apiUrl());
        RuntimeConfigNotifier& notifier = h.registry->read(runtimeConfigProvider);
        testwait::await(notifier.load());
        // A copy, since the pushes below change the holder's state and the last check needs the
        // configuration as it was loaded.
        RuntimeConfig loaded = notifier.state();
        QCOMPARE(loaded.googleEnabled, true);
        QCOMPARE(loaded.desktopClientId, std::optional<QString>(QStringLiteral("cid")));
        QCOMPARE(loaded.wsPingIntervalSeconds, 40);
        QCOMPARE(loaded.maintenanceNotice->message, QStringLiteral("loaded"));
        QVERIFY(h.transport->events.isEmpty());

        notifier.applyMaintenanceNotice(J{{"enabled", true}, {"message", "pushed 1"}});
        notifier.applyMaintenanceNotice(J{{"enabled", false}, {"message", "pushed 2"}});
        QCOMPARE(notifier.state().maintenanceNotice->message, QStringLiteral("pushed 2"));
        // Putting the loaded notice back must give the loaded configuration again, which shows
        // that neither push touched another field.
        QCOMPARE(notifier.state().copyWith(loaded.maintenanceNotice), loaded);
    }

    // Each fault sits on the address load() fetches. Only the first row sets an error status; in
    // the others the body itself cannot be used as a configuration.
    void loadFailureKeepsTheValue_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addRow("status 500") << QJsonObject{{"path", "/api/auth/providers"}, {"status", 500}};
        QTest::addRow("HTML instead of JSON")
            << QJsonObject{{"path", "/api/auth/providers"}, {"text", "<html>maintenance</html>"},
                           {"content_type", "text/html"}};
        QTest::addRow("a list instead of an object") << QJsonObject{{"path", "/api/auth/providers"}, {"json", QJsonArray{1}}};
        // Used to overflow the stack while the address was turned into text, on every start.
        const QString deep = QString(200'000, u'[') + QString(200'000, u']');
        // The brackets are balanced, so the text is well-formed JSON and only its depth is a
        // problem. The load is expected to fail as a whole and be reported, not to fall back for
        // this one field.
        QTest::addRow("the live-channel address nested 200,000 levels deep")
            << QJsonObject{{"path", "/api/auth/providers"}, {"content_type", "application/json"},
                           {"text", QStringLiteral("{\"app\":{\"wsUrl\":%1}}").arg(deep)}};
    }

    void loadFailureKeepsTheValue()
    {
        QFETCH(QJsonObject, fault);
        QVERIFY(_fake.reset());
        // An empty answer would mean that no fault is in place, and the row would then test an
        // ordinary load.
        QVERIFY(!_fake.override(fault).isEmpty());
        StartupHarness h(_fake.apiUrl());
        RuntimeConfigNotifier& notifier = h.registry->read(runtimeConfigProvider);
        const RuntimeConfig before = notifier.state();
        // load() has to end normally although the fetch fails: an exception passed on by await()
        // would end the test here.
        testwait::await(notifier.load());
        QCOMPARE(notifier.state(), before);
        // The report is delivered on its own time, possibly after load() has returned, so its
        // arrival is waited for.
        QTRY_COMPARE(h.transport->events.size(), 1);
        QCOMPARE(h.transport->events.first().feature, std::optional<QString>(QStringLiteral("config")));
        QCOMPARE(h.transport->events.first().operation, std::optional<QString>(QStringLiteral("runtimeConfig.load")));
    }

    // A document without a notice clears one loaded before.
    void reloadWithoutNoticeClearsIt()
    {
        QVERIFY(_fake.reset());
        StartupHarness h(_fake.apiUrl());
        RuntimeConfigNotifier& notifier = h.registry->read(runtimeConfigProvider);
        // Puts a notice in place first, so that its absence after load() is the work of the load.
        notifier.applyMaintenanceNotice(J{{"enabled", true}});
        testwait::await(notifier.load());
        QVERIFY(!notifier.state().maintenanceNotice);
        // The path "/ws" shows that the address came from the service's document. One derived from
        // the API address would end in "/".
        QCOMPARE(notifier.state().wsUrl, QStringLiteral("ws://127.0.0.1:%1/ws").arg(_fake.port()));
    }
};

QTEST_MAIN(TestRuntimeConfig)
#include "tst_runtimeconfig.moc"
