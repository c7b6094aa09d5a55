// The host application's start address and composition root.

#include "AppServices.h"
#include "StartAddress.h"

#include "providers/app/AppProviders.h"
#include "services/DeviceIdSources.h"
#include "services/UrlOpener.h"
#include "services/WebSocketService.h"

#include <QtTest>

using namespace korvane;

class TestHost : public QObject {
    Q_OBJECT

private slots:
    void startAddress_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::addRow("no arguments") << QStringList{"korvane"} << "";
        QTest::addRow("reset link") << QStringList{"korvane", "korvane://reset-password?reset_token=ab%2Fc"}
                                    << "korvane://reset-password?reset_token=ab%2Fc";
        QTest::addRow("options and plain words are skipped, the first address wins")
            << QStringList{"korvane", "--verbose", "hello", "https://app.test/r?reset_token=1", "https://b.test/"}
            << "https://app.test/r?reset_token=1";
        QTest::addRow("the program name is never the address") << QStringList{"https://x.test/"} << "";
        QTest::addRow("a drive letter is no scheme") << QStringList{"korvane", "C:/Users/me"} << "";
        QTest::addRow("an address that cannot be read is still handed on, for start-up to report")
            << QStringList{"korvane", "http://[::1", "korvane://ok"} << "http://[::1";
    }

    void startAddress()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        QCOMPARE(startAddressFromArguments(arguments).value_or(QString()), expected);
    }

    // The composition root hands its own members out through the registry; the crash reporter carries the
    // start-up options, and without a project key it sends nothing.
    void compositionRoot()
    {
        AppServices services(crashReporterOptions());
        QCOMPARE(&services.registry.read(sentryReporterProvider), &services.reporter);
        QCOMPARE(&services.registry.read(apiServiceProvider), &services.api);
        QCOMPARE(&services.registry.read(preferencesProvider), &services.preferences);
        QCOMPARE(&services.registry.read(secureStoreProvider), static_cast<SecureStore*>(&services.secureStore));
        QCOMPARE(&services.registry.read(deviceIdSourcesProvider), services.deviceIdSources.get());
        QCOMPARE(&services.registry.read(urlOpenerProvider), static_cast<UrlOpener*>(&services.urlOpener));
        // The live channel is the core's own, made from the registry.
        WebSocketService* channel = services.registry.tryRead(wsServiceProvider);
        QVERIFY(channel);
        QCOMPARE(channel->status(), QStringLiteral("disconnected"));
        const SentryOptions& options = services.reporter.options();
        QCOMPARE(options.environment, QStringLiteral("production"));
        QCOMPARE(options.tracesSampleRate, 0.2);
        QCOMPARE(options.profilesSampleRate, 0.1);
        QCOMPARE(services.reporter.isEnabled(), !options.dsn.isEmpty());
    }

    // The tab list's other duties (backend sessions, saved workspace tabs, assistant state) follow its signals
    // from its first tab: they exist with the services, before anything (the home screen's data sync) has read them.
    void tabListDutiesExistFromTheStart()
    {
        AppServices services(crashReporterOptions());
        QVERIFY(services.registry.peek(tabsProvider));
        QVERIFY(services.registry.peek(tabSessionSyncProvider));
        QVERIFY(services.registry.peek(savedTabsProvider));
        QVERIFY(services.registry.peek(tabAssistantProvider));
    }

    // The home screen's plug-in points are built with the services: each built section brings its panel and
    // its add dialogs, and every tab gets its live view.
    void homeSections()
    {
        AppServices services(crashReporterOptions());
        const HomeSections& sections = services.homeSections;
        for (const Section section : {Section::hosts, Section::snippets, Section::portForwarding, Section::keys,
                                      Section::devices, Section::teams, Section::knownHosts})
            QVERIFY2(sections.panel(section), qPrintable(sectionToText(section)));
        QVERIFY(sections.tabPanel(Section::workspaces));
        for (const char* add : {"host", "group", "key", "snippet", "addDevice", "portForward", "team"})
            QVERIFY2(sections.addDialog(QString::fromLatin1(add)), add);
        QVERIFY(sections.tabView());
    }
};

QTEST_MAIN(TestHost)
#include "tst_host.moc"
