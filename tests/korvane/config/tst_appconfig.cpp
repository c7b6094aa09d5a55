#include "config/AppConfig.h"

#include <QtTest>

class TestAppConfig : public QObject {
    Q_OBJECT

private slots:
    void valuesComeFromTheCacheVariables()
    {
        // The test gets the same cache variables through its own compile definitions.
        QCOMPARE(AppConfig::apiUrl(), AppConfig::trimBaseUrl(QStringLiteral(EXPECTED_API_URL)));
        QCOMPARE(AppConfig::webAppUrl(), AppConfig::trimBaseUrl(QStringLiteral(EXPECTED_WEB_APP_URL)));
        QCOMPARE(AppConfig::downloadUrl(), QStringLiteral(EXPECTED_DOWNLOAD_URL));
        QCOMPARE(AppConfig::useTmuxConnection(), AppConfig::isTmuxConnection(QStringLiteral(EXPECTED_CONNECTION_TYPE)));
        QCOMPARE(AppConfig::sentryDsn(), QStringLiteral(EXPECTED_SENTRY_DSN));
        // Whatever the deployment, the REST base ends in "/api" and never in a slash.
        QVERIFY2(AppConfig::apiUrl().endsWith(QStringLiteral("/api")), qPrintable(AppConfig::apiUrl()));
    }

    void trimBaseUrl_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("used");
        QTest::addRow("plain base unchanged") << "https://api.example.com/api" << "https://api.example.com/api";
        QTest::addRow("two trailing slashes after /api dropped") << "https://api.example.com/api//"
                                                                  << "https://api.example.com/api";
        QTest::addRow("blanks at both ends dropped") << "  https://app.example.com/ \n" << "https://app.example.com";
        QTest::addRow("only slashes leaves nothing") << "///" << "";
    }
    void trimBaseUrl()
    {
        QFETCH(QString, configured);
        QFETCH(QString, used);
        QCOMPARE(AppConfig::trimBaseUrl(configured), used);
    }

    void connectionType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("tmux");
        QTest::addRow("tmux") << "tmux" << true;
        QTest::addRow("upper-case TMUX counts as tmux") << "TMUX" << true;
        QTest::addRow("openssh") << "openssh" << false;
        QTest::addRow("tmux with blanks is something else") << " tmux" << false;
        QTest::addRow("empty") << "" << false;
    }
    void connectionType()
    {
        QFETCH(QString, type);
        QFETCH(bool, tmux);
        QCOMPARE(AppConfig::isTmuxConnection(type), tmux);
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_appconfig.moc"
