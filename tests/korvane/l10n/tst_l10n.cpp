// Localized texts: the language setting and locale resolution, the generated catalogues checked against
// their JSON files, the rows and invariants every language must keep, verbatim arguments, the localization
// scope, and Qt's own translations.

#include "l10n/AppLocale.h"
#include "l10n/LocalizationScope.h"
#include "l10n/QtTranslations.h"
#include "l10n/generated/AppLocalizationsLanguages.h"
#include "l10n/generated/AppLocalizationsMembers.h"

#include "TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using namespace korvane;

namespace {

// The supported locales in the application's order.
const QStringList kAllLanguages{"de", "en", "es", "fr", "ru", "tr", "uz", "zh"};

// Stops the whole test program on a bad tag, since that is an error in the test data and not a
// result. Tests that expect a tag to be refused call AppLocale::fromTag() themselves.
AppLocale tag(const QString& text)
{
    const auto locale = AppLocale::fromTag(text);
    if (!locale)
        qFatal("bad locale tag in test data: %s", qPrintable(text));
    return *locale;
}

// Keeps the order, which carries meaning on both sides of the resolution: preference for the
// system's languages, and the last resort for the supported ones, of which the first wins when
// nothing matches.
QList<AppLocale> tags(const QStringList& texts)
{
    QList<AppLocale> locales;
    for (const QString& text : texts)
        locales.append(tag(text));
    return locales;
}

// Language codes alone; a script or country in a supported locale would be dropped here. Several
// data functions build their rows from this list, so a new language is covered by them without a
// new row.
QStringList supportedLanguages()
{
    QStringList codes;
    for (const AppLocale& locale : AppLocalizations::supportedLocales())
        codes.append(locale.languageCode);
    return codes;
}

// A linear search over the generated table, giving a reference into it. qFatal() does not return,
// so a misspelt key in the test data ends the program and the function needs no value after it.
const AppLocalizationsMember& member(const QString& key)
{
    for (const AppLocalizationsMember& m : appLocalizationsMembers()) {
        if (key == QLatin1String(m.key))
            return m;
    }
    qFatal("no member %s", qPrintable(key));
}

// Looks the text up by its key at run time, through the member table, instead of calling the
// generated method. The arguments must stand in the order of argumentNames. An unsupported
// language throws out of lookupAppLocalizations().
QString text(const QString& language, const QString& key, const QStringList& arguments = {})
{
    const auto texts = lookupAppLocalizations(AppLocale{language, {}, {}});
    return member(key).text(*texts, arguments);
}

// The member's arguments filled with their own placeholders ("{name}"); a count becomes 3.
QStringList selfArguments(const AppLocalizationsMember& m)
{
    // For cannotDeleteTeamWithMembers, whose arguments are name and count, this gives "{name}" and
    // "3". The filled text then equals its template again, apart from the count, and can be
    // compared with the JSON text directly. A count is a number and cannot carry its braces.
    QStringList arguments;
    for (const QString& name : m.argumentNames)
        arguments.append(name == u"count" ? QStringLiteral("3") : u'{' + name + u'}');
    return arguments;
}

QJsonObject catalogue(const QString& language)
{
    QFile file(testpaths::sourceDir() + "/korvane/l10n/app_" + language + ".json");
    // An unreadable file gives an empty object, not an error; generatedTextsMatchCatalogues()
    // notices it by the number of keys, 0 instead of 591.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The text is written with its placeholders in braces, as in the catalogue. exactTexts() turns
// {count} into 3 before comparing, so the rows need not.
struct TellingRow {
    const char* language;
    const char* key;
    QString text;
};

} // namespace

class TestL10n : public QObject {
    Q_OBJECT

private slots:
    void settingToLocale_data();
    void settingToLocale();
    void localeTags_data();
    void localeTags();
    void resolution_data();
    void resolution();
    void cLocaleShowsEnglish();
    void delegate_data();
    void delegate();
    void unsupportedLocale_data();
    void unsupportedLocale();

    void catalogueShape();
    void generatedTextsMatchCatalogues_data();
    void generatedTextsMatchCatalogues();
    void exactTexts_data();
    void exactTexts();
    void invariants_data();
    void invariants();
    void argumentsVerbatim_data();
    void argumentsVerbatim();

    void scopeFindsNearestLanguage();
    void scopeReloadsOnlyOnChange();

    void qtTranslations_data();
    void qtTranslations();
    void qtTranslationsRemovedOnChangeAndDestruction();
};

// The known values are exact words, lower case and in English. A value that is not one of them, be
// it "French" or the code "de", gives no locale and leaves the choice to the system.
void TestL10n::settingToLocale_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("locale"); // empty: none, the system decides

    QTest::addRow("english") << "english"
                             << "en";
    QTest::addRow("spanish") << "spanish"
                             << "es";
    QTest::addRow("french") << "french"
                            << "fr";
    QTest::addRow("german") << "german"
                            << "de";
    QTest::addRow("russian") << "russian"
                             << "ru";
    QTest::addRow("uzbek") << "uzbek"
                           << "uz";
    QTest::addRow("turkish") << "turkish"
                             << "tr";
    QTest::addRow("chinese-simplified carries the Hans script") << "chinese-simplified"
                                                                << "zh_Hans";
    QTest::addRow("French with a capital F is unknown") << "French"
                                                        << "";
    QTest::addRow("another language is unknown") << "italian"
                                                 << "";
    QTest::addRow("a language code is not a setting value") << "de"
                                                            << "";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("absent") << QString() << "";
}

void TestL10n::settingToLocale()
{
    QFETCH(QString, setting);
    QFETCH(QString, locale);
    const auto result = localeFromApplicationLanguage(setting);
    // nullopt and an empty locale column meet here: a null QString equals an empty one in Qt, so
    // the same comparison serves both kinds of row. The "absent" row likewise reaches the function
    // as a null text.
    QCOMPARE(result ? result->toString() : QString(), locale);
}

// Both spellings are accepted, hyphens and underscores, and come out in one form: language in
// lower case, script capitalised, country in upper case, joined by underscores. "ZH-hans-cn"
// becomes "zh_Hans_CN". What follows the country, such as a codeset, a modifier or an extension,
// is dropped.
void TestL10n::localeTags_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("locale"); // empty: not a locale

    QTest::addRow("bare language") << "de"
                                   << "de";
    QTest::addRow("BCP 47 with country") << "en-US"
                                         << "en_US";
    QTest::addRow("BCP 47 with script and country") << "zh-Hant-TW"
                                                    << "zh_Hant_TW";
    QTest::addRow("POSIX with codeset") << "de_DE.UTF-8"
                                        << "de_DE";
    QTest::addRow("POSIX with modifier") << "sr_RS@latin"
                                         << "sr_RS";
    QTest::addRow("numeric region") << "es-419"
                                    << "es_419";
    QTest::addRow("case is normalised") << "ZH-hans-cn"
                                        << "zh_Hans_CN";
    QTest::addRow("extensions are ignored") << "de-DE-u-co-phonebk"
                                            << "de_DE";
    // "C" and "POSIX" are names of locales but not of languages. fromTag() must refuse them, or
    // the resolution would be handed a language that no catalogue could match.
    QTest::addRow("C locale names no language") << "C"
                                                << "";
    QTest::addRow("POSIX names no language") << "POSIX"
                                             << "";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("empty subtag") << "en--US"
                                  << "";
}

void TestL10n::localeTags()
{
    QFETCH(QString, tag);
    QFETCH(QString, locale);
    const auto result = AppLocale::fromTag(tag);
    QCOMPARE(result ? result->toString() : QString(), locale);
}

void TestL10n::resolution_data()
{
    QTest::addColumn<QString>("setting");       // null: no setting stored
    QTest::addColumn<QStringList>("system");    // the system's preferred languages, in order
    QTest::addColumn<QStringList>("supported"); // empty: the application's languages (resolveInterfaceLocale)
    QTest::addColumn<QString>("expected");

    // A null QString, as opposed to an empty one: resolution() takes null to mean that no setting
    // is stored, and then does not call localeFromApplicationLanguage() at all.
    const QString none;
    // The setting gives zh_Hans, which is not in the supported list; the result is the supported
    // zh, matched by language and without the script.
    QTest::addRow("setting chinese-simplified resolves to zh")
        << "chinese-simplified" << QStringList{"en-US"} << QStringList{} << "zh";
    // A known setting is the one preferred locale; the system's list is not mixed in behind it.
    QTest::addRow("setting german wins over the system")
        << "german" << QStringList{"en-US", "fr-FR"} << QStringList{} << "de";
    QTest::addRow("setting French with capital F: system decides")
        << "French" << QStringList{"es-ES"} << QStringList{} << "es";
    QTest::addRow("setting italian: system decides") << "italian" << QStringList{"fr-CA"} << QStringList{} << "fr";
    QTest::addRow("system simplified Chinese") << none << QStringList{"zh-Hans-CN"} << QStringList{} << "zh";
    QTest::addRow("system traditional Chinese, Taiwan") << none << QStringList{"zh-Hant-TW"} << QStringList{} << "zh";
    QTest::addRow("system Chinese, Hong Kong") << none << QStringList{"zh-HK"} << QStringList{} << "zh";
    // German heads the supported list, so the plain rule, the first supported when nothing
    // matches, would give "de". resolveInterfaceLocale() has to end in English instead, both for a
    // list without a match and for an empty one. The row with de-AT makes sure that a real wish
    // for German is not turned into English along with it.
    QTest::addRow("system Italian only: English") << none << QStringList{"it-IT"} << QStringList{} << "en";
    QTest::addRow("system Portuguese (Brazil) only: English") << none << QStringList{"pt-BR"} << QStringList{} << "en";
    QTest::addRow("system English (US) only") << none << QStringList{"en-US"} << QStringList{} << "en";
    // The order of preference outweighs the closeness of the match: fr-CA matches fr by language
    // alone, and still beats "en", which would match exactly.
    QTest::addRow("French (Canada) then English: French")
        << none << QStringList{"fr-CA", "en"} << QStringList{} << "fr";
    QTest::addRow("English (UK) then English (US): English on the second entry")
        << none << QStringList{"en-GB", "en-US"} << QStringList{} << "en";
    QTest::addRow("empty system list (a C or POSIX locale): English") << none << QStringList{} << QStringList{} << "en";
    QTest::addRow("German preferred keeps German") << none << QStringList{"de-AT"} << QStringList{} << "de";
    QTest::addRow("unsupported then German: German") << none << QStringList{"it-IT", "de"} << QStringList{} << "de";
    QTest::addRow("unsupported first, supported later")
        << none << QStringList{"it-IT", "es-MX"} << QStringList{} << "es";
    QTest::addRow("bare supported code matches exactly") << none << QStringList{"uz"} << QStringList{} << "uz";
    QTest::addRow("Turkish with a region") << none << QStringList{"tr-TR"} << QStringList{} << "tr";

    // The general rule, with supported locales that carry a script or a country.
    const QStringList regional{"de", "pt_BR", "en_US", "zh_Hant"};
    // These rows go to resolveLocale() directly, from the closest kind of match to the loosest:
    // the whole tag, language with script, language with country, language alone, country alone.
    // So pt-PT takes pt_BR for its language although the country differs, and xx-BR takes the same
    // one for its country.
    QTest::addRow("exact match returns the preferred locale") << none << QStringList{"en-US"} << regional << "en_US";
    QTest::addRow("language and script match") << none << QStringList{"zh-Hant-HK"} << regional << "zh_Hant";
    QTest::addRow("language and country match") << none << QStringList{"pt-BR", "en"} << regional << "pt_BR";
    QTest::addRow("language only match") << none << QStringList{"pt-PT"} << regional << "pt_BR";
    QTest::addRow("country only match as last resort") << none << QStringList{"xx-BR", "it-IT"} << regional << "pt_BR";
    // A country match is held back until no later preference matches by language: xx-BR would give
    // pt_BR, but en-GB, second in the list, gives en_US.
    QTest::addRow("language match beats an earlier country match")
        << none << QStringList{"xx-BR", "en-GB"} << regional << "en_US";
    QTest::addRow("nothing matches: the first supported") << none << QStringList{"it-IT"} << regional << "de";
}

void TestL10n::resolution()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, system);
    QFETCH(QStringList, supported);
    QFETCH(QString, expected);

    const auto chosen = setting.isNull() ? std::nullopt : localeFromApplicationLanguage(setting);
    if (supported.isEmpty()) {
        // The application's own path: setting or system languages against the generated languages.
        QCOMPARE(resolveInterfaceLocale(chosen, tags(system)).toString(), expected);
    } else {
        const QList<AppLocale> preferred = chosen ? QList<AppLocale>{*chosen} : tags(system);
        QCOMPARE(resolveLocale(preferred, tags(supported)).toString(), expected);
    }
}

// The tests run as a minimal Linux install does (LANG=C.UTF-8): the system names no language.
void TestL10n::cLocaleShowsEnglish()
{
    // The next check depends on the process environment, so this one comes first: with another
    // LANG, the failure points at the way the test was started and not at the resolution.
    QCOMPARE(qgetenv("LANG"), QByteArray("C.UTF-8"));
    QCOMPARE(resolveInterfaceLocale(std::nullopt, systemPreferredLocales()).toString(), u"en"_qs);
}

void TestL10n::delegate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("supported");

    QTest::addRow("Portuguese is not supported") << "pt" << false;
    QTest::addRow("an unknown language is not supported") << "xx" << false;
    // The country CH is put on every language, fitting or not, to show that the country plays no
    // part in the support check.
    for (const QString& code : supportedLanguages()) {
        QTest::addRow("%s is supported", qPrintable(code)) << code << true;
        QTest::addRow("%s with a country is supported", qPrintable(code)) << code + "-CH" << true;
    }
    QTest::addRow("Chinese with script Hant is supported") << "zh-Hant" << true;
}

void TestL10n::delegate()
{
    QFETCH(QString, locale);
    QFETCH(bool, supported);
    const AppLocale appLocale = tag(locale);
    QCOMPARE(AppLocalizations::delegate.isSupported(appLocale), supported);
    // A new delegate carries nothing that differs, so replacing one by another must not cause the
    // texts to load again.
    QVERIFY(!AppLocalizations::delegate.shouldReload(AppLocalizationsDelegate{}));
    if (supported) {
        // Loading is tried for supported locales only; the failure for others is the subject of
        // unsupportedLocale(). appName serves as the probe because it reads the same in all
        // languages, which invariants() checks.
        const auto texts = AppLocalizations::delegate.load(appLocale);
        QVERIFY(texts);
        QCOMPARE(texts->appName(), u"Korvane"_qs);
    }
}

// The second column is the normal form with underscores, which the error text and the error's
// locale() both use, whatever separator came in.
void TestL10n::unsupportedLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("shown");

    QTest::addRow("language only") << "pt"
                                   << "pt";
    QTest::addRow("with country") << "pt-BR"
                                  << "pt_BR";
    QTest::addRow("with script and country") << "sr-Latn-RS"
                                             << "sr_Latn_RS";
}

void TestL10n::unsupportedLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, shown);
    try {
        lookupAppLocalizations(tag(locale));
        // Reached when nothing was thrown; without it a lookup that silently fell back to another
        // language would pass.
        QFAIL("an unsupported locale was loaded");
    } catch (const UnsupportedLocaleError& e) {
        const QString message = QString::fromUtf8(e.what());
        const QString head = "AppLocalizations.delegate failed to load unsupported locale \"" + shown + "\". ";
        QVERIFY2(message.startsWith(head), qPrintable(message));
        // The rest of the message may be reworded freely: it has to be more than 20 characters
        // long and end with a full stop.
        QVERIFY2(message.size() > head.size() + 20 && message.endsWith(u'.'), qPrintable(message));
        QCOMPARE(e.locale().toString(), shown);
    }
}

void TestL10n::catalogueShape()
{
    // 591 keys, 83 of them with arguments; every argument is a text except the counts.
    const auto& members = appLocalizationsMembers();
    // Exact counts: adding or removing a key means changing 591 here and in
    // generatedTextsMatchCatalogues(), and 83 as well if the key takes arguments.
    QCOMPARE(int(members.size()), 591);
    int withArguments = 0;
    for (const AppLocalizationsMember& m : members) {
        if (!m.argumentNames.isEmpty())
            ++withArguments;
    }
    QCOMPARE(withArguments, 83);
    // The names stand in the order in which the member's text() takes the values: "Ops" before
    // "0".
    QCOMPARE(member("cannotDeleteTeamWithMembers").argumentNames, (QStringList{"name", "count"}));

    // The eight languages, in the order of locale resolution: German first, the fallback.
    QCOMPARE(supportedLanguages(), kAllLanguages);
}

void TestL10n::generatedTextsMatchCatalogues_data()
{
    QTest::addColumn<QString>("language");
    for (const QString& code : supportedLanguages())
        QTest::addRow("%s", qPrintable(code)) << code;
}

void TestL10n::generatedTextsMatchCatalogues()
{
    // Every member returns exactly its catalogue text: nothing lost or mangled between JSON and C++.
    QFETCH(QString, language);
    const QJsonObject json = catalogue(language);
    // Guards the side that the loop cannot see: a key in the JSON without a generated member
    // breaks the count, while a member without a JSON key is compared with an empty text below. An
    // unreadable file stops here too.
    QCOMPARE(json.size(), 591);
    const auto texts = lookupAppLocalizations(AppLocale{language, {}, {}});
    // Mismatches are collected, so one run names every wrong text of a language instead of
    // stopping at the first.
    QStringList mismatches;
    for (const AppLocalizationsMember& m : appLocalizationsMembers()) {
        const QString expected = json.value(QLatin1String(m.key)).toString().replace(u"{count}"_qs, u"3"_qs);
        const QString actual = m.text(*texts, selfArguments(m));
        // One arg() call with three values fills the markers in a single pass. Chained calls would
        // also replace a "%1" that came in with a text.
        if (actual != expected)
            mismatches.append(QString("%1: %2 != %3").arg(QLatin1String(m.key), actual, expected));
    }
    QCOMPARE(mismatches, QStringList{});
}

void TestL10n::exactTexts_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // These texts are a second source beside the JSON files. A wrong change made in a catalogue
    // passes generatedTextsMatchCatalogues() once the C++ is generated again, but fails here. A
    // wanted change of such a text has to be made in this table as well.
    const TellingRow rows[] = {
        // English templates and texts whose exact form matters (ellipsis, dots, case).
        {"en", "enterCodeSentToEmail", QStringLiteral("Enter the 6-digit code we sent to {email}.")},
        {"en", "dashboardWelcome", QStringLiteral("Welcome, {name}")},
        {"en", "confirmRunSnippet", QStringLiteral("Run snippet \"{name}\"?")},
        {"en", "connectedToHost", QStringLiteral("Connected to {host}")},
        {"en", "expires", QStringLiteral("Expires: {date}")},
        {"en", "mobileDeviceCannotBeAdded",
         QStringLiteral("{device} is a phone or tablet. Mobile devices cannot host an SSH server, so they cannot be "
                        "added as a host.")},
        {"en", "removeHostFromGroup", QStringLiteral("Remove \"{name}\" from its group?")},
        {"en", "removeMachineFromNetwork", QStringLiteral("Remove \"{name}\" from your network?")},
        {"en", "deleteTabMessage", QStringLiteral("Delete tab \"{name}\"?")},
        {"en", "deleteWorkspaceMessage", QStringLiteral("Delete workspace \"{name}\"?")},
        {"en", "deleteFailed", QStringLiteral("Delete failed: {error}")},
        {"en", "deletePortForward", QStringLiteral("Delete port forward \"{name}\"?")},
        {"en", "downloadFailed", QStringLiteral("Download failed: {error}")},
        {"en", "duplicatePortForward", QStringLiteral("Duplicate port forward \"{name}\"?")},
        {"en", "failed", QStringLiteral("Failed: {error}")},
        {"en", "remoteHostLabel", QStringLiteral("Remote — {host}")},
        {"en", "transferFailed", QStringLiteral("Transfer failed: {error}")},
        {"en", "uploadFailed", QStringLiteral("Upload failed: {error}")},
        {"en", "cannotDeleteTeamWithMembers",
         QStringLiteral("Cannot delete team \"{name}\". Please remove all {count} member(s) first.")},
        {"en", "deleteTeamConfirm", QStringLiteral("Delete team \"{name}\"? This cannot be undone.")},
        {"en", "leaveTeam", QStringLiteral("Leave team \"{name}\"?")},
        {"en", "checkingForUpdates", QStringLiteral("Checking for updates…")},
        {"en", "connecting", QStringLiteral("Connecting...")},
        {"en", "or", QStringLiteral("OR")},
        {"en", "local", QStringLiteral("LOCAL")},
        {"en", "admin", QStringLiteral("admin")},
        {"en", "dashboardWelcomeNoName", QStringLiteral("Welcome")},
        {"en", "validPortRequired", QStringLiteral("Enter a valid port number (1-65535)")},
        {"en", "invalidPrivateKeyFormat", QStringLiteral("Invalid private key format (missing BEGIN/END)")},
        // The rows every translation must read exactly.
        {"ru", "name", QStringLiteral("Название")},  // a thing's name (host, key) ...
        {"ru", "personName", QStringLiteral("Имя")}, // ... and a person's, on the sign-up form
        {"zh", "personName", QStringLiteral("姓名")},
        {"de", "cancel", QStringLiteral("Abbrechen")},
        {"es", "cancel", QStringLiteral("Cancelar")},
        {"fr", "cancel", QStringLiteral("Annuler")},
        {"ru", "cancel", QStringLiteral("Отмена")},
        {"tr", "cancel", QStringLiteral("İptal")},
        {"uz", "cancel", QStringLiteral("Bekor qilish")},
        {"zh", "cancel", QStringLiteral("取消")},
        {"de", "masterPasswordMinLength", QStringLiteral("Das Master-Passwort muss mindestens 8 Zeichen lang sein.")},
        {"es", "masterPasswordMinLength", QStringLiteral("La contraseña maestra debe tener al menos 8 caracteres.")},
        {"fr", "masterPasswordMinLength",
         QStringLiteral("Le mot de passe principal doit comporter au moins 8 caractères.")},
        {"ru", "masterPasswordMinLength", QStringLiteral("Мастер-пароль должен содержать не менее 8 символов.")},
        {"tr", "masterPasswordMinLength", QStringLiteral("Ana şifre en az 8 karakterden oluşmalıdır.")},
        {"uz", "masterPasswordMinLength", QStringLiteral("Asosiy parol kamida 8 ta belgidan iborat bo'lishi kerak.")},
        {"zh", "masterPasswordMinLength", QStringLiteral("主密码必须至少为 8 个字符。")},
        {"de", "connectedToHost", QStringLiteral("Verbunden mit {host}")},
        {"es", "connectedToHost", QStringLiteral("Conectado a {host}")},
        {"fr", "connectedToHost", QStringLiteral("Connecté à {host}")},
        {"ru", "connectedToHost", QStringLiteral("Подключено к {host}")},
        {"tr", "connectedToHost", QStringLiteral("{host} bağlantısı kuruldu")},
        {"uz", "connectedToHost", QStringLiteral("{host} ga ulandi")},
        {"zh", "connectedToHost", QStringLiteral("已连接到 {host}")},
        {"de", "leaveTeam", QStringLiteral("Team „{name}“ verlassen?")},
        {"es", "leaveTeam", QStringLiteral("¿Dejar el equipo \"{name}\"?")},
        {"fr", "leaveTeam", QStringLiteral("Quitter l'équipe \"{name}\"\u00A0?")},
        {"ru", "leaveTeam", QStringLiteral("Покинуть команду «{name}»?")},
        {"tr", "leaveTeam", QStringLiteral("{name} ekibinden ayrılmak mı istiyorsunuz?")},
        {"uz", "leaveTeam", QStringLiteral("{name} jamoasini tark etasizmi?")},
        {"zh", "leaveTeam", QStringLiteral("离开“{name}”团队吗？")},
        {"de", "cannotDeleteTeamWithMembers",
         QStringLiteral("Team \"{name}\" kann nicht gelöscht werden. Entfernen Sie zuerst {count} Mitglied(er).")},
        {"es", "cannotDeleteTeamWithMembers",
         QStringLiteral("No se puede eliminar el equipo \"{name}\". Primero elimina {count} miembro(s).")},
        {"fr", "cannotDeleteTeamWithMembers",
         QStringLiteral("Impossible de supprimer l’équipe \"{name}\". Supprimez d’abord {count} membre(s).")},
        {"ru", "cannotDeleteTeamWithMembers",
         QStringLiteral("Нельзя удалить команду \"{name}\". Сначала удалите всех участников: {count}.")},
        {"tr", "cannotDeleteTeamWithMembers",
         QStringLiteral("{name} takımı silinemez. Önce {count} üye(yi) kaldırın.")},
        {"uz", "cannotDeleteTeamWithMembers",
         QStringLiteral("{name} jamoasini o‘chirib bo‘lmaydi. Avval {count} ta a’zoni olib tashlang.")},
        {"zh", "cannotDeleteTeamWithMembers", QStringLiteral("无法删除团队“{name}”。请先移除 {count} 个成员。")},
        {"de", "deleteFailed", QStringLiteral("Löschen fehlgeschlagen: {error}")},
        {"es", "deleteFailed", QStringLiteral("Error al eliminar: {error}")},
        {"fr", "deleteFailed", QStringLiteral("Échec de la suppression\u00A0: {error}")},
        {"ru", "deleteFailed", QStringLiteral("Ошибка удаления: {error}")},
        {"tr", "deleteFailed", QStringLiteral("Silme başarısız oldu: {error}")},
        {"uz", "deleteFailed", QStringLiteral("Oʻchirish amalga oshmadi: {error}")},
        // Words that read as something else: a team as a command, a conversation as a session, disabled as
        // deleted; a host's or key's name is a title, not a person's name.
        {"ru", "name", QStringLiteral("Название")},
        {"ru", "resetVaultWarning",
         QStringLiteral("Это не восстановит ваш мастер-пароль. Из аккаунта будут удалены зашифрованные хосты, "
                        "SSH-ключи, сниппеты, правила проброса портов, команды (группы участников) и записи об "
                        "общем доступе.")},
        {"zh", "unreadConversations", QStringLiteral("未读对话")},
        {"uz", "disabled", QStringLiteral("Faolsizlantirilgan")},
        {"en", "unlockVaultBeforeTestingHosts", QStringLiteral("Unlock your vault before testing hosts.")},
        {"de", "resetConfirmWord", QStringLiteral("RESET")},
        {"en", "resetConfirmWord", QStringLiteral("RESET")},
        {"es", "resetConfirmWord", QStringLiteral("RESET")},
        {"fr", "resetConfirmWord", QStringLiteral("RESET")},
        {"ru", "resetConfirmWord", QStringLiteral("RESET")},
        {"tr", "resetConfirmWord", QStringLiteral("RESET")},
        {"uz", "resetConfirmWord", QStringLiteral("RESET")},
        {"zh", "resetConfirmWord", QStringLiteral("RESET")},
    };
    for (const TellingRow& row : rows)
        QTest::addRow("%s %s", row.key, row.language) << row.language << row.key << row.text;
}

void TestL10n::exactTexts()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const AppLocalizationsMember& m = member(key);
    // The Spanish row turns "Primero elimina {count} miembro(s)." into "Primero elimina 3
    // miembro(s).", with the same 3 that selfArguments() passes.
    QCOMPARE(text(language, key, selfArguments(m)), QString(expected).replace(u"{count}"_qs, u"3"_qs));
}

// The texts are already looked up here, and invariants() merely compares them, so a language that
// fails to load breaks this function and not a single row.
void TestL10n::invariants_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");

    for (const QString& code : supportedLanguages()) {
        const auto t = lookupAppLocalizations(AppLocale{code, {}, {}});
        const auto en = lookupAppLocalizations(AppLocale{u"en"_qs, {}, {}});
        const char* c = qPrintable(code);
        QTest::addRow("appName is Korvane: %s", c) << code << t->appName() << "Korvane";
        QTest::addRow("commandLine stays English: %s", c) << code << t->commandLine() << "Command Line";
        QTest::addRow("emailPlaceholder as in English: %s", c)
            << code << t->emailPlaceholder() << en->emailPlaceholder();
        QTest::addRow("korvaneApp: %s", c)
            << code << t->korvaneApp() << (code == u"ru" ? u"Приложение Korvane"_qs : u"Korvane App"_qs);
        // Two keys with one wording: they are compared with each other and not with a fixed text,
        // so the translation may change as long as both change together.
        QTest::addRow("resetPassword equals resetPasswordAction: %s", c)
            << code << t->resetPassword() << t->resetPasswordAction();
        // Turkish is the exception to the rule in the other branch: its two texts differ by the
        // capital of the second word, so each is checked by itself.
        if (code == u"tr") {
            QTest::addRow("addGroup: tr") << code << t->addGroup() << "Grup Ekle";
            QTest::addRow("addGroupTitle: tr") << code << t->addGroupTitle() << "Grup ekle";
        } else {
            QTest::addRow("addGroup equals addGroupTitle: %s", c) << code << t->addGroup() << t->addGroupTitle();
        }
        QTest::addRow("ok: %s", c) << code << t->ok() << (code == u"zh" ? u"确定"_qs : u"OK"_qs);
        QTest::addRow("sudo command stays a command: %s", c)
            << code << t->sudoRestartNginx() << "sudo systemctl restart nginx";
        // This condition and the next list the languages bound to the English word. For the others
        // nothing is checked, neither that they translate it nor that they do not.
        if (code == u"fr" || code == u"uz" || code == u"en")
            QTest::addRow("Production stays English: %s", c) << code << t->production() << "Production";
        if (code == u"es" || code == u"fr" || code == u"en")
            QTest::addRow("LOCAL stays English: %s", c) << code << t->local() << "LOCAL";
        // The columns are texts, so the truth value is passed as "1" or "0". English is left out
        // because it would be compared with itself.
        if (code != u"en")
            QTest::addRow("cancel is translated: %s", c) << code << QString::number(t->cancel() != en->cancel()) << "1";
    }
}

void TestL10n::invariants()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// An argument goes into the text as it is: no trimming, escaping, number formatting or second
// round of substitution. The rows use values that a careless substitution would alter.
void TestL10n::argumentsVerbatim_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::addRow("empty name leaves two quotes side by side") << "en"
                                                               << "leaveTeam" << QStringList{""} << "Leave team \"\"?";
    QTest::addRow("quotes inside a quoted name")
        << "en"
        << "leaveTeam" << QStringList{"say \"hi\" 'x'"} << "Leave team \"say \"hi\" 'x'\"?";
    // The inserted value contains "{name}", the very placeholder of this text. Filling must not
    // run over the result again, or it would find the marker once more and put the value inside
    // itself.
    QTest::addRow("braces and a placeholder-like name are not expanded")
        << "en"
        << "confirmRunSnippet" << QStringList{"{name} {count} {}"} << "Run snippet \"{name} {count} {}\"?";
    QTest::addRow("line breaks and tabs kept")
        << "en"
        << "connectedToHost" << QStringList{"a\nb\r\n\tc"} << "Connected to a\nb\r\n\tc";
    // A text built with chained QString::arg() calls could take the "%1" of a value for a marker
    // of its own.
    QTest::addRow("percent markers are not rewritten")
        << "en"
        << "deleteFailed" << QStringList{"%1 %2 %%"} << "Delete failed: %1 %2 %%";
    QTest::addRow("backslashes and markup kept")
        << "en"
        << "transferFailed" << QStringList{R"(C:\tmp\n <b>&amp;</b>)"} << R"(Transfer failed: C:\tmp\n <b>&amp;</b>)";
    // Three spaces follow the dash: one belongs to the text, two to the argument.
    QTest::addRow("surrounding spaces not trimmed")
        << "en"
        << "remoteHostLabel" << QStringList{"  db1  "} << "Remote —   db1  ";
    QTest::addRow("argument at the start of the text") << "en"
                                                       << "mobileDeviceCannotBeAdded" << QStringList{"Pixel \"7\""}
                                                       << "Pixel \"7\" is a phone or tablet. Mobile devices cannot "
                                                          "host an SSH server, so they cannot be added as a host.";
    // Counts come as digits in a text here, as in each call through the member table. There is no
    // special wording for 0 or 1 and no separator in 1234567; the "(s)" stays.
    QTest::addRow("count 0 stands as the digit 0")
        << "en"
        << "cannotDeleteTeamWithMembers" << QStringList{"Ops", "0"}
        << "Cannot delete team \"Ops\". Please remove all 0 member(s) first.";
    QTest::addRow("count 1 still says member(s)") << "en"
                                                  << "cannotDeleteTeamWithMembers" << QStringList{"Ops", "1"}
                                                  << "Cannot delete team \"Ops\". Please remove all 1 member(s) first.";
    QTest::addRow("large count without grouping")
        << "en"
        << "cannotDeleteTeamWithMembers" << QStringList{"Ops", "1234567"}
        << "Cannot delete team \"Ops\". Please remove all 1234567 member(s) first.";
    QTest::addRow("German count 0") << "de"
                                    << "cannotDeleteTeamWithMembers" << QStringList{"Ops", "0"}
                                    << "Team \"Ops\" kann nicht gelöscht werden. Entfernen Sie zuerst 0 Mitglied(er).";
    // The quotes of the name stand directly next to those of the template, and neither pair is
    // escaped or merged with the other.
    QTest::addRow("German count 1 with a quote in the name")
        << "de"
        << "cannotDeleteTeamWithMembers" << QStringList{"\"A\"", "1"}
        << "Team \"\"A\"\" kann nicht gelöscht werden. Entfernen Sie zuerst 1 Mitglied(er).";
    QTest::addRow("German low-high quotes around a name with braces")
        << "de"
        << "leaveTeam" << QStringList{"{x}\n"} << "Team „{x}\n“ verlassen?";
    QTest::addRow("Spanish argument with a newline")
        << "es"
        << "deleteFailed" << QStringList{"línea 1\nlínea 2"} << "Error al eliminar: línea 1\nlínea 2";
    QTest::addRow("French count 1 and quotes")
        << "fr"
        << "cannotDeleteTeamWithMembers" << QStringList{"l'\"équipe\"", "1"}
        << "Impossible de supprimer l’équipe \"l'\"équipe\"\". Supprimez d’abord 1 membre(s).";
    QTest::addRow("the English date text is not reformatted")
        << "en"
        << "expires" << QStringList{"2026-12-14T14:00:00Z"} << "Expires: 2026-12-14T14:00:00Z";
    QTest::addRow("an e-mail address with a plus sign") << "en"
                                                        << "enterCodeSentToEmail" << QStringList{"a+b@example.com"}
                                                        << "Enter the 6-digit code we sent to a+b@example.com.";
}

void TestL10n::argumentsVerbatim()
{
    QFETCH(QString, language);
    QFETCH(QString, key);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(text(language, key, arguments), expected);
}

void TestL10n::scopeFindsNearestLanguage()
{
    // Declared from parent to child, so they are destroyed from child to parent. In the other
    // order the window would delete children that live on the stack.
    QObject window;
    QObject panel(&window);
    QObject button(&panel);

    // No scope in the chain of parents, and no object at all: both are errors of the caller and
    // throw logic_error, without a fallback to some default language.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(&button));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(nullptr));

    // The scope attaches by being a child of the object, which also deletes it. The button finds
    // it two levels up, and the window finds it on itself.
    new LocalizationScope(AppLocale{u"de"_qs, {}, {}}, &window);
    QCOMPARE(AppLocalizations::of(&button).cancel(), u"Abbrechen"_qs);
    QCOMPARE(AppLocalizations::of(&window).cancel(), u"Abbrechen"_qs);

    // A scope lower down overrides the root's language for its subtree only.
    new LocalizationScope(AppLocale{u"fr"_qs, {}, {}}, &panel);
    // The search stops at the nearest scope: the button reaches the panel's before the window's.
    // The window is above the panel and keeps German.
    QCOMPARE(AppLocalizations::of(&button).cancel(), u"Annuler"_qs);
    QCOMPARE(AppLocalizations::of(&window).cancel(), u"Abbrechen"_qs);

    // An object detached from the tree no longer finds a scope.
    QObject orphan;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, AppLocalizations::of(&orphan));
}

void TestL10n::scopeReloadsOnlyOnChange()
{
    QObject window;
    auto* scope =
        new LocalizationScope(resolveInterfaceLocale(localeFromApplicationLanguage(u"german"_qs), {}), &window);
    QSignalSpy changed(scope, &LocalizationScope::localeChanged);
    // The address identifies the loaded texts: an unchanged one shows that setting the same
    // language again did not load them anew.
    const AppLocalizations* before = &scope->localizations();

    scope->setLocale(AppLocale{u"de"_qs, {}, {}});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(&scope->localizations(), before);

    scope->setLocale(resolveInterfaceLocale(localeFromApplicationLanguage(u"english"_qs), {}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(AppLocalizations::of(&window).cancel(), u"Cancel"_qs);

    // A language the build does not carry fails without touching the current texts.
    QVERIFY_THROWS_EXCEPTION(UnsupportedLocaleError, scope->setLocale(AppLocale{u"pt"_qs, {}, {}}));
    // Still 1: the error comes before the signal and before either locale or texts are replaced,
    // so a caller may catch it and go on in English.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(scope->locale().languageCode, u"en"_qs);
    QCOMPARE(AppLocalizations::of(&window).cancel(), u"Cancel"_qs);
}

// The second column is what apply() returns. English counts as loaded although its Cancel reads
// like the untranslated source text, whereas Uzbek gives the same word because no catalogue was
// found. The text alone could not tell these two apart.
void TestL10n::qtTranslations_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("cancel"); // Qt's own text of a Cancel button

    QTest::addRow("German") << "de" << true << "Abbrechen";
    QTest::addRow("Spanish") << "es" << true << "Cancelar";
    QTest::addRow("French") << "fr" << true << "Annuler";
    QTest::addRow("Russian") << "ru" << true << "Отмена";
    QTest::addRow("Turkish") << "tr" << true << "İptal";
    QTest::addRow("Chinese takes the simplified catalogue") << "zh" << true << "取消";
    QTest::addRow("English") << "en" << true << "Cancel";
    QTest::addRow("Uzbek: Qt has none, its texts stay English") << "uz" << false << "Cancel";
}

void TestL10n::qtTranslations()
{
    QFETCH(QString, language);
    QFETCH(bool, loaded);
    QFETCH(QString, cancel);

    // Without these files the failures below would look like wrong translations; the German file
    // is the probe for the whole set.
    QVERIFY2(QFile::exists(QtTranslations::defaultDirectory() + "/qtbase_de.qm"),
             "Qt's translations are missing (qt6-translations-l10n): run scripts/install-deps.sh");
    // The object removes its translator from the application when it is destroyed, so one row's
    // language does not reach the next.
    QtTranslations translations;
    QCOMPARE(translations.apply(AppLocale{language, {}, {}}), loaded);
    QCOMPARE(translations.translator() != nullptr, loaded);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), cancel);
}

void TestL10n::qtTranslationsRemovedOnChangeAndDestruction()
{
    QVERIFY2(QFile::exists(QtTranslations::defaultDirectory() + "/qtbase_de.qm"),
             "Qt's translations are missing (qt6-translations-l10n): run scripts/install-deps.sh");
    {
        // The block ends the object's life while Spanish is still installed, so the check after it
        // sees whether the destructor removes a translator.
        QtTranslations translations;
        QVERIFY(translations.apply(AppLocale{u"de"_qs, {}, {}}));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Abbrechen"_qs);
        QVERIFY(translations.apply(AppLocale{u"fr"_qs, {}, {}}));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Annuler"_qs);
        // The failing apply() must also take French away. Leaving it would show French buttons in
        // an Uzbek interface; the English source text is the expected result.
        QVERIFY(!translations.apply(AppLocale{u"uz"_qs, {}, {}}));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel"_qs);
        QVERIFY(translations.apply(AppLocale{u"es"_qs, {}, {}}));
    }
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel"_qs);

    // The folder is given explicitly here in place of the default directory. A missing one does
    // not throw: apply() returns false and the texts stay English.
    QtTranslations missingFolder(u"/nonexistent"_qs);
    QVERIFY(!missingFolder.apply(AppLocale{u"de"_qs, {}, {}}));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Cancel"_qs);
}

QTEST_GUILESS_MAIN(TestL10n)
#include "tst_l10n.moc"
