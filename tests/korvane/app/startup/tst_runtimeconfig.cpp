// The runtime configuration holder: its load and push behaviour against the fake account service. (Reading
// the document is tested with the other record readers, tests/korvane/models.)

#include "StartupHarness.h"

#include "FakeAccountService.h"

#include "models/RuntimeConfig.h"
#include "providers/app/AppProviders.h"
#include "providers/settings/RuntimeConfigNotifier.h"

#include <QtTest>

using namespace korvane;

namespace {

using J = Json;

} // namespace

// Drives a RuntimeConfigNotifier, read from a new harness registry in each case, against one fake
// account service that initTestCase starts for all of them. There is no init() here, so every case
// calls reset() itself before it seeds, overrides or loads anything, and a new case has to do the
// same. The cases then await load(), or push notices with applyMaintenanceNotice, and compare the
// state that the holder publishes.
class TestRuntimeConfig : public QObject {
    Q_OBJECT

private:
    FakeAccountService _fake;

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // load() against the service: the document replaces the defaults; a later push replaces only the notice,
    // and a second push replaces the first.
    void loadThenPush()
    {
        QVERIFY(_fake.reset());
        QVERIFY(_fake.seed(QJsonObject{
            {"providers",
             QJsonObject{
                 {"google", QJsonObject{{"enabled", true}, {"desktopClientId", "cid"}}},
                 {"app",
                  QJsonObject{{"wsPingIntervalSeconds", "40"},
                              {"maintenanceNotice", QJsonObject{{"enabled", true}, {"message", "loaded"}}}}}}}}));
        StartupHarness h(_fake.apiUrl());
        RuntimeConfigNotifier& notifier = h.registry->read(runtimeConfigProvider);
        testwait::await(notifier.load());
        RuntimeConfig loaded = notifier.state();
        QCOMPARE(loaded.googleEnabled, true);
        QCOMPARE(loaded.desktopClientId, std::optional<QString>(QStringLiteral("cid")));
        // The service sent the text "40", so this also shows that a number written as text arrives
        // as the number 40.
        QCOMPARE(loaded.wsPingIntervalSeconds, 40);
        QCOMPARE(loaded.maintenanceNotice->message, QStringLiteral("loaded"));
        // A load that succeeds sends no report; the failure cases below expect exactly one.
        QVERIFY(h.transport->events.isEmpty());

        notifier.applyMaintenanceNotice(J{{"enabled", true}, {"message", "pushed 1"}});
        notifier.applyMaintenanceNotice(J{{"enabled", false}, {"message", "pushed 2"}});
        QCOMPARE(notifier.state().maintenanceNotice->message, QStringLiteral("pushed 2"));
        // Putting the loaded notice back into the current state must give the loaded state again.
        // A push that touched any other compared field would show up here without the test having
        // to list the fields.
        QCOMPARE(notifier.state().copyWith(loaded.maintenanceNotice), loaded);
    }

    void loadFailureKeepsTheValue_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addRow("status 500") << QJsonObject{{"path", "/api/auth/providers"}, {"status", 500}};
        QTest::addRow("HTML instead of JSON") << QJsonObject{
            {"path", "/api/auth/providers"}, {"text", "<html>maintenance</html>"}, {"content_type", "text/html"}};
        QTest::addRow("a list instead of an object")
            << QJsonObject{{"path", "/api/auth/providers"}, {"json", QJsonArray{1}}};
        // Used to overflow the stack while the address was turned into text, on every start.
        const QString deep = QString(200'000, u'[') + QString(200'000, u']');
        // The JSON text is put together by hand, with 200,000 opening and as many closing brackets
        // as the value of wsUrl. The document must count as a failed load like the other rows, not
        // end the process.
        QTest::addRow("the live-channel address nested 200,000 levels deep")
            << QJsonObject{{"path", "/api/auth/providers"},
                           {"content_type", "application/json"},
                           {"text", QStringLiteral("{\"app\":{\"wsUrl\":%1}}").arg(deep)}};
    }

    void loadFailureKeepsTheValue()
    {
        QFETCH(QJsonObject, fault);
        QVERIFY(_fake.reset());
        // A fault that was not installed would let the load succeed, so the empty answer of
        // override() stops the row here.
        QVERIFY(!_fake.override(fault).isEmpty());
        StartupHarness h(_fake.apiUrl());
        RuntimeConfigNotifier& notifier = h.registry->read(runtimeConfigProvider);
        // This is a copy, not a reference, so it still holds the old value if load() replaces the
        // state.
        const RuntimeConfig before = notifier.state();
        testwait::await(notifier.load());
        QCOMPARE(notifier.state(), before);
        // load() swallows the failure and the report may reach the transport after it returns,
        // hence the waiting form.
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
        // The notice comes from a push, so the holder has one before its first load and the loaded
        // document has to remove it.
        notifier.applyMaintenanceNotice(J{{"enabled", true}});
        testwait::await(notifier.load());
        QVERIFY(!notifier.state().maintenanceNotice);
        QCOMPARE(notifier.state().wsUrl, QStringLiteral("ws://127.0.0.1:%1/ws").arg(_fake.port()));
    }
};

QTEST_MAIN(TestRuntimeConfig)
#include "tst_runtimeconfig.moc"
