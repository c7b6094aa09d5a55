// The web portal opener: target normalisation and extra fields in the request, the one-time address trimmed,
// the fallback when no address can be had (also for an answer without "url"), failures that reach the caller,
// and the browser's refusal of anything but http and https.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"

#include "services/ApiService.h"
#include "services/SentryReporter.h"
#include "services/UrlOpener.h"
#include "services/WebPortalService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace korvane;

namespace {

const QString kToken = QStringLiteral("portal-test-token");

// Lets the rows write JSON with single quotes and no escaping. Every apostrophe is replaced, so a
// value must not contain one of its own.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// Overrides only the last step towards the platform, so an address refused before that step never
// appears in opened.
class RecordingOpener final : public UrlOpener {
public:
    // False plays a browser that declines; the address is recorded all the same.
    bool opens = true;
    QStringList opened; // what reached the platform

protected:
    bool _openInBrowser(const QUrl& url) override
    {
        opened << url.toString();
        return opens;
    }
};

} // namespace

class TestPortal : public QObject {
    Q_OBJECT

    FakeAccountService _fake;
    // Not owned: the sink belongs to _reporter, so this pointer is valid only from init() until
    // cleanup() resets the reporter.
    RecordingSentrySink* _sink = nullptr;
    std::unique_ptr<SentryReporter> _reporter;
    std::unique_ptr<ApiService> _api;
    RecordingOpener _opener;
    std::unique_ptr<WebPortalService> _portal;

    // Flattens each event to its operation, a blank and the context as JSON, so a whole report can
    // be compared as one text. A missing part becomes empty.
    QStringList reports() const
    {
        QStringList out;
        for (const SentryEvent& e : _sink->events)
            out << e.operation.value_or(QString()) + QLatin1Char(' ') +
                    QString::fromStdString(e.korvaneContext ? e.korvaneContext->dump() : std::string());
        return out;
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Runs before every test and every data row, so recorded requests, overrides and events do not
    // carry over. The fake service itself is started once in initTestCase.
    void init()
    {
        QVERIFY(_fake.reset());
        // The service must know the token given to ApiService below, here tied to the demo
        // account.
        QVERIFY(_fake.seed(QJsonObject{{"tokens", QJsonObject{{kToken, FakeAccountService::demoEmail()}}}}));
        auto sink = std::make_unique<RecordingSentrySink>();
        // The pointer has to be taken before the sink is moved into the reporter, since the
        // unique_ptr is empty afterwards.
        _sink = sink.get();
        _reporter = std::make_unique<SentryReporter>(SentryOptions{}, std::move(sink));
        _api = std::make_unique<ApiService>(_fake.apiUrl());
        _api->setToken(kToken);
        // Restores opens to true and empties the list, also after the test in which the browser
        // declines.
        _opener = {};
        _portal = std::make_unique<WebPortalService>(*_api, _opener, *_reporter);
    }

    void cleanup()
    {
        // The portal goes first, because it was built on references to the API service and the
        // reporter.
        _portal.reset();
        _api.reset();
        _reporter.reset();
    }

    void requestAndTarget_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("params");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("page");
        // An empty target turns into settings, and params that parse to JSON null add nothing to
        // the body.
        QTest::addRow("empty target is settings")
            << "" << QByteArray("null") << dq("{'target':'settings'}") << "/web/settings";
        QTest::addRow("activated stays") << "activated" << QByteArray("null") << dq("{'target':'activated'}")
                                         << "/web/activated";
        // Targets are case sensitive: "Messages" is not recognised and becomes settings.
        QTest::addRow("another case is settings")
            << "Messages" << QByteArray("null") << dq("{'target':'settings'}") << "/web/settings";
        QTest::addRow("extra fields follow the target")
            << "settings" << dq("{'section':'ai-agent','page':'providers'}")
            << dq("{'target':'settings','section':'ai-agent','page':'providers'}") << "/web/settings";
        // The extra field overwrites the target and does not add a second key, so the page opened
        // is messages although settings was asked for.
        QTest::addRow("an extra target replaces it")
            << "settings" << dq("{'target':'messages','conversationId':'c1'}")
            << dq("{'target':'messages','conversationId':'c1'}") << "/web/messages";
    }

    void requestAndTarget()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, params);
        QFETCH(QByteArray, sent);
        QFETCH(QString, page);
        testwait::await(_portal->open(target, QString(), Json::parse(params.toStdString())));
        // Compared as bytes, so the order of the fields counts: the target first, then the extra
        // fields in the order given.
        QCOMPARE(_fake.requests().first().toObject().value("body").toString().toUtf8(), sent);
        QCOMPARE(_opener.opened.size(), 1);
        // Only the path is checked, leaving out the host and query of the address the fake gives.
        QCOMPARE(QUrl(_opener.opened.first()).path(), page);
        QVERIFY(_sink->events.isEmpty());
    }

    void addressOrFallback_data()
    {
        QTest::addColumn<QJsonObject>("answer"); // override of the token request; empty: the fake's own
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("failure"); // the error text reaching the caller, empty for none
        QTest::addColumn<QString>("report");  // hasFallback of the one report, empty for none
        const QString path = QStringLiteral("/api/auth/web-settings-token");
        QTest::addRow("one-time address trimmed")
            << QJsonObject{{"path", path}, {"json", QJsonObject{{"url", "  https://app.korvane.test/s?t=1 \n"}}}}
            << "https://fallback.test/settings"
            << "https://app.korvane.test/s?t=1"
            << ""
            << "";
        QTest::addRow("service failing: fallback opened, one report")
            << QJsonObject{{"path", path}, {"status", 503}} << "https://fallback.test/settings"
            << "https://fallback.test/settings"
            << ""
            << "true";
        // Three blanks count as no fallback, so the request's own error reaches the caller. The
        // report is sent either way, with has_fallback_url false.
        QTest::addRow("service failing, blank fallback: the request's failure")
            << QJsonObject{{"path", path}, {"status", 503}} << "   "
            << ""
            << "Request failed"
            << "false";
        // A successful answer without an address is treated like a failed request: the fallback
        // opens, the caller sees no error and one report is made.
        QTest::addRow("answer without url: fallback opened")
            << QJsonObject{{"path", path}, {"json", QJsonObject{}}} << "https://fallback.test/settings"
            << "https://fallback.test/settings"
            << ""
            << "true";
        QTest::addRow("answer with a blank url, no fallback: a failure, never silence")
            << QJsonObject{{"path", path}, {"json", QJsonObject{{"url", "  "}}}} << ""
            << ""
            << "The account service gave no address for the settings page"
            << "false";
        // The fallback covers only a missing address. One that was given but refused fails without
        // opening the fallback, and without a report from the portal.
        QTest::addRow("address that is not http or https: not opened")
            << QJsonObject{{"path", path}, {"json", QJsonObject{{"url", "file:///etc/passwd"}}}}
            << "https://fallback.test/settings"
            << ""
            << "Could not open settings page."
            << "";
    }

    void addressOrFallback()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, fallback);
        QFETCH(QString, opened);
        QFETCH(QString, failure);
        QFETCH(QString, report);
        // The answer must be in place before open() is called, because the token request is sent
        // during that call.
        QVERIFY(!_fake.override(answer).isEmpty());
        QString caught;
        try {
            testwait::await(_portal->open(QStringLiteral("settings"), fallback));
        } catch (const ApiException& e) {
            // Service errors are read through message(), others such as WebPortalOpenError through
            // what(), so one column can hold either text.
            caught = e.message();
        } catch (const std::exception& e) {
            caught = QString::fromUtf8(e.what());
        }
        QCOMPARE(caught, failure);
        QCOMPARE(_opener.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
        // The whole list is compared, so a second report or an additional context field would fail
        // the row too.
        const QStringList expectedReports = report.isEmpty()
            ? QStringList()
            : QStringList{QStringLiteral("webPortal.issueToken {\"target\":\"settings\","
                                         "\"has_fallback_url\":%1}")
                              .arg(report)};
        QCOMPARE(reports(), expectedReports);
    }

    void aBrowserThatDeclinesFails()
    {
        _opener.opens = false;
        // Checks the type of the error; the second call below then reads its text, which names the
        // page that was asked for.
        QVERIFY_THROWS_EXCEPTION(WebPortalOpenError,
                                 testwait::await(_portal->open(QStringLiteral("messages"), QString())));
        try {
            testwait::await(_portal->open(QStringLiteral("messages"), QString()));
        } catch (const WebPortalOpenError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Could not open messages page."));
        }
        QVERIFY(_sink->events.isEmpty()); // the caller reports it
    }
};

QTEST_GUILESS_MAIN(TestPortal)
#include "tst_portal.moc"
