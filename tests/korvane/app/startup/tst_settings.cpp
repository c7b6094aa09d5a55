// The settings, theme and interface-locale holders: applying pushed and fetched settings, the stored
// appearance, the font-size shortcuts against the fake account service.

#include "StartupHarness.h"

#include "FakeAccountService.h"

#include "providers/app/AppProviders.h"
#include "providers/settings/SettingsNotifier.h"
#include "providers/settings/ThemeNotifier.h"

#include <QJsonArray>
#include <QtTest>

using namespace korvane;

// Checks the way of a setting from the account service or the local store into the settings map,
// and from there into the interface locale, the theme mode, the hosts layout and the stored
// preferences. Each row builds its own StartupHarness, so the holders start from nothing, while
// the fake service is shared and reset by init() before each row. SettingsNotifier is the entry
// point in most cases; the harness log, the preferences and the recorded requests show what it
// passed on.
Q_DECLARE_METATYPE(ThemeMode)
Q_DECLARE_METATYPE(SettingsMap)

class TestSettings : public QObject {
    Q_OBJECT

private:
    FakeAccountService _fake;

    // The "fontSize" values the client PUT to "/settings", in order.
    QStringList _fontSizesSent()
    {
        QStringList sent;
        for (const QJsonValue& r : _fake.requests()) {
            const QJsonObject request = r.toObject();
            // The fake records the full path with its "/api" prefix. Checking the method as well
            // keeps the GET requests of a fetch out of the list.
            if (request.value("method").toString() != QLatin1String("PUT") ||
                request.value("path").toString() != QLatin1String("/api/settings"))
                continue;
            const QJsonDocument body = QJsonDocument::fromJson(request.value("body").toString().toUtf8());
            // toString() gives empty text for a missing or non-text value, so a PUT that sent the
            // size as a JSON number would appear as "" and fail the comparison. The size has to
            // travel as text.
            sent << body.object().value("fontSize").toString();
        }
        return sent;
    }

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }

    // Qt Test runs this before each data row too, so faults and recorded requests of one row do
    // not reach the next.
    void init() { QVERIFY(_fake.reset()); }

    void locale_data()
    {
        QTest::addColumn<QString>("language"); // "<absent>": no setting
        QTest::addColumn<QString>("expected"); // "<none>": the operating system's language
        QTest::addRow("english") << "english"
                                 << "en";
        QTest::addRow("german") << "german"
                                << "de";
        QTest::addRow("chinese-simplified carries its script") << "chinese-simplified"
                                                               << "zh_Hans";
        QTest::addRow("uzbek") << "uzbek"
                               << "uz";
        QTest::addRow("capital E is no match") << "English"
                                               << "<none>";
        QTest::addRow("unknown language") << "klingon"
                                          << "<none>";
        QTest::addRow("absent") << "<absent>"
                                << "<none>";
    }

    // The interface locale follows the settings map.
    void locale()
    {
        QFETCH(QString, language);
        QFETCH(QString, expected);
        StartupHarness h(_fake.apiUrl());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        AppLocaleHolder& locale = h.registry->read(appLocaleProvider);
        testwait::await(settings.applyRemote({{QStringLiteral("application_language"), QStringLiteral("french")}}));
        QCOMPARE(locale.value()->toString(), QStringLiteral("fr"));
        if (language != QLatin1String("<absent>")) {
            testwait::await(settings.applyRemote({{QStringLiteral("application_language"), language}}));
        } else {
            // applyRemote merges and cannot take a key away, so the harness that already has
            // "french" is no use for the absent case. A second one that never saw the setting
            // stands in, and the row ends there.
            StartupHarness fresh(_fake.apiUrl());
            QVERIFY(!fresh.registry->read(appLocaleProvider).value());
            return;
        }
        QCOMPARE(locale.value() ? locale.value()->toString() : QStringLiteral("<none>"), expected);
    }

    void applyTheme_data()
    {
        QTest::addColumn<QString>("theme"); // "<none>" for none
        QTest::addColumn<ThemeMode>("expected");
        QTest::addRow("light") << "light" << ThemeMode::Light;
        QTest::addRow("dark") << "dark" << ThemeMode::Dark;
        QTest::addRow("Light with a capital L is dark") << "Light" << ThemeMode::Dark;
        QTest::addRow("system is dark") << "system" << ThemeMode::Dark;
        QTest::addRow("empty is dark") << "" << ThemeMode::Dark;
        QTest::addRow("none is dark") << "<none>" << ThemeMode::Dark;
    }

    void applyTheme()
    {
        QFETCH(QString, theme);
        QFETCH(ThemeMode, expected);
        StartupHarness h(_fake.apiUrl());
        ThemeNotifier& notifier = h.registry->read(themeProvider);
        // Starting from light makes the dark rows meaningful, as otherwise a call that did nothing
        // could pass if the mode was dark already.
        notifier.applyTheme(QStringLiteral("light"));
        notifier.applyTheme(theme == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(theme));
        QCOMPARE(notifier.mode(), expected);
        // setTheme stores the resulting mode, not the text given.
        testwait::await(notifier.setTheme(theme));
        QCOMPARE(
            h.preferences->text(QString::fromLatin1(StorageKeys::theme)),
            std::optional<QString>(expected == ThemeMode::Light ? QStringLiteral("light") : QStringLiteral("dark")));
    }

    void applyRemote_data()
    {
        QTest::addColumn<SettingsMap>("changes");
        QTest::addColumn<QStringList>("expected"); // event log
        QTest::addColumn<QString>("storedTheme");  // "<none>" when nothing stored
        QTest::addColumn<QString>("layout");
        QTest::addRow("empty changes nothing, layout untouched") << SettingsMap{} << QStringList{} << "<none>"
                                                                 << "grid";
        // The test sets the layout to "grid" beforehand. A change that has any entry puts it back
        // to the default layout, which is "tabs" while terminalDefaultLayout is not set, even if
        // the entry has nothing to do with layouts.
        QTest::addRow("without application_theme: theme mode and stored theme stay")
            << SettingsMap{{"fontFamily", "Hack"}} << QStringList{"settings:fontFamily=Hack"} << "<none>"
            << "tabs";
        // The log fixes the order: the settings map is published before the theme mode changes.
        QTest::addRow("theme is published, stored and applied")
            << SettingsMap{{"application_theme", "light"}}
            << QStringList{"settings:application_theme=light", "theme:light"} << "light"
            << "tabs";
        // The map takes the empty text as it is, but the preferences get no theme and the log
        // shows no change of mode.
        QTest::addRow("an empty theme is not stored")
            << SettingsMap{{"application_theme", ""}} << QStringList{"settings:application_theme="} << "<none>"
            << "tabs";
        QTest::addRow("default layout grid switches the hosts section at once")
            << SettingsMap{{"terminalDefaultLayout", "grid"}} << QStringList{"settings:terminalDefaultLayout=grid"}
            << "<none>"
            << "grid";
    }

    void applyRemote()
    {
        QFETCH(SettingsMap, changes);
        QFETCH(QStringList, expected);
        QFETCH(QString, storedTheme);
        QFETCH(QString, layout);
        StartupHarness h(_fake.apiUrl());
        // The user switched the hosts section to the grid for the moment.
        h.registry->read(hostTerminalLayoutProvider).set(QStringLiteral("grid"));
        // Watching starts after the layout was set, so the log compared below covers the call of
        // applyRemote.
        h.watchHolders();
        testwait::await(h.registry->read(settingsProvider).applyRemote(changes));
        QCOMPARE(h.log, expected);
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::theme)).value_or(QStringLiteral("<none>")),
                 storedTheme);
        QCOMPARE(h.registry->read(hostTerminalLayoutProvider).value(), layout);
    }

    // Later values replace earlier ones key by key; other keys stay. The language is stored locally.
    void mergeAndStore()
    {
        StartupHarness h(_fake.apiUrl());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        testwait::await(settings.applyRemote({{"a", "1"}, {"application_language", "russian"}}));
        testwait::await(settings.applyRemote({{"a", "2"}, {"b", "3"}}));
        // The second call has no language, yet the first one's "russian" stays both in the map and
        // in the preferences: a missing key means unchanged, not removed.
        QCOMPARE(settings.state(), (SettingsMap{{"a", "2"}, {"b", "3"}, {"application_language", "russian"}}));
        QCOMPARE(h.preferences->text(QString::fromLatin1(StorageKeys::language)),
                 std::optional<QString>(QStringLiteral("russian")));
    }

    // loadLocal merges the stored appearance and writes nothing back.
    void loadLocal()
    {
        StartupHarness h(_fake.apiUrl());
        h.storePreference(StorageKeys::language, QStringLiteral("turkish"));
        // An empty stored theme counts as none: application_theme must not appear in the merged
        // map at all, not even with empty text.
        h.storePreference(StorageKeys::theme, QString());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        // A value that is there before loadLocal, to show that the stored appearance is merged
        // into the map and does not replace it.
        testwait::await(settings.applyRemote({{"x", "1"}}));
        testwait::await(settings.loadLocal());
        QCOMPARE(settings.state(), (SettingsMap{{"x", "1"}, {"application_language", "turkish"}}));
        QVERIFY(_fake.requests().isEmpty());
    }

    // fetch turns every answer value into text and never fails to its caller.
    void fetch()
    {
        QVERIFY(
            !_fake
                 .override(
                     {{"path", "/api/settings"},
                      {"json",
                       QJsonObject{{"fontSize", 13.5}, {"bell", true}, {"n", QJsonValue::Null}, {"scrollback", 5000}}}})
                 .isEmpty());
        StartupHarness h(_fake.apiUrl());
        h.api->setToken(_fake.signedInToken());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        testwait::await(settings.fetch());
        // Fractions keep their digits, whole numbers get no decimal point, and a JSON null becomes
        // the text "null" instead of dropping the key.
        QCOMPARE(settings.state(),
                 (SettingsMap{{"fontSize", "13.5"}, {"bell", "true"}, {"n", "null"}, {"scrollback", "5000"}}));
        // The accessor reads the number back out of the text "13.5" without rounding it.
        QCOMPARE(settings.fontSize(), 13.5);

        // The second fetch fails with 503. It must return normally, keep the values of the first
        // and leave one report behind.
        QVERIFY(_fake.override({{"path", "/api/settings"}, {"status", 503}}).size() > 0);
        testwait::await(settings.fetch());
        QCOMPARE(settings.state().value("scrollback"), QStringLiteral("5000"));
        QTRY_COMPARE(h.transport->events.size(), 1);
        QCOMPARE(h.transport->events.first().operation, std::optional<QString>(QStringLiteral("settings.fetch")));
    }

    void fontSize_data()
    {
        QTest::addColumn<QString>("fontSize"); // "<absent>": no such setting
        QTest::addColumn<int>("delta");        // 0: reset
        QTest::addColumn<QStringList>("sent");
        // The three rows with halves fit a size whose fraction is dropped before anything else.
        // 13.5 counts as 13, so +1 gives 14 and a reset to 14 is a change worth sending; 14.5
        // counts as 14 already, so a reset has nothing to send.
        QTest::addRow("13.5 +1 sends 14") << "13.5" << 1 << QStringList{"14"};
        QTest::addRow("13.5 reset sends 14") << "13.5" << 0 << QStringList{"14"};
        QTest::addRow("14.5 reset sends nothing") << "14.5" << 0 << QStringList{};
        // 32 and 8 are the ends of the range. A step beyond either end leaves the size as it is,
        // and a size that does not change causes no request.
        QTest::addRow("32 +1 sends nothing") << "32" << 1 << QStringList{};
        QTest::addRow("8 -1 sends nothing") << "8" << -1 << QStringList{};
        QTest::addRow("unparsable counts as 14: reset sends nothing") << "big" << 0 << QStringList{};
        QTest::addRow("unparsable counts as 14: +1 sends 15") << "big" << 1 << QStringList{"15"};
        // A missing size starts from the default of 14 just like an unreadable one, so 14 + 3
        // gives 17.
        QTest::addRow("absent +3 sends 17") << "<absent>" << 3 << QStringList{"17"};
    }

    void fontSize()
    {
        QFETCH(QString, fontSize);
        QFETCH(int, delta);
        QFETCH(QStringList, sent);
        StartupHarness h(_fake.apiUrl());
        h.api->setToken(_fake.signedInToken());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        if (fontSize != QLatin1String("<absent>"))
            testwait::await(settings.applyRemote({{QStringLiteral("fontSize"), fontSize}}));
        // Drops what the preparation may have caused, so the list below holds the requests of the
        // shortcut alone.
        QVERIFY(_fake.clearRequests());
        testwait::await(delta == 0 ? settings.resetFontSize() : settings.bumpFontSize(delta));
        QCOMPARE(_fontSizesSent(), sent);
        // After a successful update the local map has the same text that was sent, without another
        // fetch.
        if (!sent.isEmpty())
            QCOMPARE(settings.state().value(QStringLiteral("fontSize")), sent.last());
    }

    // A failed update leaves the map as it was and reaches the caller.
    void updateFailure()
    {
        QVERIFY(!_fake.override({{"method", "PUT"}, {"path", "/api/settings"}, {"status", 500}}).isEmpty());
        StartupHarness h(_fake.apiUrl());
        h.api->setToken(_fake.signedInToken());
        SettingsNotifier& settings = h.registry->read(settingsProvider);
        QVERIFY_THROWS_EXCEPTION(ApiException, testwait::await(settings.update({{"fontSize", "20"}})));
        // The map was empty before, so a "20" in it would mean that the change was merged before
        // the service had accepted it.
        QVERIFY(settings.state().isEmpty());
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
