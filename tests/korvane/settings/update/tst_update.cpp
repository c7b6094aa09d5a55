// The update check: the version order, and what each manifest answer (200 with versions, 304, 500, a page
// that is not JSON) does to the published state and the crash reports.

#include "AwaitTask.h"
#include "CrashFixtures.h"
#include "FakeAccountService.h"
#include "RawHttpServer.h"
#include "RecordingUrlOpener.h"

#include "providers/settings/UpdateNotifier.h"
#include "services/SentryReporter.h"
#include "services/UpdateCheck.h"
#include "services/UrlOpener.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace korvane;
using namespace std::chrono_literals;

namespace {

// Lets the manifests be written with single quotes instead of escaped double ones. Each single
// quote is replaced, so a value cannot contain an apostrophe.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

// The manifest of the fake, with this program's version chosen by the test ("" for a program without one).
class TestUpdateCheck final : public UpdateCheck {
public:
    using UpdateCheck::UpdateCheck;
    // Read at the time of the call, so a test sets it after construction and before the first
    // refresh.
    QString installed;
    QString installedVersion() const override
    {
        // The same error type that a failed version lookup raises, which sends the notifier down
        // its path for an unknown own version.
        if (installed.isEmpty())
            throw UpdateCheckError("no version");
        return installed;
    }
};

// Puts the whole state into one line so that a failed comparison shows each value. Absent versions
// print as "-" and the two flags as 1 or 0.
QString describe(const UpdateState& s)
{
    return QStringLiteral("%1 available=%2 minimum=%3 outdated=%4 mandatory=%5")
        .arg(s.installed, s.available.value_or(QStringLiteral("-")), s.minimum.value_or(QStringLiteral("-")))
        .arg(s.outdated)
        .arg(s.mandatory);
}

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT

    FakeAccountService _fake;

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    // Qt Test calls init() before each data row, not just once for each test function, so every
    // manifest row starts on a freshly reset server.
    void init() { QVERIFY(_fake.reset()); }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // As text, "1.2.10" would sort before "1.2.9" because 1 comes before 9. Compared as
        // numbers, 10 is greater than 9.
        QTest::addRow("numbers, not texts") << "1.2.10"
                                            << "1.2.9" << 1;
        QTest::addRow("missing part is 0") << "1.2"
                                           << "1.2.0" << 0;
        QTest::addRow("first part decides") << "2"
                                            << "1.9.9" << 1;
        QTest::addRow("older") << "1.4.0"
                               << "1.5.0" << -1;
        // The result has to be 0 even though "0-beta" cannot be read as a number.
        QTest::addRow("equal texts that are not numbers") << "1.2.0-beta"
                                                          << "1.2.0-beta" << 0;
        // The parts "x" are equal texts, and the comparison stops there with 0 without looking at
        // 5 and 3.
        QTest::addRow("comparison ends at the first text part") << "1.x.5"
                                                                << "1.x.3" << 0;
        // "3b" is not a number, so this pair is compared as text, where "3" is a prefix and sorts
        // first.
        QTest::addRow("text order of the parts") << "1.2.3"
                                                 << "1.2.3b" << -1;
        QTest::addRow("missing part against a text") << "1.2"
                                                     << "1.2.rc" << -1;
        // An empty version is not the same as a missing part. The missing part in "1.2" counts as
        // 0, while "" sorts before "0".
        QTest::addRow("empty against a number") << ""
                                                << "0" << -1;
    }

    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(UpdateCheck::compareVersions(a, b), order);
        // Swapping the arguments must flip the sign, which also covers the opposite direction of
        // each row without listing it.
        QCOMPARE(UpdateCheck::compareVersions(b, a), -order);
    }

    void manifestAnswers_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QJsonObject>("override"); // empty: the seeded manifest as served
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("report");
        const QJsonObject served;
        // The installed version equals the minimum. The update becomes mandatory only below it, so
        // 1.4.0 against 1.4.0 leaves mandatory at 0.
        QTest::addRow("newer release, still allowed")
            << "1.4.0" << served << dq("{'current':'1.5.0','minimum':'1.4.0'}")
            << "1.4.0 available=1.5.0 minimum=1.4.0 outdated=1 mandatory=0"
            << "";
        // 1.4.0 is lower than both 1.4.1 and 1.5.0, so both flags are set.
        QTest::addRow("below the minimum") << "1.4.0" << served << dq("{'current':'1.5.0','minimum':'1.4.1'}")
                                           << "1.4.0 available=1.5.0 minimum=1.4.1 outdated=1 mandatory=1"
                                           << "";
        QTest::addRow("up to date") << "1.5.0" << served << dq("{'current':'1.5.0','minimum':'1.0'}")
                                    << "1.5.0 available=1.5.0 minimum=1.0 outdated=0 mandatory=0"
                                    << "";
        // The JSON number 2 is published as the text "2" and compares as newer than 1.0.0. A null
        // minimum is treated like an absent one.
        QTest::addRow("numbers in their text form") << "1.0.0" << served << dq("{'current':2,'minimum':null}")
                                                    << "1.0.0 available=2 minimum=- outdated=1 mandatory=0"
                                                    << "";
        // The failed lookup is reported, but the check goes on with 0.0.0 and still finds 0.0.1
        // newer.
        QTest::addRow("own version unknown: compared as 0.0.0")
            << "" << served << dq("{'current':'0.0.1'}") << "0.0.0 available=0.0.1 minimum=- outdated=1 mandatory=0"
            << "version.readInstalledVersion";
        // The seeded 9.0.0 is bait: had the manifest been taken despite the 304, it would show up
        // as available.
        QTest::addRow("304 changes nothing, reports nothing")
            << "1.4.0" << QJsonObject{{"path", "/api/public/version"}, {"status", 304}} << dq("{'current':'9.0.0'}")
            << "1.4.0 available=- minimum=- outdated=0 mandatory=0"
            << "";
        // The error body is itself a readable manifest with version 9, so this row shows that the
        // status is judged before the body.
        QTest::addRow("500 changes nothing, reports nothing")
            << "1.4.0"
            << QJsonObject{{"path", "/api/public/version"}, {"status", 500}, {"json", QJsonObject{{"current", "9"}}}}
            << dq("{'current':'9.0.0'}") << "1.4.0 available=- minimum=- outdated=0 mandatory=0"
            << "";
        // A page served with 200 passes the status check and fails at parsing. Unlike the 304 and
        // 500 rows it is reported, because the answer claimed success.
        QTest::addRow("an HTML page is reported, nothing changes")
            << "1.4.0"
            << QJsonObject{{"path", "/api/public/version"},
                           {"status", 200},
                           {"text", "<html><body>maintenance</body></html>"},
                           {"content_type", "text/html"}}
            << dq("{'current':'9.0.0'}") << "1.4.0 available=- minimum=- outdated=0 mandatory=0"
            << "version.refreshManifest";
        // The text is valid JSON, but a manifest has to be an object, so the list counts as a
        // reading failure as well.
        QTest::addRow("a JSON list is reported, nothing changes")
            << "1.4.0" << QJsonObject{{"path", "/api/public/version"}, {"status", 200}, {"text", "[\"9.0.0\"]"}}
            << dq("{'current':'9.0.0'}") << "1.4.0 available=- minimum=- outdated=0 mandatory=0"
            << "version.refreshManifest";
    }

    void manifestAnswers()
    {
        QFETCH(QString, installed);
        QFETCH(QJsonObject, override);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, state);
        QFETCH(QString, report);
        QVERIFY(_fake.seed(QJsonObject{{"version", QJsonDocument::fromJson(manifest).object()}}));
        // An override replaces the answer for its path. Without one, the fake serves the manifest
        // seeded above.
        if (!override.isEmpty())
            QVERIFY(!_fake.override(override).isEmpty());
        auto sink = std::make_unique<RecordingSentrySink>();
        // The raw pointer is taken before the sink moves into the reporter and may be used only
        // while the reporter lives.
        RecordingSentrySink* events = sink.get();
        SentryReporter reporter(SentryOptions{}, std::move(sink));
        TestUpdateCheck check(_fake.apiUrl());
        check.installed = installed;
        RecordingUrlOpener opener;
        opener.platformAnswer = false; // declines: no failure for the download page
        UpdateNotifier updates(check, opener, QStringLiteral("https://korvane.test/download"), reporter);
        testwait::await(updates.refresh());
        QCOMPARE(describe(updates.state()), state);
        QStringList reported;
        for (const SentryEvent& e : events->events)
            reported << e.feature.value_or(QString()) + QLatin1Char('/') + e.operation.value_or(QString());
        // The rows name just the operation, and the feature "updates" is added here. Comparing
        // whole lists also catches a second report or an unexpected one.
        QCOMPARE(reported, report.isEmpty() ? QStringList() : QStringList{QStringLiteral("updates/") + report});
        // The version path is public, so the request must not carry the user's credentials.
        QVERIFY(!_fake.requests().first().toObject().value("headers").toObject().contains("Authorization"));
    }

    // The manifest is read under the shared bounded fetch: either limit ends the check with its own error, and
    // an announced length over the limit is refused from the headers rather than waited for.
    void manifestLimits_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("drip");
        QTest::addColumn<QString>("error");
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        // The opening brace and 39 blanks make up the announced 40 bytes. At 200 ms a byte they
        // would take almost 8 s, far beyond the 600 ms set below.
        QTest::addRow("dripping past the deadline") << ok + "Content-Length: 40\r\n\r\n{" << QByteArray(39, ' ')
                                                    << "The version manifest did not arrive within 600 ms";
        // Two body bytes are all the server would send, so the refusal has to rest on the
        // announced length.
        QTest::addRow("announced over the limit")
            << ok + "Content-Length: 10000000\r\n\r\n{" << QByteArray(1, ' ') << "The version manifest is too large";
        // The 12 characters before the digits push the body past kMaxManifestBytes within the head
        // itself, so no drip is needed to exceed the limit.
        QTest::addRow("over the limit without a length")
            << ok + "\r\n{\"current\":\"" + QByteArray(UpdateCheck::kMaxManifestBytes, '1') << QByteArray(1, ' ')
            << "The version manifest is too large";
    }
    void manifestLimits()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, drip);
        QFETCH(QString, error);
        RawHttpServer server;
        server.head = head;
        server.drip = drip;
        server.interval = 200ms;
        QVERIFY(server.listen());
        UpdateCheck check(QStringLiteral("http://127.0.0.1:%1/api").arg(server.port()));
        // Long enough for the size cases to show that they end on the limit, not on the deadline.
        check.setTimeout(error.contains(u"arrive") ? 600ms : 20s);
        try {
            testwait::await(check.fetchManifest());
            // Reached only if fetchManifest() returns normally, so a missing limit fails the test
            // instead of passing unnoticed.
            QFAIL("the manifest was accepted");
        } catch (const UpdateCheckError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), error);
        }
    }

    // Without a version from the application object, the build's own version is compared.
    void theBuildsVersionStandsIn()
    {
        // States the premise: with a version set on the application object, the fallback would not
        // be exercised.
        QVERIFY(QCoreApplication::applicationVersion().isEmpty());
        // Uses UpdateCheck itself, because TestUpdateCheck overrides the very method under test.
        const QString own = UpdateCheck(_fake.apiUrl()).installedVersion();
        QVERIFY2(UpdateCheck::compareVersions(own, QStringLiteral("0.0.0")) > 0, qPrintable(own));
    }

    // Absent manifest values keep the earlier ones, but the flags are recomputed from what is present.
    void aLaterManifestWithoutCurrentKeepsAvailable()
    {
        QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"current", "1.5.0"}, {"minimum", "1.4.1"}}}}));
        SentryReporter reporter(SentryOptions{}, std::make_unique<RecordingSentrySink>());
        TestUpdateCheck check(_fake.apiUrl());
        check.installed = QStringLiteral("1.4.0");
        RecordingUrlOpener opener;
        opener.platformAnswer = false; // declines: no failure for the download page
        UpdateNotifier updates(check, opener, QStringLiteral("https://korvane.test/download"), reporter);
        testwait::await(updates.refresh());
        // The second manifest has no current version. Available stays at 1.5.0 and minimum drops
        // from 1.4.1 to 1.0.0. Outdated nevertheless becomes 0, since there is no current value in
        // this answer to compare with 1.4.0, and mandatory clears because 1.4.0 is above 1.0.0.
        QVERIFY(_fake.seed(QJsonObject{{"version", QJsonObject{{"minimum", "1.0.0"}}}}));
        testwait::await(updates.refresh());
        QCOMPARE(describe(updates.state()),
                 QStringLiteral("1.4.0 available=1.5.0 minimum=1.0.0 outdated=0 mandatory=0"));
        updates.openDownloadPage();
        // The opener records the address even though it declines, and the list must hold exactly
        // this one call, so neither refresh may have opened the page by itself.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(QStringLiteral("https://korvane.test/download"))});
    }
};

QTEST_GUILESS_MAIN(TestUpdate)
#include "tst_update.moc"
