// The log's redaction of secrets in addresses: the wordings Qt reports a page it could not open with, several
// secrets among plain parameters, and what is no secret staying whole.
#include "services/LogRedaction.h"

#include <QtTest>

using namespace korvane;

class TestLogRedaction : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a message with the text expected in the log. The whole strings are compared,
    // so a row also proves that everything outside the secret values came through unchanged.
    void redactSecretQueries_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("logged");
        QTest::addRow("quoted, as for a browser not found")
            << "Unable to detect a web browser to launch 'https://app.test/web/settings?token=Ab-9_x'"
            << "Unable to detect a web browser to launch 'https://app.test/web/settings?token=[REDACTED]'";
        // A closing parenthesis does not end a value. It counts as part of the token and goes with
        // it, which is why the expected text has none.
        QTest::addRow("in parentheses, as for a launch that failed")
            << "Launch failed (xdg-open https://app.test/web/settings?token=Ab-9_x)"
            << "Launch failed (xdg-open https://app.test/web/settings?token=[REDACTED]";
        // The ampersand and the hash end a value, so deviceId keeps its percent escape as written
        // and #top survives.
        QTest::addRow("secrets among plain parameters, fragment kept")
            << "wss://live.test/ws?token=t%2B1&deviceId=d%20e&refreshToken=r1#top"
            << "wss://live.test/ws?token=[REDACTED]&deviceId=d%20e&refreshToken=[REDACTED]#top";
        QTest::addRow("names in another case") << "https://a.test/cb?ACCESSTOKEN=x1&Token=x2"
                                               << "https://a.test/cb?ACCESSTOKEN=[REDACTED]&Token=[REDACTED]";
        QTest::addRow("two addresses in one message")
            << "from https://a.test/?token=x1 to \"https://b.test/?token=x2\""
            << "from https://a.test/?token=[REDACTED] to \"https://b.test/?token=[REDACTED]\"";
        // A name must match in full right after the question mark or ampersand: csrftoken is
        // another name, and the second token= is only part of the value of page.
        QTest::addRow("a parameter only ending in token stays") << "https://a.test/?csrftoken=keep&page=token=keep"
                                                                << "https://a.test/?csrftoken=keep&page=token=keep";
        QTest::addRow("no address") << "the token was refused"
                                    << "the token was refused";
    }
    void redactSecretQueries()
    {
        QFETCH(QString, text);
        QFETCH(QString, logged);
        QCOMPARE(korvane::redactSecretQueries(text), logged);
    }
};

QTEST_GUILESS_MAIN(TestLogRedaction)
#include "tst_logredaction.moc"
