/*
 * Runs addresses through an opener that records what it would hand to the platform, and checks
 * both its answer and the record. One table covers accepted and refused addresses. A separate case
 * covers an accepted address that the platform then turns down.
 */
#include "RecordingUrlOpener.h"
#include "services/UrlOpener.h"

#include <QList>
#include <QTest>

using namespace korvane;

namespace {} // namespace

class TestUrlOpener : public QObject {
    Q_OBJECT

private slots:
    void open_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("reachesBrowser");
        QTest::addRow("https page") << "https://app.korvane.test/settings?x=1" << true;
        QTest::addRow("http with port") << "http://127.0.0.1:8787/download" << true;
        QTest::addRow("scheme in capitals") << "HTTPS://app.korvane.test/" << true;
        QTest::addRow("local file") << "file:///etc/passwd" << false;
        QTest::addRow("script") << "javascript:alert(1)" << false;
        QTest::addRow("custom scheme runs a program") << "ms-settings:privacy" << false;
        QTest::addRow("ftp") << "ftp://files.korvane.test/" << false;
        QTest::addRow("relative path") << "/settings" << false;
        // The scheme is accepted here, so the missing host alone has to cause the refusal.
        QTest::addRow("no host") << "https:///settings" << false;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("data address") << "data:text/html,<script>1</script>" << false;
    }

    void open()
    {
        QFETCH(QString, address);
        QFETCH(bool, reachesBrowser);
        RecordingUrlOpener opener;
        const QUrl url(address);
        QCOMPARE(opener.open(url), reachesBrowser);
        // The record shows that a refused address was not handed on, which the returned false
        // alone would not prove.
        QCOMPARE(opener.opened.size(), reachesBrowser ? 1 : 0);
        if (reachesBrowser)
            QCOMPARE(opener.opened.first(), url);
    }

    void platformRefusalIsReported()
    {
        RecordingUrlOpener opener;
        opener.platformAnswer = false;
        QVERIFY(!opener.open(QUrl(QStringLiteral("https://app.korvane.test/"))));
        // One recorded address means the false came from the platform's answer, not from the
        // address check.
        QCOMPARE(opener.opened.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestUrlOpener)
#include "tst_urlopener.moc"
