/*
 * Checks the settings the build hands to AppConfig, and two helpers: one cleans a base address,
 * the other recognises the tmux connection type. The first test compares the getters with fixed
 * literals. The other two are table-driven: Qt Test runs the _data slot first, then calls the slot
 * of the same name once per row. No test shares state with another, so rows can be added or
 * reordered freely.
 */
#include "config/AppConfig.h"

#include <QtTest>

using namespace korvane;

class TestAppConfig : public QObject {
    Q_OBJECT

private slots:
    void buildValuesAreReadTrimmed()
    {
        // The build configuration recorded in this folder's CMakeLists.txt.
        QCOMPARE(AppConfig::apiUrl(), QStringLiteral("https://api.korvane.test/api"));
        QCOMPARE(AppConfig::webAppUrl(), QStringLiteral("https://app.korvane.test"));
        QCOMPARE(AppConfig::downloadUrl(), QStringLiteral("https://korvane.test/download"));
        QCOMPARE(AppConfig::useTmuxConnection(), true);
        QCOMPARE(AppConfig::sentryDsn(),
                 QStringLiteral("https://0123456789abcdef0123456789abcdef@errors.korvane.test/42"));
        QCOMPARE(AppConfig::geminiUrl(), QStringLiteral("https://gemini.korvane.test"));
        QCOMPARE(AppConfig::openAiUrl(), QStringLiteral("https://openai.korvane.test"));
    }

    void trimBaseUrl_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("used");
        QTest::addRow("plain base unchanged") << "https://api.example.com/api"
                                              << "https://api.example.com/api";
        QTest::addRow("two trailing slashes after /api dropped") << "https://api.example.com/api//"
                                                                 << "https://api.example.com/api";
        // The slash is followed by a blank and a newline, so blanks have to go before the slash is
        // looked for; the other order would leave the slash in place.
        QTest::addRow("blanks at both ends dropped") << "  https://app.example.com/ \n"
                                                     << "https://app.example.com";
        QTest::addRow("only slashes leaves nothing") << "///"
                                                     << "";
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
        // Case is ignored but blanks are not: unlike trimBaseUrl, this check does no trimming, so
        // " tmux" is false while "TMUX" is true.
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

// Needs only a QCoreApplication, so no display. The moc include below it is required because the
// Q_OBJECT class is defined in a .cpp.
QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_appconfig.moc"
